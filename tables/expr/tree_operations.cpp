/*
 * Copies, compares, rearranges and searches expression trees. The searches choose the links to
 * follow by node kind: the left operand for a unary node, both operands for a binary one, the
 * arguments for a function or predicate. Copying and comparing follow all three links whatever the
 * kind. IsUnderNot goes the other way and climbs `Parent`, so it depends on the parent links that
 * CopyExpression sets.
 */
#include "tables/expr/tree_operations.h"

#include <algorithm>
#include <cstring>

#include "tables/base/collation.h"

namespace vt::tables {

void MirrorComparisonOperator(TExpToken& node) {
  switch (node.Code) {
    case kCodeGreater:
      node.Code = kCodeLess;
      break;
    case kCodeLess:
      node.Code = kCodeGreater;
      break;
    case kCodeGreaterEqual:
      node.Code = kCodeLessEqual;
      break;
    case kCodeLessEqual:
      node.Code = kCodeGreaterEqual;
      break;
    default:
      break;
  }
}

void SwapComparisonOperands(TExpToken& node) {
  MirrorComparisonOperator(node);
  // Both operands stay under the same node, so their `Parent` links need no change.
  std::swap(node.Left, node.Right);
}

TExpTree CopyExpression(const TExpToken* tree) {
  if (tree == nullptr) return nullptr;
  TExpTree copy = NewExpTree();
  copy->Assign(*tree);
  // The links are emptied before any operand is copied, so releasing a half-made copy cannot reach
  // operands of the source.
  copy->Left = nullptr;
  copy->Right = nullptr;
  copy->Args.clear();
  // Each operand is owned by the copy as soon as it exists, so a failure
  // half way gives back everything made so far. The operands' `Parent` is
  // the copy, never a node of the source tree, which may be released first.
  auto adopt = [&](const TExpToken* source) -> TExpToken* {
    TExpToken* operand = CopyExpression(source).release();
    if (operand != nullptr) operand->Parent = copy.get();
    return operand;
  };
  copy->Left = adopt(tree->Left);
  copy->Right = adopt(tree->Right);
  // The list gets its full length, filled with nulls, before any argument is copied. Storing a
  // finished argument then needs no allocation that could fail and lose it.
  copy->Args.resize(tree->Args.size(), nullptr);
  for (size_t i = 0; i < tree->Args.size(); ++i) copy->Args[i] = adopt(tree->Args[i]);
  return copy;
}

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return CompareTexts(0, 0, a, true, 0, b) == 0;
}

bool SameNode(const TExpToken& a, const TExpToken& b) {
  if (a.Kind != b.Kind || a.Code != b.Code || !SameName(a.ColumnName, b.ColumnName) ||
      !SameName(a.TableName, b.TableName) || a.IsParam != b.IsParam || a.PartialLength != b.PartialLength ||
      a.NoCase != b.NoCase || a.DataType != b.DataType || a.SubType != b.SubType || a.DataSize != b.DataSize ||
      a.Scale != b.Scale) {
    return false;
  }
  if (a.Kind != kKindConstant) return true;
  if (a.IsNull != b.IsNull) return false;
  // A negative size counts as zero, and two constants without a size are equal with no look at
  // their values. The sizes of `a` and `b` already matched above, so one length serves both.
  int32_t size = std::max(a.DataSize, 0);
  if (size == 0) return true;
  // Guards the comparison below from reading past either buffer; a constant whose buffer is
  // smaller than its size equals nothing.
  if (a.ValueCapacity < size || b.ValueCapacity < size) return false;
  return std::memcmp(a.Value, b.Value, static_cast<size_t>(size)) == 0;
}

}  // namespace

bool SameExpression(const TExpToken* a, const TExpToken* b) {
  if (a == nullptr || b == nullptr) return a == b;
  // Equal argument counts are settled first because the loop below indexes both lists by the
  // length of the first. Operands are compared in place, so x < 5 and 5 > x are different.
  if (!SameNode(*a, *b) || a->Args.size() != b->Args.size()) return false;
  if (!SameExpression(a->Left, b->Left) || !SameExpression(a->Right, b->Right)) return false;
  for (size_t i = 0; i < a->Args.size(); ++i) {
    if (!SameExpression(a->Args[i], b->Args[i])) return false;
  }
  return true;
}

// The result points into the tree and stays owned by it. Null operands and null argument entries
// count as having no column.
TExpToken* FindColumnToken(TExpToken* tree) {
  if (tree == nullptr) return nullptr;
  switch (tree->Kind) {
    case kKindColumn:
      return tree;
    case kKindUnary:
      return FindColumnToken(tree->Left);
    case kKindBinary: {
      TExpToken* found = FindColumnToken(tree->Left);
      return found != nullptr ? found : FindColumnToken(tree->Right);
    }
    case kKindFunction:
    case kKindPredicate:
      for (TExpToken* argument : tree->Args) {
        if (TExpToken* found = FindColumnToken(argument)) return found;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

bool ContainsColumn(const TExpToken* tree) {
  if (tree == nullptr) return false;
  switch (tree->Kind) {
    case kKindColumn:
      return true;
    case kKindUnary:
      return ContainsColumn(tree->Left);
    case kKindBinary:
      return ContainsColumn(tree->Left) || ContainsColumn(tree->Right);
    case kKindFunction:
    case kKindPredicate:
      return std::any_of(tree->Args.begin(), tree->Args.end(), [](const TExpToken* a) { return ContainsColumn(a); });
    default:
      return false;
  }
}

bool ContainsAggregate(const TExpToken* tree) {
  if (tree == nullptr) return false;
  switch (tree->Kind) {
    case kKindFunction:
      // Relies on the aggregate codes being contiguous from kCodeSum to kCodeAvg; an aggregate
      // numbered outside that range would be missed.
      if (tree->Code >= kCodeSum && tree->Code <= kCodeAvg) return true;
      // Any other function can still hold an aggregate in its arguments, so they are searched like
      // those of a predicate.
      [[fallthrough]];
    case kKindPredicate:
      return std::any_of(tree->Args.begin(), tree->Args.end(), [](const TExpToken* a) { return ContainsAggregate(a); });
    case kKindUnary:
      return ContainsAggregate(tree->Left);
    case kKindBinary:
      return ContainsAggregate(tree->Left) || ContainsAggregate(tree->Right);
    default:
      return false;
  }
}

bool IsOrExpression(const TExpToken* tree) {
  while (tree != nullptr && tree->Kind == kKindUnary && tree->Code == kCodeNot) tree = tree->Left;
  // Only the node below the leading NOTs counts: NOT (a OR b) qualifies, (a OR b) AND c does not.
  return tree != nullptr && tree->Kind == kKindBinary && tree->Code == kCodeOr;
}

bool IsUnderNot(const TExpToken* node) {
  while (node != nullptr) {
    // The nearest unary node decides, even when a NOT stands further up. For NOT (a = 1 OR b = 2),
    // the climb from a comparison passes the OR and ends here with true.
    if (node->Kind == kKindUnary) return node->Code == kCodeNot;
    if (node->Kind != kKindBinary) return false;
    node = node->Parent;
  }
  return false;
}

}  // namespace vt::tables
