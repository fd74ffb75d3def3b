/*
 * Builds the object graph a script starts with: the global object, the prototypes, the
 * constructors, Math and the error types. Tables of rows become JSBuiltIn objects on their owners,
 * and at run time JSBuiltIn::Execute passes a call on to the row's native body. In the
 * constructors, Execute serves a plain call and Construct serves `new`. The parts find each other
 * through pointers stored in JSGlobal, so BuildEnvironment and InstallConstructors have to fill
 * these in the order in which later steps read them.
 */
#include "script/js/builtins.h"

#include <bit>
#include <cmath>
#include <span>

#include "script/js/array.h"
#include "script/js/builtin_bodies.h"
#include "script/js/conversions.h"
#include "script/js/host.h"
#include "script/js/regexp/regexp.h"
#include "script/js/work_meter.h"
#include "script/js/wrappers.h"

namespace vt::script {
namespace {

constexpr uint8_t kMethod = atDontEnum;                                // functions and links
constexpr uint8_t kConstant = atReadOnly | atDontEnum | atDontDelete;  // constants, "prototype"

// Bodies of the built-in functions are routines of their own
// (builtin_bodies.h); only eval, whose body belongs to the interpreter, has
// none here.
const TBuiltInRow kFunctionPrototype[] = {
    {"toString", 0, 0, bi_fptoString}, {"apply", 2, 2, bi_fpapply}, {"call", 1, 1, bi_fpcall}};

// The numbers of a row are the argument slots and then the "length" a script sees. The slots are
// what the arguments are padded to, so a body can read that many without asking how many were
// passed.
const TBuiltInRow kGlobalFunctions[] = {
    {"eval", 1, 1, nullptr},         {"isNaN", 1, 1, bi_isNaN},           {"isFinite", 1, 1, bi_isFinite},
    {"parseInt", 2, 2, bi_parseInt}, {"parseFloat", 1, 1, bi_parseFloat}, {"escape", 1, 1, bi_escape},
    {"unescape", 1, 1, bi_unescape}};

const TBuiltInRow kObjectPrototype[] = {{"toString", 0, 0, bi_optoString},
                                        {"toLocaleString", 0, 0, bi_optoString},
                                        {"valueOf", 0, 0, bi_opvalueOf},
                                        {"hasOwnProperty", 1, 1, bi_ophasOwnProperty},
                                        {"isPrototypeOf", 1, 1, bi_opisPrototypeOf},
                                        {"propertyIsEnumerable", 1, 1, bi_oppropertyIsEnumerable}};

// max and min take any number of arguments: 0 slots, so nothing is padded, yet a "length" of 2.
// atan2 and pow have both numbers at 2.
const TBuiltInRow kMathFunctions[] = {
    {"abs", 1, 1, bi_mabs},   {"acos", 1, 1, bi_macos},    {"asin", 1, 1, bi_masin}, {"atan", 1, 1, bi_matan},
    {"ceil", 1, 1, bi_mceil}, {"cos", 1, 1, bi_mcos},      {"exp", 1, 1, bi_mexp},   {"floor", 1, 1, bi_mfloor},
    {"log", 1, 1, bi_mlog},   {"round", 1, 1, bi_mround},  {"sin", 1, 1, bi_msin},   {"sqrt", 1, 1, bi_msqrt},
    {"tan", 1, 1, bi_mtan},   {"atan2", 2, 2, bi_matan2},  {"pow", 2, 2, bi_mpow},   {"max", 0, 2, bi_mmax},
    {"min", 0, 2, bi_mmin},   {"random", 0, 0, bi_mrandom}};

const TBuiltInRow kArrayPrototype[] = {{"toString", 0, 0, bi_aptoString}, {"toLocaleString", 0, 0, bi_aptoLocaleString},
                                       {"concat", 0, 1, bi_apconcat},     {"join", 1, 1, bi_apjoin},
                                       {"pop", 0, 0, bi_appop},           {"push", 0, 1, bi_appush},
                                       {"reverse", 0, 0, bi_apreverse},   {"shift", 0, 0, bi_apshift},
                                       {"slice", 2, 2, bi_apslice},       {"sort", 1, 1, bi_apsort},
                                       {"splice", 2, 2, bi_apsplice},     {"unshift", 0, 1, bi_apunshift}};

const TBuiltInRow kStringConstructor[] = {{"fromCharCode", 0, 1, bi_sfromCharCode}};

// indexOf and lastIndexOf have 2 slots but "length" 1, as their second argument is optional. The
// locale variants of the case functions share the body of the plain ones.
const TBuiltInRow kStringPrototype[] = {{"toString", 0, 0, bi_sptoString},
                                        {"valueOf", 0, 0, bi_spvalueOf},
                                        {"charAt", 1, 1, bi_spcharAt},
                                        {"charCodeAt", 1, 1, bi_spcharCodeAt},
                                        {"concat", 0, 1, bi_spconcat},
                                        {"indexOf", 2, 1, bi_spindexOf},
                                        {"lastIndexOf", 2, 1, bi_splastIndexOf},
                                        {"slice", 2, 2, bi_spslice},
                                        {"substr", 2, 2, bi_spsubstr},
                                        {"substring", 2, 2, bi_spsubstring},
                                        {"toLowerCase", 0, 0, bi_sptoLowerCase},
                                        {"toLocaleLowerCase", 0, 0, bi_sptoLowerCase},
                                        {"toUpperCase", 0, 0, bi_sptoUpperCase},
                                        {"toLocaleUpperCase", 0, 0, bi_sptoUpperCase},
                                        {"match", 1, 1, bi_spmatch},
                                        {"replace", 2, 2, bi_spreplace},
                                        {"search", 1, 1, bi_spsearch},
                                        {"split", 2, 2, bi_spsplit}};

const TBuiltInRow kBooleanPrototype[] = {{"toString", 0, 0, bi_bptoString}, {"valueOf", 0, 0, bi_bpvalueOf}};

const TBuiltInRow kNumberPrototype[] = {
    {"toString", 1, 1, bi_nptoString}, {"toLocaleString", 1, 0, bi_nptoLocaleString}, {"valueOf", 0, 0, bi_npvalueOf}};

// Makes a new function object for each row, so two names with one body, such as toLowerCase and
// toLocaleLowerCase, are still different functions to a script.
void AddFunctions(JSGlobal* global, TJSObject* owner, std::span<const TBuiltInRow> table) {
  for (const TBuiltInRow& row : table) {
    auto* function = NewObject<JSBuiltIn>(global->Wall(), global, row.Slots, row.Length, row.Name, row.Body);
    owner->AddBuiltIn(row.Name, TVart::Object(function), kMethod);
  }
}

// Links a constructor and its prototype object both ways.
void LinkPrototype(JSConstr* constructor, TJSObject* prototype) {
  // ProtoObject is what Construct gives to new objects, while "prototype" is what a script reads.
  // The property is read-only and cannot be deleted, so a script cannot make the two disagree;
  // "constructor" is merely hidden from enumeration.
  constructor->ProtoObject = prototype;
  constructor->AddBuiltIn("prototype", TVart::Object(prototype), kConstant);
  prototype->AddBuiltIn("constructor", TVart::Object(constructor), kMethod);
}

// Tells a missing argument from an explicit undefined: String() is an empty text and Number() is
// 0, whereas a passed undefined goes through ToText or ToNumber.
bool HasArguments(const TArgs& args) {
  return ArgCount(args) > 0;
}

// The end of the prototype chains: its own prototype is null, and the other prototypes made here
// lead to it.
class JSObjectProt : public TJSObject {
 public:
  explicit JSObjectProt(JSGlobal* global) : TJSObject(global, nullptr) {}
};

class JSMath : public TJSObject {
 public:
  explicit JSMath(JSGlobal* global) : TJSObject(global, global->ObjectPrototype) { ClassName = "Math"; }
};

// Undefined and null, which also covers a missing argument, give a new empty object; other values
// go through ToObject. Execute sorts out the empty cases itself and leaves them to the default
// branch of Construct.
class JSObjectConstr : public JSConstr {
 public:
  explicit JSObjectConstr(JSGlobal* global) : JSConstr(global, 1, 1, "Object") {}
  void Execute(TArgs& args, TVart& result) override {
    const TVart& value = Arg(args, 1);
    if (value.Kind != vkUndefined && value.Kind != vkNull) {
      result = TVart::Object(ToObject(*Global, value));
    } else {
      Construct(args, result);
    }
  }
  void Construct(TArgs& args, TVart& result) override {
    const TVart& value = Arg(args, 1);
    switch (value.Kind) {
      case vkBoolean:
      case vkString:
      case vkNumber:
      case vkObject:
        result = TVart::Object(ToObject(*Global, value));
        return;
      default:
        result = TVart::Object(NewObject<TJSObject>(Global->Wall(), Global, Global->ObjectPrototype));
    }
  }
};

// A single number is a length, anything else is a list of elements: Array(3) has length 3 and no
// elements, Array("3") has the one element "3", and Array(1, 2) has elements 0 and 1.
class JSArrayConstr : public JSConstr {
 public:
  explicit JSArrayConstr(JSGlobal* global) : JSConstr(global, 0, 1, "Array") {}
  void Execute(TArgs& args, TVart& result) override { Construct(args, result); }
  void Construct(TArgs& args, TVart& result) override {
    auto* array = NewObject<JSArray>(Global->Wall(), Global, ProtoObject);
    size_t count = ArgCount(args);
    const TVart& first = Arg(args, 1);
    if (count == 1 && first.Kind == vkNumber) {
      // Only a whole number from 0 to 4294967295 survives the trip through ToUint32 unchanged. 1.5
      // comes back as 1 and -1 as 4294967295, and NaN equals nothing, so all three raise the range
      // error.
      if (static_cast<double>(ToUint32(first)) != first.Num) throw EjsRangeError("JSArrayConstr");
      array->Put("length", first, 0);
    } else {
      // Arguments count from 1, elements from 0.
      for (size_t i = 1; i <= count; ++i) array->Put(std::to_string(i - 1), Arg(args, i), 0);
      // JSArray's own constructor sets no "length". With no arguments the loop does not run, and
      // this is the write that gives the array one.
      array->Put("length", TVart::Number(static_cast<double>(count)), 0);
    }
    result = TVart::Object(array);
  }
};

// A plain call converts to a text value; `new` wraps the text in a JSString object. Boolean and
// Number below follow the same split.
class JSStringConstr : public JSConstr {
 public:
  explicit JSStringConstr(JSGlobal* global) : JSConstr(global, 0, 1, "String") {}
  void Execute(TArgs& args, TVart& result) override { result = TVart::String(Text(args)); }
  void Construct(TArgs& args, TVart& result) override {
    result = TVart::Object(NewObject<JSString>(Global->Wall(), Global, Text(args), ProtoObject));
  }

 private:
  static TText Text(const TArgs& args) { return HasArguments(args) ? ToText(Arg(args, 1)) : TText(); }
};

// Needs no HasArguments check: a missing argument reads as undefined, which converts to false
// anyway.
class JSBooleanConstr : public JSConstr {
 public:
  explicit JSBooleanConstr(JSGlobal* global) : JSConstr(global, 1, 1, "Boolean") {}
  void Execute(TArgs& args, TVart& result) override { result = TVart::Boolean(ToBoolean(Arg(args, 1))); }
  void Construct(TArgs& args, TVart& result) override {
    result = TVart::Object(NewObject<JSBoolean>(Global->Wall(), Global, ToBoolean(Arg(args, 1)), ProtoObject));
  }
};

class JSNumberConstr : public JSConstr {
 public:
  explicit JSNumberConstr(JSGlobal* global) : JSConstr(global, 0, 1, "Number") {}
  void Execute(TArgs& args, TVart& result) override { result = TVart::Number(Value(args)); }
  void Construct(TArgs& args, TVart& result) override {
    result = TVart::Object(NewObject<JSNumber>(Global->Wall(), Global, Value(args), ProtoObject));
  }

 private:
  static double Value(const TArgs& args) { return HasArguments(args) ? ToNumber(Arg(args, 1)) : 0; }
};

// Reports a "length" of 2 but ignores what is passed; with or without `new`, the result is a new
// image object.
class JSImageConstr : public JSConstr {
 public:
  explicit JSImageConstr(JSGlobal* global) : JSConstr(global, 0, 2, "Image") {}
  void Execute(TArgs& args, TVart& result) override { Construct(args, result); }
  void Construct(TArgs&, TVart& result) override {
    result = TVart::Object(NewObject<JSImage>(Global->Wall(), Global, ProtoObject));
  }
};

// Stands in for the Function constructor, whose behaviour belongs to the
// compiler; yields undefined.
class JSPendingConstr : public JSConstr {
 public:
  using JSConstr::JSConstr;
  void Construct(TArgs&, TVart& result) override { result = TVart::Undefined(); }
};

// `name` is only the property on the global object. The function's own name comes from T's
// constructor, which is why Function is given its name twice.
template <class T, class... Args>
T* AddConstructor(JSGlobal* global, const char* name, Args&&... args) {
  T* constructor = NewObject<T>(global->Wall(), global, std::forward<Args>(args)...);
  global->AddBuiltIn(name, TVart::Object(constructor), kMethod);
  return constructor;
}

// The two logarithm constants follow from log_b(e) = 1 / ln(b): LOG2E is 1 / 0.6931, about 1.4427.
// PI is given by its bits, so that no decimal conversion can change the last digit.
void InstallMath(JSGlobal* global) {
  auto* math = NewObject<JSMath>(global->Wall(), global);
  const struct {
    const char* name;
    double value;
  } kConstants[] = {
      {"E", std::exp(1.0)},           {"LN10", std::log(10.0)},
      {"LN2", std::log(2.0)},         {"LOG2E", 1 / std::log(2.0)},
      {"LOG10E", 1 / std::log(10.0)}, {"PI", std::bit_cast<double>(uint64_t{0x400921FB54442D18})},
      {"SQRT1_2", std::sqrt(0.5)},    {"SQRT2", std::sqrt(2.0)},
  };
  for (const auto& c : kConstants) math->AddBuiltIn(c.name, TVart::Number(c.value), kConstant);
  AddFunctions(global, math, kMathFunctions);
  global->AddBuiltIn("Math", TVart::Object(math), kMethod);
}

// The extremes are given as bit patterns. All bits set below the exponent reserved for infinity
// and NaN give the largest finite double, about 1.8e308. The pattern 1 gives the smallest
// denormal, about 4.9e-324, which is far below the smallest normal double.
void InstallNumberConstants(JSConstr* number) {
  const struct {
    const char* name;
    double value;
  } kConstants[] = {
      {"MAX_VALUE", std::bit_cast<double>(uint64_t{0x7FEFFFFFFFFFFFFF})},
      {"MIN_VALUE", std::bit_cast<double>(uint64_t{1})},
      {"NaN", kNaN},
      {"NEGATIVE_INFINITY", kNegInfinity},
      {"POSITIVE_INFINITY", kInfinity},
  };
  for (const auto& c : kConstants) number->AddBuiltIn(c.name, TVart::Number(c.value), kConstant);
}

// Needs ObjectPrototype, since the prototypes made here descend from it. The ArrayConstructor,
// StringConstructor, BooleanConstructor and NumberConstructor pointers are stored after linking,
// so whoever finds one set can also use its ProtoObject, as JSCollection does.
void InstallConstructors(JSGlobal* global) {
  TWall& wall = global->Wall();
  JSGlobal* g = global;

  // Object's prototype exists already, so the links are made by hand. ProtoObject is not set here;
  // JSObjectConstr::Construct takes Global->ObjectPrototype instead.
  auto* object = AddConstructor<JSObjectConstr>(g, "Object");
  object->AddBuiltIn("prototype", TVart::Object(g->ObjectPrototype), kConstant);
  AddFunctions(g, g->ObjectPrototype, kObjectPrototype);
  g->ObjectPrototype->AddBuiltIn("constructor", TVart::Object(object), kMethod);

  AddConstructor<JSPendingConstr>(g, "Function", 0, 1, "Function");

  auto* array = AddConstructor<JSArrayConstr>(g, "Array");
  auto* arrayPrototype = NewObject<JSArray>(wall, g, g->ObjectPrototype);
  // Array.prototype is itself an array, and since the JSArray constructor sets no "length" it gets
  // one here, hidden and undeletable like that of other arrays.
  arrayPrototype->AddBuiltIn("length", TVart::Number(0), atDontEnum | atDontDelete);
  LinkPrototype(array, arrayPrototype);
  AddFunctions(g, arrayPrototype, kArrayPrototype);
  g->ArrayConstructor = array;

  auto* string = AddConstructor<JSStringConstr>(g, "String");
  // fromCharCode belongs to String itself, not to its prototype, so it is added to the
  // constructor.
  AddFunctions(g, string, kStringConstructor);
  // The prototype is an object of the type it serves, made directly with ObjectPrototype as its
  // parent. Going through Construct would pass the constructor's own ProtoObject, which is set
  // only by the link below.
  auto* stringPrototype = NewObject<JSString>(wall, g, "", g->ObjectPrototype);
  LinkPrototype(string, stringPrototype);
  AddFunctions(g, stringPrototype, kStringPrototype);
  g->StringConstructor = string;

  auto* boolean = AddConstructor<JSBooleanConstr>(g, "Boolean");
  auto* booleanPrototype = NewObject<JSBoolean>(wall, g, false, g->ObjectPrototype);
  LinkPrototype(boolean, booleanPrototype);
  AddFunctions(g, booleanPrototype, kBooleanPrototype);
  g->BooleanConstructor = boolean;

  auto* number = AddConstructor<JSNumberConstr>(g, "Number");
  InstallNumberConstants(number);
  auto* numberPrototype = NewObject<JSNumber>(wall, g, 0.0, g->ObjectPrototype);
  LinkPrototype(number, numberPrototype);
  AddFunctions(g, numberPrototype, kNumberPrototype);
  g->NumberConstructor = number;

  InstallRegExp(*g);

  auto* image = AddConstructor<JSImageConstr>(g, "Image");
  LinkPrototype(image, NewObject<JSImage>(wall, g, g->ObjectPrototype));
}

}  // namespace

// `body` may be null, as for eval and Function.prototype; Execute then falls back to JSFunc.
JSBuiltIn::JSBuiltIn(JSGlobal* global, int argSlots, int length, std::string name, TNativeBody body)
    : JSFunc(global, argSlots, length, std::move(name)), Body(body) {}

// The charge follows the body because the size of the text is known only then. Results that are
// not texts, or are texts another value also holds, add nothing here.
void JSBuiltIn::Execute(TArgs& args, TVart& result) {
  if (Body) {
    Body(*this, args, result);
    // A text the body built (no other value holds it) costs its bytes.
    if (result.Kind == vkString && result.Str.Fresh()) TWorkMeter(*Global).AddBuilt(result.Str.size());
  } else {
    JSFunc::Execute(args, result);
  }
}

// ClassName is "Error" for every kind; the kinds differ in Kind and in the "name" found through
// the prototype.
JSError::JSError(JSGlobal* global, TJSObject* prototype, TErrorKind kind) : TJSObject(global, prototype), Kind(kind) {
  ClassName = "Error";
}

JSErrorConstr::JSErrorConstr(JSGlobal* global, TErrorKind kind)
    : JSConstr(global, 1, 1, ErrorKindName(kind)), Kind(kind) {
  // Error itself descends from Object.prototype, the other kinds from Error's prototype.
  // ErrorPrototype must therefore be set before a constructor of another kind is made.
  TJSObject* base = kind == TErrorKind::kError ? global->ObjectPrototype : global->ErrorPrototype;
  auto* prototype = NewObject<JSError>(global->Wall(), global, base, kind);
  // The default for error objects without a message of their own; "name" below is likewise held
  // once, on the prototype.
  prototype->Put("message", TVart::String(""), kMethod);
  LinkPrototype(this, prototype);
  prototype->AddBuiltIn("name", TVart::String(ErrorKindName(kind)), kMethod);
}

void JSErrorConstr::Execute(TArgs& args, TVart& result) {
  Construct(args, result);
}

void JSErrorConstr::Construct(TArgs& args, TVart& result) {
  auto* error = NewObject<JSError>(Global->Wall(), Global, ProtoObject, Kind);
  const TVart& message = Arg(args, 1);
  // A missing or undefined message becomes an empty text; ToString would turn it into the word
  // "undefined".
  error->Put("message", TVart::String(message.Kind == vkUndefined ? "" : ToString(message)), kMethod);
  result = TVart::Object(error);
}

// Function.prototype, Object.prototype and the global object depend on each other, so they are
// created first and joined afterwards.
TEnvironment BuildEnvironment(TWall& wall, TInterpreterLink* interpreter) {
  TEnvironment env;
  JSGlobal* g = JSGlobal::Create(wall, interpreter);
  env.Global = g;

  // Made while ObjectPrototype is still unset, which is why its Prototype is assigned by hand a
  // few lines below. The same goes for the global object.
  g->FunctionPrototype = NewObject<JSBuiltIn>(wall, g, 0, 0, "prototype", nullptr);
  g->ObjectPrototype = NewObject<JSObjectProt>(wall, g);
  g->Prototype = g->ObjectPrototype;
  g->FunctionPrototype->Prototype = g->ObjectPrototype;
  AddFunctions(g, g->FunctionPrototype, kFunctionPrototype);

  AddFunctions(g, g, kGlobalFunctions);
  InstallMath(g);
  InstallConstructors(g);

  // Comes after InstallConstructors because a JSCollection built while ArrayConstructor is null
  // gets no prototype, and so no array methods.
  g->InstallWindowObjects();

  // The kind's number is also its index in ErrorConstructors. The loop relies on kError having the
  // lowest number.
  for (int k = 0; k < 7; ++k) {
    auto kind = static_cast<TErrorKind>(k);
    auto* constructor = NewObject<JSErrorConstr>(wall, g, kind);
    // Has to happen within the loop: the constructors of the following rounds read ErrorPrototype
    // as the parent of their own prototypes.
    if (kind == TErrorKind::kError) g->ErrorPrototype = constructor->ProtoObject;
    g->AddBuiltIn(ErrorKindName(kind), TVart::Object(constructor), kMethod);
    env.ErrorConstructors[k] = constructor;
  }
  return env;
}

}  // namespace vt::script
