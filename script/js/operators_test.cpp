/*
 * Checks the operators first on plain values, which need no environment, and then on objects,
 * functions and references inside a global object built by the fixture. Results mostly go through
 * ExpectSame, which is stricter than the script's own equality because it tells -0 from 0 and
 * accepts NaN as equal to NaN. Error cases check the exception type and, for the right operands of
 * "in" and "instanceof", its text as well.
 */
#include "script/js/operators.h"

#include <gtest/gtest.h>

#include <cmath>

#include "script/js/builtins.h"
#include "script/js/errors.h"
#include "script/js/host.h"
#include "script/js/test_link.h"

namespace vt::script {
namespace {

TVart N(double v) {
  return TVart::Number(v);
}
TVart S(const char* s) {
  return TVart::String(s);
}
TVart B(bool b) {
  return TVart::Boolean(b);
}

// Same kind and value; NaN matches NaN, and the sign of zero counts.
void ExpectSame(const TVart& got, const TVart& want, const std::string& what) {
  // A failed ASSERT leaves only this helper, so the value is not read under the wrong kind, while
  // the calling test goes on with its next check.
  ASSERT_EQ(got.Kind, want.Kind) << what;
  switch (want.Kind) {
    case vkNumber:
      // NaN differs from itself, so EXPECT_EQ could not confirm it.
      if (std::isnan(want.Num)) {
        EXPECT_TRUE(std::isnan(got.Num)) << what << " gave " << got.Num;
      } else {
        EXPECT_EQ(got.Num, want.Num) << what;
        // EXPECT_EQ takes 0 and -0 as equal; the sign bit is what tells a correct -0 - 0 from a
        // plain 0.
        EXPECT_EQ(std::signbit(got.Num), std::signbit(want.Num)) << what << " sign";
      }
      break;
    case vkString:
      EXPECT_EQ(got.Str, want.Str) << what;
      break;
    case vkBoolean:
      EXPECT_EQ(got.Bool, want.Bool) << what;
      break;
    // Undefined and null carry nothing beyond their kind, which was compared above.
    default:
      break;
  }
}

// One row for each operation, with the expected value worked out by hand except for 0.3 % 0.1,
// which asks std::fmod. Some rows sit on limits: 2^32+1 wraps to 1 before the shift and gives 2,
// NaN counts as 0 for "^" and leaves 5, and 1e20 % 3 is 1 although the quotient does not fit 64
// bits. The "\x7F" < "\x80" row would fail if bytes were compared as signed, where 0x80 is -128.
TEST(OperatorsTest, BinaryOperationsOnPrimitives) {
  const double inf = INFINITY;
  const struct {
    uint8_t op;
    TVart a, b, expected;
    // Names the row in a failure message, since all rows are checked from the same line.
    const char* what;
  } kCases[] = {
      {oc_plus, S("2"), N(1), S("21"), "\"2\" + 1"},
      {oc_plus, N(1), N(2), N(3), "1 + 2"},
      {oc_plus, N(inf), N(-inf), N(NAN), "inf + -inf"},
      {oc_plus, TVart::Null(), N(1), N(1), "null + 1"},
      {oc_plus, TVart::Undefined(), N(1), N(NAN), "undefined + 1"},
      {oc_plus, B(true), S("x"), S("truex"), "true + \"x\""},
      {oc_minus, S("2"), N(1), N(1), "\"2\" - 1"},
      {oc_minus, N(-0.0), N(0), N(-0.0), "-0 - 0"},
      {oc_multiply, S("3"), S("4"), N(12), "\"3\" * \"4\""},
      {oc_divide, N(1), N(0), N(inf), "1 / 0"},
      {oc_divide, N(-1), N(0), N(-inf), "-1 / 0"},
      {oc_divide, N(0), N(0), N(NAN), "0 / 0"},
      // The remainder is the floating one, as ECMAScript defines it.
      {oc_modulo, N(5.5), N(2), N(1.5), "5.5 % 2"},
      {oc_modulo, N(-5), N(2), N(-1), "-5 % 2"},
      {oc_modulo, N(5), N(-2), N(1), "5 % -2"},
      {oc_modulo, N(5), N(0), N(NAN), "5 % 0"},
      {oc_modulo, N(inf), N(2), N(NAN), "inf % 2"},
      {oc_modulo, N(5), N(inf), N(5), "5 % inf"},
      {oc_modulo, N(-0.0), N(3), N(-0.0), "-0 % 3"},
      {oc_modulo, N(1e20), N(3), N(1), "1e20 % 3 (quotient beyond 64 bits)"},
      {oc_modulo, N(0.3), N(0.1), N(std::fmod(0.3, 0.1)), "0.3 % 0.1"},
      // Shifts work on 32-bit integers.
      {oc_leftshift, N(1), N(31), N(-2147483648.0), "1 << 31"},
      {oc_leftshift, N(1), N(32), N(1), "1 << 32"},
      {oc_leftshift, N(3), N(30), N(-1073741824.0), "3 << 30"},
      {oc_leftshift, N(4294967297.0), N(1), N(2), "2^32+1 << 1"},
      {oc_rightshift, N(-8), N(1), N(-4), "-8 >> 1"},
      {oc_rightshift, N(-1), N(31), N(-1), "-1 >> 31"},
      {oc_rightshift, N(2147483648.0), N(0), N(-2147483648.0), "2^31 >> 0"},
      {oc_unsignedrightshift, N(-1), N(0), N(4294967295.0), "-1 >>> 0"},
      {oc_unsignedrightshift, N(-8), N(1), N(2147483644.0), "-8 >>> 1"},
      {oc_unsignedrightshift, N(16), N(-30), N(4), "16 >>> -30"},
      {oc_bitwiseor, N(4294967295.0), N(0), N(-1), "0xFFFFFFFF | 0"},
      {oc_bitwiseand, S("12"), N(10), N(8), "\"12\" & 10"},
      {oc_bitwisexor, N(NAN), N(5), N(5), "NaN ^ 5"},
      {oc_equal, TVart::Null(), TVart::Undefined(), B(true), "null == undefined"},
      {oc_strictequal, TVart::Null(), TVart::Undefined(), B(false), "null === undefined"},
      {oc_equal, N(NAN), N(NAN), B(false), "NaN == NaN"},
      {oc_notequal, N(NAN), N(NAN), B(true), "NaN != NaN"},
      {oc_equal, N(1), S("1.0"), B(true), "1 == \"1.0\""},
      {oc_equal, B(true), S("1"), B(true), "true == \"1\""},
      {oc_equal, B(false), TVart::Null(), B(false), "false == null"},
      {oc_equal, N(0), TVart::Undefined(), B(false), "0 == undefined"},
      {oc_strictequal, N(1), S("1"), B(false), "1 === \"1\""},
      {oc_strictequal, N(0), N(-0.0), B(true), "0 === -0"},
      {oc_strictnotequal, S("a"), S("a"), B(false), "\"a\" !== \"a\""},
      {oc_lessthan, S("10"), S("9"), B(true), "\"10\" < \"9\" (bytes)"},
      {oc_lessthan, N(10), S("9"), B(false), "10 < \"9\""},
      {oc_lessthan, S("\x7F"), S("\x80"), B(true), "bytes compare unsigned"},
      {oc_greaterthan, N(2), N(1), B(true), "2 > 1"},
      {oc_lessthanequal, N(1), N(1), B(true), "1 <= 1"},
      {oc_greaterthanequal, N(-inf), N(-inf), B(true), "-inf >= -inf"},
      {oc_lessthan, N(NAN), N(1), B(false), "NaN < 1"},
      {oc_greaterthan, N(NAN), N(1), B(false), "NaN > 1"},
      {oc_lessthanequal, N(NAN), N(1), B(false), "NaN <= 1"},
      {oc_greaterthanequal, N(1), TVart::Undefined(), B(false), "1 >= undefined"},
  };
  for (const auto& c : kCases) ExpectSame(ApplyBinary(c.op, c.a, c.b), c.expected, c.what);
}

TEST(OperatorsTest, UnaryOperations) {
  // Leading space is skipped and the hexadecimal prefix is understood, so the text reads as 16.
  ExpectSame(ApplyUnary(oc_uplus, S(" 0x10")), N(16), "+\" 0x10\"");
  ExpectSame(ApplyUnary(oc_uminus, N(0)), N(-0.0), "-0");
  ExpectSame(ApplyUnary(oc_uminus, S("x")), N(NAN), "-\"x\"");
  ExpectSame(ApplyUnary(oc_logicalnot, S("")), B(true), "!\"\"");
  // 4294967295 becomes -1 as a 32-bit integer, and its complement is 0.
  ExpectSame(ApplyUnary(oc_bitwisenot, N(4294967295.0)), N(0), "~0xFFFFFFFF");
  ExpectSame(ApplyUnary(oc_bitwisenot, N(5)), N(-6), "~5");
  // oc_plus is the binary operator and oc_dup is no operator at all, so each falls out of its
  // switch and raises the type error.
  EXPECT_THROW(ApplyUnary(oc_plus, N(1)), EjsTypeError);
  EXPECT_THROW(ApplyBinary(oc_dup, N(1), N(1)), EjsTypeError);
}

class OperatorsOnObjectsTest : public ::testing::Test {
 protected:
  OperatorsOnObjectsTest() : env_(BuildEnvironment(wall_, &link_)), global_(env_.Global) {}

  // The order of these members matters: they are initialised from top to bottom, env_ is built
  // from link_ and wall_, and global_ is taken from env_.
  TRecordingLink link_;
  TWall wall_;
  TEnvironment env_;
  JSGlobal* global_;
};

TEST_F(OperatorsOnObjectsTest, ObjectsMeetPrimitivesThroughToPrimitive) {
  TVart plain = TVart::Object(NewObject<TJSObject>(wall_, global_, global_->ObjectPrototype));
  TVart other = TVart::Object(NewObject<TJSObject>(wall_, global_, global_->ObjectPrototype));
  EXPECT_TRUE(StrictEquals(plain, plain));
  // Two separate objects differ even though both are empty, because identity decides.
  EXPECT_FALSE(AbstractEquals(plain, other));
  // Null equals only null and undefined, so the object is not even converted.
  EXPECT_FALSE(AbstractEquals(plain, TVart::Null()));

  // An object with a valueOf of its own meets primitives through it.
  TJSObject* valued = NewObject<TJSObject>(wall_, global_, global_->ObjectPrototype);
  auto* valueOf =
      NewObject<JSBuiltIn>(wall_, global_, 0, 0, "valueOf", [](JSFunc&, TArgs&, TVart& r) { r = TVart::Number(7); });
  valued->Put("valueOf", TVart::Object(valueOf), 0);
  TVart v = TVart::Object(valued);
  EXPECT_TRUE(AbstractEquals(v, N(7)));
  // The object becomes 7 first, and then the text "7" is compared with it as a number.
  EXPECT_TRUE(AbstractEquals(S("7"), v));
  EXPECT_FALSE(StrictEquals(v, N(7)));
  ExpectSame(ApplyBinary(oc_plus, v, N(1)), N(8), "object + 1");
  ExpectSame(ApplyBinary(oc_plus, S("n"), v), S("n7"), "\"n\" + object");
  ExpectSame(ApplyBinary(oc_lessthan, v, N(8)), B(true), "object < 8");
}

TEST_F(OperatorsOnObjectsTest, InAndInstanceofCheckTheirRightOperand) {
  TVart array;
  TArgs args = MakeArgs({N(1), N(2)});
  // Two arguments become the elements, so the array has the indexes "0" and "1": 1 is found and
  // "2" is not, even though 2 is an element.
  global_->ArrayConstructor->Construct(args, array);
  ExpectSame(ApplyBinary(oc_in, N(1), array), B(true), "1 in [1,2]");
  ExpectSame(ApplyBinary(oc_in, S("2"), array), B(false), "\"2\" in [1,2]");
  ExpectSame(ApplyBinary(oc_in, S("join"), array), B(true), "inherited names count");
  ExpectSame(ApplyBinary(oc_instanceof, array, TVart::Object(global_->ArrayConstructor)), B(true), "instanceof");
  // A primitive on the left is simply no instance; only the right operand can be of a wrong kind.
  ExpectSame(ApplyBinary(oc_instanceof, N(1), TVart::Object(global_->ArrayConstructor)), B(false), "1 instanceof");
  // A try block in place of EXPECT_THROW lets the message be compared too; FAIL is reached only if
  // nothing was thrown.
  try {
    ApplyBinary(oc_in, S("a"), S("abc"));
    FAIL();
  } catch (const EjsTypeError& e) {
    EXPECT_STREQ(e.what(), "oc_in");
  }
  try {
    // An array is an object but not a function, so it cannot stand on the right.
    ApplyBinary(oc_instanceof, array, array);
    FAIL();
  } catch (const EjsTypeError& e) {
    EXPECT_STREQ(e.what(), "oc_instanceof");
  }
}

TEST_F(OperatorsOnObjectsTest, TypeOfNamesEveryKind) {
  // The reference is handed over unresolved, as typeof must answer for an undeclared name without
  // an error.
  EXPECT_EQ(TypeOf(TVart::Reference(nullptr, "undeclaredName")), "undefined");
  EXPECT_EQ(TypeOf(TVart::Undefined()), "undefined");
  EXPECT_EQ(TypeOf(TVart::Null()), "object");
  EXPECT_EQ(TypeOf(B(false)), "boolean");
  EXPECT_EQ(TypeOf(S("")), "string");
  EXPECT_EQ(TypeOf(N(1)), "number");
  EXPECT_EQ(TypeOf(TVart::Object(global_->ArrayConstructor)), "function");
  EXPECT_EQ(TypeOf(TVart::Object(global_)), "object");
}

}  // namespace
}  // namespace vt::script

namespace vt::script {
namespace {

TEST_F(OperatorsOnObjectsTest, ReferencesReadAndWriteThroughTheirBase) {
  TJSObject* o = NewObject<TJSObject>(wall_, global_, global_->ObjectPrototype);
  o->Put("n", N(5), 0);
  TVart ref = TVart::Reference(o, "n");
  EXPECT_EQ(GetValue(ref).Num, 5);
  EXPECT_EQ(GetValue(TVart::Reference(nullptr, "nowhere")).Kind, vkUndefined);
  EXPECT_EQ(GetValue(S("x")).Str, "x");

  // The four steps share one property. It goes from 5 to 6, 7, 6 and back to 5, while the results
  // are 5, 7, 7 and 5: the post forms give the number before the change, the pre forms the one
  // after.
  ExpectSame(ApplyIncDec(*global_, oc_postinc, ref), N(5), "n++");
  ExpectSame(ApplyIncDec(*global_, oc_preinc, ref), N(7), "++n");
  ExpectSame(ApplyIncDec(*global_, oc_postdec, ref), N(7), "n--");
  ExpectSame(ApplyIncDec(*global_, oc_predec, ref), N(5), "--n");
  EXPECT_EQ(GetValue(ref).Num, 5);
  EXPECT_THROW(ApplyIncDec(*global_, oc_postinc, N(1)), EjsReferenceError);

  // Drops what was reported so far, so that the comparison below sees only the write to "u".
  link_.Reports.clear();
  PutValue(*global_, TVart::Reference(nullptr, "u"), S("b.html"));
  EXPECT_EQ(GetValue(TVart::Reference(global_, "u")).Str, "b.html") << "undeclared names land on the window";
  EXPECT_EQ(link_.Reports, (std::vector<std::pair<std::string, std::string>>{{"window.u", "b.html"}}));
  EXPECT_THROW(PutValue(*global_, S("u"), N(1)), EjsReferenceError);

  ExpectSame(ApplyDelete(ref), B(true), "delete o.n");
  EXPECT_EQ(GetValue(ref).Kind, vkUndefined);
  // The global object refuses to delete "NaN", and the refusal comes back as false instead of an
  // error.
  ExpectSame(ApplyDelete(TVart::Reference(global_, "NaN")), B(false), "delete NaN");
  ExpectSame(ApplyDelete(N(1)), B(true), "delete 1");

  // The string base is wrapped in an object and the number 1 becomes the name "1".
  TVart member = MemberReference(*global_, S("abc"), N(1));
  ASSERT_EQ(member.Kind, vkReference);
  EXPECT_EQ(member.Str, "1");
  EXPECT_EQ(GetValue(MemberReference(*global_, S("abc"), S("length"))).Num, 3);
  // A null base yields the global object here, not an error.
  EXPECT_EQ(MemberReference(*global_, TVart::Null(), S("x")).Obj, global_);
}

}  // namespace
}  // namespace vt::script
