// Values of a project's start options that need more than a number: the
// date of "modifiedsince=" and the pause of "delay=". Pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::engine {

// The items of a comma text: commas and blanks separate them, double quotes
// enclose an item that holds either (a doubled quote inside stands for one).
// Empty items are dropped.
std::vector<std::string> SplitCommaText(std::string_view text);

// Rewrites a loosely written date into the order an HTTP date header uses:
// weekday + ", " + day + " " + month + " " + year + " " + time + " " + zone.
// The text's parts (separated by commas and blanks; double quotes group) are
// told apart by their form: a weekday name ("sun" to "sat", any case), digits
// (the year when longer than 2 or once a day was seen, else the day), a
// month name ("jan" to "dec"), a text with ":" (the time), anything else
// (the zone). A later part of a kind replaces an earlier one; a missing kind
// is "Sun", "01", "Jan", "2002", "00:00:00" or "GMT". Each part is kept as
// written. An empty text stays empty.
void NormalizeHttpDate(std::string& text);

// The request pause of "delay=": "a" (seconds) or "a-b" (from a to b
// seconds), "." the decimal separator whatever the user's locale, each
// number in whole milliseconds (truncated), a bad number 0, a negative one 0.
// "a": pause a, rndPause 0. "a-b" (the "-" after the first character):
// pause b, rndPause a, zeroRndPause when a is 0.
struct TDelay {
  int32_t Pause = 0;
  int32_t RndPause = 0;
  bool ZeroRndPause = false;
};
TDelay ParseDelay(std::string_view value);

// Seconds written with "." as decimal separator, in whole milliseconds
// (truncated; clamped to the int32 range); 0 for a text that is no number.
// Blanks around the number are allowed.
int32_t SecondsTextToMilliseconds(std::string_view text);

// The interval of "suspendtofileevery=" as a date-time span (days): the
// minutes before the first ";" when the value starts with a digit and holds
// ";" (10 when they are no number), else one hour. Any number of minutes is
// kept, a day and more included (n / 1440 days).
double SuspendIntervalOf(std::string_view value);

}  // namespace vt::engine
