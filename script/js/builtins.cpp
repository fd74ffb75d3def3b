#include "script/js/builtins.h"

#include <bit>
#include <cmath>
#include <span>

#include "script/js/array.h"
#include "script/js/conversions.h"
#include "script/js/host.h"
#include "script/js/regexp.h"
#include "script/js/wrappers.h"

namespace vt::script {
namespace {

constexpr uint8_t kMethod = atDontEnum;                                // functions and links
constexpr uint8_t kConstant = atReadOnly | atDontEnum | atDontDelete;  // constants, "prototype"

// Bodies of the built-in functions are routines of their own; a row without
// one yields undefined.
const TBuiltInRow kFunctionPrototype[] = {
    {"toString", 0, 0, nullptr}, {"apply", 2, 2, nullptr}, {"call", 1, 1, nullptr}};

const TBuiltInRow kGlobalFunctions[] = {
    {"eval", 1, 1, nullptr},       {"isNaN", 1, 1, nullptr},  {"isFinite", 1, 1, nullptr}, {"parseInt", 2, 2, nullptr},
    {"parseFloat", 1, 1, nullptr}, {"escape", 1, 1, nullptr}, {"unescape", 1, 1, nullptr}};

const TBuiltInRow kObjectPrototype[] = {{"toString", 0, 0, nullptr},      {"toLocaleString", 0, 0, nullptr},
                                        {"valueOf", 0, 0, nullptr},       {"hasOwnProperty", 1, 1, nullptr},
                                        {"isPrototypeOf", 1, 1, nullptr}, {"propertyIsEnumerable", 1, 1, nullptr}};

const TBuiltInRow kMathFunctions[] = {{"abs", 1, 1, nullptr},   {"acos", 1, 1, nullptr},  {"asin", 1, 1, nullptr},
                                      {"atan", 1, 1, nullptr},  {"ceil", 1, 1, nullptr},  {"cos", 1, 1, nullptr},
                                      {"exp", 1, 1, nullptr},   {"floor", 1, 1, nullptr}, {"log", 1, 1, nullptr},
                                      {"round", 1, 1, nullptr}, {"sin", 1, 1, nullptr},   {"sqrt", 1, 1, nullptr},
                                      {"tan", 1, 1, nullptr},   {"atan2", 2, 2, nullptr}, {"pow", 2, 2, nullptr},
                                      {"max", 0, 2, nullptr},   {"min", 0, 2, nullptr},   {"random", 0, 0, nullptr}};

const TBuiltInRow kArrayPrototype[] = {{"toString", 0, 0, nullptr}, {"toLocaleString", 0, 0, nullptr},
                                       {"concat", 0, 1, nullptr},   {"join", 1, 1, nullptr},
                                       {"pop", 0, 0, nullptr},      {"push", 0, 1, nullptr},
                                       {"reverse", 0, 0, nullptr},  {"shift", 0, 0, nullptr},
                                       {"slice", 2, 2, nullptr},    {"sort", 1, 1, nullptr},
                                       {"splice", 2, 2, nullptr},   {"unshift", 0, 1, nullptr}};

const TBuiltInRow kStringConstructor[] = {{"fromCharCode", 0, 1, nullptr}};

const TBuiltInRow kStringPrototype[] = {{"toString", 0, 0, nullptr},    {"valueOf", 0, 0, nullptr},
                                        {"charAt", 1, 1, nullptr},      {"charCodeAt", 1, 1, nullptr},
                                        {"concat", 0, 1, nullptr},      {"indexOf", 2, 1, nullptr},
                                        {"lastIndexOf", 2, 1, nullptr}, {"slice", 2, 2, nullptr},
                                        {"substr", 2, 2, nullptr},      {"substring", 2, 2, nullptr},
                                        {"toLowerCase", 0, 0, nullptr}, {"toLocaleLowerCase", 0, 0, nullptr},
                                        {"toUpperCase", 0, 0, nullptr}, {"toLocaleUpperCase", 0, 0, nullptr},
                                        {"match", 1, 1, nullptr},       {"replace", 2, 2, nullptr},
                                        {"search", 1, 1, nullptr},      {"split", 2, 2, nullptr}};

const TBuiltInRow kBooleanPrototype[] = {{"toString", 0, 0, nullptr}, {"valueOf", 0, 0, nullptr}};

const TBuiltInRow kNumberPrototype[] = {
    {"toString", 1, 1, nullptr}, {"toLocaleString", 1, 0, nullptr}, {"valueOf", 0, 0, nullptr}};

void AddFunctions(JSGlobal* global, TJSObject* owner, std::span<const TBuiltInRow> table) {
  for (const TBuiltInRow& row : table) {
    auto* function = NewObject<JSBuiltIn>(global->Wall(), global, row.Slots, row.Length, row.Name, row.Body);
    owner->AddBuiltIn(row.Name, TVart::Object(function), kMethod);
  }
}

// Links a constructor and its prototype object both ways.
void LinkPrototype(JSConstr* constructor, TJSObject* prototype) {
  constructor->ProtoObject = prototype;
  constructor->AddBuiltIn("prototype", TVart::Object(prototype), kConstant);
  prototype->AddBuiltIn("constructor", TVart::Object(constructor), kMethod);
}

bool HasArguments(const TArgs& args) {
  return ArgCount(args) > 0;
}

class JSObjectProt : public TJSObject {
 public:
  explicit JSObjectProt(JSGlobal* global) : TJSObject(global, nullptr) {}
};

class JSMath : public TJSObject {
 public:
  explicit JSMath(JSGlobal* global) : TJSObject(global, global->ObjectPrototype) { ClassName = "Math"; }
};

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

class JSArrayConstr : public JSConstr {
 public:
  explicit JSArrayConstr(JSGlobal* global) : JSConstr(global, 0, 1, "Array") {}
  void Execute(TArgs& args, TVart& result) override { Construct(args, result); }
  void Construct(TArgs& args, TVart& result) override {
    auto* array = NewObject<JSArray>(Global->Wall(), Global, ProtoObject);
    size_t count = ArgCount(args);
    const TVart& first = Arg(args, 1);
    if (count == 1 && first.Kind == vkNumber) {
      if (static_cast<double>(ToUint32(first)) != first.Num) throw EjsRangeError("JSArrayConstr");
      array->Put("length", first, 0);
    } else {
      for (size_t i = 1; i <= count; ++i) array->Put(std::to_string(i - 1), Arg(args, i), 0);
      array->Put("length", TVart::Number(static_cast<double>(count)), 0);
    }
    result = TVart::Object(array);
  }
};

class JSStringConstr : public JSConstr {
 public:
  explicit JSStringConstr(JSGlobal* global) : JSConstr(global, 0, 1, "String") {}
  void Execute(TArgs& args, TVart& result) override { result = TVart::String(Text(args)); }
  void Construct(TArgs& args, TVart& result) override {
    result = TVart::Object(NewObject<JSString>(Global->Wall(), Global, Text(args), ProtoObject));
  }

 private:
  static std::string Text(const TArgs& args) { return HasArguments(args) ? ToString(Arg(args, 1)) : ""; }
};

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

template <class T, class... Args>
T* AddConstructor(JSGlobal* global, const char* name, Args&&... args) {
  T* constructor = NewObject<T>(global->Wall(), global, std::forward<Args>(args)...);
  global->AddBuiltIn(name, TVart::Object(constructor), kMethod);
  return constructor;
}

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

void InstallConstructors(JSGlobal* global) {
  TWall& wall = global->Wall();
  JSGlobal* g = global;

  auto* object = AddConstructor<JSObjectConstr>(g, "Object");
  object->AddBuiltIn("prototype", TVart::Object(g->ObjectPrototype), kConstant);
  AddFunctions(g, g->ObjectPrototype, kObjectPrototype);
  g->ObjectPrototype->AddBuiltIn("constructor", TVart::Object(object), kMethod);

  AddConstructor<JSPendingConstr>(g, "Function", 0, 1, "Function");

  auto* array = AddConstructor<JSArrayConstr>(g, "Array");
  auto* arrayPrototype = NewObject<JSArray>(wall, g, g->ObjectPrototype);
  arrayPrototype->AddBuiltIn("length", TVart::Number(0), atDontEnum | atDontDelete);
  LinkPrototype(array, arrayPrototype);
  AddFunctions(g, arrayPrototype, kArrayPrototype);
  g->ArrayConstructor = array;

  auto* string = AddConstructor<JSStringConstr>(g, "String");
  AddFunctions(g, string, kStringConstructor);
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

JSBuiltIn::JSBuiltIn(JSGlobal* global, int argSlots, int length, std::string name, TNativeBody body)
    : JSFunc(global, argSlots, length, std::move(name)), Body(body) {}

void JSBuiltIn::Execute(TArgs& args, TVart& result) {
  if (Body) {
    Body(*this, args, result);
  } else {
    JSFunc::Execute(args, result);
  }
}

JSError::JSError(JSGlobal* global, TJSObject* prototype, TErrorKind kind) : TJSObject(global, prototype), Kind(kind) {
  ClassName = "Error";
}

JSErrorConstr::JSErrorConstr(JSGlobal* global, TErrorKind kind)
    : JSConstr(global, 1, 1, ErrorKindName(kind)), Kind(kind) {
  TJSObject* base = kind == TErrorKind::kError ? global->ObjectPrototype : global->ErrorPrototype;
  auto* prototype = NewObject<JSError>(global->Wall(), global, base, kind);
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
  error->Put("message", TVart::String(message.Kind == vkUndefined ? "" : ToString(message)), kMethod);
  result = TVart::Object(error);
}

TEnvironment BuildEnvironment(TWall& wall, TInterpreterLink* interpreter) {
  TEnvironment env;
  JSGlobal* g = JSGlobal::Create(wall, interpreter);
  env.Global = g;

  g->FunctionPrototype = NewObject<JSBuiltIn>(wall, g, 0, 0, "prototype", nullptr);
  g->ObjectPrototype = NewObject<JSObjectProt>(wall, g);
  g->Prototype = g->ObjectPrototype;
  g->FunctionPrototype->Prototype = g->ObjectPrototype;
  AddFunctions(g, g->FunctionPrototype, kFunctionPrototype);

  AddFunctions(g, g, kGlobalFunctions);
  InstallMath(g);
  InstallConstructors(g);

  g->InstallWindowObjects();

  for (int k = 0; k < 7; ++k) {
    auto kind = static_cast<TErrorKind>(k);
    auto* constructor = NewObject<JSErrorConstr>(wall, g, kind);
    if (kind == TErrorKind::kError) g->ErrorPrototype = constructor->ProtoObject;
    g->AddBuiltIn(ErrorKindName(kind), TVart::Object(constructor), kMethod);
    env.ErrorConstructors[k] = constructor;
  }
  return env;
}

}  // namespace vt::script
