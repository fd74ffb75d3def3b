/*
 * Checks the built-in objects of a script environment by walking from the global object to each
 * one and comparing what it holds with tables. The fixture builds the environment, and its helpers
 * look up paths, call or construct, and compare an object's built-ins with a list in both
 * directions. The first tests cover names, attributes, function lengths and prototype links. The
 * last two run the constructors and look at the objects, exceptions and reports that result.
 */
#include "script/js/builtins.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>

#include "script/js/array.h"
#include "script/js/conversions.h"
#include "script/js/host.h"
#include "script/js/test_link.h"
#include "script/js/wrappers.h"

namespace vt::script {
namespace {

constexpr uint8_t kFn = atDontEnum;  // functions, links, objects on the window
// For values a script can neither change, list nor remove, such as the Math constants and a
// constructor's "length".
constexpr uint8_t kRo = atReadOnly | atDontEnum | atDontDelete;
// Hidden and permanent but without the read-only bit; the "length" of Array.prototype is one of
// these.
constexpr uint8_t kFixed = atDontEnum | atDontDelete;
// Below zero because 0 is a real slot count, used by functions that declare no slots.
constexpr int kNotFunction = -1;

// The two numbers are kept apart because they can differ: String's indexOf has 2 slots but a
// "length" of 1, and concat has 0 slots and a "length" of 1.
struct TExpected {
  const char* name;
  uint8_t attributes;
  int slots = kNotFunction;  // for functions: argument slots and "length"
  int length = 0;
};

// Google Test makes a new fixture for each test, so what one test changes in its objects is not
// seen by the next.
class BuiltInsTest : public ::testing::Test {
 protected:
  BuiltInsTest() : env_(BuildEnvironment(wall_, &link_)), global_(env_.Global) {}

  // Follows a dotted path such as "Error.prototype" from the global object, one Get for each name.
  // A step that is not an object fails the test but returns the global object, so callers have a
  // pointer they can go on with. An empty path gives the global object too.
  TJSObject* At(const std::string& path) {
    TJSObject* object = global_;
    size_t from = 0;
    while (from < path.size()) {
      size_t dot = path.find('.', from);
      std::string name = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
      TVart v;
      object->Get(name, v);
      EXPECT_EQ(v.Kind, vkObject) << path;
      if (v.Kind != vkObject) return global_;
      object = v.Obj;
      // After the last name this moves to the end of the path, which stops the loop.
      from = dot == std::string::npos ? path.size() : dot + 1;
    }
    return object;
  }
  TVart Get(TJSObject* object, const std::string& name) {
    TVart v;
    object->Get(name, v);
    return v;
  }
  // Calls the constructor as a plain function, with null for the `this` object. The cast is
  // unchecked, so the path must name a function.
  TVart Call(const std::string& constructor, std::vector<TVart> arguments) {
    TVart result;
    CallFunction(*static_cast<JSFunc*>(At(constructor)), nullptr, MakeArgs(std::move(arguments)), result);
    return result;
  }
  TVart New(const std::string& constructor, std::vector<TVart> arguments) {
    auto* c = static_cast<JSConstr*>(At(constructor));
    TArgs args = MakeArgs(std::move(arguments));
    // Construct is called directly here, so the slots have to be filled first by hand.
    FillArgSlots(*c, args);
    TVart result;
    c->Construct(args, result);
    return result;
  }

  // Every built-in of `path` is listed, with its attributes, and every
  // function with its slots, "length", name and prototype.
  void ExpectBuiltIns(const std::string& path, std::vector<TExpected> expected) {
    // Puts the path into each failure message, as the same names, "constructor" for one, occur in
    // many tables.
    SCOPED_TRACE(path);
    TJSObject* object = path.empty() ? global_ : At(path);
    std::set<std::string> listed;
    for (const TExpected& e : expected) {
      listed.insert(e.name);
      size_t index = 0;
      // Stops this helper and not the test that called it; without it the index would be used
      // although nothing was found.
      ASSERT_TRUE(object->BuiltIns.Find(e.name, index)) << e.name;
      const TVartItem& item = object->BuiltIns.Item(index);
      EXPECT_EQ(item.Attributes, e.attributes) << e.name;
      // Rows for plain values and objects end here, with just name and attributes compared.
      if (e.slots == kNotFunction) continue;
      JSFunc* f = AsFunction(item.Value);
      ASSERT_NE(f, nullptr) << e.name;
      EXPECT_EQ(f->ArgSlots, e.slots) << e.name;
      EXPECT_EQ(Get(f, "length").Num, e.length) << e.name;
      EXPECT_EQ(f->ClassName, "Function");
      EXPECT_EQ(f->Prototype, global_->FunctionPrototype) << e.name;
    }
    // The other direction: a built-in that is present but not in the table fails as well, so
    // adding one means adding its row.
    for (size_t i = 0; i < object->BuiltIns.Count(); ++i) {
      EXPECT_TRUE(listed.count(object->BuiltIns.Item(i).Name)) << "unexpected " << object->BuiltIns.Item(i).Name;
    }
  }

  // The environment is built from the wall and the link, so both have to stand before env_:
  // members are constructed in the order they are declared and destroyed in reverse.
  TRecordingLink link_;
  TWall wall_;
  TEnvironment env_;
  JSGlobal* global_;
};

TEST_F(BuiltInsTest, GlobalObjectHoldsTheWindowAndTheConstructors) {
  std::vector<TExpected> rows = {
      {"NaN", kFixed},
      {"Infinity", kFixed},
      {"undefined", kFixed},
      {"eval", kFn, 1, 1},
      {"isNaN", kFn, 1, 1},
      {"isFinite", kFn, 1, 1},
      {"parseInt", kFn, 2, 2},
      {"parseFloat", kFn, 1, 1},
      {"escape", kFn, 1, 1},
      {"unescape", kFn, 1, 1},
      {"Math", kFn},
      {"Object", kFn, 1, 1},
      {"Function", kFn, 0, 1},
      {"Array", kFn, 0, 1},
      {"String", kFn, 0, 1},
      {"Boolean", kFn, 1, 1},
      {"Number", kFn, 0, 1},
      {"RegExp", kFn, 2, 2},
      {"Image", kFn, 0, 2},
      {"Error", kFn, 1, 1},
      {"EvalError", kFn, 1, 1},
      {"RangeError", kFn, 1, 1},
      {"ReferenceError", kFn, 1, 1},
      {"SyntaxError", kFn, 1, 1},
      {"TypeError", kFn, 1, 1},
      {"URIError", kFn, 1, 1},
      {"window", kFn},
      {"self", kFn},
      {"location", kFn},
      {"document", kFn},
      {"parent", kFn},
      {"event", kFn},
      {"history", kFn},
      {"navigator", kFn},
      {"screen", kFn},
      {"clientInformation", kFn},
  };
  // These share one shape, no slots and a "length" of 0, so they are added by a loop instead of a
  // row each.
  for (const char* method : {"alert",
                             "attachEvent",
                             "blur",
                             "clearInterval",
                             "clearTimeout",
                             "close",
                             "confirm",
                             "detachEvent",
                             "execScript",
                             "focus",
                             "moveBy",
                             "moveTo",
                             "navigate",
                             "open",
                             "print",
                             "prompt",
                             "resizeBy",
                             "resizeTo",
                             "scroll",
                             "scrollBy",
                             "scrollTo",
                             "setInterval",
                             "setTimeout",
                             "show",
                             "showHelp",
                             "showModalDialog",
                             "showModelessDialog"}) {
    rows.push_back({method, kFn, 0, 0});
  }
  // The empty path selects the global object itself.
  ExpectBuiltIns("", rows);
  EXPECT_EQ(global_->Prototype, global_->ObjectPrototype);
  EXPECT_EQ(global_->Path(), "window");
  // NaN does not equal itself, so a plain comparison could not be used.
  EXPECT_TRUE(IsNaN(Get(global_, "NaN").Num));
  EXPECT_EQ(Get(global_, "Infinity").Num, INFINITY);
  // The function's own name is not the one it is stored under.
  EXPECT_EQ(static_cast<JSFunc*>(At("alert"))->Name, "hf");

  // Pointers are compared, to show that the name a script sees leads to the very object the global
  // keeps in its own field.
  EXPECT_EQ(At("Array"), global_->ArrayConstructor);
  EXPECT_EQ(At("String"), global_->StringConstructor);
  EXPECT_EQ(At("Boolean"), global_->BooleanConstructor);
  EXPECT_EQ(At("Number"), global_->NumberConstructor);
  EXPECT_EQ(At("RegExp"), global_->RegExpConstructor);
  EXPECT_EQ(At("Error.prototype"), global_->ErrorPrototype);
  for (int k = 0; k < 7; ++k) {
    // The array is indexed by error kind, so this also ties the order of the kinds to their names.
    EXPECT_EQ(env_.ErrorConstructors[k], At(ErrorKindName(static_cast<TErrorKind>(k))));
  }
}

TEST_F(BuiltInsTest, WindowObjectsHoldTheirLinks) {
  std::vector<TExpected> document = {{"location", kFn}, {"parentWindow", kFn}};
  for (const char* c : {"all", "anchors", "applets", "childNodes", "children", "embeds", "forms", "frames", "images",
                        "links", "scripts", "styleSheets"}) {
    document.push_back({c, kFn});
    // The document's collections inherit from the same prototype object as arrays do.
    EXPECT_EQ(At(std::string("document.") + c)->Prototype, global_->ArrayConstructor->ProtoObject) << c;
  }
  ExpectBuiltIns("document", document);
  ExpectBuiltIns("location", {{"toString", kFn, 0, 0}});
  for (const char* host : {"event", "history", "navigator", "screen"}) {
    // An empty table asserts that the object has no built-ins at all.
    ExpectBuiltIns(host, {});
    EXPECT_EQ(static_cast<JSHost*>(At(host))->Path(), std::string("window.") + host);
    EXPECT_EQ(At(host)->Prototype, global_->ObjectPrototype);
  }
}

TEST_F(BuiltInsTest, PrototypesHoldTheirMethods) {
  ExpectBuiltIns("Object.prototype", {{"toString", kFn, 0, 0},
                                      {"toLocaleString", kFn, 0, 0},
                                      {"valueOf", kFn, 0, 0},
                                      {"hasOwnProperty", kFn, 1, 1},
                                      {"isPrototypeOf", kFn, 1, 1},
                                      {"propertyIsEnumerable", kFn, 1, 1},
                                      {"constructor", kFn}});
  // The prototype chain ends here.
  EXPECT_EQ(global_->ObjectPrototype->Prototype, nullptr);
  EXPECT_EQ(At("Object.prototype.constructor"), At("Object"));

  // Checked by hand and not through ExpectBuiltIns, so a further built-in on this prototype would
  // not fail the test.
  JSFunc* fp = global_->FunctionPrototype;
  EXPECT_EQ(fp->Name, "prototype");
  EXPECT_EQ(fp->Prototype, global_->ObjectPrototype);
  size_t index = 0;
  ASSERT_TRUE(fp->BuiltIns.Find("length", index));
  EXPECT_EQ(fp->BuiltIns.Item(index).Attributes, kRo);
  // Goes straight to the BuiltIns table and compares slots and "length"; the attributes in these
  // rows are not compared.
  for (const TExpected& e :
       std::vector<TExpected>{{"toString", kFn, 0, 0}, {"apply", kFn, 2, 2}, {"call", kFn, 1, 1}}) {
    ASSERT_TRUE(fp->BuiltIns.Find(e.name, index)) << e.name;
    JSFunc* f = AsFunction(fp->BuiltIns.Item(index).Value);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ArgSlots, e.slots);
    EXPECT_EQ(Get(f, "length").Num, e.length);
  }

  // The "length" row has no read-only bit here, while the one of String.prototype below has it.
  ExpectBuiltIns("Array.prototype", {{"length", kFixed},
                                     {"constructor", kFn},
                                     {"toString", kFn, 0, 0},
                                     {"toLocaleString", kFn, 0, 0},
                                     {"concat", kFn, 0, 1},
                                     {"join", kFn, 1, 1},
                                     {"pop", kFn, 0, 0},
                                     {"push", kFn, 0, 1},
                                     {"reverse", kFn, 0, 0},
                                     {"shift", kFn, 0, 0},
                                     {"slice", kFn, 2, 2},
                                     {"sort", kFn, 1, 1},
                                     {"splice", kFn, 2, 2},
                                     {"unshift", kFn, 0, 1}});
  ExpectBuiltIns("String.prototype", {{"length", kRo},
                                      {"constructor", kFn},
                                      {"toString", kFn, 0, 0},
                                      {"valueOf", kFn, 0, 0},
                                      {"charAt", kFn, 1, 1},
                                      {"charCodeAt", kFn, 1, 1},
                                      {"concat", kFn, 0, 1},
                                      {"indexOf", kFn, 2, 1},
                                      {"lastIndexOf", kFn, 2, 1},
                                      {"slice", kFn, 2, 2},
                                      {"substr", kFn, 2, 2},
                                      {"substring", kFn, 2, 2},
                                      {"toLowerCase", kFn, 0, 0},
                                      {"toLocaleLowerCase", kFn, 0, 0},
                                      {"toUpperCase", kFn, 0, 0},
                                      {"toLocaleUpperCase", kFn, 0, 0},
                                      {"match", kFn, 1, 1},
                                      {"replace", kFn, 2, 2},
                                      {"search", kFn, 1, 1},
                                      {"split", kFn, 2, 2}});
  ExpectBuiltIns("Boolean.prototype", {{"constructor", kFn}, {"toString", kFn, 0, 0}, {"valueOf", kFn, 0, 0}});
  // Both conversions take one slot, but toLocaleString reports a "length" of 0.
  ExpectBuiltIns(
      "Number.prototype",
      {{"constructor", kFn}, {"toString", kFn, 1, 1}, {"toLocaleString", kFn, 1, 0}, {"valueOf", kFn, 0, 0}});
  ExpectBuiltIns("Image.prototype", {{"constructor", kFn}});

  EXPECT_EQ(At("Array.prototype")->ClassName, "Array");
  EXPECT_EQ(At("String.prototype")->ClassName, "String");
  // The prototypes are themselves wrapper objects, holding false and 0. The casts are unchecked
  // and rely on that.
  EXPECT_EQ(static_cast<JSBoolean*>(At("Boolean.prototype"))->Value, false);
  EXPECT_EQ(static_cast<JSNumber*>(At("Number.prototype"))->Value, 0);
  EXPECT_EQ(At("Image.prototype")->ClassName, "Image");
  for (const char* p : {"Array.prototype", "String.prototype", "Boolean.prototype", "Number.prototype",
                        "Image.prototype", "Error.prototype"}) {
    EXPECT_EQ(At(p)->Prototype, global_->ObjectPrototype) << p;
  }
}

TEST_F(BuiltInsTest, ConstructorsHoldTheirPrototypeAndConstants) {
  // Exact tables: "length" and "prototype" are the only built-ins these four constructors may
  // have.
  for (const char* c : {"Object", "Array", "Boolean", "Image"})
    ExpectBuiltIns(c, {{"length", kRo}, {"prototype", kRo}});
  ExpectBuiltIns("String", {{"length", kRo}, {"prototype", kRo}, {"fromCharCode", kFn, 0, 1}});
  ExpectBuiltIns("Number", {{"length", kRo},
                            {"prototype", kRo},
                            {"MAX_VALUE", kRo},
                            {"MIN_VALUE", kRo},
                            {"NaN", kRo},
                            {"NEGATIVE_INFINITY", kRo},
                            {"POSITIVE_INFINITY", kRo}});
  // Comparing bits leaves no room for rounding. This pattern is the largest finite double, and the
  // pattern 1 below is the smallest positive one, a denormal.
  EXPECT_EQ(std::bit_cast<uint64_t>(Get(At("Number"), "MAX_VALUE").Num), 0x7FEFFFFFFFFFFFFFu);
  EXPECT_EQ(std::bit_cast<uint64_t>(Get(At("Number"), "MIN_VALUE").Num), 1u);
  EXPECT_EQ(Get(At("Number"), "NEGATIVE_INFINITY").Num, -INFINITY);
  EXPECT_EQ(At("Object.prototype"), global_->ObjectPrototype);

  std::vector<TExpected> math = {{"E", kRo},           {"LN10", kRo},      {"LN2", kRo},       {"LOG2E", kRo},
                                 {"LOG10E", kRo},      {"PI", kRo},        {"SQRT1_2", kRo},   {"SQRT2", kRo},
                                 {"atan2", kFn, 2, 2}, {"pow", kFn, 2, 2}, {"max", kFn, 0, 2}, {"min", kFn, 0, 2},
                                 {"random", kFn, 0, 0}};
  for (const char* f :
       {"abs", "acos", "asin", "atan", "ceil", "cos", "exp", "floor", "log", "round", "sin", "sqrt", "tan"}) {
    math.push_back({f, kFn, 1, 1});
  }
  ExpectBuiltIns("Math", math);
  TJSObject* m = At("Math");
  EXPECT_EQ(m->ClassName, "Math");
  EXPECT_EQ(std::bit_cast<uint64_t>(Get(m, "PI").Num), 0x400921FB54442D18u);
  EXPECT_EQ(Get(m, "SQRT2").Num, std::sqrt(2.0));
  // Compared exactly, so the constant has to equal the quotient 1 / ln 10 as a double and not just
  // come close to it.
  EXPECT_EQ(Get(m, "LOG10E").Num, 1 / std::log(10.0));
  // Writing to a read-only built-in raises nothing and changes nothing, as the same bits read back
  // show; deleting it is refused with false.
  m->Put("PI", TVart::Number(3), 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(Get(m, "PI").Num), 0x400921FB54442D18u);
  EXPECT_FALSE(m->Delete("PI"));
}

TEST_F(BuiltInsTest, ErrorKindsShareErrorPrototype) {
  for (int k = 0; k < 7; ++k) {
    const std::string kind = ErrorKindName(static_cast<TErrorKind>(k));
    SCOPED_TRACE(kind);
    ExpectBuiltIns(kind, {{"length", kRo}, {"prototype", kRo}});
    // The table has no "message" because that one is an ordinary property, looked up in Properties
    // below.
    ExpectBuiltIns(kind + ".prototype", {{"constructor", kFn}, {"name", kFn}});
    TJSObject* prototype = At(kind + ".prototype");
    EXPECT_EQ(Get(prototype, "name").Str, kind);
    size_t index = 0;
    ASSERT_TRUE(prototype->Properties.Find("message", index));
    EXPECT_EQ(prototype->Properties.Item(index).Value.Str, "");
    EXPECT_EQ(prototype->Properties.Item(index).Attributes, kFn);
    // Kind 0 is Error itself, whose prototype inherits from Object's; the other six inherit from
    // Error's.
    EXPECT_EQ(prototype->Prototype, k == 0 ? global_->ObjectPrototype : global_->ErrorPrototype);
  }
}

TEST_F(BuiltInsTest, ConstructorsCallAndConstruct) {
  // A single number is a length and not an element, while the text "3" further down becomes
  // element 0.
  TVart a = New("Array", {TVart::Number(3)});
  EXPECT_EQ(Get(a.Obj, "length").Num, 3);
  EXPECT_EQ(a.Obj->Properties.Count(), 1u) << "no elements, only the length";
  a = New("Array", {TVart::String("3")});
  EXPECT_EQ(Get(a.Obj, "length").Num, 1);
  EXPECT_EQ(Get(a.Obj, "0").Str, "3");
  // Two numbers are elements, and the call without `new` makes an array as well.
  a = Call("Array", {TVart::Number(1), TVart::Number(2)});
  EXPECT_EQ(Get(a.Obj, "length").Num, 2);
  EXPECT_EQ(Get(a.Obj, "1").Num, 2);
  EXPECT_EQ(Get(New("Array", {}).Obj, "length").Num, 0);
  // A fraction, a negative number and 2 to the power of 32, which is one more than the largest
  // 32-bit unsigned value.
  for (double bad : {2.5, -1.0, 4294967296.0}) {
    try {
      New("Array", {TVart::Number(bad)});
      // Reached only if the constructor did not throw.
      ADD_FAILURE() << bad;
    } catch (const EjsRangeError& e) {
      EXPECT_STREQ(e.what(), "JSArrayConstr");
    }
  }

  EXPECT_EQ(Call("String", {}).Str, "");
  EXPECT_EQ(Call("String", {TVart::Number(12)}).Str, "12");
  TVart s = New("String", {TVart::String("abc")});
  EXPECT_EQ(static_cast<JSString*>(s.Obj)->Value, "abc");
  EXPECT_EQ(s.Obj->Prototype, At("String.prototype"));
  // No argument gives 0, while an explicit undefined, two lines on, gives NaN, so the constructor
  // has to tell the two apart.
  EXPECT_EQ(Call("Number", {}).Num, 0);
  EXPECT_EQ(Call("Number", {TVart::String("0x10")}).Num, 16);
  EXPECT_TRUE(IsNaN(Call("Number", {TVart::Undefined()}).Num));
  EXPECT_EQ(static_cast<JSNumber*>(New("Number", {TVart::Number(5)}).Obj)->Value, 5);
  EXPECT_EQ(Call("Boolean", {}).Kind, vkBoolean);
  EXPECT_FALSE(Call("Boolean", {}).Bool);
  // The object holds true because the text is not empty; what the text says does not matter.
  EXPECT_TRUE(static_cast<JSBoolean*>(New("Boolean", {TVart::String("x")}).Obj)->Value);

  // Null makes a fresh object. A text is wrapped in a JSString, and an object that is passed in
  // comes back as itself.
  TVart o = Call("Object", {TVart::Null()});
  EXPECT_EQ(o.Obj->Prototype, global_->ObjectPrototype);
  EXPECT_NE(o.Obj, New("Object", {}).Obj);
  EXPECT_NE(dynamic_cast<JSString*>(New("Object", {TVart::String("a")}).Obj), nullptr);
  EXPECT_EQ(Call("Object", {TVart::Object(global_)}).Obj, global_);

  // Called without `new`, this still yields an object with the Image prototype.
  TVart image = Call("Image", {});
  EXPECT_EQ(image.Obj->Prototype, At("Image.prototype"));
}

TEST_F(BuiltInsTest, ErrorsCarryKindNameAndMessage) {
  // Drops what was reported while the environment was built, so that the comparison at the end
  // sees just the errors made below.
  link_.Reports.clear();
  TVart e = New("TypeError", {TVart::String("bad")});
  EXPECT_EQ(Get(e.Obj, "name").Str, "TypeError");
  EXPECT_EQ(Get(e.Obj, "message").Str, "bad");
  // The class name is "Error" for a TypeError too; the kind shows in the name, the prototype and
  // the Kind field.
  EXPECT_EQ(e.Obj->ClassName, "Error");
  EXPECT_EQ(e.Obj->Prototype, At("TypeError.prototype"));
  EXPECT_EQ(dynamic_cast<JSError*>(e.Obj)->Kind, TErrorKind::kType);
  TVart plain = Call("Error", {});
  EXPECT_EQ(Get(plain.Obj, "message").Str, "");
  EXPECT_EQ(Get(Call("RangeError", {TVart::Number(3)}).Obj, "message").Str, "3");
  // One report for each error made, in order, whether constructed or called, with an empty message
  // reported too and the number 3 as text.
  EXPECT_EQ(link_.Reports,
            (std::vector<std::pair<std::string, std::string>>{{"message", "bad"}, {"message", ""}, {"message", "3"}}));
}

}  // namespace
}  // namespace vt::script
