// The value type of the dataset framework: what a field, a parameter or a
// key search holds without knowing the field's native form.
//
// A TVariant is Empty (never assigned), Null (assigned "no value"), a
// Boolean, a 64-bit integer, a double, a date-time (TDateTime: days since
// 1899-12-30, the fraction the time of day), a string (8-bit bytes), a byte
// array, or an array of variants (several key values at once). The As…
// readers convert between the scalar kinds where the conversion is exact
// enough to be meaningful and throw EVariantError otherwise; Null and Empty
// read as "" / 0 / false only through VarToStr and the IsNull test, never
// silently through AsInteger and friends. Plain value type, freely copied.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vt::platform {

using TDateTime = double;
using TBytes = std::vector<uint8_t>;

class EVariantError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TVarType : uint8_t {
  varEmpty,
  varNull,
  varBoolean,
  varInteger,
  varDouble,
  varDate,
  varString,
  varBytes,
  varArray,
};

class TVariant {
 public:
  TVariant() = default;
  TVariant(bool value) : value_(value) {}
  TVariant(int value) : value_(static_cast<int64_t>(value)) {}
  TVariant(int64_t value) : value_(value) {}
  TVariant(double value) : value_(value) {}
  TVariant(const char* value) : value_(std::string(value)) {}
  TVariant(std::string value) : value_(std::move(value)) {}
  TVariant(TBytes value) : value_(std::move(value)) {}
  TVariant(std::vector<TVariant> values) : value_(std::move(values)) {}

  static TVariant Null();
  static TVariant FromDateTime(TDateTime value);

  TVarType VarType() const;
  bool IsEmpty() const { return VarType() == TVarType::varEmpty; }
  // Empty counts as null: neither carries a value.
  bool IsNull() const;
  bool IsArray() const { return VarType() == TVarType::varArray; }

  // The conversions; EVariantError "Could not convert variant of type (A)
  // into type (B)" when the value has no such form (a Null, text that is
  // not a number, a number out of range).
  std::string AsString() const&;
  // The same; a text value is handed over, not copied.
  std::string AsString() &&;
  // The text a text value holds, read where it lies; null for any other
  // kind.
  const std::string* TextIf() const { return std::get_if<std::string>(&value_); }
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  TBytes AsBytes() const;

  // Array access; a scalar answers Count 0.
  int Count() const;
  const TVariant& operator[](int index) const;

  // Same kind and same value (Null equals Null; 1 and 1.0 differ).
  bool operator==(const TVariant& other) const = default;

 private:
  struct TNullTag {
    bool operator==(const TNullTag&) const = default;
  };
  struct TDateTag {
    TDateTime value;
    bool operator==(const TDateTag&) const = default;
  };
  std::variant<std::monostate, TNullTag, bool, int64_t, double, TDateTag, std::string, TBytes, std::vector<TVariant>>
      value_;
};

// The text of a value; "" for Null and Empty.
std::string VarToStr(const TVariant& value);
// The name of a kind, as the conversion errors print it ("Integer").
const char* VarTypeName(TVarType type);

// Date-time texts: "yyyy-mm-dd", "hh:nn:ss[.zzz]" or both joined by a blank.
// The parser accepts the same forms and throws EVariantError otherwise.
std::string DateTimeToText(TDateTime value);
TDateTime TextToDateTime(const std::string& text);
// Calendar helpers (proleptic Gregorian). EncodeDate throws EVariantError for
// an impossible date.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeDate(TDateTime value, int& year, int& month, int& day);

}  // namespace vt::platform
