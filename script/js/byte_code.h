// Compiled form of one script text or function body.
//
// Instruction layout, two 16-bit words per instruction:
//
//   word 2i     opcode in the low 7 bits (readers mask with 127)
//   word 2i+1   operand, a signed 16-bit integer: a constant-pool index (read
//               back unsigned, so 65536 constants are addressable), an
//               argument count, or a jump offset relative to the instruction
//               itself (target = own index + operand)
//
// Operands that do not fit are refused with EjsRangeError (the compiler turns
// it into a failed compile) rather than encoded wrongly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/js/value.h"

namespace vt::script {

// The opcode numbering is the order of this list.
enum TOpCode : uint8_t {
  oc_noop,
  oc_plus,
  oc_minus,
  oc_uplus,
  oc_uminus,
  oc_logicalnot,
  oc_bitwisenot,
  oc_bitwiseor,
  oc_bitwisexor,
  oc_bitwiseand,
  oc_equal,
  oc_notequal,
  oc_strictequal,
  oc_strictnotequal,
  oc_greaterthan,
  oc_lessthan,
  oc_lessthanequal,
  oc_greaterthanequal,
  oc_leftshift,
  oc_rightshift,
  oc_unsignedrightshift,
  oc_multiply,
  oc_divide,
  oc_modulo,
  oc_postinc,
  oc_preinc,
  oc_postdec,
  oc_predec,
  oc_literal,
  oc_ident,
  oc_setvar,
  oc_getval,
  oc_drop,
  oc_dup,
  oc_delete,
  oc_void,
  oc_typeof,
  oc_in,
  oc_instanceof,
  oc_and,
  oc_or,
  oc_if,
  oc_ifnot,
  oc_jmp,
  oc_call,
  oc_memb,
  oc_this,
  oc_new,
  oc_return,
  oc_func,
  oc_pushscope,
  oc_popscope,
  oc_forin,
  oc_next,
  oc_droplist,
  oc_true,
  oc_false,
  oc_null,
  oc_undefined,
  oc_setprop,
  oc_setval,
};
inline constexpr int kOpCodeCount = oc_setval + 1;

// "oc_noop" ... "oc_setval"; "unknown" for any other value.
const char* OpCodeName(uint8_t op);

// A hoisted function declaration.
struct Riv {
  std::string Name;
  TVart Value;  // the function object
};

class TByteCod {
 public:
  TByteCod();
  TByteCod(const TByteCod&) = delete;
  TByteCod& operator=(const TByteCod&) = delete;

  // Writes `op`; the operand keeps what the array holds there (zero for fresh
  // space, an earlier operand where Count was set back).
  void Emit(uint8_t op);
  // Pools `value` (a string equal to an earlier string constant reuses it)
  // and writes `op` with its index. EjsRangeError beyond 65536 constants.
  void EmitConst(uint8_t op, const TVart& value);
  // EmitConst of a string constant, without making a value for a text that
  // is pooled already.
  void EmitText(uint8_t op, const TText& text);
  void EmitText(uint8_t op, std::string text);
  // Writes `op` with `operand` (a count or an offset) and returns its index.
  // EjsRangeError when the operand does not fit 16 signed bits.
  int EmitJump(uint8_t op, int operand);
  // Sets the operand of instruction `index` to `target` - `index`.
  // EjsRangeError when that offset does not fit 16 signed bits.
  void Patch(int index, int target);
  int Here() const { return Count; }

  void AddParam(const std::string& name) { Params.push_back(name); }
  void AddFunction(const std::string& name, const TVart& value) { Functions.push_back(Riv{name, value}); }
  void AddVar(const std::string& name) { Vars.push_back(name); }

  // Makes room for the code of a text of `sourceBytes` bytes at once: a long
  // text then fills its arrays without copying them again and again as they
  // grow (the room is only taken from memory where it is written).
  void ReserveFor(size_t sourceBytes);

  void Reset() { PC = 0; }
  // Moves PC by `delta`; -1 (PC unchanged) when that leaves 0..Count-1.
  int Next(int delta);
  uint8_t OpCode() const;
  int16_t Operand() const;
  // Operand of the instruction at PC read as a constant-pool index.
  uint16_t ConstIndex() const { return static_cast<uint16_t>(Operand()); }

  int Capacity = 32;
  int Count = 0;  // the compiler may set it back to discard trial code
  int PC = 0;
  std::vector<uint16_t> Code;
  std::vector<TVart> Constants;
  std::vector<std::string> Params;
  std::vector<Riv> Functions;
  std::vector<std::string> Vars;

 private:
  void Write(uint8_t op, int operand, bool keepOperand);
  size_t AddConst(const TVart& value);
  void WriteConst(uint8_t op, size_t index);

  // Where each string constant stands in Constants, so that pooling a name
  // costs the same however many constants a long script has gathered.
  std::unordered_map<std::string, size_t> stringIndex_;
};

}  // namespace vt::script
