/*
 * Pins down what the text helpers return for 8-bit and UTF-16 text, buffers, hex digits, quotes,
 * line breaks and arrays. Several tests walk a table whose rows pair an input with its expected
 * result, while others call a helper directly. Much of the weight lies on the edges: empty input,
 * limits too small for the text, digits that do not parse, and arrays longer than the text that
 * fills them. The tests share no state, so their order does not matter.
 */
#include "foundation/text/text_helpers.h"

#include <gtest/gtest.h>

namespace vt::foundation {
namespace {

using namespace std::string_view_literals;

TEST(TextHelpersTest, ByteCaseAndBlanks) {
  // Case folding: A to Z only, bytes above 127 kept.
  EXPECT_EQ(LowerAscii("HTTP://Example.COM/\xc3\x84"), "http://example.com/\xc3\x84");
  EXPECT_EQ(LowerAscii(""), "");
  EXPECT_EQ(UpperAscii("Index_1 \xc3\xa4z"), "INDEX_1 \xc3\xa4Z");
  // Blanks and control bytes off both ends; bytes above 127 stay.
  EXPECT_EQ(TrimBlanks(" \t\r\n a b\x01\x7f\xa0 \x1f"), "a b\x01\x7f\xa0");
  EXPECT_EQ(TrimBlanks(" \x01 "), "");
  // Only the bytes named, and only at the ends.
  EXPECT_EQ(TrimChars(" \t a \t b\r\n", " \t"), "a \t b\r\n");
  EXPECT_EQ(TrimChars(" \t a \t b\r\n", " \t\r\n"), "a \t b");
  EXPECT_EQ(TrimChars(" \t ", " \t"), "");
  EXPECT_EQ(TrimChars("", " "), "");
}

TEST(TextHelpersTest, FillTextReplacesTheMarksInOrder) {
  struct {
    std::string_view pattern;
    // The backing array of each list lives as long as the local table, because the rows are
    // aggregates initialized in place. A constructor on the struct would end that and leave the
    // lists dangling.
    std::initializer_list<std::string_view> values;
    std::string_view filled;
  } cases[] = {
      {"%s could not be renamed to %s: %s.", {"a.vtp", "b", "busy"}, "a.vtp could not be renamed to b: busy."},
      // A value holding a mark keeps it: the next value goes to the next
      // mark of the pattern.
      {"\"%s\" exists; %s", {"%s", "pick another"}, "\"%s\" exists; pick another"},
      {"%s and %s", {"one"}, "one and %s"},
      {"no marks", {"x"}, "no marks"},
      {"%s%s", {"", "b"}, "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(FillText(c.pattern, c.values), c.filled) << c.pattern;
}

TEST(TextHelpersTest, WideCaseAndReplace) {
  EXPECT_EQ(WideUpperCase(u"abc\u00e4\u0434"), u"ABC\u00c4\u0414");
  EXPECT_EQ(WideLowerCase(u"ABC\u00c4\u0414"), u"abc\u00e4\u0434");
  // Mapping the sharp s to "SS" would give 7 units here.
  EXPECT_EQ(WideUpperCase(u"stra\u00dfe").size(), 6u);  // keeps its length

  struct TCase {
    std::u16string_view s, oldPattern, newPattern;
    int flags;
    std::u16string_view expected;
  };
  // Matches are taken left to right without overlap: in "aaa" the first two letters become "b" and
  // the third is left over, giving "ba". An empty pattern matches nothing, and without kReplaceAll
  // only the first match is replaced.
  const TCase cases[] = {
      {u"One one ONE", u"one", u"2", kReplaceAll | kIgnoreCase, u"2 2 2"},
      {u"Xab xAB", u"ab", u"-", kReplaceAll | kIgnoreCase, u"X- x-"},
      {u"a.b.c", u".", u"/", 0, u"a/b.c"},
      {u"a.b.c", u".", u"/", kReplaceAll, u"a/b/c"},
      {u"A.b", u"a", u"z", kReplaceAll, u"A.b"},
      {u"abc", u"", u"z", kReplaceAll, u"abc"},
      {u"", u"a", u"z", kReplaceAll, u""},
      {u"aaa", u"aa", u"b", kReplaceAll, u"ba"},
      {u"\u00c4x\u00e4", u"\u00e4", u"a", kReplaceAll | kIgnoreCase, u"axa"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideStringReplace(c.s, c.oldPattern, c.newPattern, c.flags), c.expected);
  }
}

TEST(TextHelpersTest, WideSplitHostAndShorten) {
  struct TSplitCase {
    std::u16string_view s;
    std::vector<std::u16string> parts;
  };
  // n separators make n + 1 parts, so a trailing separator adds an empty part and an empty text is
  // one empty part.
  const TSplitCase splits[] = {
      {u"a;;b", {u"a", u"", u"b"}},
      {u"a;", {u"a", u""}},
      {u"", {u""}},
      {u"abc", {u"abc"}},
  };
  for (const auto& c : splits) {
    std::vector<std::u16string> parts;
    WideSplit(c.s, u';', parts);
    EXPECT_EQ(parts, c.parts);
  }
  EXPECT_EQ(WideExtractHost(u"http://host:8080"), u"host:8080");
  EXPECT_EQ(WideExtractHost(u"http://host/a/b"), u"host");
  // Without a scheme in front the text comes back whole, path included.
  EXPECT_EQ(WideExtractHost(u"host/a"), u"host/a");

  // Of the 11 units the dots take 3; the other 8 are shared out as 3 from the front and 5 from the
  // end.
  EXPECT_EQ(WideShortenMiddle(u"abcdefghijklmnopqrst", 11), u"abc...pqrst");
  EXPECT_EQ(WideShortenMiddle(u"abc", 11), u"abc");
  EXPECT_EQ(WideShortenMiddle(u"abcdef", 3), u"...");
  EXPECT_EQ(WideShortenMiddle(u"abcdef", 0), u"");
  EXPECT_EQ(WideShortenMiddle(u"abcdefghij", 4).size(), 4u);
}

TEST(TextHelpersTest, BuffersAndHex) {
  // The sv suffix keeps the zero byte and the "cd" behind it in the view, so it is the helper that
  // stops at the zero, well before the limit of 10.
  EXPECT_EQ(CopyBufToStr("ab\0cd"sv, 10), "ab");
  EXPECT_EQ(CopyBufToStr("abcd", 2), "ab");
  EXPECT_EQ(CopyBufToStr("abcd", 0), "");
  EXPECT_EQ(CopyBufToStr("ab", 100), "ab");  // never reads past the view

  int64_t size = 3;
  auto buffer = std::make_unique<uint8_t[]>(3);
  buffer[0] = 1, buffer[1] = 2, buffer[2] = 3;
  // Ownership goes in with the move and comes back with the result, while size is updated in
  // place. The old bytes are carried over, so buffer[2] is still 3 at the new size.
  buffer = GrowByteBuffer(std::move(buffer), size, 8);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(buffer[2], 3);
  buffer = GrowByteBuffer(std::move(buffer), size, 4);  // never shrinks
  EXPECT_EQ(size, 8);
  int64_t none = 0;
  EXPECT_NE(GrowByteBuffer(nullptr, none, 5), nullptr);

  EXPECT_EQ(HexDigitValue('7'), 7);
  EXPECT_EQ(HexDigitValue('f'), 15);
  struct THexCase {
    std::string_view text;
    uint32_t cardinal;
    int pairByte;
  };
  // A bad digit ends the number but the places after it still count: "12G4" gives 0x1200, not
  // 0x12. Nine digits are cut to the first eight, and a lone digit makes no pair, so its byte is
  // 0.
  const THexCase hex[] = {
      {"1A", 26, 0x1A}, {"ffffffff", 4294967295u, 0xFF}, {"G1", 0, 0},
      {"1", 1, 0},      {"12G4", 0x1200, 0x12},          {"123456789", 0x12345678, 0x12},
  };
  for (const auto& c : hex) {
    EXPECT_EQ(HexToCardinal(c.text), c.cardinal) << c.text;
    EXPECT_EQ(HexPairToByte(c.text), c.pairByte) << c.text;
  }
  EXPECT_EQ(HexToCardinal("", 77), 77u);
}

TEST(TextHelpersTest, QuotesZerosAndLineBreaks) {
  const std::pair<std::string, std::string> quotes[] = {
      {"  \"'value'\" \r\n", "value"}, {"\"\"''", ""}, {"a\"b", "a\"b"}, {"", ""}};
  // Each pair is copied because StripQuotes edits its argument in place and the table is const.
  for (auto [in, out] : quotes) {
    StripQuotes(in);
    EXPECT_EQ(in, out);
  }
  EXPECT_EQ(TrimTrailingZeros("1.500"), "1.5");
  EXPECT_EQ(TrimTrailingZeros("2.000"), "2");
  EXPECT_EQ(TrimTrailingZeros("100"), "100");

  const std::string text = "line one\r\nline two\r\n\r\nend\n";
  EXPECT_EQ(EncodeLineBreaks(text).find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(DecodeLineBreaks(EncodeLineBreaks(text), false), text);
  // Three marks are decoded here: "[1]" to CR LF, \x0f with "!" to LF, and \x0f with a double
  // quote to CR.
  EXPECT_EQ(DecodeLineBreaks("a[1]b\x0f!c\x0f\"d", false), "a\r\nb\nc\rd");
  EXPECT_EQ(DecodeLineBreaks("a  b", true), "a\r\nb");
  EXPECT_EQ(DecodeLineBreaks("a  b", false), "a  b");
  EXPECT_EQ(DecodeLineBreaks("a\x0f", false), "a\x0f");
}

TEST(TextHelpersTest, FlagAndNumberArrays) {
  EXPECT_EQ(BoolArrayToStr({true, false}), "xo");
  // The flags start as true, so the two that "x" does not cover show that they are cleared rather
  // than left alone.
  std::vector<bool> flags(3, true);
  StrToBoolArray("x", flags);
  EXPECT_EQ(flags, (std::vector<bool>{true, false, false}));

  const int32_t values[] = {1, 2, 3};
  EXPECT_EQ(IntArrayToStr(values), "1,2,3");
  EXPECT_EQ(IntArrayToStr({}), "");
  int32_t parsed[3] = {9, 9, 9};
  StrToIntArray("1,x", parsed);
  EXPECT_EQ(parsed[0], 1);
  EXPECT_EQ(parsed[1], 0);
  EXPECT_EQ(parsed[2], 0);
  int32_t two[2];
  StrToIntArray("-5,7,8", two);
  EXPECT_EQ(two[0], -5);
  EXPECT_EQ(two[1], 7);
}

}  // namespace
}  // namespace vt::foundation
