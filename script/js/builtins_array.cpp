// Bodies of the Array.prototype methods. Apart from toString and
// toLocaleString they work on any this object through Get, Put, HasProperty
// and Delete, so they also serve the document's collections. Every loop over
// a length (which may be up to 4294967295) counts on the work meter, so a
// huge length ends the run at the step limit rather than hanging it; sort
// does not loop over the length but visits only the elements that exist. A probe
// costs a unit for every object of the prototype chain it may look in, and a
// text compared or built costs its bytes. A write or deletion costs a whole step,
// as it would from a script: it reorders the object's property list, which a
// read does not.
#include <algorithm>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "script/js/array.h"
#include "script/js/builtin_bodies.h"
#include "script/js/conversions.h"
#include "script/js/errors.h"
#include "script/js/host.h"
#include "script/js/work_meter.h"

namespace vt::script {
namespace {

constexpr const char* kLength = "length";

// Element access by index on any object.
class TElements {
 public:
  explicit TElements(JSFunc& self) : TElements(self, *self.Global->ThisObject) {}
  TElements(JSFunc& self, TJSObject& object)
      : object_(object),
        links_(ChainLength(object)),
        plainGet_(typeid(object) == typeid(JSArray)),
        meter_(*self.Global) {}

  TJSObject& Object() { return object_; }
  uint32_t Length() {
    TVart length;
    object_.Get(kLength, length);
    return ToUint32(length);
  }
  void SetLength(double length) { object_.Put(kLength, TVart::Number(length), 0); }
  TVart Get(uint64_t index) {
    meter_.Add(links_);
    TVart value;
    object_.Get(std::to_string(index), value);
    return value;
  }
  void Put(uint64_t index, const TVart& value) {
    meter_.Add(TWorkMeter::kUnitsPerStep + links_);  // CanPut walks the chain
    object_.Put(std::to_string(index), value, 0);
  }
  // Put into an array this call made and fills in index order, at Put's cost.
  void Append(uint64_t index, const TVart& value) {
    meter_.Add(TWorkMeter::kUnitsPerStep + links_);
    AppendArrayElement(object_, std::to_string(index), value);
  }
  bool Has(uint64_t index) {
    meter_.Add(links_);
    return object_.HasProperty(std::to_string(index));
  }
  void Delete(uint64_t index) {
    meter_.Add(TWorkMeter::kUnitsPerStep);
    object_.Delete(std::to_string(index));
  }
  // Has and, when it holds, Get, at their cost: an element of the object's
  // own (an array's, whose Get is the plain one) is found in one search.
  bool Take(uint64_t index, TVart& value) {
    meter_.Add(links_);
    const std::string name = std::to_string(index);
    size_t at = 0;
    const int own = plainGet_ ? object_.FindOwn(name, at) : 0;
    if (own == 0 && !object_.HasProperty(name)) return false;
    meter_.Add(links_);
    if (own == 1) {
      value = object_.Properties.Item(at).Value;
    } else if (own == 2) {
      value = object_.BuiltIns.Item(at).Value;
    } else {
      object_.Get(name, value);
    }
    return true;
  }
  // The element at `from` goes to `to`; an absent one deletes `to`.
  void Move(uint64_t from, uint64_t to) {
    if (Has(from)) {
      Put(to, Get(from));
    } else {
      Delete(to);
    }
  }
  TWorkMeter& Meter() { return meter_; }

 private:
  // The objects a probe may look in: the object and its prototypes. A chain
  // never changes once its objects exist.
  static uint64_t ChainLength(const TJSObject& object) {
    uint64_t links = 0;
    for (const TJSObject* p = &object; p; p = p->Prototype) ++links;
    return links;
  }

  TJSObject& object_;
  uint64_t links_;
  bool plainGet_;  // Get reads the property lists and then the prototypes
  TWorkMeter meter_;
};

std::string ArrayJoin(TElements& elements, const std::string& separator) {
  const uint32_t length = elements.Length();
  std::string text;
  size_t before = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (i > 0) text += separator;
    TVart element = elements.Get(i);
    if (element.Kind != vkUndefined && element.Kind != vkNull) text += ToString(element);
    elements.Meter().AddBuilt(text.size() - before);
    before = text.size();
  }
  return text;
}

// A position argument: negative counts from the end (at least 0), positive
// is capped at the length.
int64_t Relative(const TVart& value, int64_t length) {
  int64_t position = ToInteger(value);
  return position < 0 ? std::max<int64_t>(length + position, 0) : std::min(position, length);
}

void RequireArray(JSFunc& self, const char* what) {
  if (!dynamic_cast<JSArray*>(self.Global->ThisObject)) throw EjsTypeError(what);
}

}  // namespace

TJSObject* NewArray(JSGlobal& global) {
  TArgs none = MakeArgs({});
  TVart array;
  global.ArrayConstructor->Construct(none, array);
  if (array.Kind != vkObject || !array.Obj) throw EjsTypeError("Array");
  return array.Obj;
}

void bi_aptoString(JSFunc& self, TArgs&, TVart& result) {
  RequireArray(self, "bi_aptoString");
  TElements elements(self);
  result = TVart::String(ArrayJoin(elements, ","));
}

void bi_aptoLocaleString(JSFunc& self, TArgs&, TVart& result) {
  RequireArray(self, "bi_aptoLocaleString");
  TElements elements(self);
  const uint32_t length = elements.Length();
  std::string text;
  for (uint32_t i = 0; i < length; ++i) {
    if (i > 0) text += "; ";
    TVart element = elements.Get(i);
    if (element.Kind == vkUndefined || element.Kind == vkNull) continue;
    TJSObject* object = ToObject(*self.Global, element);
    TVart method;
    object->Get("toLocaleString", method);
    JSFunc* function = AsFunction(method);
    if (!function) throw EjsTypeError("bi_aptoLocaleString");
    TVart local;
    CallFunction(*function, object, MakeArgs({}), local);
    const size_t before = text.size();
    text += ToString(local);
    elements.Meter().AddBuilt(text.size() - before);
  }
  result = TVart::String(std::move(text));
}

void bi_apjoin(JSFunc& self, TArgs& args, TVart& result) {
  const TVart& separator = Arg(args, 1);
  TElements elements(self);
  result = TVart::String(ArrayJoin(elements, separator.Kind == vkUndefined ? "," : ToString(separator)));
}

void bi_apconcat(JSFunc& self, TArgs& args, TVart& result) {
  TJSObject* thisObject = self.Global->ThisObject;
  TElements target(self, *NewArray(*self.Global));
  uint64_t c = 0;
  const size_t count = ArgCount(args);
  for (size_t i = 0; i <= count; ++i) {
    TVart item = i == 0 ? TVart::Object(thisObject) : Arg(args, i);
    auto* array = item.Kind == vkObject ? dynamic_cast<JSArray*>(item.Obj) : nullptr;
    if (!array) {
      target.Append(c++, item);
      continue;
    }
    TElements source(self, *array);
    const uint32_t length = source.Length();
    TVart element;
    for (uint32_t k = 0; k < length; ++k, ++c) {
      if (source.Take(k, element)) target.Append(c, element);
    }
  }
  target.SetLength(static_cast<double>(c));
  result = TVart::Object(&target.Object());
}

// Takes one element off an end: the first with `fromFront`, else the last.
// An empty object gets its length written back as 0 and gives undefined.
void TakeElement(JSFunc& self, bool fromFront, TVart& result) {
  TElements elements(self);
  const uint32_t length = elements.Length();
  if (length == 0) {
    elements.SetLength(0);
    result = TVart::Undefined();
    return;
  }
  result = elements.Get(fromFront ? 0 : length - 1);
  if (fromFront) {
    for (uint32_t k = 1; k < length; ++k) elements.Move(k, k - 1);
  }
  elements.Delete(length - 1);
  elements.SetLength(length - 1);
}

void bi_appop(JSFunc& self, TArgs&, TVart& result) {
  TakeElement(self, false, result);
}

void bi_appush(JSFunc& self, TArgs& args, TVart& result) {
  TElements elements(self);
  uint64_t length = elements.Length();
  const size_t count = ArgCount(args);
  for (size_t i = 1; i <= count; ++i) elements.Put(length++, Arg(args, i));
  elements.SetLength(static_cast<double>(length));
  result = TVart::Number(static_cast<double>(length));
}

void bi_apreverse(JSFunc& self, TArgs&, TVart& result) {
  TElements elements(self);
  const uint32_t length = elements.Length();
  for (uint32_t lower = 0; lower < length / 2; ++lower) {
    const uint32_t upper = length - lower - 1;
    const bool hasLower = elements.Has(lower), hasUpper = elements.Has(upper);
    TVart lowerValue = hasLower ? elements.Get(lower) : TVart();
    TVart upperValue = hasUpper ? elements.Get(upper) : TVart();
    if (hasUpper) {
      elements.Put(lower, upperValue);
    } else {
      elements.Delete(lower);
    }
    if (hasLower) {
      elements.Put(upper, lowerValue);
    } else {
      elements.Delete(upper);
    }
  }
  result = TVart::Object(&elements.Object());
}

void bi_apshift(JSFunc& self, TArgs&, TVart& result) {
  TakeElement(self, true, result);
}

void bi_apslice(JSFunc& self, TArgs& args, TVart& result) {
  TElements elements(self);
  const int64_t length = elements.Length();
  const int64_t start = Relative(Arg(args, 1), length);
  const int64_t end = Arg(args, 2).Kind == vkUndefined ? length : Relative(Arg(args, 2), length);
  TElements target(self, *NewArray(*self.Global));
  for (int64_t k = start; k < end; ++k) {
    if (elements.Has(k)) target.Put(k - start, elements.Get(k));
  }
  target.SetLength(static_cast<double>(std::max<int64_t>(end - start, 0)));
  result = TVart::Object(&target.Object());
}

namespace {

// The index an element name stands for: "0" or digits without a leading
// zero, at most 4294967294 (the largest index below the largest length).
bool ArrayIndexOf(const std::string& name, uint32_t& index) {
  if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == '0')) return false;
  uint64_t value = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 4294967294u) return false;
  index = static_cast<uint32_t>(value);
  return true;
}

// The indices below `length` at which a probe finds an element, ascending.
// Taken from the property lists of the object and its prototypes (each entry
// looked at costs a unit) rather than by probing every index up to a length
// that may be four billion: the work follows the elements that exist.
std::vector<uint32_t> PresentIndices(TElements& elements, uint32_t length) {
  std::vector<uint32_t> indices;
  for (const TJSObject* p = &elements.Object(); p; p = p->Prototype) {
    for (const TVartList* list : {&p->Properties, &p->BuiltIns}) {
      for (size_t i = 0; i < list->Count(); ++i) {
        elements.Meter().Add();
        uint32_t index = 0;
        if (ArrayIndexOf(list->Item(i).Name, index) && index < length) indices.push_back(index);
      }
    }
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  // A deleted marker hides its name: what counts is what a probe finds.
  std::erase_if(indices, [&elements](uint32_t index) { return !elements.Has(index); });
  return indices;
}

// Stable merge sort of `order` by `after` (true when its first argument goes
// behind its second). Only positions inside the vectors are ever touched, so
// a comparison that contradicts itself gives some order, never a fault.
template <class TAfter>
void MergeSort(std::vector<size_t>& order, TAfter after) {
  std::vector<size_t> merged(order.size());
  for (size_t width = 1; width < order.size(); width *= 2) {
    for (size_t low = 0; low < order.size(); low += 2 * width) {
      const size_t middle = std::min(low + width, order.size());
      const size_t high = std::min(low + 2 * width, order.size());
      size_t left = low, right = middle, out = low;
      while (left < middle && right < high) {
        merged[out++] = after(order[left], order[right]) ? order[right++] : order[left++];
      }
      while (left < middle) merged[out++] = order[left++];
      while (right < high) merged[out++] = order[right++];
    }
    order.swap(merged);
  }
}

}  // namespace

// Reads the elements that exist, sorts the values other than undefined
// (stable; by the comparison function, else by their texts in ordinal byte
// order), and writes them back from index 0, undefined values behind them
// and holes behind those. The comparison never sees undefined or a hole.
void bi_apsort(JSFunc& self, TArgs& args, TVart& result) {
  TElements elements(self);
  JSFunc* compare = AsFunction(Arg(args, 1));
  const std::vector<uint32_t> present = PresentIndices(elements, elements.Length());
  std::vector<TVart> values;
  size_t undefinedCount = 0;
  for (const uint32_t index : present) {
    TVart value = elements.Get(index);
    if (value.Kind == vkUndefined) {
      ++undefinedCount;
    } else {
      values.push_back(std::move(value));
    }
  }
  std::vector<TText> texts;
  if (!compare) {
    texts.reserve(values.size());
    for (const TVart& value : values) {
      texts.push_back(ToText(value));
      elements.Meter().AddText(texts.back().size());
    }
  }
  auto after = [&](size_t x, size_t y) {
    if (compare) {
      TVart order;
      CallFunction(*compare, &elements.Object(), MakeArgs({values[x], values[y]}), order);
      return ToNumber(order) > 0;
    }
    // Ordinal byte order; the bytes compared are counted.
    const std::string& a = texts[x].Get();
    const std::string& b = texts[y].Get();
    const size_t common = std::min(a.size(), b.size());
    elements.Meter().AddText(
        static_cast<size_t>(std::mismatch(a.begin(), a.begin() + common, b.begin()).first - a.begin()) + 1);
    return b < a;
  };
  std::vector<size_t> order(values.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  MergeSort(order, after);

  uint64_t next = 0;
  for (const size_t i : order) elements.Put(next++, values[i]);
  for (size_t i = 0; i < undefinedCount; ++i) elements.Put(next++, TVart::Undefined());
  for (const uint32_t index : present) {
    if (index >= next) elements.Delete(index);
  }
  result = TVart::Object(&elements.Object());
}

void bi_apsplice(JSFunc& self, TArgs& args, TVart& result) {
  TElements elements(self);
  const int64_t length = elements.Length();
  const int64_t start = Relative(Arg(args, 1), length);
  const int64_t d = std::clamp<int64_t>(ToInteger(Arg(args, 2)), 0, length - start);
  const size_t count = ArgCount(args);
  const int64_t c = count > 2 ? static_cast<int64_t>(count - 2) : 0;

  TElements removed(self, *NewArray(*self.Global));
  for (int64_t k = 0; k < d; ++k) {
    if (elements.Has(start + k)) removed.Put(k, elements.Get(start + k));
  }
  removed.SetLength(static_cast<double>(d));

  if (c < d) {
    for (int64_t k = start; k < length - d; ++k) elements.Move(k + d, k + c);
    for (int64_t k = length - 1; k >= length - d + c; --k) elements.Delete(k);
  } else if (c > d) {
    for (int64_t k = length - d; k > start; --k) elements.Move(k + d - 1, k + c - 1);
  }
  for (int64_t k = 0; k < c; ++k) elements.Put(start + k, Arg(args, static_cast<size_t>(k) + 3));
  elements.SetLength(static_cast<double>(length - d + c));
  result = TVart::Object(&removed.Object());
}

void bi_apunshift(JSFunc& self, TArgs& args, TVart& result) {
  TElements elements(self);
  const uint64_t length = elements.Length();
  const uint64_t c = ArgCount(args);
  for (uint64_t i = 0; i < length; ++i) elements.Move(length - i - 1, length - i - 1 + c);
  for (uint64_t k = 0; k < c; ++k) elements.Put(k, Arg(args, k + 1));
  elements.SetLength(static_cast<double>(length + c));
  result = TVart::Number(static_cast<double>(length + c));
}

}  // namespace vt::script
