/*
 * Checks the token pool's limit and recycling, the growth of value buffers, argument storage, what
 * Assign shares or copies, and the release of whole trees. Most tests use a private pool or tokens
 * on the stack, which works because a token's destructor leaves its operands alone. The last test
 * uses the process pool and therefore empties it before counting.
 */
#include "tables/expr/exp_token.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vt::tables {
namespace {

bool AllZero(const TExpToken& token, int32_t count) {
  return std::all_of(token.Value, token.Value + count, [](uint8_t b) { return b == 0; });
}

TEST(ExpTokenStack, KeepsAtMostTheLimitAndCreatesWhenEmpty) {
  TExpTokenStack pool;
  std::vector<TExpToken*> tokens;
  // The pool starts empty, so all 257 tokens are newly made. When they are pushed back, 256 are
  // kept and the last one is deleted.
  for (size_t i = 0; i < TExpTokenStack::kPoolLimit + 1; ++i) tokens.push_back(pool.Pop());
  for (auto& token : tokens) {
    pool.Push(token);
    EXPECT_EQ(token, nullptr);
  }
  EXPECT_EQ(pool.IdleCount(), TExpTokenStack::kPoolLimit);
  TExpToken* none = nullptr;
  pool.Push(none);
  EXPECT_EQ(pool.IdleCount(), TExpTokenStack::kPoolLimit);
  pool.Clear();
  EXPECT_EQ(pool.IdleCount(), 0u);
  TExpToken* fresh = pool.Pop();
  EXPECT_EQ(fresh->OptCount, -1);
  EXPECT_EQ(fresh->ValueCapacity, kValueStep);
  delete fresh;
}

TEST(ExpTokenStack, PoppedTokenIsReset) {
  TExpTokenStack pool;
  TExpToken* token = pool.Pop();
  token->SetDataSize(1000);
  // A size of 1000 rounds up to a capacity of 1024, so the reset has to replace the buffer rather
  // than just zero it.
  std::fill(token->Value, token->Value + 1000, 0xAB);
  token->Text = "x";
  token->Kind = kKindBinary;
  token->Args.push_back(nullptr);
  token->Left = token;  // any reference: reset must forget it
  // This is the only idle token, so the next Pop returns the same object and the checks see its
  // reset state.
  pool.Push(token);
  token = pool.Pop();
  EXPECT_EQ(token->ValueCapacity, kValueStep);
  EXPECT_TRUE(AllZero(*token, kValueStep));
  EXPECT_EQ(token->DataSize, 0);
  EXPECT_TRUE(token->Text.empty());
  EXPECT_EQ(token->Kind, 0);
  EXPECT_TRUE(token->Args.empty());
  EXPECT_EQ(token->Left, nullptr);
  EXPECT_EQ(token->OptCount, -1);
  EXPECT_EQ(token->OptCost, -1);
  delete token;
}

TEST(ExpToken, ValueBufferGrowsInStepsAndFreesBelowOne) {
  TExpToken token;
  token.SetDataSize(300);
  EXPECT_EQ(token.ValueCapacity, 512);
  EXPECT_TRUE(AllZero(token, 512));
  token.SetDataSize(10);  // never shrinks
  EXPECT_EQ(token.ValueCapacity, 512);
  EXPECT_EQ(token.DataSize, 10);
  token.SetDataSize(0);
  EXPECT_EQ(token.Value, nullptr);
  EXPECT_EQ(token.ValueCapacity, 0);
  // Growing again after the buffer was freed starts from a null pointer and must still yield one
  // fully zeroed step.
  token.SetDataSize(8);
  ASSERT_NE(token.Value, nullptr);
  EXPECT_EQ(token.ValueCapacity, kValueStep);
  EXPECT_TRUE(AllZero(token, kValueStep));
}

TEST(ExpToken, ArgumentsExtendWithEmptyEntries) {
  TExpToken token;
  TExpToken argument;
  EXPECT_EQ(token.GetArgument(0), nullptr);
  token.SetArgument(3, &argument);
  ASSERT_EQ(token.Args.size(), 4u);
  EXPECT_EQ(token.GetArgument(0), nullptr);
  EXPECT_EQ(token.GetArgument(2), nullptr);
  EXPECT_EQ(token.GetArgument(3), &argument);
  EXPECT_EQ(token.GetArgument(4), nullptr);
  token.Args.clear();
}

TEST(ExpToken, AssignSharesOperandsAndCopiesValue) {
  TExpToken source;
  TExpToken left;
  source.Text = "=";
  source.Kind = kKindBinary;
  source.Left = &left;
  // Third and LeftOffset are set so that the checks below can show Assign leaves them out.
  source.Third = &left;
  source.LeftOffset = 7;
  source.SetDataSize(600);
  // Byte 599 lies in the third step, so finding it in the copy shows that the buffer grew to 768
  // bytes and was copied past the first step.
  source.Value[599] = 9;
  TExpToken copy;
  copy.Assign(source);
  EXPECT_EQ(copy.Text, "=");
  EXPECT_EQ(copy.Left, &left);
  EXPECT_EQ(copy.Third, nullptr);
  EXPECT_EQ(copy.LeftOffset, 0);
  EXPECT_EQ(copy.ValueCapacity, 768);
  EXPECT_EQ(copy.Value[599], 9);
  EXPECT_NE(copy.Value, source.Value);
}

TEST(FreeExpression, ReturnsEveryNodeToThePool) {
  TExpTokenStack& pool = ExpTokenPool();
  pool.Clear();
  TExpToken* root = NewExpToken();
  root->Left = NewExpToken();
  root->Right = NewExpToken();
  // Index 2 leaves two empty entries before the argument. They add nothing to the count, which is
  // root, left, right, argument and third: 5.
  root->Right->SetArgument(2, NewExpToken());
  root->Third = NewExpToken();
  FreeExpression(root);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(pool.IdleCount(), 5u);
  FreeExpression(root);  // nothing for none
  { TExpTree tree(NewExpToken()); }
  // The handle popped one idle token and gave it back on leaving its scope, so the count is
  // unchanged.
  EXPECT_EQ(pool.IdleCount(), 5u);
}

}  // namespace
}  // namespace vt::tables
