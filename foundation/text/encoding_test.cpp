/*
 * Checks the encoding routines with fixed pairs of input and output and with round trips.
 * Expectations that involve the user's default ANSI code page take it to be UTF-8, so texts
 * converted to that page are expected to equal their UTF-8 form. Tables print the failing row's
 * page or input.
 */
#include "foundation/text/encoding.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vt::foundation {
namespace {

using namespace std::string_view_literals;

TEST(EncodingTest, Utf8AndWide) {
  EXPECT_EQ(WideToUtf8(u""), "");
  EXPECT_EQ(WideToUtf8(u"a\u00e4\U0001F600"), "a\xC3\xA4\xF0\x9F\x98\x80");  // 4 bytes outside the BMP
  EXPECT_EQ(Utf8ToWide("a\xC3\xA4\xF0\x9F\x98\x80"), u"a\u00e4\U0001F600");
  // The byte 0xFF cannot occur in UTF-8, so it alone becomes one replacement character.
  EXPECT_EQ(Utf8ToWide("a\xFF"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToWide(""), u"");
}

TEST(EncodingTest, CodePageConversionsOfCyrillicAndWesternTexts) {
  struct TCase {
    int codePage;
    std::string_view bytes;
    std::string_view utf8;
  };
  // The first three rows spell one word with different bytes, so a routine that ignored the page
  // number could not pass them all.
  const TCase cases[] = {
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {866, "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
      {20866, "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},  // KOI8-R
      {1252, "Gr\xFC\xDF Gott \x80", "Grüß Gott €"},
      {1250, "\x8A\xE8", "Šč"},
      {28591, "caf\xE9", "café"},
      {65001, "Привет", "Привет"},
      {936, "\xC4\xE3\xBA\xC3", "你好"},  // GB2312 pages
      {950, "\xA7\x41\xA6\x6E", "你好"},  // Big5 pages
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageToUtf8(c.codePage, c.bytes), c.utf8) << c.codePage;

  // Returned unchanged: control bytes, blank results, unknown code pages, bad UTF-8.
  EXPECT_EQ(CodePageToUtf8(1251, "\xCF\r\n"), "\xCF\r\n");
  EXPECT_EQ(CodePageToUtf8(1251, "   "), "   ");
  EXPECT_EQ(CodePageToUtf8(4242, "\xCF"), "\xCF");
  // 0xCF opens a two-byte UTF-8 sequence whose second byte is absent here.
  EXPECT_EQ(CodePageToUtf8(65001, "\xCF"), "\xCF");
  EXPECT_EQ(Utf8ToAnsiText("Привет"), "Привет");
  EXPECT_EQ(Utf8ToAnsiText("a\nb"), "a\nb");
  EXPECT_EQ(Utf8ToAnsiText("bad \xFF"), "bad \xFF");
  EXPECT_EQ(Utf8ToAnsiText(""), "");
}

TEST(EncodingTest, GuessedCodePage) {
  // Builds the string from the reported length, so the terminator after it needs a check of its
  // own.
  auto guess = [](std::u16string_view text) {
    int length = -1;
    auto buffer = WideBufToGuessedCodePage(text.data(), static_cast<int>(text.size() * 2), length);
    std::string result(buffer.get(), length);
    EXPECT_EQ(buffer[length], '\0');
    return result;
  };
  // Ten Cyrillic letters keep the user's code page (UTF-8 here); eleven choose 1251.
  EXPECT_EQ(guess(u"ПриветПрив"), "ПриветПрив");
  EXPECT_EQ(guess(u"ПриветПриве"), "\xCF\xF0\xE8\xE2\xE5\xF2\xCF\xF0\xE8\xE2\xE5");
  // Eleven Hebrew letters, one more than the limit of ten; the blank and the "x" do not count
  // towards it.
  EXPECT_EQ(guess(u"\u05d0\u05d1\u05d2\u05d3\u05d4\u05d5\u05d6\u05d7\u05d8\u05d9\u05da x"),
            "\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA x");  // Hebrew, 1255
  // A character that the chosen page lacks becomes "?" and does not change the choice of page.
  EXPECT_EQ(guess(u"ПриветПриве\u4e2d"), "\xCF\xF0\xE8\xE2\xE5\xF2\xCF\xF0\xE8\xE2\xE5?");

  int length = 0;
  EXPECT_EQ(WideBufToGuessedCodePage(nullptr, 12, length), nullptr);
  EXPECT_EQ(length, 12);
  auto odd = WideBufToGuessedCodePage("a\0b"sv.data(), 3, length);  // an odd byte length drops the last byte
  EXPECT_EQ(std::string(odd.get(), length), "a");
}

TEST(EncodingTest, DoubleByteText) {
  // 1.0 is 0x3FF0000000000000, so the lowest six bytes are 0, then come 0xF0 (240) and 0x3F (63).
  EXPECT_EQ(DoubleToByteText(1.0), "0:0:0:0:0:0:240:63:");
  EXPECT_EQ(ByteTextToDouble("0:0:0:0:0:0:240:63:"), 1.0);
  EXPECT_EQ(ByteTextToDouble(""), 0.0);
  EXPECT_EQ(ByteTextToDouble("0:0:0:0:0:0:496:63:9:9"), 1.0);  // low 8 bits; fields after the eighth ignored
  // The "x" field gives 0, which is what 1.0 has in that place anyway.
  EXPECT_EQ(ByteTextToDouble("0:x:0:0:0:0:240:63"), 1.0);
  // The bits are copied and not printed as a decimal number, so exact equality is the right test.
  for (double value : {0.0, -2.5, 45678.123456789, 1e300}) EXPECT_EQ(ByteTextToDouble(DoubleToByteText(value)), value);
}

TEST(EncodingTest, Base64RoundTripsEveryLengthModuloThree) {
  EXPECT_EQ(Base64Encode("user:pass"), "dXNlcjpwYXNz");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode(""), "");
  std::string bytes;
  for (int length = 0; length < 10; ++length) {
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << length;
    // The values run 0xF0, 0xF7, 0xFE and then wrap to 0x05, so bytes on both sides of 128 take
    // part.
    bytes.push_back(static_cast<char>(0xF0 + length * 7));
  }
  EXPECT_EQ(Base64Decode("YWI"), "ab");  // missing padding
  EXPECT_EQ(Base64Decode("YQ"), "a");
  EXPECT_EQ(Base64Decode("Y!I=").size(), 2u);  // a foreign character spoils, never stops
}

// The lengths 0 to 3 cover the empty text, both kinds of short group and one full group.
TEST(EncodingTest, StoredNamesRoundTrip) {
  for (std::string_view plain : {"", "a", "ab", "abc", "Quillon/8.9", "http://example.invalid/x?y=1"}) {
    const std::string encoded = EncodeStoredName(plain);
    EXPECT_EQ(encoded.find_first_of("+/"), std::string::npos);  // not plain Base64
    EXPECT_EQ(DecodeStoredName(encoded), plain);
  }
  EXPECT_NE(EncodeStoredName("abc"), Base64Encode("abc"));
}

TEST(EncodingTest, PercentAndFormEncoding) {
  struct TCase {
    std::string_view in, out;
  };
  // The sv suffix keeps the length of a literal; without it the expected text would end at its
  // first zero byte.
  const TCase decodes[] = {
      {"a%20b", "a b"},    {"a+b", "a+b"},    {"%e4%C4", "\xE4\xC4"},
      {"a%zzb", "a\0b"sv}, {"ab%", "ab\0"sv}, {"ab%4", "ab\0"sv},
  };
  for (const auto& c : decodes) EXPECT_EQ(UrlPercentDecode(c.in), c.out) << c.in;
  EXPECT_EQ(UrlPercentDecode(EncodeSpaces("a b  c")), "a b  c");
  EXPECT_EQ(EncodeSpaces("a b  c"), "a%20b%20%20c");
  EXPECT_EQ(FormEncodeValue("a b=c"), "a+b%3Dc");
  EXPECT_EQ(FormEncodeValue("'(),<=>[]%&"), "%27%28%29%2C%3C%3D%3E%5B%5D%&");
}

}  // namespace
}  // namespace vt::foundation
