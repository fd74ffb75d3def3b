// Filter preparation: the working copy of a checked tree that filters and
// SQL conditions evaluate. Constant sides of comparisons, predicates and
// function arguments are evaluated once and converted to the type they
// meet; string comparisons with a trailing wildcard ("*" in filters, "%"
// in LIKE) become prefix comparisons, and UPPER(column) against UPPER(...)
// is marked case-free, both as string-comparison nodes (kind 3) with their
// own evaluation here. Also the value conversions the evaluator shares.
//
// Runs on the caller's thread over trees the caller owns; tokens come from
// the shared pool.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tables/expr/exp_token.h"
#include "tables/expr/expression_evaluation.h"

namespace vt::tables {

// A new tree from `tree` (not changed). `noPartialCompare`: a trailing "*"
// is an ordinary character; `caseInsensitive`: every string comparison with
// a constant ignores case. Errors of constant evaluation pass out, the
// partly built copy given back to the pool.
TExpTree PrepareFilterExpression(const TExpToken& tree, void* owner, const TColumnFetch& fetch, bool noPartialCompare,
                                 bool caseInsensitive, uint16_t language, uint16_t sort);

// Evaluates `constantSide` without a record and returns it converted to the
// type of `columnSide`; a NULL, a string or a value already of that type is
// returned as evaluated.
TExpTree ConvertConstantOperand(const TExpToken& columnSide, const TExpToken& constantSide, void* owner,
                                uint16_t language, uint16_t sort, const TColumnFetch& fetch);

// Converts a number, date or timestamp in `sourceValue` (of the source
// token's type) to the target token's type and scale, into `out` (at least
// 34 bytes). False for a pair it does not convert (`out` untouched).
bool ConvertNumericValue(const TExpToken& source, const uint8_t* sourceValue, const TExpToken& target,
                         std::span<uint8_t> out);

// Whether `text` is a prefix followed only by wildcards: not empty, not
// starting with the wildcard, and everything from its first wildcard on is
// wildcards.
bool IsPartialPattern(std::string_view text, char wildcard);

// The value of a kind 3 node whose left value is a string or memo: code 3
// equal, 4 not equal; over the first `partialLength` characters (whole
// texts for 0), ignoring case when `noCase`. Stored in `result` as 0 or 1.
void EvaluateStringComparison(uint8_t code, uint16_t partialLength, bool noCase, uint16_t language, uint16_t sort,
                              TExpToken& result, const TExpToken& right, const TExpToken& left);

// Stores the value of `source` in `result`'s type and size: NULL stays
// NULL; BLOB bytes are copied; anything else goes through the field value
// conversion, a failure giving NULL; a string result is cut to its size.
void AssignConvertedValue(TExpToken& result, const TExpToken& source);

}  // namespace vt::tables
