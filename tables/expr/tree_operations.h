// Operations on whole expression trees shared by the checker, the
// evaluator, filter preparation, the table cursor and the SQL layer.
// (Releasing a tree is FreeExpression, beside the token pool.) Run on the
// caller's thread over trees the caller owns.
#pragma once

#include "tables/expr/exp_token.h"

namespace vt::tables {

// > and < swap, >= and <= swap; every other code stays.
void MirrorComparisonOperator(TExpToken& node);
// Mirrors the code and exchanges the operands: x < 5 becomes 5 > x.
void SwapComparisonOperands(TExpToken& node);

// A deep copy from the pool; null for null. `Parent`, `Cursor` and
// `SubQuery` are shared with the source, not copied.
TExpTree CopyExpression(const TExpToken* tree);
// Same shape, and every pair of nodes equal in kind, code, names (ignoring
// case), flags, types and sizes, constants also in NULL flag and value.
bool SameExpression(const TExpToken* a, const TExpToken* b);

// The first column reference, depth first; null for none.
TExpToken* FindColumnToken(TExpToken* tree);
bool ContainsColumn(const TExpToken* tree);
bool ContainsAggregate(const TExpToken* tree);
// An OR, looking through NOT.
bool IsOrExpression(const TExpToken* tree);
// Whether `node` (the parent of the node in question) is a NOT, or a
// binary node under one.
bool IsUnderNot(const TExpToken* node);

}  // namespace vt::tables
