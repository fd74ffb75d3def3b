/*
 * Implements property access on script objects, the wall that owns them, and calls into function
 * objects. A read tries Properties, then BuiltIns, then the prototype chain, while a write lands
 * in the Properties of the object written to. A deleted built-in stays in BuiltIns and is hidden
 * by a marker in Properties. CallFunction shapes the argument vector, then Call switches the
 * global ThisObject, counts the depth and runs Execute.
 */
#include "script/js/object.h"

#include "script/js/host.h"

namespace vt::script {
namespace {

// Counted per function object, not over the whole call stack: two functions calling each other can
// each reach 32.
constexpr int kMaxCallDepth = 32;

// Restores the global this object and the call depth however the body ends.
class TCallFrame {
 public:
  // Needs a function with a non-null Global.
  TCallFrame(JSFunc& function, TJSObject* thisObject) : function_(function) {
    saved_ = function.Global->ThisObject;
    function.Global->ThisObject = thisObject ? thisObject : function.Global;
    ++function.Depth;
  }
  ~TCallFrame() {
    --function_.Depth;
    function_.Global->ThisObject = saved_;
  }
  TCallFrame(const TCallFrame&) = delete;
  TCallFrame& operator=(const TCallFrame&) = delete;

 private:
  JSFunc& function_;
  TJSObject* saved_;
};

}  // namespace

// Popped one by one because the order in which a vector destroys its elements is not specified.
TWall::~TWall() {
  while (!objects_.empty()) objects_.pop_back();
}

// The slot stays valid for the object's life, since Release empties places and trims the end but
// never shifts anything.
void TWall::Add(std::unique_ptr<TJSObject> object) {
  object->WallSlot = objects_.size();
  objects_.push_back(std::move(object));
}

void TWall::Release(TJSObject* object) {
  // The pointer comparison turns away an object of another wall whose slot number also exists
  // here.
  if (!object || object->WallSlot >= objects_.size() || objects_[object->WallSlot].get() != object) return;
  // With A, B and C held, releasing B leaves a gap and Count stays 3; releasing C then trims both
  // places and Count is 1.
  objects_[object->WallSlot].reset();
  while (!objects_.empty() && !objects_.back()) objects_.pop_back();
}

void JSActivate::Get(const std::string& name, TVart& result) {
  if (name == "arguments") Kept = true;
  TJSObject::Get(name, result);
}

void ChargeText(const TJSObject& object, size_t bytes) {
  if (object.Global && object.Global->Interpreter) object.Global->Interpreter->ChargeText(bytes);
}

TJSObject::TJSObject(JSGlobal* global, TJSObject* prototype) : Prototype(prototype), Global(global) {}

// `index` refers to the list that the result names. A marker ends the search with 0 before
// BuiltIns is tried, which is what hides the built-in.
int TJSObject::FindOwn(const std::string& name, size_t& index) const {
  if (Properties.Find(name, index)) return (Properties.Item(index).Attributes & atDeleted) ? 0 : 1;
  return BuiltIns.Find(name, index) ? 2 : 0;
}

void TJSObject::Get(const std::string& name, TVart& result) {
  size_t index = 0;
  switch (FindOwn(name, index)) {
    case 1:
      result = Properties.Item(index).Value;
      return;
    case 2:
      result = BuiltIns.Item(index).Value;
      return;
  }
  // A name hidden by a marker also gets here, so deleting a built-in can uncover a prototype's
  // property.
  if (Prototype) {
    Prototype->Get(name, result);
  } else {
    result = TVart::Undefined();
  }
}

// The nearest object in the chain that has the name decides; a writable property shadows a
// read-only one further up.
bool TJSObject::CanPut(const std::string& name) const {
  size_t index = 0;
  switch (FindOwn(name, index)) {
    case 1:
      return !(Properties.Item(index).Attributes & atReadOnly);
    case 2:
      return !(BuiltIns.Item(index).Attributes & atReadOnly);
  }
  return Prototype ? Prototype->CanPut(name) : true;
}

void TJSObject::Put(const std::string& name, const TVart& value, uint8_t attributes) {
  Store(name, value, attributes);
}

bool TJSObject::Store(const std::string& name, const TVart& value, uint8_t attributes) {
  // CanPut, with the one search of Properties that the store needs too.
  size_t index = 0;
  // When the name is missing, `index` is the place where Insert has to put it.
  const bool listed = Properties.Find(name, index);
  if (listed && !(Properties.Item(index).Attributes & atDeleted)) {
    if (Properties.Item(index).Attributes & atReadOnly) return false;
  } else {
    size_t builtIn = 0;
    // Behind a marker the built-in no longer counts, not even its read-only flag, so the prototype
    // is asked instead.
    if (!listed && BuiltIns.Find(name, builtIn)) {
      if (BuiltIns.Item(builtIn).Attributes & atReadOnly) return false;
    } else if (Prototype && !Prototype->CanPut(name)) {
      return false;
    }
  }
  // The string sink only reads: `index` stays where the name stands.
  if (Global && Global->Interpreter) Global->Interpreter->ReportString(ReportName(name), value);
  if (listed) {
    TVartItem& item = Properties.Item(index);
    item.Value = value;
    // A live entry keeps the attributes it has; those passed in are ignored.
    if (item.Attributes & atDeleted) item.Attributes = attributes;
  } else {
    Properties.Insert(index, name, value, attributes);
    // Inserting at 2 into 10 entries makes 11 and moves 11 - 1 - 2 = 8. The entry is already
    // stored if the charge raises.
    if (Global && Global->Interpreter) Global->Interpreter->ChargeMoves(Properties.Count() - 1 - index);
  }
  return true;
}

void TJSObject::AddBuiltIn(const std::string& name, const TVart& value, uint8_t attributes) {
  BuiltIns.Add(name, value, attributes);
}

bool TJSObject::HasProperty(const std::string& name) const {
  size_t index = 0;
  if (FindOwn(name, index) > 0) return true;
  return Prototype && Prototype->HasProperty(name);
}

bool TJSObject::Delete(const std::string& name) {
  size_t index = 0;
  size_t builtInIndex = 0;
  switch (FindOwn(name, index)) {
    case 2:
      if (BuiltIns.Item(index).Attributes & atDontDelete) return false;
      Properties.Add(name, TVart::Undefined(), atDeleted);
      return true;
    case 1:
      if (Properties.Item(index).Attributes & atDontDelete) return false;
      // Removing the entry would bring the built-in back into view, so it becomes a marker
      // instead.
      if (BuiltIns.Find(name, builtInIndex)) {
        Properties.Item(index).Value = TVart::Undefined();
        Properties.Item(index).Attributes = atDeleted;
      } else {
        Properties.Remove(index);
      }
      return true;
  }
  return true;
}

TArgs MakeArgs(std::vector<TVart> arguments) {
  TArgs args;
  args.reserve(arguments.size() + 1);
  args.push_back(TVart::Number(static_cast<double>(arguments.size())));
  for (auto& a : arguments) args.push_back(std::move(a));
  return args;
}

TArgs MakeArgs(std::initializer_list<TVart> arguments) {
  TArgs args;
  args.reserve(arguments.size() + 1);
  args.push_back(TVart::Number(static_cast<double>(arguments.size())));
  args.insert(args.end(), arguments.begin(), arguments.end());
  return args;
}

// The reference points into `args` and dies with a resize; the static undefined outlives any call.
const TVart& Arg(const TArgs& args, size_t i) {
  static const TVart kUndefined;
  return i < args.size() ? args[i] : kUndefined;
}

size_t ArgCount(const TArgs& args) {
  // Written as !(x > 0) so that NaN also counts as none instead of reaching the cast.
  if (args.empty() || args[0].Kind != vkNumber || !(args[0].Num > 0)) return 0;
  return static_cast<size_t>(args[0].Num);
}

JSFunc::JSFunc(JSGlobal* global, int argSlots, int length, std::string name)
    : TJSObject(global, global ? global->FunctionPrototype : nullptr), Name(std::move(name)), ArgSlots(argSlots) {
  ClassName = "Function";
  AddBuiltIn("length", TVart::Number(length), atReadOnly | atDontEnum | atDontDelete);
}

void JSFunc::Call(TJSObject* thisObject, TArgs& args, TVart& result) {
  TCallFrame frame(*this, thisObject);
  // The frame has already counted this call, so the 33rd nested one sees 33 and is refused; the
  // frame's destructor undoes the count on this path too.
  if (Depth > kMaxCallDepth) {
    result = TVart::Undefined();
    return;
  }
  Execute(args, result);
}

void JSFunc::Execute(TArgs&, TVart& result) {
  result = TVart::Undefined();
}

// With 3 slots, [1, a] becomes [3, a, undefined, undefined] for a native function, while a script
// function keeps [1, a]. More arguments than slots are all kept.
void FillArgSlots(const JSFunc& function, TArgs& args) {
  size_t given = ArgCount(args);
  args.resize(given + 1);  // drops anything beyond the announced count
  if (!function.IsNative()) {
    args[0] = TVart::Number(static_cast<double>(given));
    return;
  }
  size_t slots = function.ArgSlots > 0 ? static_cast<size_t>(function.ArgSlots) : 0;
  if (slots > given) args.resize(slots + 1);
  args[0] = TVart::Number(static_cast<double>(std::max(given, slots)));
}

void CallFunction(JSFunc& function, TJSObject* thisObject, TArgs args, TVart& result) {
  FillArgSlots(function, args);
  function.Call(thisObject, args, result);
}

}  // namespace vt::script
