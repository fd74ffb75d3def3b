/*
 * Checks the bytecode array from the outside: growth, constant pooling, operand limits, stepping
 * and opcode names. Most tests emit a few instructions, set PC by hand and read back the opcode or
 * operand, so they rely on Count, PC and Constants being public.
 */
#include "script/js/byte_code.h"

#include <gtest/gtest.h>

#include "script/js/errors.h"

namespace vt::script {
namespace {

TEST(ByteCodeTest, GrowsWithoutMovingInstructions) {
  TByteCod code;
  EXPECT_EQ(code.Capacity, 32);
  // The 32nd write fills the array and doubles Capacity to 64; the 33rd lands in the new half.
  for (int i = 0; i < 33; ++i) code.EmitJump(i % kOpCodeCount, i);
  EXPECT_EQ(code.Count, 33);
  EXPECT_EQ(code.Capacity, 64);
  for (int i = 0; i < 33; ++i) {
    code.PC = i;
    EXPECT_EQ(code.OpCode(), i % kOpCodeCount);
    EXPECT_EQ(code.Operand(), i);
  }
}

TEST(ByteCodeTest, PoolsEqualStringsOnly) {
  TByteCod code;
  code.EmitConst(oc_literal, TVart::String("a"));
  code.EmitConst(oc_ident, TVart::String("a"));
  code.EmitConst(oc_literal, TVart::String("A"));
  code.EmitConst(oc_literal, TVart::Number(1));
  code.EmitConst(oc_literal, TVart::Number(1));
  ASSERT_EQ(code.Constants.size(), 4u);
  // Pool index expected for each instruction: both "a" entries share 0 although their opcodes
  // differ, "A" differs by case, and the two equal numbers get 2 and 3.
  const int expected[] = {0, 0, 1, 2, 3};
  for (int i = 0; i < 5; ++i) {
    code.PC = i;
    EXPECT_EQ(code.ConstIndex(), expected[i]) << i;
  }
}

TEST(ByteCodeTest, EmitMasksTheOpcodeAndKeepsAnEarlierOperand) {
  TByteCod code;
  code.EmitJump(oc_jmp, -5);
  code.Count = 0;  // the compiler discards trial code this way
  // The opcode passed is 44 + 128 = 172, which masks back to 44. Emit leaves the operand word
  // alone, so the -5 of the discarded jump shows through.
  code.Emit(oc_call | 128);
  code.Reset();
  EXPECT_EQ(code.OpCode(), oc_call);
  EXPECT_EQ(code.Operand(), -5);
}

TEST(ByteCodeTest, NextStaysInsideTheCode) {
  TByteCod empty;
  EXPECT_EQ(empty.Next(0), -1);
  TByteCod code;
  for (int i = 0; i < 3; ++i) code.Emit(oc_noop);
  EXPECT_EQ(code.Next(2), 2);
  // A refused move must leave PC at 2, or the later steps of -3 and -2 would start from the wrong
  // place.
  EXPECT_EQ(code.Next(1), -1);
  EXPECT_EQ(code.PC, 2);
  EXPECT_EQ(code.Next(-3), -1);
  EXPECT_EQ(code.Next(-2), 0);
}

TEST(ByteCodeTest, PatchStoresTheOffsetFromTheJump) {
  TByteCod code;
  for (int i = 0; i < 10; ++i) code.Emit(oc_noop);
  int jump = code.EmitJump(oc_if, 0);
  EXPECT_EQ(jump, 10);
  code.Patch(jump, 4);
  code.PC = jump;
  EXPECT_EQ(code.Operand(), -6);
}

TEST(ByteCodeTest, RefusesOperandsThatDoNotFit) {
  TByteCod code;
  // Numbers are not shared, so each pass takes one new entry and the loop fills the pool exactly.
  for (int i = 0; i < 65536; ++i) code.EmitConst(oc_literal, TVart::Number(i));
  code.PC = 40000;
  EXPECT_EQ(code.ConstIndex(), 40000) << "indexes above 32767 read back unsigned";
  code.PC = 65535;
  EXPECT_EQ(code.ConstIndex(), 65535);
  const int written = code.Count;
  EXPECT_THROW(code.EmitConst(oc_literal, TVart::Number(0)), EjsRangeError);
  // "x" is not pooled yet, so the string path also has to ask AddConst for an entry and is
  // refused.
  EXPECT_THROW(code.EmitConst(oc_literal, TVart::String("x")), EjsRangeError);
  EXPECT_EQ(code.Constants.size(), 65536u);
  EXPECT_EQ(code.Count, written) << "nothing is written for a refused constant";

  TByteCod jumps;
  for (int i = 0; i < 40000; ++i) jumps.Emit(oc_noop);
  int back = jumps.EmitJump(oc_jmp, 0);
  // The jump stands at 40000, so target 7232 gives the lowest offset, -32768, and target 7231 is
  // one too far.
  EXPECT_NO_THROW(jumps.Patch(back, back - 32768));
  EXPECT_THROW(jumps.Patch(back, back - 32769), EjsRangeError);
  EXPECT_NO_THROW(jumps.Patch(0, 32767));
  EXPECT_THROW(jumps.Patch(0, 32768), EjsRangeError);
  EXPECT_THROW(jumps.EmitJump(oc_jmp, 40000), EjsRangeError);
  jumps.PC = 0;
  EXPECT_EQ(jumps.Operand(), 32767) << "a refused patch leaves the last good operand";
}

TEST(ByteCodeTest, KeepsDeclarationsInOrder) {
  TByteCod code;
  code.AddParam("a");
  code.AddParam("b");
  code.AddVar("x");
  // A repeated name is kept twice; AddVar does not remove duplicates.
  code.AddVar("x");
  code.AddFunction("f", TVart::Null());
  EXPECT_EQ(code.Params, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(code.Vars, (std::vector<std::string>{"x", "x"}));
  ASSERT_EQ(code.Functions.size(), 1u);
  EXPECT_EQ(code.Functions[0].Name, "f");
}

}  // namespace
}  // namespace vt::script

namespace vt::script {
namespace {

TEST(OpCodeTest, NumberingFollowsTheNameList) {
  EXPECT_EQ(kOpCodeCount, 61);
  const struct {
    uint8_t op;
    const char* name;
  } kCases[] = {{oc_noop, "oc_noop"},         {oc_modulo, "oc_modulo"}, {oc_literal, "oc_literal"},
                {oc_and, "oc_and"},           {oc_call, "oc_call"},     {oc_return, "oc_return"},
                {oc_droplist, "oc_droplist"}, {oc_setval, "oc_setval"}, {61, "unknown"}};
  // Paired with kCases by position, so both lists must change together. The last pair, 61, is the
  // first value past the opcodes.
  const int kNumbers[] = {0, 23, 28, 39, 44, 48, 54, 60, 61};
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(kCases[i].op, kNumbers[i]);
    EXPECT_STREQ(OpCodeName(kCases[i].op), kCases[i].name);
  }
}

}  // namespace
}  // namespace vt::script
