/*
 * Checks the variant's conversions, its error texts, null and array behaviour, and the date-time
 * helpers. The tests are independent of one another and use literal values, with round trips where
 * text or calendar fields must lead back to the same value.
 */
#include "tables/dataset/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vt::platform {
namespace {

TEST(VariantTest, ConversionsBetweenScalarKinds) {
  EXPECT_EQ(TVariant(int64_t{42}).AsString(), "42");
  // Fifteen digits are enough here; the 1.0 / 3 cases below need the 17-digit form.
  EXPECT_EQ(TVariant(0.1).AsString(), "0.1");
  EXPECT_EQ(TVariant(1.0 / 3).AsFloat(), 1.0 / 3);
  EXPECT_EQ(TVariant(TVariant(1.0 / 3).AsString()).AsFloat(), 1.0 / 3);  // text form round-trips
  EXPECT_EQ(TVariant(true).AsString(), "True");
  EXPECT_EQ(TVariant(" -17 ").AsInteger(), -17);
  EXPECT_EQ(TVariant("2.5").AsFloat(), 2.5);
  EXPECT_EQ(TVariant(2.5).AsInteger(), 2);  // half to even
  EXPECT_EQ(TVariant(3.5).AsInteger(), 4);
  EXPECT_TRUE(TVariant("true").AsBoolean());
  // Matches neither word, so the result comes from the integer parse.
  EXPECT_FALSE(TVariant("0").AsBoolean());
  EXPECT_EQ(TVariant("abc").AsBytes(), (TBytes{'a', 'b', 'c'}));
}

// Runs a table of values, each with the reader to call and the exact message expected. The cases
// cover bad text, missing values and numbers too large for 64 bits, both as a double and as text.
TEST(VariantTest, ImpossibleConversionsThrowWithBothKinds) {
  struct Case {
    TVariant value;
    int target;  // 0 integer, 1 float, 2 boolean, 3 string, 4 date
    const char* message;
  };
  const std::vector<Case> cases = {
      {TVariant("12x"), 0, "Could not convert variant of type (String) into type (Integer)"},
      {TVariant(""), 1, "Could not convert variant of type (String) into type (Double)"},
      {TVariant("maybe"), 2, "Could not convert variant of type (String) into type (Boolean)"},
      {TVariant::Null(), 3, "Could not convert variant of type (Null) into type (String)"},
      {TVariant(), 0, "Could not convert variant of type (Empty) into type (Integer)"},
      {TVariant(1e300), 0, "Could not convert variant of type (Double) into type (Integer)"},
      {TVariant("99999999999999999999"), 0, "Could not convert variant of type (String) into type (Integer)"},
      {TVariant("2024-02-30"), 4, "Could not convert variant of type (String) into type (Date)"},
  };
  for (const Case& c : cases) {
    try {
      switch (c.target) {
        case 0:
          c.value.AsInteger();
          break;
        case 1:
          c.value.AsFloat();
          break;
        case 2:
          c.value.AsBoolean();
          break;
        case 3:
          c.value.AsString();
          break;
        default:
          c.value.AsDateTime();
          break;
      }
      // Reached only when the reader did not throw. The failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << c.message;
    } catch (const EVariantError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(VariantTest, NullEmptyAndArrays) {
  EXPECT_TRUE(TVariant().IsNull());
  EXPECT_TRUE(TVariant::Null().IsNull());
  // Both count as null, yet they are different kinds and so compare unequal.
  EXPECT_FALSE(TVariant().operator==(TVariant::Null()));
  EXPECT_EQ(VarToStr(TVariant::Null()), "");
  TVariant keys(std::vector<TVariant>{TVariant("a"), TVariant(int64_t{2})});
  EXPECT_TRUE(keys.IsArray());
  EXPECT_EQ(keys.Count(), 2);
  EXPECT_EQ(keys[1].AsInteger(), 2);
  // Two elements make 1 the last valid index, so 2 is the first one rejected.
  EXPECT_THROW(keys[2], EVariantError);
  EXPECT_EQ(TVariant(int64_t{5}).Count(), 0);
}

TEST(VariantTest, DatesEncodeDecodeAndPrint) {
  // Day 0 of the scale; 1899-12-31 is day 1, which makes New Year 1900 day 2.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(EncodeDate(2000, 3, 1) - EncodeDate(2000, 2, 28), 2);  // leap year
  EXPECT_THROW(EncodeDate(1900, 2, 29), EVariantError);            // not a leap year
  int y = 0, m = 0, d = 0;
  DecodeDate(EncodeDate(2024, 12, 31), y, m, d);
  // Packs the three fields into one number, so a single comparison checks them all.
  EXPECT_EQ(y * 10000 + m * 100 + d, 20241231);

  TDateTime stamp = EncodeDate(2026, 12, 13) + EncodeTime(20, 5, 9, 250);
  EXPECT_EQ(DateTimeToText(stamp), "2026-12-13 20:05:09.250");
  EXPECT_EQ(DateTimeToText(EncodeDate(2026, 1, 2)), "2026-01-02");
  EXPECT_EQ(DateTimeToText(EncodeTime(7, 0, 0, 0)), "07:00:00");
  // A time of day is rarely an exact binary fraction, hence the tolerance; 1e-9 of a day is about
  // 0.09 ms, well under the one-millisecond step of the text.
  EXPECT_NEAR(TextToDateTime("2026-12-13 20:05:09.250"), stamp, 1e-9);
  EXPECT_NEAR(TextToDateTime("07:30"), EncodeTime(7, 30, 0, 0), 1e-12);
  EXPECT_EQ(TVariant::FromDateTime(stamp).AsString(), "2026-12-13 20:05:09.250");
  // Each text fails at a different point or form: no text at all, minute 61, month 13, a stray
  // character after a full date, and a word with no digits.
  for (const char* bad : {"", "13:61", "2026-13-01", "2026-01-01x", "noon"})
    EXPECT_THROW(TextToDateTime(bad), EVariantError) << bad;
}

}  // namespace
}  // namespace vt::platform
