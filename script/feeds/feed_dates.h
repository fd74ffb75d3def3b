// Dates as feeds write them, read into the program's date-time number: a
// double counting days since 30 December 1899, its fraction the time of day.
//
// Two notations occur: the ISO form of RSS 1.0 and Atom 0.3
// ("2003-12-13T18:30:02Z") and the RFC 822 form of RSS 0.9x/2.0
// ("Sat, 13 Dec 2003 18:30:02 GMT"). Neither reader applies a zone. Nothing
// here keeps state: any thread may call these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::script {

// The date-time number of a calendar date and time of day; false (and
// `value` untouched) when they do not form a valid date and time: year 1 to
// 9999, month 1 to 12, a day of that month, hour 0 to 23, minute and second
// 0 to 59.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, double& value);
// The calendar parts of a date-time number from TryEncodeDateTime (whole
// seconds).
void DecodeDateTime(double value, int& year, int& month, int& day, int& hour, int& minute, int& second);
// The current local date and time.
double NowLocalDateTime();

// A decimal integer with optional leading blanks and sign and nothing after
// the digits; false when `text` is not one or leaves the 32-bit range.
bool ReadDecimalInteger(std::string_view text, int32_t& value);

enum class TInternetDateResult {
  kRead,        // `value` holds the date
  kUnreadable,  // the text is not a date of this notation
  kInvalid,     // it has the shape of one, but the parts make no date (31 Feb, 25:00)
};

// An RFC 822 date: an optional day-of-week name and comma, day and month
// name in either order (also as "13-Dec-03"), a year (two digits below 80
// count from 2000, from 80 from 1900) and a time of hours, minutes and
// optional seconds with an optional "AM" or "PM"; the year may also follow
// the time ("Sat Dec 13 18:30:02 2003"). Whatever follows (the zone) is
// ignored.
TInternetDateResult ReadInternetDate(std::string_view text, double& value);

}  // namespace vt::script
