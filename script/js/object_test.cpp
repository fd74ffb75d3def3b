/*
 * Tests script objects inside a freshly built environment: attributes, deleted markers, write
 * reports, the calling protocol and the conversions. The fixture connects a recording link, so a
 * test can see what reached the string sink. Function bodies are lambdas run through JSTestFunc,
 * and several write to locals of their test to note what a call saw. The wall's freeing order is
 * tested apart, with probes that need no environment.
 */
#include "script/js/object.h"

#include <gtest/gtest.h>

#include <functional>

#include "script/js/builtins.h"
#include "script/js/conversions.h"
#include "script/js/errors.h"
#include "script/js/host.h"
#include "script/js/test_link.h"
#include "script/js/wrappers.h"

namespace vt::script {
namespace {

// A native function whose body is a test lambda.
class JSTestFunc : public JSFunc {
 public:
  // `slots` serves both as the padding width and as the script-visible "length".
  JSTestFunc(JSGlobal* global, int slots, std::function<void(JSTestFunc&, TArgs&, TVart&)> body)
      : JSFunc(global, slots, slots, "test"), body_(std::move(body)) {}
  // The body receives the function object itself, which gives it access to Depth and Global.
  void Execute(TArgs& args, TVart& result) override { body_(*this, args, result); }

 private:
  std::function<void(JSTestFunc&, TArgs&, TVart&)> body_;
};

class ObjectTest : public ::testing::Test {
 protected:
  // Reports made while the environment was being built are dropped, so a test sees only those of
  // its own writes.
  ObjectTest() : env_(BuildEnvironment(wall_, &link_)), global_(env_.Global) { link_.Reports.clear(); }

  TJSObject* NewPlain() { return NewObject<TJSObject>(wall_, global_, global_->ObjectPrototype); }
  TVart Get(TJSObject* object, const std::string& name) {
    TVart v;
    object->Get(name, v);
    return v;
  }
  JSTestFunc* NewFunc(int slots, std::function<void(JSTestFunc&, TArgs&, TVart&)> body) {
    return NewObject<JSTestFunc>(wall_, global_, slots, std::move(body));
  }

  // The order of these members matters: the link and the wall must exist before BuildEnvironment
  // uses them, and env_ before global_ is read from it. Destruction runs backwards, so the wall
  // frees its objects while the link is still alive.
  TRecordingLink link_;
  TWall wall_;
  TEnvironment env_;
  JSGlobal* global_;
};

TEST_F(ObjectTest, AttributesGuardWritesAndDeletes) {
  TJSObject* o = NewPlain();
  o->AddBuiltIn("fixed", TVart::Number(1), atReadOnly);
  o->AddBuiltIn("kept", TVart::Number(2), atDontDelete);
  o->Put("fixed", TVart::String("x"), 0);
  EXPECT_EQ(Get(o, "fixed").Num, 1);
  EXPECT_TRUE(link_.Reports.empty()) << "a refused write reports nothing";
  EXPECT_FALSE(o->Delete("kept"));
  EXPECT_EQ(Get(o, "kept").Num, 2);

  // Read-only on the prototype also refuses the write on the heir.
  TJSObject* heir = NewObject<TJSObject>(wall_, global_, o);
  // The heir has no "fixed" of its own, so the refusal comes from asking the prototype, and the
  // read afterwards finds the prototype's 1.
  heir->Put("fixed", TVart::Number(5), 0);
  EXPECT_EQ(Get(heir, "fixed").Num, 1);
  EXPECT_FALSE(heir->CanPut("fixed"));

  o->Put("user", TVart::Number(3), atDontDelete);
  EXPECT_FALSE(o->Delete("user"));
  // Deleting a name that is not there counts as success; false is kept for atDontDelete.
  EXPECT_TRUE(o->Delete("absent"));
  // Delete never reaches the prototype.
  EXPECT_TRUE(heir->Delete("kept"));
  EXPECT_EQ(Get(heir, "kept").Num, 2);
}

TEST_F(ObjectTest, DeletedMarkerHidesBuiltInUntilWrittenAgain) {
  TJSObject* o = NewPlain();
  o->AddBuiltIn("b", TVart::Number(1), atDontEnum);
  size_t index = 0;

  EXPECT_TRUE(o->Delete("b"));
  EXPECT_EQ(Get(o, "b").Kind, vkUndefined);
  // The marker is an entry in Properties, yet FindOwn reports the name as absent.
  EXPECT_EQ(o->FindOwn("b", index), 0);
  EXPECT_FALSE(o->HasProperty("b"));
  EXPECT_EQ(o->BuiltIns.Count(), 1u) << "the built-in itself stays";

  // Writing over a marker takes the attributes of this write; atDontEnum of the hidden built-in
  // does not carry over.
  o->Put("b", TVart::Number(7), atReadOnly);
  EXPECT_EQ(o->FindOwn("b", index), 1);
  EXPECT_EQ(Get(o, "b").Num, 7);
  EXPECT_EQ(o->Properties.Item(index).Attributes, atReadOnly);

  // Deleting a user property that shadows a built-in leaves a marker again.
  TJSObject* p = NewPlain();
  p->AddBuiltIn("c", TVart::Number(1), 0);
  p->Put("c", TVart::Number(2), 0);
  EXPECT_TRUE(p->Delete("c"));
  EXPECT_EQ(Get(p, "c").Kind, vkUndefined);
  // A user property without a built-in behind it is simply removed.
  p->Put("d", TVart::Number(2), 0);
  EXPECT_TRUE(p->Delete("d"));
  // Find also reports markers, so false here proves that the entry is really gone and not just
  // marked.
  EXPECT_FALSE(p->Properties.Find("d", index));

  // Writes go to Properties and never change BuiltIns.
  p->Put("c", TVart::Number(9), 0);
  // An assertion that stops the test, because `index` means nothing if the name was not found.
  ASSERT_TRUE(p->BuiltIns.Find("c", index));
  EXPECT_EQ(p->BuiltIns.Item(index).Value.Num, 1);
}

TEST_F(ObjectTest, WritesReportBareNamesOrHostPaths) {
  NewPlain()->Put("src", TVart::String("a.gif"), 0);
  // A host object, unlike the plain ones around it, so its write is reported with the dotted path.
  TVart document = Get(global_, "document");
  document.Obj->Put("cookie", TVart::String("x"), 0);
  NewPlain()->Put("n", TVart::Number(1), 0);  // the sink keeps strings only
  EXPECT_EQ(link_.Reports, (decltype(link_.Reports){{"src", "a.gif"}, {"window.document.cookie", "x"}}));
}

TEST_F(ObjectTest, CallsNestMoreThan32DeepYieldUndefined) {
  int deepest = 0;
  // Only the depth limit ends this recursion. Call 33 yields undefined without running the body,
  // so level 32 answers with its own Depth, 32, and the outer levels hand that number up
  // unchanged.
  JSTestFunc* f = NewFunc(0, [&](JSTestFunc& self, TArgs& args, TVart& result) {
    deepest = std::max(deepest, self.Depth);
    TVart inner;
    self.Call(nullptr, args, inner);
    result = TVart::Number(inner.Kind == vkUndefined ? self.Depth : inner.Num);
  });
  TArgs args = MakeArgs({});
  TVart result;
  f->Call(nullptr, args, result);
  EXPECT_EQ(deepest, 32);
  EXPECT_EQ(result.Num, 32) << "the 33rd nested call got undefined";
  // Shows that the refused call gave back its count as well.
  EXPECT_EQ(f->Depth, 0);
}

TEST_F(ObjectTest, CallRestoresThisObjectAndDepthWhenTheBodyRaises) {
  TJSObject* me = NewPlain();
  TJSObject* seen = nullptr;
  JSTestFunc* f = NewFunc(0, [&](JSTestFunc& self, TArgs&, TVart&) {
    seen = self.Global->ThisObject;
    throw EjsTypeError("boom");
  });
  // Null is neither `me` nor the global object, so a ThisObject left behind by the call would
  // show.
  global_->ThisObject = nullptr;
  TArgs args = MakeArgs({});
  TVart result;
  EXPECT_THROW(f->Call(me, args, result), EjsTypeError);
  EXPECT_EQ(seen, me);
  EXPECT_EQ(global_->ThisObject, nullptr);
  EXPECT_EQ(f->Depth, 0);
  // A second call after the throw also proves that the function is still usable.
  EXPECT_THROW(f->Call(nullptr, args, result), EjsTypeError);
  EXPECT_EQ(seen, global_) << "no this object means the global object";
}

TEST_F(ObjectTest, NativeArgumentsArePaddedToTheirSlots) {
  size_t count = 0;
  size_t size = 0;
  // Count and size differ by one, because element 0 holds the count: one argument padded to 3
  // slots gives 3 and 4.
  JSTestFunc* f = NewFunc(3, [&](JSTestFunc&, TArgs& args, TVart&) {
    count = ArgCount(args);
    size = args.size();
  });
  TVart result;
  CallFunction(*f, nullptr, MakeArgs({TVart::Number(1)}), result);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(size, 4u);
  // Four arguments for three slots: padding never cuts what was given.
  CallFunction(*f, nullptr, MakeArgs({TVart::Null(), TVart::Null(), TVart::Null(), TVart::Null()}), result);
  EXPECT_EQ(count, 4u);

  // A method taking an argument used as toString still reads inside its vector.
  TJSObject* o = NewPlain();
  // Reads args[2] directly instead of through Arg, so it depends on the conversion padding the
  // vector to two slots before the call.
  JSTestFunc* g = NewFunc(2, [&](JSTestFunc&, TArgs& args, TVart& r) { r = TVart::String(ToString(args[2])); });
  o->Put("toString", TVart::Object(g), 0);
  EXPECT_EQ(ToString(TVart::Object(o)), "undefined");
}

TEST_F(ObjectTest, ObjectsConvertThroughTheirMethods) {
  TJSObject* o = NewPlain();
  // The two methods return different values, 4 and "t", so the result tells which was asked:
  // valueOf for a number or without a hint, toString for text.
  o->Put("valueOf", TVart::Object(NewFunc(0, [](JSTestFunc&, TArgs&, TVart& r) { r = TVart::Number(4); })), 0);
  o->Put("toString", TVart::Object(NewFunc(0, [](JSTestFunc&, TArgs&, TVart& r) { r = TVart::String("t"); })), 0);
  EXPECT_EQ(ToNumber(TVart::Object(o)), 4);
  EXPECT_EQ(ToString(TVart::Object(o)), "t");
  EXPECT_EQ(ToPrimitive(TVart::Object(o), phNone).Num, 4);

  // Neither method gives a primitive.
  TJSObject* bad = NewPlain();
  // Call has made the object being converted the global ThisObject, so this returns that same
  // object, which is no primitive.
  auto self = [](JSTestFunc& f, TArgs&, TVart& r) { r = TVart::Object(f.Global->ThisObject); };
  bad->Put("valueOf", TVart::Object(NewFunc(0, self)), 0);
  bad->Put("toString", TVart::Object(NewFunc(0, self)), 0);
  // Caught by hand rather than with EXPECT_THROW because the message is checked too.
  try {
    ToString(TVart::Object(bad));
    FAIL() << "expected EjsTypeError";
  } catch (const EjsTypeError& e) {
    EXPECT_STREQ(e.what(), "ToObject");
  }
}

TEST_F(ObjectTest, PrimitiveConversionTable) {
  // A string is true when it is not empty, whatever its number: "0" is true yet converts to 0. A
  // reference with a null object converts like null. " 0x1A" reads as 1 * 16 + 10 = 26.
  const struct {
    TVart value;
    bool boolean;
    double number;  // NaN compared as NaN
    const char* text;
  } kCases[] = {
      {TVart::Undefined(), false, kNaN, "undefined"},
      {TVart::Null(), false, 0, "null"},
      {TVart::Reference(nullptr, "x"), false, 0, "null"},
      {TVart::Boolean(true), true, 1, "true"},
      {TVart::Boolean(false), false, 0, "false"},
      {TVart::String(""), false, 0, ""},
      {TVart::String("0"), true, 0, "0"},
      {TVart::String(" 0x1A"), true, 26, " 0x1A"},
      {TVart::Number(0), false, 0, "0"},
      {TVart::Number(kNaN), false, kNaN, "NAN"},
      {TVart::Number(-1.5), true, -1.5, "-1.5"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ToBoolean(c.value), c.boolean) << c.text;
    double n = ToNumber(c.value);
    if (IsNaN(c.number)) {
      EXPECT_TRUE(IsNaN(n)) << c.text;
    } else {
      EXPECT_EQ(n, c.number) << c.text;
    }
    EXPECT_EQ(ToString(c.value), c.text);
  }
  // Text goes through the number first and then wraps: 2^32 - 1 folds to -1.
  EXPECT_EQ(ToInt32(TVart::String("4294967295")), -1);
  EXPECT_EQ(ToUint32(TVart::Number(-1)), 4294967295u);
  EXPECT_EQ(ToUint16(TVart::Number(65537)), 1);
  EXPECT_EQ(ToInteger(TVart::String("-7.9")), -7);
  EXPECT_TRUE(ToBoolean(TVart::Object(NewPlain())));
}

TEST_F(ObjectTest, ToObjectWrapsPrimitivesAndMapsNullToTheGlobal) {
  // Null and undefined yield the global object rather than an error.
  EXPECT_EQ(ToObject(*global_, TVart::Null()), global_);
  EXPECT_EQ(ToObject(*global_, TVart::Undefined()), global_);
  TJSObject* plain = NewPlain();
  EXPECT_EQ(ToObject(*global_, TVart::Object(plain)), plain);

  // The cast yields null for any other wrapper type, and the assertion after it stops the test
  // before the pointer is used.
  auto* s = dynamic_cast<JSString*>(ToObject(*global_, TVart::String("abc")));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Value, "abc");
  EXPECT_EQ(Get(s, "length").Num, 3);
  EXPECT_EQ(s->Prototype, global_->StringConstructor->ProtoObject);
  auto* b = dynamic_cast<JSBoolean*>(ToObject(*global_, TVart::Boolean(true)));
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->Value);
  auto* n = dynamic_cast<JSNumber*>(ToObject(*global_, TVart::Number(2)));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Value, 2);
  EXPECT_TRUE(link_.Reports.empty()) << "wrapping reports nothing";
}

TEST_F(ObjectTest, HasInstanceWalksThePrototypeChain) {
  JSConstr* array = global_->ArrayConstructor;
  TArgs args = MakeArgs({});
  TVart made;
  array->Construct(args, made);
  EXPECT_TRUE(HasInstance(*array, made));
  // The walk starts at the value's prototype, so the prototype object is no instance of its own
  // constructor.
  EXPECT_FALSE(HasInstance(*array, TVart::Object(array->ProtoObject))) << "the value itself is not compared";
  // A primitive gives false without raising.
  EXPECT_FALSE(HasInstance(*array, TVart::Number(1)));

  JSTestFunc* f = NewFunc(0, [](JSTestFunc&, TArgs&, TVart&) {});
  EXPECT_THROW(HasInstance(*f, made), EjsTypeError) << "no object in \"prototype\"";
}

TEST(WallTest, FreesEveryObjectLastCreatedFirst) {
  // Static because a member function of a local class cannot use an automatic variable of the
  // enclosing function.
  static std::vector<int> freed;
  struct Probe : TJSObject {
    // With no global and no prototype, a probe needs nothing but the wall.
    Probe(int id) : TJSObject(nullptr, nullptr), id(id) {}
    ~Probe() override { freed.push_back(id); }
    int id;
  };
  // The static list outlives the test, so a repeated run in one process would otherwise find the
  // old ids.
  freed.clear();
  {
    // The inner scope destroys the wall before the order is compared.
    TWall wall;
    for (int i = 1; i <= 3; ++i) NewObject<Probe>(wall, i);
    EXPECT_EQ(wall.Count(), 3u);
  }
  EXPECT_EQ(freed, (std::vector<int>{3, 2, 1}));
}

}  // namespace
}  // namespace vt::script
