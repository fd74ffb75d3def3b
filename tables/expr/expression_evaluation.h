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
#include <memory>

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

// A comparison of a column with a constant (a binary node of codes 3 to 8
// whose left side is a column other than a BLOB and whose right side is a
// constant), tested over many records with its tokens made once: a scan
// pays for reading the column and comparing, not for copying the tree per
// record. Holds answers as EvaluateExpression's value of the node passes
// (not NULL and not 0). The node and the fetch's owner must outlive it; one
// thread at a time.
class TPreparedComparison {
 public:
  // Null when the node is not of that form or there is no fetch.
  static std::unique_ptr<TPreparedComparison> Prepare(const TExpToken& node, void* owner, const TColumnFetch& fetch,
                                                      uint16_t language, uint16_t sort);
  TPreparedComparison(const TPreparedComparison&) = delete;
  TPreparedComparison& operator=(const TPreparedComparison&) = delete;

  bool Holds(const uint8_t* record);

 private:
  TPreparedComparison(const TExpToken& node, void* owner, const TColumnFetch& fetch, uint16_t language, uint16_t sort);

  uint8_t code_;
  void* owner_;
  const TColumnFetch& fetch_;
  uint16_t language_;
  uint16_t sort_;
  TExpTree column_;
  TExpTree constant_;
  TExpTree result_;
};

}  // namespace vt::tables
