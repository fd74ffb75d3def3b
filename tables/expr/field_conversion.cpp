/*
 * Converts one stored field value to another type in place, inside a buffer of fixed minimum size.
 * ConvertFieldValue copies the bytes into a TSource and clears the buffer; Convert then picks a
 * rule function by source type, and that rule writes through TTarget into the same buffer. A rule
 * reports refusal by returning false, after which WriteFailureValue leaves a defined default.
 * Equal types and pass-through types return before the copy, so their bytes are not reinterpreted.
 */
#include "tables/expr/field_conversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "tables/base/format_settings.h"
#include "tables/base/numbers.h"
#include "tables/base/value_text.h"
#include "tables/expr/field_definition.h"

namespace vt::tables {
namespace {

constexpr size_t kBcdSize = 34;
// One byte is held back so that the cleared buffer still ends a text of the greatest length with a
// zero.
constexpr size_t kMaxTextLength = kConvertBufferSize - 1;
// 30 December 1899, the zero of the date-time values.
constexpr double kZeroDayTimestamp = static_cast<double>(kDateDelta) * kMsPerDay;

// The source value as read before the buffer is cleared.
struct TSource {
  uint8_t type;
  std::array<uint8_t, kConvertBufferSize> bytes;
  size_t size;  // stored bytes, at most the buffer
  std::string text;

  template <typename T>
  T As() const {
    // Reads by the width of T and ignores `size`: an integer source declared as 2 bytes long is
    // still read as four from the copied buffer.
    return LoadStoredValue<T>(bytes.data());
  }
};

// Writes target forms into the cleared buffer.
class TTarget {
 public:
  TTarget(std::span<uint8_t> buffer, uint16_t size, uint8_t scale) : buffer_(buffer), size_(size), scale_(scale) {}

  uint8_t Scale() const { return scale_; }

  // The first target-size bytes of a non-text form.
  void Bytes(const uint8_t* form, size_t length) {
    // A form longer than the target size is cut, so an 8-byte value with size 4 keeps its first
    // four bytes. The rest of the buffer stays zero because it was cleared beforehand.
    std::memcpy(buffer_.data(), form, std::min({length, size_t{size_}, buffer_.size()}));
  }
  template <typename T>
  bool Value(T value) {
    uint8_t form[sizeof(T)];
    StoreStoredValue(form, value);
    Bytes(form, sizeof(T));
    return true;
  }
  // A whole text with its terminator (the buffer's last byte stays zero).
  bool Text(std::string_view text) {
    // The target size is not applied to texts: a target of size 3 still receives all of "12345",
    // and the caller has to deal with the width.
    std::memcpy(buffer_.data(), text.data(), std::min(text.size(), kMaxTextLength));
    return true;
  }
  bool Bcd(TCurrency value) {
    TBcd bcd;
    if (!CurrencyToBcd(scale_, bcd, value)) return false;
    uint8_t form[kBcdSize];
    // The field order must stay in step with ReadBcd, which takes the same layout apart.
    form[0] = bcd.precision;
    form[1] = bcd.signSpecialPlaces;
    std::memcpy(form + 2, bcd.fraction.data(), bcd.fraction.size());
    Bytes(form, kBcdSize);
    return true;
  }
  // Raw source bytes, cut to the smaller of the two sizes.
  bool Raw(const TSource& source) {
    std::memcpy(buffer_.data(), source.bytes.data(), std::min(source.size, size_t{size_}));
    return true;
  }
  // Clears the first kConvertBufferSize bytes; a longer buffer keeps what lies behind them.
  void Clear() { std::fill_n(buffer_.begin(), kConvertBufferSize, 0); }

 private:
  std::span<uint8_t> buffer_;
  uint16_t size_;
  uint8_t scale_;
};

bool IsRawTarget(uint8_t type) {
  return type == kFieldTypeBytes || type == kFieldTypeVarBytes;
}

TCurrency ReadBcd(const TSource& source) {
  TBcd bcd;
  bcd.precision = source.bytes[0];
  bcd.signSpecialPlaces = source.bytes[1];
  std::memcpy(bcd.fraction.data(), source.bytes.data() + 2, bcd.fraction.size());
  return BcdToCurrency(bcd);
}

// Integer targets take the low bits of a 64-bit value.
bool WriteInteger(TTarget& target, uint8_t targetType, int64_t value) {
  // Nothing is range-checked here: 70000 becomes 4464 as a smallint, and -1 becomes 65535 as a
  // word. Callers that want a refusal must test first.
  switch (targetType) {
    case kFieldTypeSmallInt:
      return target.Value(static_cast<int16_t>(value));
    case kFieldTypeWord:
      return target.Value(static_cast<uint16_t>(value));
    case kFieldTypeInteger:
      return target.Value(static_cast<int32_t>(value));
    case kFieldTypeLargeInt:
      return target.Value(value);
    default:
      return false;
  }
}

bool IsIntegerType(uint8_t type) {
  return type == kFieldTypeSmallInt || type == kFieldTypeWord || type == kFieldTypeInteger ||
         type == kFieldTypeLargeInt;
}

// Truncation toward zero, refused outside the 64-bit range.
std::optional<int64_t> TruncateToInt64(double value) {
  double cut = std::trunc(value);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // upper bound is exclusive because 2^63 is a valid double but one more than the largest int64_t.
  if (!(cut >= -0x1p63 && cut < 0x1p63)) return std::nullopt;
  return static_cast<int64_t>(cut);
}

// The process's decimal separator stands where the engine texts have ".".
std::string ToLocalDecimal(std::string text) {
  const std::string& separator = UserFormatSettings().decimalSeparator;
  if (separator.empty() || separator == ".") return text;
  size_t point = text.find('.');
  if (point != std::string::npos) text.replace(point, 1, separator);
  return text;
}

bool TryLocalTextToCurrency(std::string_view text, TCurrency& value) {
  std::string engineText(text);
  const std::string& separator = UserFormatSettings().decimalSeparator;
  if (!separator.empty() && separator != ".") {
    // With a separator such as ",", the text "3.14" is refused rather than read as a number, while
    // "3,14" becomes "3.14" for the engine's parser.
    if (engineText.find('.') != std::string::npos) return false;
    size_t at = engineText.find(separator);
    if (at != std::string::npos) engineText.replace(at, separator.size(), ".");
  }
  try {
    value = SqlTextToCurrency(engineText);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

double TimestampOf(TDateTime value) {
  auto day = static_cast<int32_t>(std::trunc(value)) + kDateDelta;
  return static_cast<double>(day) * kMsPerDay + TimeOfDayMs(value);
}

// A timestamp rounded to whole milliseconds, split into day and time; false
// for a stored value that is no number or whose day leaves the 32-bit range.
bool SplitTimestamp(double timestamp, int64_t& day, int32_t& ms) {
  // Rounding has to come before the split. 86399999.7 becomes 86400000 and so day 1 with 0 ms;
  // rounding the remainder afterwards would leave day 0 with a full day of milliseconds.
  double rounded = std::nearbyint(timestamp);
  double days = std::trunc(rounded / kMsPerDay);
  // NaN fails this test as well, which keeps the casts below within their ranges.
  if (!(days >= INT32_MIN && days <= INT32_MAX)) return false;
  day = static_cast<int64_t>(days);
  ms = static_cast<int32_t>(rounded - days * kMsPerDay);
  return true;
}

TDateTime DateTimeOf(int64_t day, int32_t ms) {
  double date = static_cast<double>(day - kDateDelta);
  double time = static_cast<double>(ms) / kMsPerDay;
  // Before day zero the fraction still counts forward from midnight, so it is subtracted: two days
  // before zero at 06:00 is -2.25. TimestampOf relies on the same form when it truncates -2.25 to
  // day -2.
  return date < 0 ? date - time : date + time;
}

bool FromText(const TSource& source, uint8_t targetType, TTarget& target) {
  const std::string& text = source.text;
  // The text parsers report bad input by throwing; catching it here turns that into the same false
  // the other rules return, so the default gets written.
  try {
    switch (targetType) {
      case kFieldTypeDate:
        return target.Value(static_cast<int32_t>(std::trunc(SqlTextToDate(text))) + kDateDelta);
      case kFieldTypeBoolean:
        return target.Value(static_cast<uint16_t>(TextToBool(text) ? 1 : 0));
      case kFieldTypeSmallInt:
      case kFieldTypeWord:
      case kFieldTypeInteger: {
        int64_t value;
        // All three types are checked against the 32-bit range and not their own, so "70000" is
        // accepted for a smallint and stored as 4464, while "3000000000" is refused even for a
        // word.
        if (!TryDecimalTextToInt64(text, value) || value < INT32_MIN || value > INT32_MAX) return false;
        return WriteInteger(target, targetType, value);
      }
      case kFieldTypeLargeInt: {
        int64_t value;
        return TryDecimalTextToInt64(text, value) && target.Value(value);
      }
      case kFieldTypeFloat:
        return target.Value(SqlTextToFloat(text));
      case kFieldTypeBcd: {
        TCurrency value;
        return TryLocalTextToCurrency(text, value) && target.Bcd(value);
      }
      case kFieldTypeBytes:
      case kFieldTypeVarBytes:
        // Copies by the declared source size, not the text length, so bytes behind the terminator
        // can be included.
        return target.Raw(source);
      case kFieldTypeTime:
        return target.Value(TimeOfDayMs(SqlTextToTime(text)));
      case kFieldTypeTimestamp:
        return target.Value(TimestampOf(SqlTextToDateTime(text)));
      default:
        return false;
    }
  } catch (const EConvertError&) {
    return false;
  }
}

// Boolean, smallint, integer, word and largeint sources, read as 64 bits.
bool FromInteger(const TSource& source, int64_t value, uint8_t targetType, TTarget& target) {
  const uint8_t type = source.type;
  if (targetType == kFieldTypeString) {
    if (type == kFieldTypeBoolean) return target.Text(BoolToText(value != 0));
    return target.Text(std::to_string(value));
  }
  if (IsRawTarget(targetType)) return target.Raw(source);
  // Booleans end in this block: they convert to integers and Bcd as 1 or 0, and a float target is
  // refused.
  if (type == kFieldTypeBoolean) {
    if (IsIntegerType(targetType)) return WriteInteger(target, targetType, value != 0 ? 1 : 0);
    if (targetType == kFieldTypeBcd) return target.Bcd(value != 0 ? kCurrencyScale : 0);
    return false;
  }
  if (targetType == kFieldTypeBoolean) {
    // Only the 16-bit types turn into booleans; any value but 0 is true.
    if (type != kFieldTypeSmallInt && type != kFieldTypeWord) return false;
    return target.Value(static_cast<uint16_t>(static_cast<uint16_t>(value) == 0 ? 0 : 1));
  }
  if (targetType == kFieldTypeFloat) return target.Value(static_cast<double>(value));
  if (targetType == kFieldTypeBcd) {
    // Tested by division before multiplying, since the product could overflow a signed 64-bit
    // value.
    if (value > INT64_MAX / kCurrencyScale || value < INT64_MIN / kCurrencyScale) return false;
    return target.Bcd(value * kCurrencyScale);
  }
  // Targets that are not integers, such as dates, also arrive here and are refused by
  // WriteInteger's default.
  return WriteInteger(target, targetType, value);
}

bool FromFloat(const TSource& source, uint8_t targetType, TTarget& target) {
  double value = source.As<double>();
  if (targetType == kFieldTypeString) return target.Text(FloatToSqlText(value));
  if (IsRawTarget(targetType)) return target.Raw(source);
  if (IsIntegerType(targetType)) {
    std::optional<int64_t> whole = TruncateToInt64(value);
    // 3.9 gives 3 and -3.9 gives -3. The 64-bit range is checked, but a narrower target then takes
    // the low bits.
    return whole && WriteInteger(target, targetType, *whole);
  }
  if (targetType == kFieldTypeBcd) {
    // Ties go to the even neighbour, as the processor rounds by default.
    std::optional<int64_t> scaled = TruncateToInt64(std::nearbyint(value * kCurrencyScale));
    return scaled && target.Bcd(*scaled);
  }
  return false;
}

bool FromBcd(const TSource& source, uint8_t targetType, TTarget& target) {
  if (IsRawTarget(targetType)) return target.Raw(source);
  // Refuses impossible targets before decoding, so ReadBcd, which may throw, runs just for values
  // that are going to be used.
  if (targetType != kFieldTypeString && targetType != kFieldTypeFloat && !IsIntegerType(targetType)) return false;
  TCurrency value;
  try {
    value = ReadBcd(source);
  } catch (const EConvertError&) {
    return false;
  }
  if (targetType == kFieldTypeString) return target.Text(ToLocalDecimal(CurrencyToSqlText(value)));
  if (targetType == kFieldTypeFloat) return target.Value(static_cast<double>(value) / kCurrencyScale);
  // Integer division drops the decimals toward zero, so -1.5 becomes -1.
  return WriteInteger(target, targetType, value / kCurrencyScale);
}

bool FromDateTime(const TSource& source, uint8_t targetType, TTarget& target) {
  if (IsRawTarget(targetType)) return target.Raw(source);
  switch (source.type) {
    case kFieldTypeDate: {
      int32_t day = source.As<int32_t>();
      if (targetType == kFieldTypeString) return target.Text(DateToSqlText(DateTimeOf(day, 0)));
      if (targetType == kFieldTypeTimestamp) return target.Value(static_cast<double>(day) * kMsPerDay);
      return false;
    }
    case kFieldTypeTime: {
      int32_t ms = source.As<int32_t>();
      // Passing kDateDelta makes the date part zero, leaving the bare day fraction: 06:00 becomes
      // 0.25.
      if (targetType == kFieldTypeString) return target.Text(TimeToSqlText(true, DateTimeOf(kDateDelta, ms)));
      if (targetType == kFieldTypeTimestamp) return target.Value(kZeroDayTimestamp + ms);
      return false;
    }
    default: {
      int64_t day;
      int32_t ms;
      if (!SplitTimestamp(source.As<double>(), day, ms)) return false;
      if (targetType == kFieldTypeString) return target.Text(DateTimeToSqlText(true, DateTimeOf(day, ms)));
      // A timestamp can be split into its date or its time, each dropping the other half; the
      // rules above refuse date to time and time to date.
      if (targetType == kFieldTypeDate) return target.Value(static_cast<int32_t>(day));
      if (targetType == kFieldTypeTime) return target.Value(ms);
      return false;
    }
  }
}

bool Convert(const TSource& source, uint8_t targetType, TTarget& target) {
  switch (source.type) {
    case kFieldTypeString:
      return FromText(source, targetType, target);
    case kFieldTypeBoolean:
    case kFieldTypeWord:
      return FromInteger(source, source.As<uint16_t>(), targetType, target);
    case kFieldTypeSmallInt:
      return FromInteger(source, source.As<int16_t>(), targetType, target);
    case kFieldTypeInteger:
      return FromInteger(source, source.As<int32_t>(), targetType, target);
    case kFieldTypeLargeInt:
      return FromInteger(source, source.As<int64_t>(), targetType, target);
    case kFieldTypeFloat:
      return FromFloat(source, targetType, target);
    case kFieldTypeBcd:
      return FromBcd(source, targetType, target);
    case kFieldTypeBytes:
    case kFieldTypeVarBytes:
      // Byte sources are copied without interpretation whatever the target, so an integer target
      // receives the first bytes as they stand.
      return targetType != kFieldTypeBlob && target.Raw(source);
    case kFieldTypeDate:
    case kFieldTypeTime:
    case kFieldTypeTimestamp:
      return FromDateTime(source, targetType, target);
    default:
      return false;
  }
}

bool PassesUnchanged(uint8_t type) {
  return type == 0 || type == kFieldTypeBlob || type == kFieldTypeUnsigned || type == kFieldTypeTenByteFloat ||
         type == 16 || type == 17 || type > kFieldTypeLargeInt;
}

// The failure value a rule leaves: texts to dates and timestamps fall back
// to 30 December 1899, every other target to zero (the cleared buffer).
void WriteFailureValue(const TSource& source, uint8_t targetType, TTarget& target) {
  target.Clear();
  // The cleared buffer is already the final answer for the other sources; the two defaults below
  // are for texts alone.
  if (source.type != kFieldTypeString) return;
  if (targetType == kFieldTypeDate) target.Value(kDateDelta);
  if (targetType == kFieldTypeTimestamp) target.Value(kZeroDayTimestamp);
}

}  // namespace

bool TryDecimalTextToInt64(std::string_view text, int64_t& value) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  // Refuses an empty text, blanks alone and a sign without digits. Trailing spaces fail in the
  // loop, as leading ones are the only blanks skipped.
  if (at == text.size()) return false;
  uint64_t magnitude = 0;
  // The negative side reaches one further, so "-9223372036854775808" parses while the same digits
  // without the sign do not.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the magnitude cannot wrap. At 922337203685477580 with the
    // positive limit, a next digit of 7 passes and 8 is refused.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Negated as unsigned because a magnitude of 2^63 has no positive int64_t to negate.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ConvertFieldValue(uint8_t sourceType, uint16_t sourceSize, uint8_t /*sourceScale*/, uint8_t targetType,
                       uint16_t targetSize, uint8_t targetScale, std::span<uint8_t> buffer) {
  // A short buffer is refused untouched, without even the failure value.
  if (buffer.size() < kConvertBufferSize) return false;
  if (sourceType == targetType) {
    if (sourceType == kFieldTypeString || IsRawTarget(sourceType)) {
      // Same-type texts and bytes are trimmed to the smaller size and zero-filled. Other equal
      // types return as they are, so a Bcd is not rescaled to `targetScale` here.
      size_t keep = std::min({size_t{sourceSize}, size_t{targetSize}, kConvertBufferSize});
      std::fill(buffer.begin() + keep, buffer.begin() + kConvertBufferSize, 0);
    }
    return true;
  }
  if (PassesUnchanged(sourceType)) return true;

  TSource source{sourceType, {}, std::min(size_t{sourceSize}, kConvertBufferSize), {}};
  // Must happen before Clear, because source and target share the caller's buffer.
  std::copy_n(buffer.begin(), kConvertBufferSize, source.bytes.begin());
  if (sourceType == kFieldTypeString) {
    const char* chars = reinterpret_cast<const char*>(source.bytes.data());
    // The text ends at its first zero byte or the buffer limit; `sourceSize` does not shorten it.
    source.text.assign(chars, strnlen(chars, kMaxTextLength));
  }
  TTarget target(buffer, targetSize, targetScale);
  target.Clear();
  if (Convert(source, targetType, target)) return true;
  WriteFailureValue(source, targetType, target);
  return false;
}

}  // namespace vt::tables
