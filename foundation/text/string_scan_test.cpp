#include "foundation/text/string_scan.h"

#include <gtest/gtest.h>

namespace vt::foundation {
namespace {

using namespace std::string_view_literals;

TEST(StringScanTest, PrefixAndSuffixTable) {
  struct TCase {
    std::string_view s;
    std::string_view fix;
    bool starts, startsNoCase, ends, endsNoCase;
  };
  const TCase cases[] = {
      {"HTTP://host", "http://", false, true, false, false},
      {"http://host", "HTTP://", false, false, false, false},  // the prefix is never folded
      {"abc", "", false, false, false, false},                 // empty prefix is false here
      {"ab", "abc", false, false, false, false},
      {"a\0c"sv, "a\0c"sv, false, false, true, true},  // a NUL in S fails the prefix tests only
      {"movie.WMV", ".wmv", false, false, false, true},
      {"\xC4.jpg", "\xE4", false, false, false, false},  // bytes above 127 stay
      {"", "a", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.s) + " / " + std::string(c.fix));
    EXPECT_EQ(StrStartsWith(c.s, c.fix), c.starts);
    EXPECT_EQ(StrStartsWithNoCase(c.s, c.fix), c.startsNoCase);
    EXPECT_EQ(StrEndsWith(c.s, c.fix), c.ends);
    EXPECT_EQ(StrEndsWithNoCase(c.s, c.fix), c.endsNoCase);
  }
  const std::string_view suffixes[] = {".asf", ".wmv"};
  EXPECT_TRUE(StrEndsWithAny("a.wmv", suffixes));
  EXPECT_FALSE(StrEndsWithAny("a.WMV", suffixes));
  EXPECT_TRUE(StrEndsWithAnyNoCase("a.WMV", suffixes));
  const std::string_view prefixes[] = {"mms://", "rtsp://"};
  EXPECT_TRUE(StrStartsWithAny("rtsp://h/", prefixes));
  EXPECT_FALSE(StrStartsWithAny("RTSP://h/", prefixes));
  EXPECT_TRUE(StrStartsWithAnyNoCase("RTSP://h/", prefixes));
  EXPECT_FALSE(StrStartsWithAnyNoCase("http://h/", prefixes));
}

TEST(StringScanTest, MatchesAnyAt) {
  const std::string_view words[] = {"src", "href"};
  EXPECT_TRUE(MatchesAnyAt("a href", 3, words));
  EXPECT_FALSE(MatchesAnyAt("a href", 2, words));
  EXPECT_FALSE(MatchesAnyAt("a hre", 3, words));  // would run past the end
  EXPECT_FALSE(MatchesAnyAt("a href", 0, words));
  EXPECT_FALSE(MatchesAnyAt("a HREF", 3, words));
  EXPECT_TRUE(MatchesAnyAtNoCase("a HREF", 3, words));
  EXPECT_FALSE(MatchesAnyAtNoCase("a hr\0f"sv, 3, words));
  const std::string_view empty[] = {""};
  EXPECT_FALSE(MatchesAnyAt("abc", 1, empty));
}

TEST(StringScanTest, PositionTable) {
  const std::string_view patterns[] = {"bc", "abc"};
  EXPECT_EQ(PosOfAnyNoCase("xxABC", patterns), 3);
  EXPECT_EQ(PosOfAnyNoCase("", patterns), 0);
  EXPECT_EQ(PosOfAnyNoCase("x\0abc"sv, patterns), 0);  // the scan ends at a NUL
  EXPECT_TRUE(ContainsAny("zabc", patterns));
  EXPECT_FALSE(ContainsAny("zABC", patterns));
  EXPECT_TRUE(ContainsAnyNoCase("zABC", patterns));

  struct TPosCase {
    std::string_view sub, s;
    int start, expected;
  };
  const TPosCase posCases[] = {
      {"word", "xxWORD", 1, 3},   {"", "abc", 1, 0},     {"a", "", 1, 0},
      {"ab", "abxab", 2, 4},      {"ab", "abxab", 6, 0}, {"ab", "x\0ab"sv, 1, 0},
      {"\xe4", "\xc4\xe4", 1, 2},
  };
  for (const auto& c : posCases) {
    EXPECT_EQ(PosExNoCase(c.sub, c.s, c.start), c.expected) << c.sub << " in " << c.s << " from " << c.start;
  }
  EXPECT_EQ(PosNoCase("word", "xxWORD"), 3);

  EXPECT_EQ(CharPosFrom("abca", 2, 'a'), 4);
  EXPECT_EQ(CharPosFrom("abca", 5, 'a'), -1);  // one beyond the end
  EXPECT_EQ(CharPosFrom("abca", 0, 'a'), -1);
  EXPECT_EQ(CharPosFrom("abca", 1, 'z'), -1);
  EXPECT_EQ(LastCharPos('a', "abca"), 4);
  EXPECT_EQ(LastCharPos('z', "abca"), 0);
  EXPECT_EQ(LastCharPos('z', ""), 0);
  EXPECT_EQ(PosOfAnyChar("a/b?c", "?/"), 2);
  EXPECT_EQ(PosOfAnyChar("abc", "?/"), 0);
}

TEST(StringScanTest, MaskTable) {
  struct TCase {
    std::string_view s, mask;
    bool matches;
  };
  const TCase cases[] =
      {
          {"PHOTO.JPG", "*.jpg", true},    {"photo.jpeg", "*.jpg", false},
          {"a.jp", "*.jpg", false},  // one byte shorter than the mask: "*" counts as a byte
          {"abcdef", "abc", true},   // prefix match without a star
          {"img01.gif", "img*.gif", true}, {"img01.gif", "img*", true},
          {"xmg01.gif", "img*", false},    {"abc", "", false},
          {"a*b.c", "a**.c", true},
      };
  for (const auto& c : cases) EXPECT_EQ(MaskPrefixMatchNoCase(c.s, c.mask), c.matches) << c.s << " ~ " << c.mask;
  EXPECT_EQ(MaskPosNoCase("b*.gif", "a/b1.GIF"), 3);
  EXPECT_EQ(MaskPosNoCase("b*.gif", "a/c1.GIF"), 0);
  EXPECT_EQ(MaskPosExNoCase("b", "abab", 3), 4);
  EXPECT_EQ(MaskPosExNoCase("b", "abab", 5), 0);
}

TEST(StringScanTest, WidePositions) {
  const std::u16string_view s = u"abcab";
  EXPECT_EQ(WidePos(u"b", s), 2);
  EXPECT_EQ(WidePos(u"abcabx", s), -1);  // longer than S
  EXPECT_EQ(WidePos(u"", s), -1);
  EXPECT_EQ(WidePosEx(u"ab", s, 2), 4);
  EXPECT_EQ(WidePosEx(u"ab", s, 5), -1);  // beyond Length(S) - Length(Sub) + 1
  EXPECT_EQ(WideStrPosEx(u"ab", s, 4), 4);
  EXPECT_EQ(WideStrPos(u"ca", s), 3);
  EXPECT_EQ(WideCharPosFrom(u'a', s, 2), 4);
  EXPECT_EQ(WideCharPosFrom(u'a', s, 6), -1);
  EXPECT_EQ(WideCharPosFrom(u'z', s, 1), -1);
}

TEST(StringScanTest, KeywordValues) {
  const std::string_view header =
      "HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nContent-Type:  text/html \r\nSET-COOKIE:b=2\r\n\r\n";
  EXPECT_EQ(GetKeywordValue(header, "content-type:"), "text/html");
  EXPECT_EQ(GetKeywordValue(header, "location:"), "");
  EXPECT_EQ(GetKeywordValue("", "location:"), "");
  int offset = 0;
  EXPECT_EQ(ReadKeywordValue(header, "set-cookie:", offset), "a=1");
  EXPECT_EQ(ReadKeywordValue(header, "set-cookie:", offset), "b=2");
  EXPECT_EQ(ReadKeywordValue(header, "set-cookie:", offset), "");
  EXPECT_EQ(GetKeywordValue("Location: /x", "location:"), "/x");  // value up to the end
  // A key that only begins at the very end, or is cut off by it, has no value.
  EXPECT_EQ(GetKeywordValue("X: 1\r\nLocation:", "location:"), "");
  EXPECT_EQ(GetKeywordValue("X: 1\r\nLocatio", "location:"), "");
  // A near miss just before the key does not hide it.
  EXPECT_EQ(GetKeywordValue("LLocation: /y", "location:"), "/y");
  // Candidates of both spellings before the key, in either order, and keys
  // that do not begin with a letter.
  const struct {
    std::string_view text, key, value;
  } kRows[] = {
      {"Cache-Control: c\r\nconnection: close\r\nCONTENT-type: x\r\n", "content-type:", "x"},
      {"cc: 1\r\nCc: 2\r\nCONTENT: 3\r\ncontent: 4", "content:", "3"},
      {"Content-Length: 5\r\ncontent-length: 6", "content-length:", "5"},
      {"X: c C c C\r\nCookie: k=v", "cookie:", "k=v"},
      {"X-A: 1\r\nx-b: 2\r\n-x: 3\r\n-X: 4", "-x:", "3"},
      {"a: 1\r\n1a: 2\r\n1A: 3", "1a:", "2"},
      {"Connection: close\r\nCo", "content:", ""},
  };
  for (const auto& row : kRows) EXPECT_EQ(GetKeywordValue(row.text, row.key), row.value) << row.text;
}

TEST(StringScanTest, GroupedNumbers) {
  struct TCase {
    std::string_view digits;
    std::string_view separator;
    std::string_view grouped;
  };
  const TCase cases[] = {
      {"1234567", ",", "1,234,567"},
      {"999", ",", "999"},
      {"1000", ".", "1.000"},
      {"-123456", ",", "-,123,456"},                 // a sign counts like a digit
      {"1234567", "\u202f", "1\u202f234\u202f567"},  // a separator of several bytes
      {"1234", "\t", "1 234"},                       // a control separator is a blank
      {"1234", "", "1 234"},
  };
  for (const auto& c : cases) EXPECT_EQ(GroupThousands(c.digits, c.separator), c.grouped);
  EXPECT_EQ(IntToStrGrouped(999), "999");
  // The user's separator, whatever the locale of the test run.
  const std::string grouped = IntToStrGrouped(1234567);
  ASSERT_GE(grouped.size(), 9u);
  EXPECT_EQ(grouped.substr(0, 1), "1");
  EXPECT_EQ(grouped.substr(grouped.size() - 3), "567");
}

}  // namespace
}  // namespace vt::foundation
