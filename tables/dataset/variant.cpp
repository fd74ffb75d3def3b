/*
 * Turns the value kinds of a variant into one another and converts date-times between day counts,
 * calendar fields and text. Each reader switches on the stored kind, takes the value straight or
 * through a local parse or format helper, and ends in one shared error when the kind or its
 * content does not fit. Date text goes through the same calendar arithmetic in both directions.
 * Nothing is shared between calls except constant tables, two of which depend on the order of the
 * kinds in the header.
 */
#include "tables/dataset/variant.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "foundation/text/text_helpers.h"

namespace vt::platform {
namespace {

// TDateTime 0 is 1899-12-30, 25569 days before 1970-01-01.
constexpr int64_t kUnixDateDelta = 25569;
constexpr double kMSecsPerDay = 86400000.0;

// Marked noreturn so that the readers may end a switch arm with this call and need no return value
// after it.
[[noreturn]] void ConvertError(TVarType from, TVarType to) {
  throw EVariantError(std::string("Could not convert variant of type (") + VarTypeName(from) + ") into type (" +
                      VarTypeName(to) + ")");
}

std::string Trimmed(const std::string& text) {
  return std::string(foundation::TrimChars(text, " \t"));
}

// Accepts a decimal integer with blanks or tabs around it, and leaves value untouched on failure.
// The empty check must come first: strtoll stops at once on "", where *end is already the
// terminator, so "" would pass as 0.
bool ParseInteger(const std::string& text, int64_t& value) {
  std::string t = Trimmed(text);
  if (t.empty()) return false;
  // strtoll reports overflow only by setting errno, so a leftover error from an earlier call would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

bool ParseFloat(const std::string& text, double& value) {
  std::string t = Trimmed(text);
  if (t.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // Trailing text such as the x in "12x" fails here, and so does text that reads as NaN.
  if (*end != '\0' || std::isnan(v)) return false;
  value = v;
  return true;
}

// Tries 15 digits first, so 0.1 prints as "0.1" and not with its binary tail. When that text does
// not read back to the same double, as with 1.0 / 3, it uses 17 digits, which are enough to
// restore any finite double.
std::string FloatText(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  if (std::strtod(text, nullptr) != value) std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March, which puts the leap day last and lets one formula give the month
  // offsets. January and February therefore belong to the year before: 1970-01-01 becomes year
  // 1969, era 4, day 306 of that year, and the result is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to get the floor; yoe then
  // stays within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil. For -25569 the shifted count is 693899, giving era 4, year 299 of the
// era, day 304 and mp 9, which is 1899-12-30.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// The month must already be within 1 to 12, because it indexes the table directly.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

TVariant TVariant::Null() {
  TVariant v;
  v.value_ = TNullTag{};
  return v;
}

// TDateTime is only another name for double, so the plain constructor would store a Double. The
// tag is what makes the value a Date.
TVariant TVariant::FromDateTime(TDateTime value) {
  TVariant v;
  v.value_ = TDateTag{value};
  return v;
}

TVarType TVariant::VarType() const {
  // Indexed by the position of the active alternative, so the entries must stay in the order of
  // the std::variant's type list in the header.
  static const TVarType kTypes[] = {TVarType::varEmpty,   TVarType::varNull,   TVarType::varBoolean,
                                    TVarType::varInteger, TVarType::varDouble, TVarType::varDate,
                                    TVarType::varString,  TVarType::varBytes,  TVarType::varArray};
  return kTypes[value_.index()];
}

bool TVariant::IsNull() const {
  return VarType() == TVarType::varEmpty || VarType() == TVarType::varNull;
}

// Moves the text out and leaves this variant a String with unspecified content. Other kinds go
// through the const overload.
std::string TVariant::AsString() && {
  if (auto* text = std::get_if<std::string>(&value_)) return std::move(*text);
  return std::as_const(*this).AsString();
}

std::string TVariant::AsString() const& {
  switch (VarType()) {
    case TVarType::varBoolean:
      return std::get<bool>(value_) ? "True" : "False";
    case TVarType::varInteger:
      return std::to_string(std::get<int64_t>(value_));
    case TVarType::varDouble:
      return FloatText(std::get<double>(value_));
    case TVarType::varDate:
      return DateTimeToText(std::get<TDateTag>(value_).value);
    case TVarType::varString:
      return std::get<std::string>(value_);
    case TVarType::varBytes: {
      const TBytes& bytes = std::get<TBytes>(value_);
      return std::string(bytes.begin(), bytes.end());
    }
    default:
      ConvertError(VarType(), TVarType::varString);
  }
}

int64_t TVariant::AsInteger() const {
  switch (VarType()) {
    case TVarType::varBoolean:
      return std::get<bool>(value_) ? 1 : 0;
    case TVarType::varInteger:
      return std::get<int64_t>(value_);
    case TVarType::varDouble:
    case TVarType::varDate: {
      double v = AsFloat();
      // Rounds half to even, as the numeric fields do.
      double r = std::nearbyint(v);
      // Written as a negated range test so that NaN fails too. The upper bound is 2^63 itself and
      // is excluded, since the largest int64_t lies one below it; the lower bound, -2^63, is a
      // valid result.
      if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) ConvertError(VarType(), TVarType::varInteger);
      return static_cast<int64_t>(r);
    }
    case TVarType::varString: {
      int64_t v = 0;
      if (!ParseInteger(std::get<std::string>(value_), v)) ConvertError(VarType(), TVarType::varInteger);
      return v;
    }
    default:
      ConvertError(VarType(), TVarType::varInteger);
  }
}

// Boolean and Integer borrow from AsInteger, while AsInteger borrows from here for Double and
// Date. The two sets of kinds must stay disjoint, or the calls would recurse without end.
double TVariant::AsFloat() const {
  switch (VarType()) {
    case TVarType::varBoolean:
    case TVarType::varInteger:
      return static_cast<double>(AsInteger());
    case TVarType::varDouble:
      return std::get<double>(value_);
    case TVarType::varDate:
      return std::get<TDateTag>(value_).value;
    case TVarType::varString: {
      double v = 0;
      if (!ParseFloat(std::get<std::string>(value_), v)) ConvertError(VarType(), TVarType::varDouble);
      return v;
    }
    default:
      ConvertError(VarType(), TVarType::varDouble);
  }
}

bool TVariant::AsBoolean() const {
  switch (VarType()) {
    case TVarType::varBoolean:
      return std::get<bool>(value_);
    case TVarType::varInteger:
      return std::get<int64_t>(value_) != 0;
    // Tested without rounding: 0.5 is true here although AsInteger gives 0 for it.
    case TVarType::varDouble:
      return std::get<double>(value_) != 0;
    case TVarType::varString: {
      std::string t = Trimmed(std::get<std::string>(value_));
      if (strcasecmp(t.c_str(), "True") == 0) return true;
      if (strcasecmp(t.c_str(), "False") == 0) return false;
      int64_t v = 0;
      // Other text must be a whole number, so "0" is false and "-3" is true, while "2.5" throws.
      if (ParseInteger(t, v)) return v != 0;
      ConvertError(VarType(), TVarType::varBoolean);
    }
    default:
      ConvertError(VarType(), TVarType::varBoolean);
  }
}

TDateTime TVariant::AsDateTime() const {
  switch (VarType()) {
    case TVarType::varInteger:
    case TVarType::varDouble:
    case TVarType::varDate:
      return AsFloat();
    case TVarType::varString:
      try {
        return TextToDateTime(std::get<std::string>(value_));
      } catch (const EVariantError&) {
        // Replaces the parser's own message, so callers see the same wording, with both kinds, as
        // for other failed conversions.
        ConvertError(VarType(), TVarType::varDate);
      }
    default:
      ConvertError(VarType(), TVarType::varDate);
  }
}

TBytes TVariant::AsBytes() const {
  switch (VarType()) {
    case TVarType::varBytes:
      return std::get<TBytes>(value_);
    case TVarType::varString: {
      const std::string& s = std::get<std::string>(value_);
      return TBytes(s.begin(), s.end());
    }
    default:
      ConvertError(VarType(), TVarType::varBytes);
  }
}

int TVariant::Count() const {
  return IsArray() ? static_cast<int>(std::get<std::vector<TVariant>>(value_).size()) : 0;
}

// The reference points into this variant's own storage and is valid only while the variant lives
// and keeps its array.
const TVariant& TVariant::operator[](int index) const {
  if (!IsArray() || index < 0 || index >= Count()) throw EVariantError("Variant array index out of bounds");
  return std::get<std::vector<TVariant>>(value_)[static_cast<size_t>(index)];
}

std::string VarToStr(const TVariant& value) {
  // Only Null and Empty turn into ""; an array still throws from AsString.
  return value.IsNull() ? std::string() : value.AsString();
}

const char* VarTypeName(TVarType type) {
  // Indexed by the enumerator's number, so a new kind needs its name at the same position.
  static const char* const kNames[] = {"Empty", "Null",   "Boolean", "Integer", "Double",
                                       "Date",  "String", "Bytes",   "Array"};
  return kNames[static_cast<int>(type)];
}

TDateTime EncodeDate(int year, int month, int day) {
  // The month test has to precede DaysInMonth, which would otherwise read outside its table; the
  // short-circuit guarantees that.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    throw EVariantError("Invalid argument to date encode");
  return static_cast<double>(DaysFromCivil(year, month, day) + kUnixDateDelta);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    throw EVariantError("Invalid argument to time encode");
  // The fraction of a day: 07:30 is 27000000 ms / 86400000 = 0.3125.
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMSecsPerDay;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  // Truncates toward zero because the fraction counts forward even before day 0: -1.25 is 06:00 on
  // 1899-12-29, day -1.
  CivilFromDays(static_cast<int64_t>(std::trunc(value)) - kUnixDateDelta, year, month, day);
}

std::string DateTimeToText(TDateTime value) {
  int64_t ms = std::llround(std::fabs(value - std::trunc(value)) * kMSecsPerDay);
  int64_t days = static_cast<int64_t>(std::trunc(value));
  if (ms >= static_cast<int64_t>(kMSecsPerDay)) {  // rounding reached midnight
    ms = 0;
    // Moves away from zero to match the truncated day count, so a positive value just short of
    // midnight prints as the next date, not as 24:00:00.
    days += value < 0 ? -1 : 1;
  }
  char text[48];
  std::string out;
  // A time on day 0 prints alone, so 0.25 gives "06:00:00". Exactly 0 prints "1899-12-30", which
  // keeps the result from being empty.
  if (days != 0 || ms == 0) {
    int y = 0, m = 0, d = 0;
    CivilFromDays(days - kUnixDateDelta, y, m, d);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    out = text;
  }
  if (ms != 0) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(ms / 3600000),
                  static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60));
    if (!out.empty()) out += ' ';
    out += text;
    if (ms % 1000 != 0) {
      std::snprintf(text, sizeof text, ".%03d", static_cast<int>(ms % 1000));
      out += text;
    }
  }
  return out;
}

TDateTime TextToDateTime(const std::string& text) {
  std::string t = Trimmed(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, used = 0;
  TDateTime result = 0;
  size_t pos = 0;
  // %n stores how many characters were read and is not counted in the result, hence 3. For "07:30"
  // the match stops at the colon, used stays 0 and the text is read as a time.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3) {
    result = EncodeDate(y, mo, d);
    pos = static_cast<size_t>(used);
    if (pos < t.size() && t[pos] == ' ') ++pos;
  }
  if (pos < t.size()) {
    const char* rest = t.c_str() + pos;
    used = 0;
    if (std::sscanf(rest, "%2d:%2d:%2d%n", &h, &mi, &s, &used) != 3) {
      // The seconds are optional: "07:30" fills only two fields above, so the shorter form is
      // tried from the same position.
      used = 0;
      if (std::sscanf(rest, "%2d:%2d%n", &h, &mi, &used) != 2)
        throw EVariantError("'" + text + "' is not a valid date");
    }
    pos += static_cast<size_t>(used);
    if (pos < t.size() && t[pos] == '.') {
      used = 0;
      if (std::sscanf(t.c_str() + pos + 1, "%3d%n", &ms, &used) != 1)
        throw EVariantError("'" + text + "' is not a valid date");
      pos += 1 + static_cast<size_t>(used);
    }
    // Anything left after the time makes the whole text invalid.
    if (pos != t.size()) throw EVariantError("'" + text + "' is not a valid date");
    result += EncodeTime(h, mi, s, ms);
  } else if (t.empty() || used == 0) {
    throw EVariantError("'" + text + "' is not a valid date");
  }
  return result;
}

}  // namespace vt::platform
