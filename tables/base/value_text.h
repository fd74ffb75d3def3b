// The engine's own text forms of dates, times, timestamps, booleans and
// numbers, independent of any user setting: "yyyy-mm-dd" dates, 24-hour or
// AM/PM times, "." as the decimal separator. Used for constants in filters
// and SQL, field defaults and limits, and type conversions.
//
// All routines are thread-safe and keep no state.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vt::tables {

// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;
// 64-bit signed integer scaled by 10,000.
using TCurrency = int64_t;
inline constexpr int64_t kCurrencyScale = 10000;

// Days from 1 January of year 1 (day 1) to 30 December 1899.
inline constexpr int32_t kDateDelta = 693594;
inline constexpr int32_t kMsPerDay = 86400000;

// Field types whose stored values ConvertDateTimeText writes.
inline constexpr int kFieldTypeDate = 2;
inline constexpr int kFieldTypeTime = 10;
inline constexpr int kFieldTypeTimestamp = 11;

// A text that does not convert; the message names the whole input text.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws EConvertError with `format`, its "%s" replaced by `text`.
[[noreturn]] void RaiseConvertError(std::string_view format, std::string_view text);

// Calendar helpers. Encode* return false for a date or time that does not
// exist (years 1 to 9999).
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
void DecodeDate(TDateTime date, int& year, int& month, int& day);
bool TryEncodeTime(int hour, int minute, int second, int ms, TDateTime& time);
// Milliseconds since midnight of the value's time of day.
int32_t TimeOfDayMs(TDateTime value);

std::string DateToSqlText(TDateTime date);
// hh:mm[:ss[.ms]]; with `twentyFourHour` false the hour runs 1 to 12 and
// " AM" or " PM" follows.
std::string TimeToSqlText(bool twentyFourHour, TDateTime time);
std::string DateTimeToSqlText(bool twentyFourHour, TDateTime timestamp);

// Raise EConvertError with "'<text>' is not a valid date" (time; date and
// time) on failure.
TDateTime SqlTextToDate(std::string_view text);
TDateTime SqlTextToTime(std::string_view text);
TDateTime SqlTextToDateTime(std::string_view text);

std::string BoolToText(bool flag);
// "TRUE"/"FALSE" in any case, else EConvertError.
bool TextToBool(std::string_view text);

// Up to 15 significant digits, "." as the decimal separator; reads back
// exactly with SqlTextToFloat.
std::string FloatToSqlText(double number);
// Accepts blanks around the number, an optional sign and exponent.
double SqlTextToFloat(std::string_view text);
// Up to four decimals, trailing zeros dropped: 12345 gives "1.2345".
std::string CurrencyToSqlText(TCurrency value);
// Rounds to four decimals (half away from zero); EConvertError when not a
// number or out of range.
TCurrency SqlTextToCurrency(std::string_view text);

// "1.00", "1.02", "1.04", "1.08", "2.00", "3.00" for 0 to 5; "" otherwise.
std::string TableVersionText(int code);

// `buffer` holds a zero-terminated text (only its first 255 bytes count) and
// receives, for a date, time or timestamp field type, the stored value in its
// place (little-endian: 32-bit day number, 32-bit milliseconds, 64-bit
// floating point milliseconds). Other types leave it alone and give true.
// When the text does not convert, the stored form of the date-time 0 is
// written and the result is false. A buffer too small for the stored value
// is left alone and gives false.
bool ConvertDateTimeText(std::span<uint8_t> buffer, int fieldType);

}  // namespace vt::tables
