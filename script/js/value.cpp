#include "script/js/value.h"

#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace vt::script {

const double kNaN = std::bit_cast<double>(uint64_t{0x7FFFFFFFFFFFFFFF});
const double kInfinity = std::numeric_limits<double>::infinity();
const double kNegInfinity = -std::numeric_limits<double>::infinity();
const double kNegativeZero = std::bit_cast<double>(uint64_t{0x8000000000000000});

TVart TVart::Null() {
  TVart v;
  v.Kind = vkNull;
  return v;
}

TVart TVart::Boolean(bool value) {
  TVart v;
  v.Kind = vkBoolean;
  v.Bool = value;
  return v;
}

TVart TVart::String(std::string text) {
  TVart v;
  v.Kind = vkString;
  v.Str = std::move(text);
  return v;
}

TVart TVart::Number(double value) {
  TVart v;
  v.Kind = vkNumber;
  v.Num = value;
  return v;
}

TVart TVart::Object(TJSObject* object) {
  TVart v;
  v.Kind = vkObject;
  v.Obj = object;
  return v;
}

TVart TVart::Reference(TJSObject* base, std::string name) {
  TVart v;
  v.Kind = vkReference;
  v.Obj = base;
  v.Str = std::move(name);
  return v;
}

bool IsNaN(double number) {
  return std::isnan(number);
}

bool IsNegativeZero(double number) {
  return std::bit_cast<uint64_t>(number) == 0x8000000000000000;
}

}  // namespace vt::script
