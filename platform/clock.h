// Clocks and the time formats the program stores.
//
//   tick count   milliseconds of a steady clock (the 32-bit form wraps after
//                about 49.7 days, so compare ticks by difference);
//   TDateTime    days since 1899-12-30 00:00 as a double, in local time; the
//                fraction is the time of day. Before that day the whole part is
//                negative and the fraction still counts forward from midnight
//                (-1.25 is 1899-12-29 06:00);
//   TFileTime    100-nanosecond units since 1601-01-01 00:00 UTC.
//
// Every "now" goes through one process-wide TClock, which a test may replace
// with a TManualClock. Local time follows the TZ rules of the C library.
// All functions are thread-safe; SetClock must not race with clock readers
// (set it before starting threads, as tests do).
#pragma once

#include <atomic>
#include <cstdint>

namespace vt::platform {

using TDateTime = double;
using TFileTime = std::uint64_t;

// Date-time of 1970-01-01 00:00 (the Unix epoch).
inline constexpr TDateTime kUnixEpochDateTime = 25569.0;
// FILETIME of 1970-01-01 00:00 UTC.
inline constexpr TFileTime kUnixEpochFileTime = 116444736000000000ULL;

class TClock {
 public:
  virtual ~TClock() = default;
  // Milliseconds of a steady clock with an arbitrary origin.
  virtual std::uint64_t TickCount64() = 0;
  // Current UTC time.
  virtual TFileTime UtcNow() = 0;
};

// A clock that moves only when told to. Thread-safe.
class TManualClock : public TClock {
 public:
  explicit TManualClock(TFileTime utcNow = kUnixEpochFileTime, std::uint64_t ticks = 0) : utc_(utcNow), ticks_(ticks) {}
  std::uint64_t TickCount64() override { return ticks_; }
  TFileTime UtcNow() override { return utc_; }
  // Moves both the ticks and the wall time forward.
  void Advance(std::uint64_t ms) {
    ticks_ += ms;
    utc_ += ms * 10000;
  }
  void SetUtc(TFileTime utc) { utc_ = utc; }

 private:
  std::atomic<TFileTime> utc_;
  std::atomic<std::uint64_t> ticks_;
};

// Installs `clock` (borrowed; nullptr restores the system clock) and returns
// the one installed before.
TClock* SetClock(TClock* clock);

std::uint32_t GetTickCount();
std::uint64_t GetTickCount64();
// Current UTC time as FILETIME.
TFileTime GetSystemTimeAsFileTime();
// Current local time as a date-time number.
TDateTime Now();

// Calendar parts of a date-time (no time zone involved).
struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
// False, and `result` untouched, for an invalid date or time (month 13,
// 31 April, 29 February of a common year, hour 24, year outside 1..9999).
bool EncodeDateTime(const TDateTimeParts& parts, TDateTime& result);
// Parts of `value`, rounded to the millisecond. False for values outside
// years 1..9999 or not finite.
bool DecodeDateTime(TDateTime value, TDateTimeParts& parts);

// Unix seconds and FILETIME (both UTC).
TFileTime UnixTimeToFileTime(std::int64_t seconds);
std::int64_t FileTimeToUnixTime(TFileTime fileTime);

// UTC FILETIME to local date-time and back. DateTimeToFileTime returns 0 for
// a value it cannot convert.
TDateTime FileTimeToDateTime(TFileTime fileTime);
TFileTime DateTimeToFileTime(TDateTime local);

// Unix seconds (UTC) to local date-time and back (rounded down to the second).
TDateTime UnixTimeToDateTime(std::int64_t seconds);
std::int64_t DateTimeToUnixTime(TDateTime local);

}  // namespace vt::platform
