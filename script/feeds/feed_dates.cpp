/*
 * Converts between calendar dates, the day-count double and the date text found in feeds.
 * DaysFromCivil and CivilFromDays mirror each other on days from 1970, and encoding and decoding
 * shift their result by kDateTimeEpochFromUnix. For text, SplitDateWords cuts the input into
 * words, ReadInternetDate takes them in order and turns them into numbers, and TryEncodeDateTime
 * decides whether those numbers make a date. The words are views into the caller's text, valid
 * only as long as it is.
 */
#include "script/feeds/feed_dates.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "foundation/text/buffer_scan.h"

namespace vt::script {

namespace {

constexpr double kSecondsPerDay = 86400.0;
// Day number of 30 December 1899 counted from 1 January 1970.
constexpr int64_t kDateTimeEpochFromUnix = -25569;

// Days from 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years run from March here, so a leap day falls at the very end and shifts no later month;
  // January and February count to the year before.
  year -= month <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so a negative year is lowered first to round down:
  // year -1 gives era -1 and yearOfEra 399, which keeps yearOfEra within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61 and
  // so on. 13 December has m = 9 and gives 275 + 12 = 287.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365. The last day of an era, 146096, gives 145999 /
  // 365 = 399; without the corrections it would land in year 400.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverse of the month formula in DaysFromCivil: day 287 gives 1437 / 153 = 9, December, and the
  // day 287 - 275 + 1 = 13.
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` indexes the table unchecked and must be 1 to 12; TryEncodeDateTime tests it before
  // calling.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// 0 when `word` is no English name of a month (full or three letters).
int MonthOfName(std::string_view word) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  if (word.size() < 3) return 0;
  for (char c : word) {
    if (!IsLetter(c)) return 0;
  }
  for (int i = 0; i < 12; ++i) {
    // Three letters decide and the rest need only be letters, so "Sept" gives 9 while "Sep." was
    // turned down above.
    if (foundation::LowerAsciiChar(word[0]) == kMonths[i][0] && foundation::LowerAsciiChar(word[1]) == kMonths[i][1] &&
        foundation::LowerAsciiChar(word[2]) == kMonths[i][2]) {
      return i + 1;
    }
  }
  return 0;
}

bool IsDayName(std::string_view word) {
  static constexpr std::string_view kDays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  if (word.size() < 3) return false;
  for (std::string_view day : kDays) {
    if (foundation::LowerAsciiChar(word[0]) == day[0] && foundation::LowerAsciiChar(word[1]) == day[1] &&
        foundation::LowerAsciiChar(word[2]) == day[2])
      return true;
  }
  return false;
}

bool IsAllDigits(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Words of the text, split at blanks and commas; a date written with dashes
// ("13-Dec-03") gives its three parts.
std::vector<std::string_view> SplitDateWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
    size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != ',' && text[end] != '\t') ++end;
    if (end > i) words.push_back(text.substr(i, end - i));
    i = end;
  }
  // The day name goes first, so that the dashed form is also found in "Sat, 13-Dec-03".
  if (!words.empty() && IsDayName(words[0]) && !IsDigit(words[0][0])) words.erase(words.begin());
  if (!words.empty()) {
    // A copy of the view, not a reference: it still points into `text` after the erase below
    // removes the vector's element.
    const std::string_view first = words[0];
    const size_t dash = first.find('-');
    // Without a first dash the search is skipped, since npos + 1 wraps to 0 and would start again
    // at the front.
    const size_t secondDash = dash == std::string_view::npos ? dash : first.find('-', dash + 1);
    if (dash != std::string_view::npos && dash > 0 && secondDash != std::string_view::npos) {
      words.erase(words.begin());
      words.insert(words.begin(), {first.substr(0, dash), first.substr(dash + 1, secondDash - dash - 1),
                                   first.substr(secondDash + 1)});
    }
  }
  return words;
}

// "hh:mm" or "hh:mm:ss".
bool ReadTimeWord(std::string_view word, int& hour, int& minute, int& second) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  size_t start = 0;
  while (count < 3) {
    const size_t colon = word.find(':', start);
    const std::string_view piece = word.substr(start, colon == std::string_view::npos ? colon : colon - start);
    // An empty piece fails here too, so "18:30:" is refused. The outputs are written only after
    // the whole word has passed.
    if (!IsAllDigits(piece) || piece.size() > 2) return false;
    parts[count++] = (piece[0] - '0') * (piece.size() == 2 ? 10 : 1) + (piece.size() == 2 ? piece[1] - '0' : 0);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count < 2 || start > word.size()) return false;
  hour = parts[0];
  minute = parts[1];
  second = parts[2];
  return true;
}

}  // namespace

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, double& value) {
  // The order matters: DaysInMonth may be reached only with a month already known to be in range.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  const double date = static_cast<double>(DaysFromCivil(year, month, day) - kDateTimeEpochFromUnix);
  // 13 December 2003, 18:30:02 is 12399 days from 1970, so 12399 + 25569 = 37968, plus 66602 /
  // 86400 for the time.
  value = date + (hour * 3600 + minute * 60 + second) / kSecondsPerDay;
  return true;
}

void DecodeDateTime(double value, int& year, int& month, int& day, int& hour, int& minute, int& second) {
  // The time is added forward even for negative days, so floor is needed, not truncation: -0.75 is
  // day -1 at 06:00.
  const double days = std::floor(value);
  CivilFromDays(static_cast<int64_t>(days) + kDateTimeEpochFromUnix, year, month, day);
  // The fraction is rarely exact in binary; rounding keeps it from falling one second short.
  const int seconds = static_cast<int>(std::lround((value - days) * kSecondsPerDay));
  hour = seconds / 3600;
  minute = seconds / 60 % 60;
  second = seconds % 60;
}

double NowLocalDateTime() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is the local offset in seconds east of UTC; adding it to the UTC count gives the
  // local clock time.
  return static_cast<double>(-kDateTimeEpochFromUnix) + static_cast<double>(now + local.tm_gmtoff) / kSecondsPerDay;
}

bool ReadDecimalInteger(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Refuses an empty text, blanks alone and a sign without digits.
  if (i == text.size()) return false;
  int64_t result = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    result = result * 10 + (text[i] - '0');
    // Checked at each digit so that `result` cannot overflow. The limit is one above the maximum
    // to let "-2147483648" through; the positive 2147483648 is refused after the sign is applied.
    if (result > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (negative) result = -result;
  if (result < std::numeric_limits<int32_t>::min() || result > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(result);
  return true;
}

TInternetDateResult ReadInternetDate(std::string_view text, double& value) {
  const std::vector<std::string_view> words = SplitDateWords(text);
  size_t next = 0;
  // Past the last word this gives an empty view, which passes as neither number nor month, so
  // short texts need no separate length checks.
  auto take = [&]() { return next < words.size() ? words[next++] : std::string_view(); };

  int day = 0;
  int month = 0;
  const std::string_view first = take();
  const std::string_view second = take();
  if (IsAllDigits(first) && first.size() <= 2 && MonthOfName(second)) {
    day = std::stoi(std::string(first));
    month = MonthOfName(second);
  } else if (MonthOfName(first) && IsAllDigits(second) && second.size() <= 2) {
    month = MonthOfName(first);
    day = std::stoi(std::string(second));
  } else {
    return TInternetDateResult::kUnreadable;
  }

  std::string_view yearWord = take();
  std::string_view timeWord;
  if (yearWord.find(':') != std::string_view::npos) {  // the year after the time, as C's asctime writes it
    timeWord = yearWord;
    yearWord = take();
  } else {
    timeWord = take();
  }
  if (!IsAllDigits(yearWord) || yearWord.size() > 4) return TInternetDateResult::kUnreadable;
  int year = std::stoi(std::string(yearWord));
  // "03" becomes 2003 and "80" becomes 1980; a year of three or four digits stands as written.
  if (yearWord.size() <= 2) year += year < 80 ? 2000 : 1900;

  int hour = 0;
  int minute = 0;
  int seconds = 0;
  // A word without a colon, such as a zone right after the year, leaves the time at midnight.
  if (!timeWord.empty() && timeWord.find(':') != std::string_view::npos) {
    if (!ReadTimeWord(timeWord, hour, minute, seconds)) return TInternetDateResult::kUnreadable;
    std::string meridiem(take());
    for (char& c : meridiem) c = foundation::LowerAsciiChar(c);
    // 12 PM stays 12 and 12 AM becomes 0. A zone in this place matches neither and changes
    // nothing.
    if (meridiem == "pm" && hour < 12) hour += 12;
    if (meridiem == "am" && hour == 12) hour = 0;
  }
  return TryEncodeDateTime(year, month, day, hour, minute, seconds, value) ? TInternetDateResult::kRead
                                                                           : TInternetDateResult::kInvalid;
}

}  // namespace vt::script
