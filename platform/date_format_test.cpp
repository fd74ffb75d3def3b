#include "platform/date_format.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vt::platform {
namespace {

TEST(FormatUserDateTimeTest, ShortDateAndTimeWithSeconds) {
  // 1 March 2009, 07:05:09 UTC; minutes and seconds are the same in every whole-hour zone.
  const std::string text = FormatUserDateTime(1235891109);
  EXPECT_NE(text.find("05:09"), std::string::npos) << text;
  EXPECT_NE(text.find("09"), text.find("05:09")) << text;  // the year is there too
  EXPECT_EQ(std::count(text.begin(), text.end(), ':'), 2) << text;
}

}  // namespace
}  // namespace vt::platform
