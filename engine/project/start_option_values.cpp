/*
 * Parses the values of start options: comma lists, HTTP dates, delays and the suspend interval.
 * Numbers that cannot be read give a fallback value, not an error. NormalizeHttpDate builds on
 * SplitCommaText, and ParseDelay on SecondsTextToMilliseconds.
 */
#include "engine/project/start_option_values.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/admission/url_text.h"
#include "foundation/text/string_scan.h"

namespace vt::engine {
namespace {

bool IsSeparator(char c) {
  // The cast keeps bytes from 0x80 up, as in UTF-8 text, from being negative and counting as
  // blanks.
  return c == ',' || static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

// Splits at commas, blanks and control characters and drops empty items. An item that starts with
// a quote may contain separators, and a doubled quote inside it gives one quote. If the closing
// quote is missing, the item runs to the end of the text.
std::vector<std::string> SplitCommaText(std::string_view text) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < text.size()) {
    if (IsSeparator(text[i])) {
      ++i;
      continue;
    }
    std::string part;
    if (text[i] == '"') {
      for (++i; i < text.size(); ++i) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            part += '"';
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          part += text[i];
        }
      }
    } else {
      while (i < text.size() && !IsSeparator(text[i])) part += text[i++];
    }
    if (!part.empty()) parts.push_back(std::move(part));
  }
  return parts;
}

namespace {

bool IsAllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

constexpr std::array<std::string_view, 7> kWeekdays = {"sun", "mon", "tue", "thu", "wed", "fri", "sat"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

bool IsMonth(std::string_view s) {
  for (std::string_view month : kMonths) {
    if (StartsWithNoCase(s, month)) return true;
  }
  return false;
}

}  // namespace

// Sorts the parts by their form, not their position, and fills gaps with defaults: "5 Mar 2007"
// becomes "Sun, 5 Mar 2007 00:00:00 GMT". The weekday is not worked out from the date.
void NormalizeHttpDate(std::string& text) {
  if (text.empty()) return;
  std::string weekday = "Sun", day = "01", month = "Jan", year = "2002", time = "00:00:00", zone = "GMT";
  bool daySeen = false;
  for (std::string& part : SplitCommaText(text)) {
    if (foundation::StrStartsWithAnyNoCase(part, kWeekdays)) {
      weekday = std::move(part);
    } else if (IsAllDigits(part)) {
      // The first number of one or two digits is the day; a longer or later one is the year.
      if (part.size() > 2 || daySeen) {
        year = std::move(part);
      } else {
        day = std::move(part);
        daySeen = true;
      }
    } else if (IsMonth(part)) {
      month = std::move(part);
    } else if (part.find(':') != std::string::npos) {
      time = std::move(part);
    } else {
      zone = std::move(part);
    }
  }
  text = weekday + ", " + day + " " + month + " " + year + " " + time + " " + zone;
}

int32_t SecondsTextToMilliseconds(std::string_view text) {
  text = TrimBlanks(text);
  // from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double seconds = 0;
  // from_chars reads "." as the decimal separator in every locale.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be a number, so "1.5s" gives 0. from_chars also reads "inf" and "nan",
  // which are turned away here.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds)) return 0;
  // Whole microseconds first, so that a decimal text such as "0.29", which
  // binary floating point holds as 0.28999..., still gives 290 ms.
  const double micro = std::round(seconds * 1e6);
  const double limit = static_cast<double>(std::numeric_limits<int32_t>::max()) * 1000.0;
  // Clamped before the cast, because converting a double that does not fit the integer type is
  // undefined.
  if (micro >= limit) return std::numeric_limits<int32_t>::max();
  if (micro <= -limit) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(static_cast<int64_t>(micro) / 1000);
}

TDelay ParseDelay(std::string_view value) {
  TDelay delay;
  // Starts at index 1, so a leading minus is read as a sign and not as the dash of a range.
  const size_t dash = value.size() > 1 ? value.find('-', 1) : std::string_view::npos;
  if (dash == std::string_view::npos) {
    delay.Pause = SecondsTextToMilliseconds(value);
  } else {
    delay.Pause = SecondsTextToMilliseconds(value.substr(dash + 1));
    delay.RndPause = SecondsTextToMilliseconds(value.substr(0, dash));
    // Tested before negative values are raised to 0: "0-2" sets the flag, "-1-2" does not.
    delay.ZeroRndPause = delay.RndPause == 0;
  }
  if (delay.Pause < 0) delay.Pause = 0;
  if (delay.RndPause < 0) delay.RndPause = 0;
  return delay;
}

// Returns days. Without a leading digit or a semicolon the interval is 60 minutes; if the minutes
// then fail to parse, it is 10.
double SuspendIntervalOf(std::string_view value) {
  constexpr double kMinutesPerDay = 1440;
  const size_t semicolon = value.find(';');
  if (value.empty() || value.front() < '0' || value.front() > '9' || semicolon == std::string_view::npos) {
    return 60 / kMinutesPerDay;
  }
  const std::optional<int32_t> minutes = ParseInt32(value.substr(0, semicolon));
  return (minutes ? *minutes : 10) / kMinutesPerDay;
}

}  // namespace vt::engine
