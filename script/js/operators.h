// What the operator instructions compute, on operands that the executor has
// already resolved (references turned into values). Arithmetic follows
// ECMAScript: shifts work on 32-bit integers, ">>>" is the unsigned shift and
// "%" is the floating remainder.
#pragma once

#include <string>

#include "script/js/byte_code.h"
#include "script/js/value.h"

namespace vt::script {

// oc_uplus, oc_uminus, oc_logicalnot, oc_bitwisenot.
bool IsUnaryOperator(uint8_t op);
TVart ApplyUnary(uint8_t op, const TVart& a);

// oc_plus to oc_bitwiseand, the equality and relational operators, the shifts,
// oc_multiply, oc_divide, oc_modulo, oc_in and oc_instanceof. `a` is the left
// operand. Raises EjsTypeError "oc_in"/"oc_instanceof" for a right operand of
// the wrong kind, EjsTypeError "unknown" for any other opcode.
bool IsBinaryOperator(uint8_t op);
TVart ApplyBinary(uint8_t op, const TVart& a, const TVart& b);

bool AbstractEquals(const TVart& a, const TVart& b);
bool StrictEquals(const TVart& a, const TVart& b);

// a < b after ToPrimitive: strings by ordinal bytes, else as numbers.
enum class TCompare { kFalse, kTrue, kUndefined };
TCompare RelationalLess(const TVart& a, const TVart& b);

// The typeof text of a resolved value; an unresolved reference (no base
// object) gives "undefined".
std::string TypeOf(const TVart& value);

}  // namespace vt::script
