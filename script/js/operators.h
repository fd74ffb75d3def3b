// What the operator instructions compute, on operands that the executor has
// already resolved (references turned into values). Arithmetic follows
// ECMAScript: shifts work on 32-bit integers, ">>>" is the unsigned shift and
// "%" is the floating remainder.
#pragma once

#include <string>

#include "script/js/byte_code.h"
#include "script/js/value.h"

namespace vt::script {

class JSGlobal;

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

// References. A reference with a base object reads the base's property; one
// without (an undeclared name) reads undefined and writes to the global object.

// Any value other than a reference is itself.
TVart GetValue(const TVart& value);
// EjsReferenceError "PutValue" when `target` is not a reference or `value` is.
void PutValue(JSGlobal& global, const TVart& target, const TVart& value);

// oc_postinc, oc_preinc, oc_postdec, oc_predec on a reference: assigns the
// number plus or minus one and returns the value to push (the old number for
// the post forms).
TVart ApplyIncDec(JSGlobal& global, uint8_t op, const TVart& target);
// oc_delete: deletes through a reference with a base; true for anything else.
TVart ApplyDelete(const TVart& target);
// oc_memb: the reference (ToObject(base), ToString(name)) of resolved operands.
TVart MemberReference(JSGlobal& global, const TVart& base, const TVart& name);

}  // namespace vt::script
