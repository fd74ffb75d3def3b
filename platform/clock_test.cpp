#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace vt::platform {
namespace {

// Runs a test under a fixed time zone (POSIX rules, no zone files needed).
class ClockTest : public ::testing::Test {
 protected:
  void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    if (hadZone_) savedZone_ = old;
    UseZone("UTC0");
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string savedZone_;
};

TEST_F(ClockTest, EncodeAndDecodeDateTimes) {
  struct TCase {
    TDateTimeParts parts;
    TDateTime value;
  };
  const TCase cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{1970, 1, 1, 0, 0, 0, 0}, kUnixEpochDateTime},
      {{2000, 2, 29, 18, 0, 0, 0}, 36585.75},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before the origin the fraction still counts forward
      {{1601, 1, 1, 0, 0, 0, 0}, -109205.0},
      {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.value);
    TDateTime encoded = -7;
    ASSERT_TRUE(EncodeDateTime(c.parts, encoded));
    EXPECT_DOUBLE_EQ(encoded, c.value);
    TDateTimeParts decoded;
    ASSERT_TRUE(DecodeDateTime(c.value, decoded));
    EXPECT_EQ(decoded.Year, c.parts.Year);
    EXPECT_EQ(decoded.Month, c.parts.Month);
    EXPECT_EQ(decoded.Day, c.parts.Day);
    EXPECT_EQ(decoded.Hour, c.parts.Hour);
  }
  // Milliseconds survive the round trip; a value a hair below midnight rounds to the next day.
  TDateTime value;
  ASSERT_TRUE(EncodeDateTime({2024, 12, 31, 23, 59, 59, 999}, value));
  TDateTimeParts parts;
  ASSERT_TRUE(DecodeDateTime(value, parts));
  EXPECT_EQ(parts.Millisecond, 999);
  ASSERT_TRUE(DecodeDateTime(value + 0.0009 / 86400, parts));
  EXPECT_EQ(parts.Year, 2025);
  EXPECT_EQ(parts.Hour, 0);

  for (const TDateTimeParts& bad :
       {TDateTimeParts{2023, 2, 29}, TDateTimeParts{2024, 4, 31}, TDateTimeParts{2024, 13, 1},
        TDateTimeParts{2024, 1, 1, 24}, TDateTimeParts{0, 1, 1}}) {
    TDateTime untouched = 5;
    EXPECT_FALSE(EncodeDateTime(bad, untouched));
    EXPECT_EQ(untouched, 5);
  }
  EXPECT_FALSE(DecodeDateTime(1e300, parts));
}

TEST_F(ClockTest, FileTimeUnixTimeAndLocalDateTime) {
  EXPECT_EQ(UnixTimeToFileTime(0), kUnixEpochFileTime);
  EXPECT_EQ(FileTimeToUnixTime(UnixTimeToFileTime(1700000000)), 1700000000);
  EXPECT_EQ(FileTimeToUnixTime(kUnixEpochFileTime - 1), -1);  // rounds down, not toward zero

  EXPECT_DOUBLE_EQ(UnixTimeToDateTime(0), kUnixEpochDateTime);
  EXPECT_DOUBLE_EQ(FileTimeToDateTime(UnixTimeToFileTime(86400 + 43200)), kUnixEpochDateTime + 1.5);
  EXPECT_EQ(DateTimeToFileTime(kUnixEpochDateTime + 1.5), UnixTimeToFileTime(86400 + 43200));
  EXPECT_EQ(DateTimeToUnixTime(kUnixEpochDateTime - 1.0 / 86400), -1);  // valid one second before the epoch

  // Summer in central Europe is UTC+2, winter UTC+1: the date-time is local.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  TDateTime summerNoonUtc, winterNoonUtc;
  ASSERT_TRUE(EncodeDateTime({2024, 7, 1, 12, 0, 0, 0}, summerNoonUtc));
  ASSERT_TRUE(EncodeDateTime({2024, 1, 15, 12, 0, 0, 0}, winterNoonUtc));
  const std::int64_t summerUnix = (static_cast<std::int64_t>(summerNoonUtc) - 25569) * 86400 + 43200;
  const std::int64_t winterUnix = (static_cast<std::int64_t>(winterNoonUtc) - 25569) * 86400 + 43200;
  EXPECT_DOUBLE_EQ(UnixTimeToDateTime(summerUnix), summerNoonUtc + 2.0 / 24);
  EXPECT_DOUBLE_EQ(UnixTimeToDateTime(winterUnix), winterNoonUtc + 1.0 / 24);
  EXPECT_EQ(DateTimeToUnixTime(summerNoonUtc + 2.0 / 24), summerUnix);
  EXPECT_EQ(DateTimeToFileTime(winterNoonUtc + 1.0 / 24), UnixTimeToFileTime(winterUnix));
}

TEST_F(ClockTest, InjectedClockDrivesEveryNow) {
  TManualClock manual(UnixTimeToFileTime(86400), 0xFFFFFFF0ULL);
  TClock* previous = SetClock(&manual);
  EXPECT_DOUBLE_EQ(Now(), kUnixEpochDateTime + 1);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  manual.Advance(0x20);
  EXPECT_EQ(GetTickCount64(), 0x100000010ULL);
  EXPECT_EQ(GetTickCount(), 0x10u);  // the 32-bit count wraps
  EXPECT_EQ(GetSystemTimeAsFileTime(), UnixTimeToFileTime(86400) + 0x20 * 10000);
  SetClock(previous);

  // The system clock agrees with the C library's idea of now. time() reads the
  // coarse clock, which can lag the precise one across a second boundary, so
  // each side gets one second of slack.
  const std::int64_t before = static_cast<std::int64_t>(time(nullptr));
  const std::int64_t now = FileTimeToUnixTime(GetSystemTimeAsFileTime());
  const std::int64_t after = static_cast<std::int64_t>(time(nullptr));
  EXPECT_GE(now, before - 1);
  EXPECT_LE(now, after + 1);
}

}  // namespace
}  // namespace vt::platform
