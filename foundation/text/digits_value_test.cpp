/*
 * Runs a table of digit runs through DigitsValue with the limit fixed at 1000 and compares each
 * result, a number or empty, with its row.
 */
#include "foundation/text/digits_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace vt::foundation {
namespace {

TEST(DigitsValueTest, HoldsAtItsLimitAndRefusesOtherCharacters) {
  struct TCase {
    std::string_view digits;
    int base;
    std::optional<int64_t> value;  // with the limit 1000
  };
  // Twenty nines would not fit an int64_t, but the value is held after each digit, so it stays
  // below 1000 * 10 + 10.
  const TCase cases[] = {
      {"65", 10, 65},
      {"0041", 16, 0x41},
      {"fF", 16, 255},
      {"fF", 10, std::nullopt},
      {"999", 10, 999},
      {"1001", 10, 1000},
      {"99999999999999999999", 10, 1000},
      {"", 10, std::nullopt},
      {" 1", 10, std::nullopt},
      {"1g", 16, std::nullopt},
      {"-1", 10, std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(DigitsValue(c.digits, c.base, 1000), c.value) << c.digits << " / " << c.base;
}

}  // namespace
}  // namespace vt::foundation
