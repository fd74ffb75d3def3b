/*
 * Reads wall time and ticks through one replaceable clock pointer and converts between FILETIME
 * units, Unix time and local day numbers. On the way to local time an instant becomes Unix
 * milliseconds, then passes through localtime_r and EncodeDateTime; the way back runs
 * DecodeDateTime and mktime. The calendar arithmetic counts days from 1970-01-01 and is shifted to
 * the 1899-12-30 origin. Signed times are divided rounding down, so instants before 1970 keep a
 * non-negative remainder.
 */
#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace vt::platform {
namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kFileUnitsPerMs = 10000;

class TSystemClock : public TClock {
 public:
  std::uint64_t TickCount64() override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  TFileTime UtcNow() override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    return kUnixEpochFileTime + static_cast<TFileTime>(units);
  }
};

TSystemClock gSystemClock;
// Never null, since SetClock swaps in the system clock for nullptr; readers can therefore call
// through it unchecked.
std::atomic<TClock*> gClock{&gSystemClock};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count with the year before, so a leap day ends the shifted year:
  // 2000-02-29 is day 365 of the year starting 1999-03-01.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // For March onwards the -3 converts to a huge unsigned value and the sum wraps back to 0 to 9.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, over the same 400-year eras of 146097 days. For z = 0 the shifted
// count 719468 gives era 4 and day 135080 in it, then year 369 of the era, day 306 and mp 10,
// which is 1970-01-01.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

const std::int64_t kDateTimeOriginDays = DaysFromCivil(1899, 12, 30);

// Division rounding toward negative infinity, where plain C++ division truncates: -1 / 1000 gives
// -1, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Local date-time of a UTC instant given in milliseconds since the Unix epoch.
TDateTime LocalFromUnixMs(std::int64_t unixMs) {
  // Rounding down keeps the millisecond part within 0 to 999: -1 ms is second -1 plus 999 ms.
  const std::int64_t seconds = FloorDiv(unixMs, 1000);
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  TDateTimeParts parts{local.tm_year + 1900,
                       local.tm_mon + 1,
                       local.tm_mday,
                       local.tm_hour,
                       local.tm_min,
                       local.tm_sec,
                       static_cast<int>(unixMs - seconds * 1000)};
  if (parts.Second > 59) parts.Second = 59;  // a leap second stays within its minute
  TDateTime result = 0;
  // A year outside 1 to 9999 is refused and leaves result at 0.
  EncodeDateTime(parts, result);
  return result;
}

// UTC milliseconds since the Unix epoch of a local date-time; false when it
// cannot be converted.
bool UnixMsFromLocal(TDateTime local, std::int64_t& unixMs) {
  TDateTimeParts parts;
  if (!DecodeDateTime(local, parts)) return false;
  tm broken{};
  broken.tm_year = parts.Year - 1900;
  broken.tm_mon = parts.Month - 1;
  broken.tm_mday = parts.Day;
  broken.tm_hour = parts.Hour;
  broken.tm_min = parts.Minute;
  broken.tm_sec = parts.Second;
  broken.tm_isdst = -1;  // let the zone rules decide
  broken.tm_wday = -1;   // mktime sets it on success; -1 is also a valid result time
  const time_t seconds = mktime(&broken);
  if (broken.tm_wday < 0) return false;
  unixMs = static_cast<std::int64_t>(seconds) * 1000 + parts.Millisecond;
  return true;
}

}  // namespace

TClock* SetClock(TClock* clock) {
  return gClock.exchange(clock != nullptr ? clock : &gSystemClock);
}

std::uint64_t GetTickCount64() {
  return gClock.load()->TickCount64();
}
std::uint32_t GetTickCount() {
  return static_cast<std::uint32_t>(GetTickCount64());
}
TFileTime GetSystemTimeAsFileTime() {
  return gClock.load()->UtcNow();
}

TDateTime Now() {
  const TFileTime utc = GetSystemTimeAsFileTime();
  // The unsigned difference wraps for times before 1970, and the cast to signed makes it negative
  // again.
  const std::int64_t unitsSinceUnix = static_cast<std::int64_t>(utc - kUnixEpochFileTime);
  return LocalFromUnixMs(FloorDiv(unitsSinceUnix, kFileUnitsPerMs));
}

bool EncodeDateTime(const TDateTimeParts& p, TDateTime& result) {
  // The month is checked before DaysInMonth runs, because that function indexes its table with it.
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > DaysInMonth(p.Year, p.Month) ||
      p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59 ||
      p.Millisecond < 0 || p.Millisecond > 999) {
    return false;
  }
  const auto days = static_cast<double>(
      DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) - kDateTimeOriginDays);
  const double time =
      static_cast<double>(((p.Hour * 60 + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond) / kMsPerDay;
  // Before the origin the time of day is subtracted to grow the magnitude: day -1 at 06:00 is -1 -
  // 0.25 = -1.25.
  result = days >= 0 ? days + time : days - time;
  return true;
}

bool DecodeDateTime(TDateTime value, TDateTimeParts& parts) {
  // Bounds the value before the integer cast; 9999-12-31 is day 2958465, and the exact year limits
  // are checked below.
  if (!std::isfinite(value) || std::fabs(value) > 3e6) return false;
  auto days = static_cast<std::int64_t>(std::trunc(value));
  // Rounding absorbs the inexact binary fraction, and fabs makes it count forward on negative days
  // too.
  std::int64_t ms = std::llround(std::fabs(value - static_cast<double>(days)) * kMsPerDay);
  // Rounding can reach a full 86400000 ms, which is midnight of the next day, not hour 24.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++days;
  }
  int year, month, day;
  CivilFromDays(days + kDateTimeOriginDays, year, month, day);
  if (year < 1 || year > 9999) return false;
  parts = TDateTimeParts{year,
                         month,
                         day,
                         static_cast<int>(ms / 3600000),
                         static_cast<int>(ms / 60000 % 60),
                         static_cast<int>(ms / 1000 % 60),
                         static_cast<int>(ms % 1000)};
  return true;
}

TFileTime UnixTimeToFileTime(std::int64_t seconds) {
  return kUnixEpochFileTime + static_cast<TFileTime>(seconds * 10000000);
}

std::int64_t FileTimeToUnixTime(TFileTime fileTime) {
  return FloorDiv(static_cast<std::int64_t>(fileTime - kUnixEpochFileTime), 10000000);
}

TDateTime FileTimeToDateTime(TFileTime fileTime) {
  return LocalFromUnixMs(FloorDiv(static_cast<std::int64_t>(fileTime - kUnixEpochFileTime), kFileUnitsPerMs));
}

TFileTime DateTimeToFileTime(TDateTime local) {
  std::int64_t unixMs;
  if (!UnixMsFromLocal(local, unixMs)) return 0;
  const std::int64_t units = unixMs * kFileUnitsPerMs;
  // Instants before 1601 have no unsigned FILETIME and would wrap to a huge value.
  if (units < -static_cast<std::int64_t>(kUnixEpochFileTime)) return 0;
  return kUnixEpochFileTime + static_cast<TFileTime>(units);
}

TDateTime UnixTimeToDateTime(std::int64_t seconds) {
  return LocalFromUnixMs(seconds * 1000);
}

// Returns 0 when the date-time cannot be converted, the same value as the epoch itself.
std::int64_t DateTimeToUnixTime(TDateTime local) {
  std::int64_t unixMs;
  if (!UnixMsFromLocal(local, unixMs)) return 0;
  return FloorDiv(unixMs, 1000);
}

}  // namespace vt::platform
