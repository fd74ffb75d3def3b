#include "script/js/array.h"

#include <vector>

#include "script/js/conversions.h"
#include "script/js/errors.h"
#include "script/js/host.h"
#include "script/js/numbers.h"
#include "script/js/work_meter.h"

namespace vt::script {
namespace {

constexpr const char* kLength = "length";
constexpr uint8_t kLengthAttributes = atDontEnum | atDontDelete;

double CurrentLength(TJSObject& array) {
  TVart length;
  array.Get(kLength, length);
  return ToNumber(length);
}

// Own element names with an index from `low` up to, not including, `high`.
// Walks the properties rather than the index range, which may span 2^32;
// each property looked at is a unit of work.
std::vector<std::string> OwnElementsInRange(const TJSObject& array, uint32_t low, uint32_t high, TWorkMeter& meter) {
  std::vector<std::string> names;
  auto collect = [&](const TVartList& list, bool skipMarkers) {
    for (size_t i = 0; i < list.Count(); ++i) {
      meter.Add();
      const TVartItem& item = list.Item(i);
      if (skipMarkers && (item.Attributes & atDeleted)) continue;
      uint32_t index = 0;
      if (IsArrayIndex(item.Name, index) && index >= low && index < high) names.push_back(item.Name);
    }
  };
  collect(array.Properties, true);
  collect(array.BuiltIns, false);
  return names;
}

// Deletes the elements from `newLength` up to `oldLength` when a length is
// made shorter: index by index when there are fewer indices than
// properties (a pop, "a.length--"), else in one walk over the properties.
// Either way the work is the smaller of the two and is counted, so that a
// loop shortening a long array step by step costs what it does.
void DeleteElementsBeyond(TJSObject& array, uint32_t newLength, uint32_t oldLength) {
  TWorkMeter meter(array.Global ? array.Global->Interpreter : nullptr);
  const uint64_t listed = array.Properties.Count() + array.BuiltIns.Count();
  if (oldLength - newLength <= listed) {
    for (uint32_t index = newLength; index < oldLength; ++index) {
      meter.Add();
      array.Delete(std::to_string(index));
    }
    return;
  }
  for (const std::string& element : OwnElementsInRange(array, newLength, oldLength, meter)) array.Delete(element);
}

}  // namespace

void PutArrayProperty(TJSObject& array, const std::string& name, const TVart& value) {
  if (name != kLength) {
    if (!array.Store(name, value, 0)) return;
    uint32_t index = 0;
    if (!IsArrayIndex(name, index)) return;
    // The array's own length is read and, when the index reaches it, written
    // where it stands: one search of a list of maybe tens of thousands of
    // elements instead of three. What Put would do besides is nothing here:
    // the entry is writable and the string sink ignores numbers.
    size_t at = 0;
    if (array.FindOwn(kLength, at) == 1 && !(array.Properties.Item(at).Attributes & atReadOnly)) {
      TVartItem& length = array.Properties.Item(at);
      if (!(index < ToNumber(length.Value))) length.Value = TVart::Number(static_cast<double>(index) + 1);
      return;
    }
    if (!(index < CurrentLength(array))) {
      array.TJSObject::Put(kLength, TVart::Number(static_cast<double>(index) + 1), kLengthAttributes);
    }
    return;
  }
  if (!array.CanPut(name)) return;
  double wanted = ToNumber(value);
  uint32_t newLength = NumberToUint32(wanted);
  if (static_cast<double>(newLength) != wanted) throw EjsRangeError("PutArray");
  // Only a shorter length deletes anything: a longer one (every push)
  // looks at no element.
  size_t index = 0;
  if (array.FindOwn(kLength, index) > 0) {
    const uint32_t oldLength = NumberToUint32(CurrentLength(array));
    if (newLength < oldLength) DeleteElementsBeyond(array, newLength, oldLength);
  }
  array.TJSObject::Put(kLength, TVart::Number(newLength), kLengthAttributes);
}

void AppendArrayElement(TJSObject& array, const std::string& name, const TVart& value) {
  size_t index = 0, builtIn = 0;
  if (array.Properties.Find(name, index) || array.BuiltIns.Find(name, builtIn)) {
    array.Store(name, value, 0);  // not a new element after all: the full rules
    return;
  }
  TInterpreterLink* interpreter = array.Global ? array.Global->Interpreter : nullptr;
  if (interpreter) interpreter->ReportString(array.ReportName(name), value);
  array.Properties.Insert(index, name, value, 0);
  if (interpreter) interpreter->ChargeMoves(array.Properties.Count() - 1 - index);
}

JSArray::JSArray(JSGlobal* global, TJSObject* prototype) : TJSObject(global, prototype) {
  ClassName = "Array";
}

void JSArray::Put(const std::string& name, const TVart& value, uint8_t) {
  PutArrayProperty(*this, name, value);
}

JSCollection::JSCollection(JSGlobal* global)
    : TJSObject(global, global->ArrayConstructor ? global->ArrayConstructor->ProtoObject : nullptr),
      AnyItem(NewObject<TJSObject>(global->Wall(), global, global->ObjectPrototype)) {
  ClassName = "Collection";
  TJSObject::Put(kLength, TVart::Number(0), kLengthAttributes);
}

void JSCollection::Get(const std::string& name, TVart& result) {
  if (HasProperty(name)) {
    TJSObject::Get(name, result);
  } else {
    result = TVart::Object(AnyItem);
  }
}

void JSCollection::Put(const std::string& name, const TVart& value, uint8_t) {
  PutArrayProperty(*this, name, value);
}

}  // namespace vt::script
