/*
 * Runs tables of option texts through the three parsers and compares each result with a
 * written-out expectation. The rows do not depend on each other. The checks are non-fatal and
 * print the input text, so a bad row names itself and the rest still run.
 */
#include "engine/project/start_option_values.h"

#include <gtest/gtest.h>

namespace vt::engine {
namespace {

TEST(NormalizeHttpDateTest, PartsAreOrderedAndMissingOnesFilled) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"5 Mar 2007", "Sun, 5 Mar 2007 00:00:00 GMT"},
      {"2007, Mar 5", "Sun, 5 Mar 2007 00:00:00 GMT"},
      {"Tue, 06 Nov 1994 08:49:37 GMT", "Tue, 06 Nov 1994 08:49:37 GMT"},
      {"nov 6 1994 8:49 PST", "Sun, 6 nov 1994 8:49 PST"},
      {"Wednesday 12 07", "Wednesday, 12 Jan 07 00:00:00 GMT"},  // the second short number is the year
      {"1999", "Sun, 01 Jan 1999 00:00:00 GMT"},
      {"Mon Sat", "Sat, 01 Jan 2002 00:00:00 GMT"},  // a later part of a kind wins
      {"\"8:00 am\" ,, UTC", "Sun, 01 Jan 2002 8:00 am UTC"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The date is rewritten in place, so each row works on its own copy and c.in keeps the
    // original for the message.
    std::string text = c.in;
    NormalizeHttpDate(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// "x-2" splits at the dash: the unreadable lower bound counts as 0, which sets the zero mark, and
// the pause is 2000. "-3" starts with its dash, so it stays one negative number and gives 0.
TEST(ParseDelayTest, SecondsBecomeMillisecondBounds) {
  const struct {
    const char* value;
    int32_t pause, rndPause;
    bool zeroRndPause;
  } cases[] = {
      {"2", 2000, 0, false},   {"0.5-1.5", 1500, 500, false}, {"0-3", 3000, 0, true}, {"0.29", 290, 0, false},
      {"0.0015", 1, 0, false}, {" 1.25 ", 1250, 0, false},    {"x", 0, 0, false},     {"x-2", 2000, 0, true},
      {"-3", 0, 0, false},     {"1-2-3", 0, 1000, false},     {"", 0, 0, false},      {"1e9", 2147483647, 0, false},
      {"inf", 0, 0, false},    {"1,5", 0, 0, false},
  };
  for (const auto& c : cases) {
    const TDelay delay = ParseDelay(c.value);
    EXPECT_EQ(delay.Pause, c.pause) << c.value;
    EXPECT_EQ(delay.RndPause, c.rndPause) << c.value;
    EXPECT_EQ(delay.ZeroRndPause, c.zeroRndPause) << c.value;
  }
}

TEST(SuspendIntervalTest, MinutesBeforeTheSemicolonAnyLength) {
  const struct {
    const char* value;
    double minutes;
  } cases[] = {
      {"30;C:\\q.txt", 30}, {"90;x", 90}, {"1440;x", 1440}, {"2880;x", 2880},
      {"5x;x", 10},         {"30", 60},   {"x;30", 60},     {"", 60},
  };
  // The result is in days, so "90;x" gives 90 / 1440 = 0.0625, and multiplying by 1440 restores
  // the minutes.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(SuspendIntervalOf(c.value) * 1440, c.minutes) << c.value;
}

}  // namespace
}  // namespace vt::engine
