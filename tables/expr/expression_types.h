// The type rules of the expression language, shared by the checker, the
// evaluator and the SQL layer: which operand pairs a binary operator or
// predicate accepts, the type, subtype, size and scale of its result, the
// unary operators, and which conversions CAST may make. Stateless and
// thread-safe. Only the low seven bits of an operator code count.
#pragma once

#include <cstdint>

#include "tables/expr/exp_token.h"

namespace vt::tables {

bool AreOperandTypesCompatible(uint8_t code, uint8_t leftType, uint8_t leftSubType, uint8_t rightSubType,
                               uint8_t rightType);
// 0 for a pair the rules do not list.
uint8_t BinaryResultType(uint8_t code, uint8_t leftType, uint8_t rightType);
uint8_t BinaryResultSubType(uint8_t code, uint8_t leftType, uint8_t leftSubType, uint8_t rightSubType,
                            uint8_t rightType);
// Gives `node` the type, subtype, size and scale of `left` `Code` `right`.
void SetBinaryResultType(TExpToken& node, const TExpToken& left, const TExpToken& right);

bool UnaryOperandAccepted(uint8_t code, uint8_t type);
uint8_t UnaryResultType(uint8_t code, uint8_t type);
uint8_t UnaryResultSubType(uint8_t code, uint8_t type, uint8_t subType);
// Computes IS NULL, IS NOT NULL, NOT or a sign of `operand` into `result`,
// a copy of the unary node (its `DataType`, `DataSize` and `Scale` set).
void EvaluateUnaryOperator(uint8_t code, const TExpToken& operand, TExpToken& result);

// Whether CAST may convert a value of `sourceType` into `targetType`; the
// NULL constant's type 0 always may.
bool CastAllowed(uint8_t targetType, uint8_t sourceType);

}  // namespace vt::tables
