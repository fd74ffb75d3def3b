/*
 * Tests regular expressions as a script sees them: the result array and last-match statics that
 * ExecuteRegExp fills, the constructor, and the exec, test and toString methods. The fixture gives
 * each test a fresh global environment and looks methods up by name on the object. Later steps in
 * a test rely on the index, statics or lastIndex left by earlier ones, so their order matters.
 */
#include "script/js/regexp/regexp.h"

#include <gtest/gtest.h>

#include "script/js/builtins.h"
#include "script/js/conversions.h"
#include "script/js/host.h"
#include "script/js/test_link.h"

namespace vt::script {
namespace {

class RegExpObjectTest : public ::testing::Test {
 protected:
  RegExpObjectTest() : env_(BuildEnvironment(wall_, &link_)), g_(env_.Global) {}

  JSFunc* Function(TJSObject* owner, const std::string& name) {
    TVart v;
    owner->Get(name, v);
    return AsFunction(v);
  }
  TVart New(std::vector<TVart> arguments) {
    TArgs args = MakeArgs(std::move(arguments));
    FillArgSlots(*g_->RegExpConstructor, args);
    TVart result;
    g_->RegExpConstructor->Construct(args, result);
    return result;
  }
  TVart Method(const TVart& object, const std::string& name, std::vector<TVart> arguments) {
    TVart result;
    CallFunction(*Function(object.Obj, name), object.Obj, MakeArgs(std::move(arguments)), result);
    return result;
  }
  std::string Prop(const TVart& object, const std::string& name) {
    TVart v;
    object.Obj->Get(name, v);
    return ToString(v);
  }

  // Declaration order matters: env_ is built from wall_ and link_, and g_ is read from env_, so
  // each must follow what it uses.
  TRecordingLink link_;
  TWall wall_;
  TEnvironment env_;
  JSGlobal* g_;
};

// The search starts at 1, so the match is the "1" there and index moves to its end, 2. The
// optional second group takes no part and reads as an empty string, yet it still counts: length 3
// is the whole match plus two groups.
TEST_F(RegExpObjectTest, ExecuteFillsTheArrayAndTheStatics) {
  TRegExpHold program = TRegExpHold::Adopt(CompileRegExp("(\\d)(x)?", "", false));
  int64_t index = 1;
  TVart result;
  ExecuteRegExp(*program.Get(), "a1b2", index, *g_, result, false);
  ASSERT_EQ(result.Kind, vkObject);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(Prop(result, "0"), "1");
  EXPECT_EQ(Prop(result, "1"), "1");
  EXPECT_EQ(Prop(result, "2"), "");
  EXPECT_EQ(Prop(result, "index"), "1");
  EXPECT_EQ(Prop(result, "input"), "a1b2");
  EXPECT_EQ(Prop(result, "length"), "3");
  const TJSRegExpStatics& s = RegExpStaticsOf(*g_);
  EXPECT_EQ(s.LeftContext(), "a");
  EXPECT_EQ(s.RightContext(), "b2");
  EXPECT_EQ(s.LastMatch(), "1");
  EXPECT_EQ(s.LastParen(), "");
  std::string paren;
  // GetParen counts from 0, so 0 is the first group and 2 is past the two there are.
  EXPECT_TRUE(s.GetParen(0, paren));
  EXPECT_EQ(paren, "1");
  EXPECT_FALSE(s.GetParen(2, paren));

  // No match: null, index and statics unchanged.
  index = 4;
  ExecuteRegExp(*program.Get(), "a1b2", index, *g_, result, true);
  EXPECT_EQ(result.Kind, vkNull);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(s.LastMatch(), "1");
  // A stopped search (inverted range) is null too.
  TRegExpHold bad = TRegExpHold::Adopt(CompileRegExp("a|[z-a]", "", false));
  index = 0;
  // At position 0 the x fails the first alternative and reaches the inverted class, which stops
  // the search before the a at position 1 is tried.
  ExecuteRegExp(*bad.Get(), "xa", index, *g_, result, true);
  EXPECT_EQ(result.Kind, vkNull);
}

TEST_F(RegExpObjectTest, ConstructorForms) {
  TVart re = New({TVart::String("a"), TVart::String("g")});
  EXPECT_EQ(Prop(re, "source"), "a");
  EXPECT_EQ(Prop(re, "global"), "true");
  EXPECT_EQ(Prop(re, "ignoreCase"), "false");
  EXPECT_EQ(Prop(re, "lastIndex"), "0");
  EXPECT_EQ(re.Obj->ClassName, "RegExp");

  TVart same;
  // Called without new, the constructor hands back the very same object; with new it makes a
  // separate one with the same source and global flag.
  CallFunction(*g_->RegExpConstructor, nullptr, MakeArgs({re}), same);
  EXPECT_EQ(same.Obj, re.Obj);
  TVart copy = New({re});
  EXPECT_NE(copy.Obj, re.Obj);
  EXPECT_EQ(Prop(copy, "source"), "a");
  EXPECT_EQ(Prop(copy, "global"), "true");
  EXPECT_THROW(New({re, TVart::String("i")}), EjsTypeError);
  EXPECT_EQ(Prop(New({}), "source"), "");

  // A bad flag does not throw at construction: the object exists without a program, and exec
  // throws.
  TVart invalid = New({TVart::String("a"), TVart::String("x")});
  ASSERT_EQ(invalid.Kind, vkObject);
  EXPECT_EQ(static_cast<TJSRegExp*>(invalid.Obj)->Program(), nullptr);
  EXPECT_THROW(Method(invalid, "exec", {TVart::String("a")}), Ejs);
}

TEST_F(RegExpObjectTest, ExecTestAndLastIndex) {
  // With g, exec starts at lastIndex: the matches at 1 and 2 move it to 2 and then 3, and the
  // third call starts at the end, finds nothing and resets it to 0.
  TVart re = New({TVart::String("o"), TVart::String("g")});
  EXPECT_EQ(Prop(Method(re, "exec", {TVart::String("foo")}), "index"), "1");
  EXPECT_EQ(Prop(re, "lastIndex"), "2");
  EXPECT_EQ(Prop(Method(re, "exec", {TVart::String("foo")}), "index"), "2");
  EXPECT_EQ(Method(re, "exec", {TVart::String("foo")}).Kind, vkNull);
  EXPECT_EQ(Prop(re, "lastIndex"), "0");
  // A lastIndex outside "foo", below 0 or above 3, gives no match and is reset to 0.
  re.Obj->Put("lastIndex", TVart::Number(-1), 0);
  EXPECT_FALSE(Method(re, "test", {TVart::String("foo")}).Bool);
  EXPECT_EQ(Prop(re, "lastIndex"), "0");
  re.Obj->Put("lastIndex", TVart::Number(9), 0);
  EXPECT_FALSE(Method(re, "test", {TVart::String("foo")}).Bool);
  EXPECT_EQ(Prop(re, "lastIndex"), "0");

  TVart plain = New({TVart::String("o")});
  plain.Obj->Put("lastIndex", TVart::Number(2), 0);
  EXPECT_TRUE(Method(plain, "test", {TVart::String("foo")}).Bool);
  EXPECT_EQ(Prop(plain, "lastIndex"), "2");  // not global: untouched

  EXPECT_EQ(ToString(Method(New({TVart::String("a/b"), TVart::String("mig")}), "toString", {})), "/a/b/gim");
  TVart notRegExp = TVart::Object(g_->ObjectPrototype);
  TVart result;
  EXPECT_THROW(CallFunction(*Function(re.Obj, "exec"), g_->ObjectPrototype, MakeArgs({}), result), EjsTypeError);
  EXPECT_THROW(CallFunction(*Function(re.Obj, "toString"), notRegExp.Obj, MakeArgs({}), result), EjsTypeError);
}

}  // namespace
}  // namespace vt::script
