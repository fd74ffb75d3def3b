/*
 * Runs the encoder, the decoder and the hexadecimal reader over tables of inputs and expected
 * results, and sends each of the 256 byte values through encoding and back in both blank modes. A
 * failing row prints its input text.
 */
#include "ui/dialogs/form_url_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace vt::ui {
namespace {

using namespace std::string_literals;

TEST(FormUrlEncodingTest, EncodeKeepsOnlyLettersAndDigits) {
  struct TCase {
    std::string Text;
    bool BlankAsPlus;
    std::string Encoded;
  };
  const TCase cases[] = {
      {"a b-c", true, "a+b%2Dc"},
      {"a b-c", false, "a%20b%2Dc"},
      {"", true, ""},
      {"Zz09", false, "Zz09"},
      {"\xC3\xA9/%\x01", true, "%C3%A9%2F%25%01"},
      {"\0"s, true, "%00"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormUrlEncode(c.Text, c.BlankAsPlus), c.Encoded) << c.Text;
}

TEST(FormUrlEncodingTest, DecodeTurnsEscapesAndPlusesBackAndBadEscapesIntoNul) {
  struct TCase {
    std::string Text;
    std::string Decoded;
  };
  // Expected texts holding a NUL carry the s suffix, which keeps their full length; a plain
  // literal converted to a string would end at the first NUL.
  const TCase cases[] = {
      {"%41%2b+x", "A+ x"},
      {"%zz", "\0"s},
      {"a%zzb", "a\0b"s},
      {"%4", "\0"s},  // cut short: NUL, and the text ends
      {"ab%", "ab\0"s},
      {"%2e%2e%2f", "../"},  // decoding alone does not make a name safe
      {"img%2520x.jpg", "img%20x.jpg"},
      {"%C3%A9", "\xC3\xA9"},
      {"plain", "plain"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormUrlDecode(c.Text), c.Decoded) << c.Text;
  // Every byte survives a round trip.
  std::string all;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(FormUrlDecode(FormUrlEncode(all, true)), all);
  EXPECT_EQ(FormUrlDecode(FormUrlEncode(all, false)), all);
}

TEST(FormUrlEncodingTest, HexTextReadsDigitsWithOneTrailingH) {
  struct TCase {
    std::string Text;
    int64_t Value;
  };
  // "1HH" gives 0 because one "H" is dropped and the other is then read as a digit.
  const TCase cases[] = {
      {"1fH", 31}, {"1F", 31}, {"G1", 0},
      {"", 0},     {"H", 0},   {"1HH", 0},
      {"ff", 255}, {" 1", 0},  {"7FFFFFFFFFFFFFFF", INT64_MAX},
      {"10h", 16},
  };
  for (const TCase& c : cases) EXPECT_EQ(HexTextToInt64(c.Text), c.Value) << c.Text;
}

}  // namespace
}  // namespace vt::ui
