/*
 * Converts dates, times, booleans, floats and fixed-point currency to and from one fixed text
 * format. The TryTextTo parsers report failure as false; the public date, time and currency
 * readers wrap them and throw, while ConvertDateTimeText uses the same date and time parsers but
 * stores zero on failure. A date-time is one double whose whole part counts days from 1899-12-30
 * and whose fraction, taken without its sign, is the time of day, so code that takes it apart must
 * truncate and not floor.
 */
#include "tables/base/value_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/text/text_helpers.h"
#include "tables/base/text_helpers.h"

namespace vt::tables {
namespace {

constexpr char kInvalidDate[] = "'%s' is not a valid date";
constexpr char kInvalidTime[] = "'%s' is not a valid time";
constexpr char kInvalidDateTime[] = "'%s' is not a valid date and time";
constexpr char kInvalidBoolean[] = "'%s' is not a valid boolean";
constexpr char kInvalidFloat[] = "'%s' is not a valid floating point value";

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // January and February count as the last months of the preceding year, which puts the leap day
  // at the end of a year where it shifts no later month.
  year -= month <= 2;
  // Integer division truncates toward zero, so negative years are moved down by 399 first to get
  // the floor.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // Months are numbered from March as 0. The -3 wraps in unsigned arithmetic and still gives the
  // right index. (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31 for
  // April, 61 for May.
  unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// The inverse of DaysFromCivil, with the same 400-year eras of 146097 days and years that start in
// March.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999, which gives year 399 and not 400.
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  unsigned mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2));
}

// Comes to -25569; subtracting it turns a day number counted from 1970 into one counted from
// 1899-12-30.
const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

std::string Pad2(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

// Splits at the first two hyphens; fields need no zero padding, so "1999-1-5" is accepted. A
// leading hyphen leaves the year empty and fails, and a third one makes the day malformed or
// negative, which fails too.
bool TryTextToDate(std::string_view text, TDateTime& date) {
  size_t first = text.find('-');
  if (first == std::string_view::npos) return false;
  size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  int year, month, day;
  return ParseDecimal(text.substr(0, first), year) && ParseDecimal(text.substr(first + 1, second - first - 1), month) &&
         ParseDecimal(text.substr(second + 1), day) && TryEncodeDate(year, month, day, date);
}

bool TryTextToTime(std::string_view input, TDateTime& time) {
  std::string text(input);
  std::string upper = foundation::UpperAscii(text);
  int twelveHour = 0;  // 1 before noon, 2 after
  if (size_t at = upper.find("AM"); at != std::string::npos) {
    text.erase(at, 2);
    twelveHour = 1;
  } else if (size_t pm = upper.find("PM"); pm != std::string::npos) {
    text.erase(pm, 2);
    twelveHour = 2;
  }
  std::string_view rest = TrimBlanks(text);
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  // Seconds and milliseconds may be missing and then count as 0; hour and minute are required.
  int hour, minute, second = 0, ms = 0;
  if (!ParseDecimal(rest.substr(0, colon), hour)) return false;
  rest = rest.substr(colon + 1);
  size_t next = rest.find(':');
  if (next == std::string_view::npos) {
    if (!ParseDecimal(rest, minute)) return false;
  } else {
    if (!ParseDecimal(rest.substr(0, next), minute)) return false;
    rest = rest.substr(next + 1);
    // The number after the dot is a count of milliseconds, not a decimal fraction: "10:00:01.5"
    // means 5 ms. TimeToSqlText writes it the same way, without padding.
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) {
      if (!ParseDecimal(rest, second)) return false;
    } else if (!ParseDecimal(rest.substr(0, dot), second) || !ParseDecimal(rest.substr(dot + 1), ms)) {
      return false;
    }
  }
  // 12 AM is hour 0 and 12 PM stays 12, so both are kept out of the rule that adds 12. An hour of
  // 13 with PM becomes 25, which TryEncodeTime refuses.
  if (twelveHour == 1 && hour == 12) hour = 0;
  if (twelveHour == 2 && hour != 12) hour += 12;
  return TryEncodeTime(hour, minute, second, ms, time);
}

bool TryTextToDateTime(std::string_view text, TDateTime& value) {
  size_t blank = text.find(' ');
  if (blank != std::string_view::npos) {
    TDateTime date, time;
    if (!TryTextToDate(text.substr(0, blank), date) || !TryTextToTime(text.substr(blank + 1), time)) {
      return false;
    }
    // Before 1899-12-30 the day is negative and the time of day counts
    // away from zero, so that truncation still gives the day.
    value = date < 0 ? date - time : date + time;
    return true;
  }
  if (text.find(':') != std::string_view::npos) return TryTextToTime(text, value);
  return TryTextToDate(text, value);
}

// The time of day of a date-time as hour, minute, second and milliseconds.
void SplitTime(TDateTime value, int& hour, int& minute, int& second, int& ms) {
  int32_t total = TimeOfDayMs(value);
  hour = total / 3600000;
  minute = total / 60000 % 60;
  second = total / 1000 % 60;
  ms = total % 1000;
}

// Parses a decimal number text exactly into units of 1/10,000.
bool TryTextToCurrency(std::string_view text, TCurrency& value) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The number is held as digits * 10^exponent, so no binary floating point rounding gets in.
  // "1.5e2" gives digits "15" and exponent -1 + 2 = 1.
  std::string digits;
  int exponent = 0;
  bool seenDot = false, seenDigit = false;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      seenDigit = true;
      if (seenDot) --exponent;
    } else if (c == '.' && !seenDot) {
      seenDot = true;
    } else {
      break;
    }
  }
  // A dot or sign alone is not a number, while ".5" and "5." both pass.
  if (!seenDigit) return false;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return false;
    int power;
    std::string_view powerText = text.substr(i + 1);
    // ParseDecimal would skip a blank after the "e", so that case is refused here first.
    if (powerText.empty() || powerText.front() == ' ' || !ParseDecimal(powerText, power)) return false;
    // Bounds the power so that the sums below stay small and the digit loop short.
    if (power > 400 || power < -400) return false;
    exponent += power;
  }
  exponent += 4;  // into units of 1/10,000
  size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  __int128 result = 0;
  // This is 2^63, the magnitude of the smallest 64-bit value; a positive result must stay below
  // it.
  const __int128 limit = static_cast<__int128>(std::numeric_limits<int64_t>::max()) + 1;
  // The number of leading digits that make up whole units. "1.23456" has digits "123456" and
  // exponent -5 + 4 = -1, so 5 digits are kept, giving 12345, and the next digit 6 rounds this up
  // to 12346.
  int keep = static_cast<int>(digits.size()) + exponent;
  for (int k = 0; k < keep; ++k) {
    int digit = k < static_cast<int>(digits.size()) ? digits[k] - '0' : 0;
    result = result * 10 + digit;
    // Leaving at once keeps the 128-bit value from overflowing on long inputs.
    if (result > limit) return false;
  }
  // Rounds the magnitude, so halves go away from zero for both signs. With `keep` 0 the first
  // digit decides: 0.00005 becomes one unit. A negative `keep` means less than half a unit and
  // leaves 0.
  if (keep >= 0 && keep < static_cast<int>(digits.size()) && digits[keep] >= '5') ++result;
  // Checked again because the rounding step may have pushed the result up to the limit.
  if (result > limit || (result == limit && !negative)) return false;
  value = static_cast<TCurrency>(negative ? -result : result);
  return true;
}

// Shifts the bytes out lowest first, so the stored form does not depend on the machine's byte
// order. The caller must make sure that `buffer` holds `size` bytes.
void StoreLE(std::span<uint8_t> buffer, uint64_t bits, size_t size) {
  for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace

// Only the first "%s" is replaced, so a "%s" inside the input text is shown as it is.
void RaiseConvertError(std::string_view format, std::string_view text) {
  std::string message(format);
  if (size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, text);
  throw EConvertError(message);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > days) return false;
  // The result is a whole number: 1899-12-30 gives 0 and 1900-01-01 gives 2.
  date = static_cast<TDateTime>(DaysFromCivil(year, month, day) - kEpochDays);
  return true;
}

void DecodeDate(TDateTime date, int& year, int& month, int& day) {
  // Truncation moves toward zero, as the negative values need: -1.25 is 06:00 on 1899-12-29, day
  // -1.
  CivilFromDays(static_cast<int64_t>(std::trunc(date)) + kEpochDays, year, month, day);
}

bool TryEncodeTime(int hour, int minute, int second, int ms, TDateTime& time) {
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 || ms < 0 || ms >= 1000) {
    return false;
  }
  // The range checks keep the result below 1, so adding it to a date cannot change the day. 06:00
  // gives 21600000 / 86400000 = 0.25.
  time = ((hour * 3600 + minute * 60 + second) * 1000.0 + ms) / kMsPerDay;
  return true;
}

int32_t TimeOfDayMs(TDateTime value) {
  double fraction = std::fabs(value - std::trunc(value));
  auto ms = static_cast<int32_t>(std::llround(fraction * kMsPerDay));
  // A time within half a millisecond of midnight rounds to a full day; it is held at 23:59:59.999
  // because the day number is worked out separately and would not move along.
  return ms >= kMsPerDay ? kMsPerDay - 1 : ms;
}

std::string DateToSqlText(TDateTime date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  std::string yearText = std::to_string(year);
  if (yearText.size() < 4) yearText.insert(0, 4 - yearText.size(), '0');
  return yearText + "-" + Pad2(month) + "-" + Pad2(day);
}

std::string TimeToSqlText(bool twentyFourHour, TDateTime time) {
  int hour, minute, second, ms;
  SplitTime(time, hour, minute, second, ms);
  int shownHour = hour;
  // Hour 0 shows as 12 and 13 to 23 as 1 to 11; the suffix below still uses the real hour.
  if (!twentyFourHour) shownHour = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
  std::string text = Pad2(shownHour) + ":" + Pad2(minute);
  if (second != 0) {
    text += ":" + Pad2(second);
    if (ms != 0) text += "." + std::to_string(ms);
  }
  if (!twentyFourHour) text += hour < 12 ? " AM" : " PM";
  return text;
}

std::string DateTimeToSqlText(bool twentyFourHour, TDateTime timestamp) {
  return DateToSqlText(timestamp) + " " + TimeToSqlText(twentyFourHour, timestamp);
}

TDateTime SqlTextToDate(std::string_view text) {
  TDateTime date;
  // RaiseConvertError does not return, so `date` is set whenever the return is reached.
  if (!TryTextToDate(text, date)) RaiseConvertError(kInvalidDate, text);
  return date;
}

TDateTime SqlTextToTime(std::string_view text) {
  TDateTime time;
  if (!TryTextToTime(text, time)) RaiseConvertError(kInvalidTime, text);
  return time;
}

TDateTime SqlTextToDateTime(std::string_view text) {
  TDateTime value;
  if (!TryTextToDateTime(text, value)) RaiseConvertError(kInvalidDateTime, text);
  return value;
}

std::string BoolToText(bool flag) {
  return flag ? "True" : "False";
}

bool TextToBool(std::string_view text) {
  std::string upper = foundation::UpperAscii(text);
  if (upper == "TRUE") return true;
  if (upper == "FALSE") return false;
  RaiseConvertError(kInvalidBoolean, text);
}

std::string FloatToSqlText(double number) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 15);
  std::string text(buffer, error == std::errc() ? end : buffer);
  // "1e+20" is written "1E20", "1e-05" "1E-5".
  if (size_t e = text.find('e'); e != std::string::npos) {
    std::string mantissa = text.substr(0, e);
    std::string power = text.substr(e + 1);
    bool negative = power[0] == '-';
    power = power.substr(power.find_first_not_of("+-"));
    // An all-zero power makes the search return npos; the minimum then keeps the last digit
    // instead of starting past the end.
    power = power.substr(std::min(power.find_first_not_of('0'), power.size() - 1));
    text = mantissa + "E" + (negative ? "-" : "") + power;
  }
  return text;
}

double SqlTextToFloat(std::string_view input) {
  std::string_view text = TrimBlanks(input);
  // std::from_chars accepts a minus sign but no plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, and the finite check refuses "inf" and "nan", which
  // std::from_chars reads as numbers. The message quotes the input before trimming.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    RaiseConvertError(kInvalidFloat, input);
  }
  return value;
}

std::string CurrencyToSqlText(TCurrency value) {
  bool negative = value < 0;
  // Negating in unsigned 128-bit arithmetic also works for the smallest 64-bit value, whose
  // magnitude does not fit in the signed type.
  auto magnitude = negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  auto whole = static_cast<uint64_t>(magnitude / kCurrencyScale);
  auto fraction = static_cast<int>(magnitude % kCurrencyScale);
  std::string text = (negative ? "-" : "") + std::to_string(whole);
  if (fraction != 0) {
    // Adding the scale and cutting off the leading 1 keeps the zeros after the dot: a fraction of
    // 50 becomes "10050", then "0050", then "005".
    std::string digits = std::to_string(fraction + kCurrencyScale).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text;
}

TCurrency SqlTextToCurrency(std::string_view text) {
  TCurrency value;
  // An amount out of range gets the same message as a text that is not a number.
  if (!TryTextToCurrency(text, value)) RaiseConvertError(kInvalidFloat, text);
  return value;
}

std::string TableVersionText(int code) {
  static constexpr const char* kVersions[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00"};
  return code >= 0 && code < 6 ? kVersions[code] : "";
}

bool ConvertDateTimeText(std::span<uint8_t> buffer, int fieldType) {
  size_t needed = fieldType == kFieldTypeTimestamp                             ? 8
                  : fieldType == kFieldTypeDate || fieldType == kFieldTypeTime ? 4
                                                                               : 0;
  if (needed == 0) return true;
  if (buffer.size() < needed) return false;
  // The scan also stops at the end of the buffer, so a text that fills it needs no terminator. The
  // text is copied out because the result overwrites the same bytes.
  size_t length = 0;
  while (length < buffer.size() && length < 255 && buffer[length] != 0) ++length;
  std::string text(reinterpret_cast<const char*>(buffer.data()), length);

  TDateTime value = 0;
  bool converted = fieldType == kFieldTypeDate   ? TryTextToDate(text, value)
                   : fieldType == kFieldTypeTime ? TryTextToTime(text, value)
                                                 : TryTextToDateTime(text, value);
  // A failed conversion still writes the buffer: a date gets day 693594, a time gets 0, and a
  // timestamp gets midnight of that day.
  if (!converted) value = 0;
  auto day = static_cast<int32_t>(std::trunc(value)) + kDateDelta;
  int32_t ms = TimeOfDayMs(value);
  if (fieldType == kFieldTypeDate) {
    StoreLE(buffer, static_cast<uint32_t>(day), 4);
  } else if (fieldType == kFieldTypeTime) {
    StoreLE(buffer, static_cast<uint32_t>(ms), 4);
  } else {
    // Calculated in double because the product does not fit in 32 bits. The milliseconds are added
    // for days before 1899-12-30 too, since TimeOfDayMs drops the sign.
    double stamp = static_cast<double>(day) * kMsPerDay + ms;
    uint64_t bits;
    std::memcpy(&bits, &stamp, sizeof bits);
    StoreLE(buffer, bits, 8);
  }
  return converted;
}

}  // namespace vt::tables
