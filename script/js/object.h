// Script objects: the registry that owns them, the base object with its
// property lookup, and the function objects with the native calling protocol.
//
// One interpreter and its objects are used by one thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "script/js/value.h"
#include "script/js/vart_list.h"

namespace vt::script {

class JSGlobal;

// Every object created for one interpreter, in creation order. Freeing the wall
// frees them all, the last created first; before that only what a finished
// call made for itself alone is freed one by one (Release).
class TWall {
 public:
  TWall() = default;
  ~TWall();
  TWall(const TWall&) = delete;
  TWall& operator=(const TWall&) = delete;

  // Takes ownership.
  void Add(std::unique_ptr<TJSObject> object);
  // Frees `object` at once. Only for an object that nothing can reach any
  // more; one of another wall, or freed already, is left alone.
  void Release(TJSObject* object);
  // Objects held, the freed ones' places included.
  size_t Count() const { return objects_.size(); }

 private:
  std::vector<std::unique_ptr<TJSObject>> objects_;
};

// What the interpreter offers its objects.
class TInterpreterLink {
 public:
  virtual ~TInterpreterLink() = default;
  // The string sink: passes string values on to the host, ignores the rest.
  virtual void ReportString(const std::string& name, const TVart& value) = 0;
  // Asks the host for a dotted name; true with a string or number in `value`
  // when it answers.
  virtual bool QueryHost(const std::string& name, TVart& value) = 0;
  // Counts `steps` of native work against the step limit. Once the limit is
  // reached it raises, and the run ends as the limit ends it. Counts nothing
  // here.
  virtual void ChargeSteps(uint64_t steps) { (void)steps; }

  // Examining or copying this many bytes of text costs one step, so that a
  // script moving long texts around pays for the bytes and not only for the
  // instructions that move them.
  static constexpr size_t kTextBytesPerStep = 1024;
  // Charges the whole steps that `bytes` of text cost; a shorter text is free.
  void ChargeText(size_t bytes) {
    if (bytes >= kTextBytesPerStep) ChargeSteps(bytes / kTextBytesPerStep);
  }
  // A property added in the middle of a long property list moves the places
  // of those behind it: this many moves cost a step, counted over the run,
  // so that filling an array of tens of thousands of elements (whose names
  // sort "10" before "2") ends at the limit and one of a few thousand
  // costs little.
  static constexpr size_t kPlacesMovedPerStep = 1024;
  void ChargeMoves(size_t places) {
    placesMoved_ += places;
    if (placesMoved_ >= kPlacesMovedPerStep) {
      const size_t steps = placesMoved_ / kPlacesMovedPerStep;
      placesMoved_ %= kPlacesMovedPerStep;
      ChargeSteps(steps);
    }
  }

 private:
  size_t placesMoved_ = 0;

 public:
};

// Charges `bytes` of text to the interpreter `object` belongs to, if any.
void ChargeText(const TJSObject& object, size_t bytes);

// Base of all script objects. Built-ins live in `BuiltIns`; everything written
// through `Put` lives in `Properties`, where a deleted marker hides a built-in.
class TJSObject {
 public:
  TJSObject(JSGlobal* global, TJSObject* prototype);
  virtual ~TJSObject() = default;
  TJSObject(const TJSObject&) = delete;
  TJSObject& operator=(const TJSObject&) = delete;

  // 0 absent (or hidden by a deleted marker), 1 in Properties, 2 in BuiltIns.
  int FindOwn(const std::string& name, size_t& index) const;
  virtual void Get(const std::string& name, TVart& result);
  // Does nothing when CanPut refuses. Otherwise reports the value to the
  // string sink under ReportName, then stores it in Properties: over an
  // existing entry (a deleted marker takes the new attributes), else as a new
  // entry shadowing any built-in of the name.
  virtual void Put(const std::string& name, const TVart& value, uint8_t attributes);
  // What Put does here; false when CanPut refused.
  bool Store(const std::string& name, const TVart& value, uint8_t attributes);
  bool CanPut(const std::string& name) const;
  void AddBuiltIn(const std::string& name, const TVart& value, uint8_t attributes);
  bool HasProperty(const std::string& name) const;
  // False when the own property is atDontDelete; never looks at the prototype.
  bool Delete(const std::string& name);

  // The name under which a write of `name` is reported: the bare name here,
  // the dotted path for host objects.
  virtual std::string ReportName(const std::string& name) const { return name; }

  TVartList BuiltIns;
  TVartList Properties;
  TJSObject* Prototype;
  JSGlobal* Global;
  std::string ClassName = "Object";
  // Where the wall holds this object.
  size_t WallSlot = 0;
};

// Creates an object of class T owned by the global object's wall.
template <class T, class... Args>
T* NewObject(TWall& wall, Args&&... args) {
  auto object = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = object.get();
  wall.Add(std::move(object));
  return raw;
}

// The activation object of a script function call. Freed when the call
// ends unless something may still reach it: a function expression evaluated
// while it was in the scope chain keeps the chain, and the arguments object
// (which reads the activation's variables) may have been handed on once a
// script read it.
class JSActivate : public TJSObject {
 public:
  using TJSObject::TJSObject;
  void Get(const std::string& name, TVart& result) override;

  bool Kept = false;
};

// Argument vector of a call: element 0 is the number n of arguments, elements
// 1 to n the arguments.
using TArgs = std::vector<TVart>;

TArgs MakeArgs(std::vector<TVart> arguments);
// The same from a list written in place, built in one allocation.
TArgs MakeArgs(std::initializer_list<TVart> arguments);
// Element `i` of the vector, or undefined beyond its end.
const TVart& Arg(const TArgs& args, size_t i);
// Number of arguments that element 0 announces.
size_t ArgCount(const TArgs& args);

class JSFunc : public TJSObject {
 public:
  // Prototype Function.prototype, class "Function", built-in "length" (7).
  JSFunc(JSGlobal* global, int argSlots, int length, std::string name);

  // Sets the global `ThisObject` (the global itself when `thisObject` is null)
  // and runs `Execute`, unless this function already has 32 calls running, in
  // which case the result is undefined. Restores both afterwards, also when
  // the body raises.
  virtual void Call(TJSObject* thisObject, TArgs& args, TVart& result);
  // The body; undefined here.
  virtual void Execute(TArgs& args, TVart& result);
  // Native bodies get their vector padded to ArgSlots; script functions do not.
  virtual bool IsNative() const { return true; }

  int Depth = 0;
  std::string Name;
  int ArgSlots;
};

// Pads `args` with undefined up to `function.ArgSlots` for a native function
// and sets the count to the larger of given and slots. Every caller of a
// function goes through this before `Call`.
void FillArgSlots(const JSFunc& function, TArgs& args);
// FillArgSlots, then Call.
void CallFunction(JSFunc& function, TJSObject* thisObject, TArgs args, TVart& result);

class JSConstr : public JSFunc {
 public:
  using JSFunc::JSFunc;
  virtual void Construct(TArgs& args, TVart& result) = 0;

  // The prototype object of constructors that own one.
  TJSObject* ProtoObject = nullptr;
};

}  // namespace vt::script
