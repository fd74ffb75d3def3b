/*
 * Builds an array of two-word instructions with a pool of constants, and steps through it. The
 * emitting methods all append through Write, which places the instruction at Count and keeps Code
 * large enough. Constants pass AddConst and WriteConst on the way, while a jump can be written
 * first and given its offset by Patch. Range checks come before the write, so a refused operand or
 * constant leaves Count where it was. Reading goes by PC.
 */
#include "script/js/byte_code.h"

#include <algorithm>
#include <utility>

#include "script/js/errors.h"

namespace vt::script {
namespace {

constexpr size_t kMaxConstants = 65536;

// Covers -32768 to 32767, for jump offsets and counts. Constant indexes skip this check, since
// AddConst bounds them and WriteConst stores them as a bit pattern.
bool FitsOperand(int value) {
  return value >= INT16_MIN && value <= INT16_MAX;
}

}  // namespace

// The opcode is the index, so the table must follow the order of TOpCode. An opcode passed with
// its high bit set gives "unknown", because no masking is done here.
const char* OpCodeName(uint8_t op) {
  static const char* const kNames[kOpCodeCount] = {"oc_noop",
                                                   "oc_plus",
                                                   "oc_minus",
                                                   "oc_uplus",
                                                   "oc_uminus",
                                                   "oc_logicalnot",
                                                   "oc_bitwisenot",
                                                   "oc_bitwiseor",
                                                   "oc_bitwisexor",
                                                   "oc_bitwiseand",
                                                   "oc_equal",
                                                   "oc_notequal",
                                                   "oc_strictequal",
                                                   "oc_strictnotequal",
                                                   "oc_greaterthan",
                                                   "oc_lessthan",
                                                   "oc_lessthanequal",
                                                   "oc_greaterthanequal",
                                                   "oc_leftshift",
                                                   "oc_rightshift",
                                                   "oc_unsignedrightshift",
                                                   "oc_multiply",
                                                   "oc_divide",
                                                   "oc_modulo",
                                                   "oc_postinc",
                                                   "oc_preinc",
                                                   "oc_postdec",
                                                   "oc_predec",
                                                   "oc_literal",
                                                   "oc_ident",
                                                   "oc_setvar",
                                                   "oc_getval",
                                                   "oc_drop",
                                                   "oc_dup",
                                                   "oc_delete",
                                                   "oc_void",
                                                   "oc_typeof",
                                                   "oc_in",
                                                   "oc_instanceof",
                                                   "oc_and",
                                                   "oc_or",
                                                   "oc_if",
                                                   "oc_ifnot",
                                                   "oc_jmp",
                                                   "oc_call",
                                                   "oc_memb",
                                                   "oc_this",
                                                   "oc_new",
                                                   "oc_return",
                                                   "oc_func",
                                                   "oc_pushscope",
                                                   "oc_popscope",
                                                   "oc_forin",
                                                   "oc_next",
                                                   "oc_droplist",
                                                   "oc_true",
                                                   "oc_false",
                                                   "oc_null",
                                                   "oc_undefined",
                                                   "oc_setprop",
                                                   "oc_setval"};
  return op < kOpCodeCount ? kNames[op] : "unknown";
}

// Capacity counts instructions and Code holds words, so the starting 32 make 64 words. Capacity is
// declared before Code and therefore already has its value here.
TByteCod::TByteCod() : Code(static_cast<size_t>(2 * Capacity), 0) {}

void TByteCod::Write(uint8_t op, int operand, bool keepOperand) {
  if (Count < 0) Count = 0;
  // The compiler may have moved Count; keep the array ahead of it.
  while (Count >= Capacity) Capacity *= 2;
  // Doubling Capacity adds no words by itself. With Count moved from 0 to 100, Capacity goes 32,
  // 64, 128, and Code must reach 256 words before word 200 is written.
  if (Code.size() < static_cast<size_t>(2 * Capacity)) Code.resize(static_cast<size_t>(2 * Capacity), 0);
  size_t at = static_cast<size_t>(2 * Count);
  Code[at] = op & 127;
  if (!keepOperand) Code[at + 1] = static_cast<uint16_t>(static_cast<int16_t>(operand));
  // Growing as soon as the last slot is used means that Code has a slot at Count when Write
  // returns.
  if (++Count >= Capacity) {
    Capacity *= 2;
    Code.resize(static_cast<size_t>(2 * Capacity), 0);
  }
}

// Only sets vector room aside: Capacity, Count and the vector sizes stay as they are, so Write
// still does its doubling.
void TByteCod::ReserveFor(size_t sourceBytes) {
  // Short texts grow their arrays the usual way.
  constexpr size_t kShortText = 4096;
  if (sourceBytes < kShortText) return;
  // At most an instruction a byte of text, and a constant for every few
  // bytes ("x=1;" is the densest).
  Code.reserve(2 * sourceBytes);
  Constants.reserve(std::min(sourceBytes / 4 + 1, kMaxConstants));
}

void TByteCod::Emit(uint8_t op) {
  Write(op, 0, true);
}

void TByteCod::EmitConst(uint8_t op, const TVart& value) {
  // Strings are looked up for reuse; a value of another kind gets a new entry each time, even when
  // it equals an earlier one.
  if (value.Kind == vkString) {
    EmitText(op, value.Str);
    return;
  }
  WriteConst(op, AddConst(value));
}

void TByteCod::EmitText(uint8_t op, const TText& text) {
  const auto found = stringIndex_.find(text.Get());
  // A hit adds no entry, so a string already pooled can still be emitted when the pool is full.
  if (found != stringIndex_.end()) {
    WriteConst(op, found->second);
    return;
  }
  // AddConst goes first because it can throw; the index map and the code then stay as they were.
  const size_t index = AddConst(TVart::String(text));
  stringIndex_.emplace(text.Get(), index);
  WriteConst(op, index);
}

void TByteCod::EmitText(uint8_t op, std::string text) {
  const auto found = stringIndex_.find(text);
  if (found != stringIndex_.end()) {
    WriteConst(op, found->second);
    return;
  }
  // The constant is built before the map takes the text over by move; in the reverse order it
  // could be made from an emptied string.
  const size_t index = AddConst(TVart::String(TText(text)));
  stringIndex_.emplace(std::move(text), index);
  WriteConst(op, index);
}

size_t TByteCod::AddConst(const TVart& value) {
  if (Constants.size() >= kMaxConstants) throw EjsRangeError("EmitConst");
  Constants.push_back(value);
  return Constants.size() - 1;
}

// For 40000 the cast gives -25536, whose stored pattern 0x9C40 is read by ConstIndex as 40000
// again.
void TByteCod::WriteConst(uint8_t op, size_t index) {
  // Indexes above 32767 are stored as their 16-bit pattern and read unsigned.
  Write(op, static_cast<int16_t>(static_cast<uint16_t>(index)), false);
}

// The index is taken before Write advances Count, so the caller can hand it to Patch later.
int TByteCod::EmitJump(uint8_t op, int operand) {
  if (!FitsOperand(operand)) throw EjsRangeError("EmitJump");
  int index = Count;
  Write(op, operand, false);
  return index;
}

// The target is not compared with Count, so a jump may aim at code still to be written. From index
// 10 to target 4 the stored offset is -6.
void TByteCod::Patch(int index, int target) {
  int offset = target - index;
  if (index < 0 || index >= Count) throw EjsRangeError("Patch");
  if (!FitsOperand(offset)) throw EjsRangeError("Patch");
  Code[static_cast<size_t>(2 * index + 1)] = static_cast<uint16_t>(static_cast<int16_t>(offset));
}

int TByteCod::Next(int delta) {
  // Added in 64 bits, since PC plus a large delta could overflow an int. With Count 0 every target
  // is refused, even for delta 0.
  int64_t target = static_cast<int64_t>(PC) + delta;
  if (target < 0 || target >= Count) return -1;
  PC = static_cast<int>(target);
  return PC;
}

// Needs PC to name a slot inside Code, which holds as long as Next and Reset are what move it.
uint8_t TByteCod::OpCode() const {
  return static_cast<uint8_t>(Code[static_cast<size_t>(2 * PC)] & 127);
}

int16_t TByteCod::Operand() const {
  return static_cast<int16_t>(Code[static_cast<size_t>(2 * PC + 1)]);
}

}  // namespace vt::script
