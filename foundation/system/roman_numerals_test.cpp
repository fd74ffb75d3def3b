/*
 * Checks both directions of the Roman numeral conversion with tables of known pairs, then runs
 * every number from 1 to 3999 through both. The round trip covers the whole range, while the
 * tables fix the exact letters and the refused texts, which a round trip can't show.
 */
#include "foundation/system/roman_numerals.h"

#include <gtest/gtest.h>

#include <string>

namespace vt::foundation {
namespace {

TEST(RomanNumeralsTest, IntToRoman) {
  struct {
    int number;
    const char* text;
  } const cases[] = {{1, "I"},
                     {4, "IV"},
                     {9, "IX"},
                     {14, "XIV"},
                     {40, "XL"},
                     {90, "XC"},
                     {400, "CD"},
                     {900, "CM"},
                     {1994, "MCMXCIV"},
                     {2024, "MMXXIV"},
                     {3888, "MMMDCCCLXXXVIII"},
                     {3999, "MMMCMXCIX"},
                     {0, "Invalid"},
                     {4000, "Invalid"},
                     {-5, "Invalid"}};
  for (const auto& c : cases) EXPECT_EQ(IntToRoman(c.number), c.text) << c.number;
}

TEST(RomanNumeralsTest, RomanToInt) {
  // `text` is a std::string so that rows can be built by length, such as 17 times M.
  struct {
    std::string text;
    int value;
  } const cases[] = {
      {"mcmxciv", 1994},
      {"MCMXCIV", 1994},
      {"MmXxIv", 2024},
      {"MMMDCCCLXXXVIII", 3888},
      {"III", 3},
      {"XIX", 19},
      {"IIII", -1},  // four equal ones in a row
      {"IVI", -1},   // a one after IV
      {"IIX", -1},   // two ones before an X
      {"VV", -1},
      {"IXI", -1},
      {"VX", -1},
      {"IL", -1},
      {"ABC", -1},
      {"X1", -1},
      // Longer than any numeral: rejected instead of running past the entry table.
      {std::string(17, 'M'), -1},
      {std::string(100000, 'I'), -1},
      {"MMMDCCCLXXXVIIIM", -1},
  };
  // The message is cut to 20 characters because one row holds 100000.
  for (const auto& c : cases) EXPECT_EQ(RomanToInt(c.text), c.value) << c.text.substr(0, 20);
}

TEST(RomanNumeralsTest, RoundTripsEveryNumber) {
  // ASSERT stops at the first mismatch instead of reporting up to thousands.
  for (int n = 1; n <= 3999; ++n) ASSERT_EQ(RomanToInt(IntToRoman(n)), n) << n;
}

}  // namespace
}  // namespace vt::foundation
