/*
 * Exercises the tree operations on small trees put together with the evaluation test helpers.
 * Copies are checked for equality and for separate nodes, searches and NOT/OR questions on trees
 * with known answers, and operand swaps on each comparison code. Trees changed by hand must have
 * their `Parent` set as well, since IsUnderNot climbs it.
 */
#include "tables/expr/tree_operations.h"

#include <gtest/gtest.h>

#include "tables/expr/evaluation_test_support.h"

namespace vt::tables {
namespace {

using namespace vt::tables::testing;

// Builds a function call with a single integer column as its argument. Any function code is
// accepted, so a later test also uses it for a function that is no aggregate. The released column
// belongs to the call from then on.
TExpTree Aggregate(uint8_t code, std::string_view column) {
  return Call(kKindFunction, code, {Column(column, kFieldTypeInteger, 4, 1).release()});
}

TEST(TreeOperationsTest, CopiesAreDeepEqualAndParentedInTheCopy) {
  // Only the address is used: the copy must carry the same `Cursor` pointer as the source.
  int cursor = 0;
  TExpTree tree = Binary(kCodeLess, Aggregate(kCodeSum, "a"), Integer(5));
  tree->Left->Args[0]->Cursor = &cursor;
  tree->Left->Args.push_back(nullptr);  // an empty entry stays empty
  TExpTree copy = CopyExpression(tree.get());
  EXPECT_TRUE(SameExpression(tree.get(), copy.get()));
  EXPECT_NE(copy->Left, tree->Left);
  EXPECT_EQ(copy->Left->Parent, copy.get());
  EXPECT_EQ(copy->Left->Args[0]->Cursor, &cursor);
  EXPECT_EQ(copy->Left->Args[1], nullptr);
  EXPECT_EQ(CopyExpression(nullptr), nullptr);

  TExpTree sumA = Aggregate(kCodeSum, "a");
  TExpTree sumUpperA = Aggregate(kCodeSum, "A");
  TExpTree sumB = Aggregate(kCodeSum, "b");
  TExpTree maxA = Aggregate(kCodeMax, "a");
  EXPECT_TRUE(SameExpression(sumA.get(), sumUpperA.get()));  // names ignore case
  EXPECT_FALSE(SameExpression(sumA.get(), sumB.get()));
  EXPECT_FALSE(SameExpression(sumA.get(), maxA.get()));
  // These two differ in nothing but the value, so the byte comparison of constants decides.
  EXPECT_FALSE(SameExpression(Integer(1).get(), Integer(2).get()));
  EXPECT_FALSE(SameExpression(sumA.get(), nullptr));
  EXPECT_TRUE(SameExpression(nullptr, nullptr));
}

TEST(TreeOperationsTest, FreeingNothingLeavesTheVariableEmpty) {
  TExpToken* none = nullptr;
  FreeExpression(none);
  EXPECT_EQ(none, nullptr);
  // Released to a raw pointer because FreeExpression takes the variable by reference and sets it
  // to null.
  TExpToken* tree = Binary(kCodeAdd, Integer(1), Integer(2)).release();
  FreeExpression(tree);
  EXPECT_EQ(tree, nullptr);
}

TEST(TreeOperationsTest, QuestionsAboutTrees) {
  TExpTree orTree = Binary(kCodeOr, Binary(kCodeEqual, Column("a", 6, 4, 1), Integer(1)), Boolean(true));
  EXPECT_TRUE(IsOrExpression(orTree.get()));
  TExpTree notOr = Call(kKindUnary, kCodeNot, {});
  // A copy goes under the NOT, so each tree owns its own nodes and `orTree` keeps a root without a
  // parent.
  notOr->Left = CopyExpression(orTree.get()).release();
  notOr->Left->Parent = notOr.get();
  EXPECT_TRUE(IsOrExpression(notOr.get()));
  // The left operand is the comparison itself; an OR above it does not count.
  EXPECT_FALSE(IsOrExpression(orTree->Left));

  // IsUnderNot is asked about a node's parent: the comparison under the OR
  // under NOT is under NOT, the one of the bare OR is not.
  EXPECT_TRUE(IsUnderNot(notOr->Left->Left->Parent));
  // The climb passes the OR, finds no parent and ends with false.
  EXPECT_FALSE(IsUnderNot(orTree->Left->Parent));
  EXPECT_FALSE(IsUnderNot(nullptr));

  EXPECT_EQ(FindColumnToken(orTree.get())->ColumnName, "a");
  EXPECT_EQ(FindColumnToken(Binary(kCodeAdd, Integer(1), Integer(2)).get()), nullptr);
  EXPECT_TRUE(ContainsColumn(orTree.get()));
  EXPECT_FALSE(ContainsColumn(Binary(kCodeAdd, Integer(1), Integer(2)).get()));
  EXPECT_TRUE(ContainsAggregate(Binary(kCodeAdd, Integer(1), Aggregate(kCodeAvg, "a")).get()));
  // The function code lies outside the aggregate range and its argument is a plain column, so
  // neither check finds anything.
  EXPECT_FALSE(ContainsAggregate(Aggregate(kCodeUpper, "a").get()));
}

TEST(TreeOperationsTest, MirroringTurnsOrderComparisonsAround) {
  // The last three codes must stay as they are, although their operands are exchanged too.
  const struct {
    uint8_t code, mirrored;
  } cases[] = {{kCodeGreater, kCodeLess},
               {kCodeLess, kCodeGreater},
               {kCodeGreaterEqual, kCodeLessEqual},
               {kCodeLessEqual, kCodeGreaterEqual},
               {kCodeEqual, kCodeEqual},
               {kCodeNotEqual, kCodeNotEqual},
               {kCodeAdd, kCodeAdd}};
  for (const auto& c : cases) {
    TExpTree node = Binary(c.code, Integer(5), Column("x", 6, 4, 1));
    // Remembered before the swap to show that the same node moves to the right side and is not
    // replaced by a copy.
    TExpToken* left = node->Left;
    SwapComparisonOperands(*node);
    EXPECT_EQ(node->Code, c.mirrored);
    EXPECT_EQ(node->Right, left);
  }
}

}  // namespace
}  // namespace vt::tables
