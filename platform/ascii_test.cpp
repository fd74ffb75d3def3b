#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <string_view>

namespace vt::platform {
namespace {

using namespace std::string_view_literals;

TEST(AsciiTest, FoldsOnlyAToZ) {
  EXPECT_EQ(LowerAscii("Content-TYPE: \xC4z"), "content-type: \xC4z");
  struct TCase {
    std::string_view a, b;
    bool equal, starts, ends;  // a equals, starts with, ends with b
  };
  const TCase cases[] = {
      {"Location", "location", true, true, true},
      {"Location:", "LOCATION", false, true, false},
      {"x.PRIMARY", ".primary", false, false, true},
      {"\xC4", "\xE4", false, false, false},  // bytes above 127 stay
      {"@", "`", false, false, false},        // the neighbours of the letters stay
      {"a\0b"sv, "A\0B"sv, true, true, true},
      {"ab", "", false, true, true},
      {"", "a", false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(EqualNoCase(c.a, c.b), c.equal);
    EXPECT_EQ(StartsWithNoCase(c.a, c.b), c.starts);
    EXPECT_EQ(EndsWithNoCase(c.a, c.b), c.ends);
  }
}

TEST(AsciiTest, TrimsTheGivenBytesAtBothEndsOnly) {
  EXPECT_EQ(TrimChars(" \t a \t b\r\n", " \t\r\n"), "a \t b");
  EXPECT_EQ(TrimChars("\na\n", " \t"), "\na\n");
  EXPECT_EQ(TrimChars("\0a\0"sv, "\0"sv), "a");
  // The set the capture companion trims by: the "C" locale's white space.
  for (int c = 0; c < 256; ++c) {
    const std::string text(1, static_cast<char>(c));
    EXPECT_EQ(TrimChars(text, " \t\n\v\f\r").empty(), std::isspace(static_cast<char>(c), std::locale::classic())) << c;
  }
}

}  // namespace
}  // namespace vt::platform
