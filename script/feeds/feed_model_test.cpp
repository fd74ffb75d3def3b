/*
 * Checks the model's defaults, placeholders and clamps, the language table and both date parsers.
 * The date tests run tables of texts through a fresh object per row and compare DateTime and
 * TimeZone afterwards. Expected values come from Date(), and a negative one marks rows that must
 * fall back to the current time, which IsAboutNow tests with a tolerance because the clock moves
 * on during the test.
 */
#include "script/feeds/feed_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "script/feeds/feed_dates.h"

namespace vt::script {
namespace {

// The expectation inside makes a mistyped date in a table fail the test instead of passing as an
// odd expected value.
double Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  double value = -1;
  EXPECT_TRUE(TryEncodeDateTime(year, month, day, hour, minute, second, value));
  return value;
}

// Within a minute of now: the fallback of an unreadable date.
bool IsAboutNow(double value) {
  // Date-times count days, so 1.0 / 1440 is one minute.
  return std::fabs(value - NowLocalDateTime()) < 1.0 / 1440;
}

TEST(FeedModelTest, RequiredTextsReadPlaceholdersWhenBlank) {
  TRSSChannel channel;
  EXPECT_EQ(channel.Required.GetTitle(), "Title Required");
  EXPECT_EQ(channel.Required.GetLink(), "Link Required");
  EXPECT_EQ(channel.Required.GetDesc(), "Description Required");
  channel.Required.SetTitle(" \t\r\n");
  // Blanks around a word are no reason for the placeholder, and they are not trimmed from the
  // result either.
  channel.Required.SetLink(" word ");
  EXPECT_EQ(channel.Required.GetTitle(), "Title Required");
  EXPECT_EQ(channel.Required.GetLink(), " word ");

  TRSSImage& image = channel.Optional.Image;
  EXPECT_EQ(image.Required.GetURL(), "URL Required");
  EXPECT_EQ(image.Required.GetTitle(), "Title Required");
  EXPECT_EQ(image.Required.GetLink(), "Link Required");
  image.Required.SetURL("  ");
  image.Required.SetTitle(" t ");
  EXPECT_EQ(image.Required.GetURL(), "URL Required");
  EXPECT_EQ(image.Required.GetTitle(), " t ");
}

TEST(FeedModelTest, DefaultsAndClamps) {
  TRSSChannel channel;
  TRSSChannelOpt& optional = channel.Optional;
  EXPECT_EQ(optional.Language, langEN);
  EXPECT_EQ(optional.GetTTL(), 60);
  EXPECT_FALSE(optional.Docs.empty());
  EXPECT_FALSE(optional.Image.Include || optional.Cloud.Include || optional.TextInput.Include);
  EXPECT_EQ(optional.PubDate.TimeZone, "GMT");
  EXPECT_TRUE(IsAboutNow(optional.PubDate.DateTime));

  optional.SetTTL(-5);
  EXPECT_EQ(optional.GetTTL(), 0);
  optional.Image.Optional.SetWidth(500);
  EXPECT_EQ(optional.Image.Optional.GetWidth(), 144);
  optional.Image.Optional.SetWidth(-3);
  EXPECT_EQ(optional.Image.Optional.GetWidth(), 0);
  optional.Image.Optional.SetHeight(-1);
  EXPECT_EQ(optional.Image.Optional.GetHeight(), 0);
  optional.Image.Optional.SetHeight(401);
  EXPECT_EQ(optional.Image.Optional.GetHeight(), 400);
  // 0 can only be the initial value, since SetPort stores at least 1.
  EXPECT_EQ(optional.Cloud.GetPort(), 0);
  optional.Cloud.SetPort(0);
  EXPECT_EQ(optional.Cloud.GetPort(), 1);
  optional.Cloud.SetPort(8080);
  EXPECT_EQ(optional.Cloud.GetPort(), 8080);

  for (int hour = 0; hour < 24; ++hour) EXPECT_FALSE(optional.SkipHours.Hour(hour));
  // Both ends of the hour table are set. That h01 stays false shows that Hour(0) reaches h00 and
  // not the first declared member.
  optional.SkipHours.Hour(0) = true;
  optional.SkipHours.Hour(23) = true;
  EXPECT_TRUE(optional.SkipHours.h00 && optional.SkipHours.h23 && !optional.SkipHours.h01);
  // ASSERT stops the test here, before the next line would dereference a null pointer.
  ASSERT_NE(optional.SkipDays.Day("Sunday"), nullptr);
  *optional.SkipDays.Day("Sunday") = true;
  EXPECT_TRUE(optional.SkipDays.Sunday);
  EXPECT_EQ(optional.SkipDays.Day("sunday"), nullptr);

  TRSSItems items;
  TRSSItem& item = items.Add();
  EXPECT_EQ(items.Count(), 1);
  // Comparing addresses shows that GetItem returns the very element that Add created, not a copy.
  EXPECT_EQ(&items.GetItem(0), &item);
  EXPECT_FALSE(item.GUID.IsPermaLink);
  EXPECT_TRUE(item.Title.empty() && item.Link.empty() && item.Author.EMail.empty());
}

TEST(FeedModelTest, LanguageLookupIsExact) {
  const struct {
    const char* code;
    TLanguages language;
  } cases[] = {{"en", langEN},       {"zh-cn", langZH_CN}, {"uk", langUK},   {"af", langAF}, {"haw", langHAW},
               {"es-ve", langES_VE}, {"EN", langX},        {"en_us", langX}, {" en", langX}, {"", langX}};
  for (const auto& c : cases) EXPECT_EQ(LanguageFromCode(c.code), c.language) << c.code;
  // Fixed numbers catch a code inserted into both the enum and the table, which the round trip
  // below would still accept.
  EXPECT_EQ(static_cast<int>(langEN), 14);
  EXPECT_EQ(static_cast<int>(langZH_CN), 6);
  EXPECT_EQ(static_cast<int>(langUK), 95);
  EXPECT_EQ(static_cast<int>(langX), 96);
  // The lookup returns the first match, so a code listed twice would fail here at its second
  // position.
  for (int i = 0; i < langX; ++i) EXPECT_EQ(LanguageFromCode(LanguageCode(static_cast<TLanguages>(i))), i);
}

TEST(FeedModelTest, IsoDates) {
  // In "2003-12-13T18:30Z" the minute piece is "30Z", which is no integer and reads as 0, so the
  // result is 18:00 and the zone stays "GMT". "2003-12" has no day and "yesterday" is taken whole
  // as the year, so neither makes a date.
  const struct {
    const char* text;
    double expected;  // < 0: the current date and time
    const char* zone;
  } cases[] = {
      {"2003-12-13T18:30:02Z", Date(2003, 12, 13, 18, 30, 2), "Z"},
      {"2003-12-13", Date(2003, 12, 13), "GMT"},
      {"2003-12-13T18:30", Date(2003, 12, 13, 18, 30), "GMT"},
      {"2003-12-13T18:30Z", Date(2003, 12, 13, 18), "GMT"},
      {"2003-12-13T18:30:02+01:00", Date(2003, 12, 13, 18, 30, 2), "+01:00"},
      {"2003-12-13T18:30:02.25+01:00", Date(2003, 12, 13, 18, 30, 2), ".25+01:00"},
      {"2003-12", -1, "GMT"},
      {"2003-12-13T25:00:00", -1, "GMT"},
      {"", -1, "GMT"},
      {"yesterday", -1, "GMT"},
  };
  for (const auto& c : cases) {
    TRFC822DateTime date;
    date.ParseISODate(c.text);
    if (c.expected < 0) {
      EXPECT_TRUE(IsAboutNow(date.DateTime)) << c.text;
    } else {
      EXPECT_DOUBLE_EQ(date.DateTime, c.expected) << c.text;
    }
    EXPECT_EQ(date.TimeZone, c.zone) << c.text;
  }
}

TEST(FeedModelTest, Rfc822Dates) {
  // The zone never shifts the time: "+0100" still gives 18:30:02. Two-digit years turn at 80, so
  // 79 is 2079 and 80 is 1980. The weekday is not checked against the date, as 1 January 1980 was
  // a Tuesday. The ISO text has the wrong form and gives 0, whereas 31 Feb and hour 25 give the
  // current time.
  const struct {
    const char* text;
    double expected;  // < 0: the current date and time
  } cases[] = {
      {"Sat, 13 Dec 2003 18:30:02 GMT", Date(2003, 12, 13, 18, 30, 2)},
      {"13 Dec 2003 18:30:02 +0100", Date(2003, 12, 13, 18, 30, 2)},
      {"Sat, Dec 13 2003 18:30 EST", Date(2003, 12, 13, 18, 30)},
      {"Saturday, 13-Dec-03 06:30:02 PM GMT", Date(2003, 12, 13, 18, 30, 2)},
      {"Mon, 01 Jan 79 12:00:00 AM", Date(2079, 1, 1, 0, 0, 0)},
      {"Mon, 01 Jan 80 00:00:00", Date(1980, 1, 1)},
      {"Sat Dec 13 18:30:02 2003", Date(2003, 12, 13, 18, 30, 2)},
      {"13 December 2003", Date(2003, 12, 13)},
      {"2003-12-13T18:30:02Z", 0},
      {"not a date", 0},
      {"", 0},
      {"Mon, 31 Feb 2003 10:00:00 GMT", -1},
      {"Mon, 13 Dec 2003 25:00:00 GMT", -1},
  };
  for (const auto& c : cases) {
    TRFC822DateTime date;
    // A value other than the default "GMT" shows that no outcome of the parse touches TimeZone.
    date.TimeZone = "kept";
    date.ParseRFC822Date(c.text);
    if (c.expected < 0) {
      EXPECT_TRUE(IsAboutNow(date.DateTime)) << c.text;
    } else {
      EXPECT_DOUBLE_EQ(date.DateTime, c.expected) << c.text;
    }
    EXPECT_EQ(date.TimeZone, "kept");
  }
}

TEST(FeedModelTest, DateNumbersCountFromTheLastDayOf1899) {
  // Day 0 is 30 December 1899, so 1 January 1900 is day 2 and its noon 2.5.
  EXPECT_DOUBLE_EQ(Date(1899, 12, 30), 0);
  EXPECT_DOUBLE_EQ(Date(1900, 1, 1, 12), 2.5);
  EXPECT_DOUBLE_EQ(Date(2003, 12, 13), 37968);
  int year, month, day, hour, minute, second;
  // The last second of a leap day shows that rounding the day fraction does not carry into the
  // next minute or day.
  DecodeDateTime(Date(2024, 2, 29, 23, 59, 59), year, month, day, hour, minute, second);
  EXPECT_EQ((std::vector<int>{year, month, day, hour, minute, second}), (std::vector<int>{2024, 2, 29, 23, 59, 59}));
}

}  // namespace
}  // namespace vt::script
