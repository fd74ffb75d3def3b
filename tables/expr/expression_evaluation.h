// Evaluation of a checked and prepared expression tree for one record: a
// filter condition, a WHERE or HAVING condition, a computed column, or a
// constant sub-expression evaluated once without a record.
//
// Column values come from the owner's column fetch; binary operators follow
// EvaluateBinaryOperator; text search, sub-select record counts and
// auto-increment values come from the table cursors the tree's nodes are
// bound to. The tree is never changed. Errors of the fetch, of a
// sub-select's filter or of arithmetic pass out unchanged, and every token
// taken on the way goes back to the pool. Several threads may evaluate
// different trees at once.
#pragma once

#include <cstdint>
#include <functional>

#include "tables/expr/exp_token.h"

namespace vt::tables {

// Stores the value of the column that `result` (a copy of the column node,
// with its `FieldNo`, type and size) names, of the given record, into
// `result`, setting `IsNull` for a NULL field.
using TColumnFetch = std::function<void(void* owner, const uint8_t* record, TExpToken& result)>;

// A new token (kind 5, or 4 for a sub-select) holding the value of `node`
// for the record; no operands. Without a fetch (empty), a column that was
// not written as a string constant raises VTDB_SQLPARSE "Internal error:
// Column '<name>' specified illegally".
TExpTree EvaluateExpression(const TExpToken& node, const uint8_t* record, void* owner, const TColumnFetch& fetch,
                            uint16_t language, uint16_t sort);

}  // namespace vt::tables
