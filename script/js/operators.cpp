/*
 * Computes the script's unary and binary operators and reads, writes and deletes properties
 * through references. ApplyUnary and ApplyBinary switch on the opcode, convert the operands and
 * wrap the outcome in a new value. The equality opcodes go through AbstractEquals and
 * StrictEquals, and the four ordering opcodes all rest on the three-way answer of RelationalLess.
 * ApplyIncDec is a GetValue followed by a PutValue. No state is kept here between calls, but
 * converting an object can call its own valueOf.
 */
#include "script/js/operators.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "script/js/conversions.h"
#include "script/js/errors.h"
#include "script/js/host.h"
#include "script/js/object.h"

namespace vt::script {
namespace {

TVart Num(double value) {
  return TVart::Number(value);
}
TVart Bool(bool value) {
  return TVart::Boolean(value);
}

// Only the low five bits count, which keeps the shift within 0 to 31; C++ leaves a shift by 32 or
// more undefined. A count of 32 becomes 0, and -30 becomes 4294967266, whose low bits are 2, so 16
// >>> -30 is 4.
uint32_t ShiftCount(const TVart& b) {
  return ToUint32(b) & 31;
}

// Both operands must already have the same kind, since only that of `a` is looked at. Objects are
// equal by identity, never by content.
bool SameKindEquals(const TVart& a, const TVart& b) {
  switch (a.Kind) {
    case vkUndefined:
    case vkNull:
      return true;
    case vkBoolean:
      return a.Bool == b.Bool;
    case vkString:
      return a.Str == b.Str;
    case vkNumber:
      return a.Num == b.Num;  // NaN is never equal
    case vkObject:
      return a.Obj == b.Obj;
    case vkReference:
      return a.Obj == b.Obj && a.Str == b.Str;
  }
  return false;
}

bool IsNumberOrString(const TVart& v) {
  return v.Kind == vkNumber || v.Kind == vkString;
}

}  // namespace

bool IsUnaryOperator(uint8_t op) {
  return op == oc_uplus || op == oc_uminus || op == oc_logicalnot || op == oc_bitwisenot;
}

TVart ApplyUnary(uint8_t op, const TVart& a) {
  switch (op) {
    case oc_uplus:
      return Num(ToNumber(a));
    case oc_uminus:
      // Negating, unlike subtracting from zero, turns 0 into -0.
      return Num(-ToNumber(a));
    case oc_logicalnot:
      return Bool(!ToBoolean(a));
    case oc_bitwisenot:
      return Num(~ToInt32(a));
  }
  throw EjsTypeError("unknown");
}

bool IsBinaryOperator(uint8_t op) {
  // The range test depends on the opcode numbering: an opcode placed between oc_bitwiseor and
  // oc_modulo counts as binary here, whether or not ApplyBinary has a case for it.
  return op == oc_plus || op == oc_minus || (op >= oc_bitwiseor && op <= oc_modulo) || op == oc_in ||
         op == oc_instanceof;
}

TVart ApplyBinary(uint8_t op, const TVart& a, const TVart& b) {
  switch (op) {
    case oc_plus: {
      // Both operands become primitives before the string test, so an object whose valueOf gives 7
      // adds to 1 as 8 but joins "n" as "n7".
      TVart pa = ToPrimitive(a, phNone);
      TVart pb = ToPrimitive(b, phNone);
      if (pa.Kind == vkString || pb.Kind == vkString) {
        // One copy of each operand's text, made straight into the result.
        std::string leftText, rightText;
        // A converted operand is parked in a local string so that its text lives until the append
        // below.
        const std::string& left = pa.Kind == vkString ? pa.Str.Get() : (leftText = ToString(pa));
        const std::string& right = pb.Kind == vkString ? pb.Str.Get() : (rightText = ToString(pb));
        std::string text;
        text.reserve(left.size() + right.size());
        text.append(left).append(right);
        return TVart::String(std::move(text));
      }
      return Num(ToNumber(pa) + ToNumber(pb));
    }
    case oc_minus:
      return Num(ToNumber(a) - ToNumber(b));
    case oc_multiply:
      return Num(ToNumber(a) * ToNumber(b));
    case oc_divide:
      return Num(ToNumber(a) / ToNumber(b));
    case oc_modulo:
      // fmod gives the ECMAScript remainder: NaN for an infinite dividend or a
      // zero divisor, the dividend for an infinite divisor, exact otherwise.
      return Num(std::fmod(ToNumber(a), ToNumber(b)));
    case oc_bitwiseor:
      return Num(ToInt32(a) | ToInt32(b));
    case oc_bitwisexor:
      return Num(ToInt32(a) ^ ToInt32(b));
    case oc_bitwiseand:
      return Num(ToInt32(a) & ToInt32(b));
    case oc_leftshift: {
      uint32_t n = ShiftCount(b);
      // The bits move as unsigned and are read as signed afterwards: 3 << 30 is 0xC0000000, which
      // gives -1073741824.
      return Num(static_cast<int32_t>(static_cast<uint32_t>(ToInt32(a)) << n));
    }
    case oc_rightshift: {
      uint32_t n = ShiftCount(b);
      return Num(ToInt32(a) >> n);
    }
    case oc_unsignedrightshift: {
      uint32_t n = ShiftCount(b);
      // Starting from the unsigned value shifts in zeros: -8 is 4294967288, and one step right
      // gives 2147483644.
      return Num(ToUint32(a) >> n);
    }
    case oc_equal:
      return Bool(AbstractEquals(a, b));
    case oc_notequal:
      return Bool(!AbstractEquals(a, b));
    case oc_strictequal:
      return Bool(StrictEquals(a, b));
    case oc_strictnotequal:
      return Bool(!StrictEquals(a, b));
    case oc_greaterthan:
      return Bool(RelationalLess(b, a) == TCompare::kTrue);
    case oc_lessthan:
      return Bool(RelationalLess(a, b) == TCompare::kTrue);
    case oc_lessthanequal:
      // a <= b means that b < a is definitely false. Testing for kFalse, not for "other than
      // kTrue", makes NaN <= 1 false, because NaN compares as kUndefined.
      return Bool(RelationalLess(b, a) == TCompare::kFalse);
    case oc_greaterthanequal:
      return Bool(RelationalLess(a, b) == TCompare::kFalse);
    case oc_in:
      if (b.Kind != vkObject || !b.Obj) throw EjsTypeError("oc_in");
      return Bool(b.Obj->HasProperty(ToString(a)));
    case oc_instanceof: {
      JSFunc* function = AsFunction(b);
      if (!function) throw EjsTypeError("oc_instanceof");
      return Bool(HasInstance(*function, a));
    }
  }
  throw EjsTypeError("unknown");
}

// Each recursive call replaces a boolean by a number or an object by its primitive, until the
// kinds agree or a number meets a string. For true == "1" that is 1 == "1", then 1 == 1. Null and
// undefined are never converted, so false == null ends as 0 == null, which is false.
bool AbstractEquals(const TVart& a, const TVart& b) {
  if (a.Kind == b.Kind) return SameKindEquals(a, b);
  auto isNullish = [](const TVart& v) { return v.Kind == vkUndefined || v.Kind == vkNull; };
  if (isNullish(a) && isNullish(b)) return true;
  if (a.Kind == vkNumber && b.Kind == vkString) return a.Num == ToNumber(b);
  if (a.Kind == vkString && b.Kind == vkNumber) return ToNumber(a) == b.Num;
  if (a.Kind == vkBoolean) return AbstractEquals(Num(a.Bool ? 1 : 0), b);
  if (b.Kind == vkBoolean) return AbstractEquals(a, Num(b.Bool ? 1 : 0));
  if (IsNumberOrString(a) && b.Kind == vkObject) return AbstractEquals(a, ToPrimitive(b, phNone));
  if (a.Kind == vkObject && IsNumberOrString(b)) return AbstractEquals(ToPrimitive(a, phNone), b);
  return false;
}

bool StrictEquals(const TVart& a, const TVart& b) {
  return a.Kind == b.Kind && SameKindEquals(a, b);
}

TCompare RelationalLess(const TVart& a, const TVart& b) {
  TVart pa = ToPrimitive(a, phNone);
  TVart pb = ToPrimitive(b, phNone);
  // Bytes are compared only if both sides are strings: "10" < "9" is true, while 10 < "9" compares
  // 10 with 9 and is false.
  if (pa.Kind == vkString && pb.Kind == vkString) {
    // std::string compares bytes as unsigned: ordinal order.
    return pa.Str < pb.Str ? TCompare::kTrue : TCompare::kFalse;
  }
  double x = ToNumber(pa);
  double y = ToNumber(pb);
  if (std::isnan(x) || std::isnan(y)) return TCompare::kUndefined;
  return x < y ? TCompare::kTrue : TCompare::kFalse;
}

std::string TypeOf(const TVart& value) {
  switch (value.Kind) {
    case vkUndefined:
      return "undefined";
    case vkNull:
      return "object";
    case vkBoolean:
      return "boolean";
    case vkString:
      return "string";
    case vkNumber:
      return "number";
    case vkObject:
      return AsFunction(value) ? "function" : "object";
    case vkReference:
      break;
  }
  // Only an unresolved reference reaches here; the executor resolves the rest.
  return "undefined";
}

TVart GetValue(const TVart& value) {
  if (value.Kind != vkReference) return value;
  // Stays undefined when the reference has no base.
  TVart result;
  if (value.Obj) {
    value.Obj->Get(value.Str, result);
    // Sharing the text costs nothing, but what the script does with it
    // (compare, convert, search, write) reads all of it.
    if (result.Kind == vkString) ChargeText(*value.Obj, result.Str.size());
  }
  return result;
}

void PutValue(JSGlobal& global, const TVart& target, const TVart& value) {
  if (target.Kind != vkReference || value.Kind == vkReference) throw EjsReferenceError("PutValue");
  TJSObject* base = target.Obj ? target.Obj : &global;
  base->Put(target.Str, value, 0);
}

TVart ApplyIncDec(JSGlobal& global, uint8_t op, const TVart& target) {
  double old = ToNumber(GetValue(target));
  // Every opcode but the two increments subtracts, so callers must pass only the four increment
  // and decrement opcodes.
  double updated = (op == oc_postinc || op == oc_preinc) ? old + 1 : old - 1;
  // A target that is not a reference gets this far, and PutValue then raises the error.
  PutValue(global, target, TVart::Number(updated));
  return Num(op == oc_postinc || op == oc_postdec ? old : updated);
}

TVart ApplyDelete(const TVart& target) {
  if (target.Kind == vkReference && target.Obj) return Bool(target.Obj->Delete(target.Str));
  return Bool(true);
}

TVart MemberReference(JSGlobal& global, const TVart& base, const TVart& name) {
  // The name is converted before the base is turned into an object.
  std::string text = ToString(GetValue(name));
  return TVart::Reference(ToObject(global, GetValue(base)), std::move(text));
}

}  // namespace vt::script
