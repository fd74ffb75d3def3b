#include "foundation/system/masks.h"

#include <gtest/gtest.h>

namespace vt::foundation {
namespace {

TEST(MatchMaskTest, Table) {
  struct {
    const char* text;
    const char* mask;
    bool expected;
  } const cases[] = {
      // "*" alone matches everything, even nothing; other masks need a text.
      {"", "*", true},
      {"", "**", false},
      {"abc", "**", true},
      {"", "a", false},
      {"abc", "", false},
      // Unanchored masks are found anywhere; anchors tie them to the ends.
      {"xxabcxx", "abc", true},
      {"xxabcxx", "^abc", false},
      {"abcxx", "^abc", true},
      {"xxabc", "abc$", true},
      {"xxabcx", "abc$", false},
      {"abc", "^abc$", true},
      {"abcabc", "^abc$", false},
      {"ab", "^abc$", false},
      {"abc", "^$", true},
      // Outer stars cancel the anchors they stand next to.
      {"xxabc", "^*abc", true},
      {"abcxx", "abc*$", true},
      // Stars split the mask into segments found in order.
      {"http://host/img/a.jpg", "/img/*.jpg", true},
      {"http://host/a.jpg/img/", "/img/*.jpg", false},
      {"a.jpg.html", "*.jpg$", false},
      {"photo.jpg", "*.jpg$", true},
      {"abxxcd", "^ab*cd$", true},
      {"abcd", "^ab*cd$", true},  // a star may stand for nothing
      {"abc", "^ab*bc$", false},  // but the segments may not share bytes
      {"abcd", "abc*bcd$", false},
      {"abcxbcd", "abc*bcd$", true},
      {"a1b2c3", "a***b**c", true},
      // Sets and ranges.
      {"img5.gif", "img[0-9].gif", true},
      {"imgx.gif", "img[0-9].gif", false},
      {"x[", "x[0-9]", false},  // the brackets are not members
      {"x]", "x[0-9]", false},
      {"a-b", "a[-x]b", true},  // a leading "-" is a member
      {"a\xF0"
       "b",
       "a[e-]b", true},  // a closing "-" runs up to 255
      {"adb", "a[e-]b", false},
      {"ab", "a[bc", true},  // an unclosed set runs to the end
      // "?" is an ordinary byte.
      {"a?b", "a?b", true},
      {"axb", "a?b", false},
      // Case-sensitive.
      {"ABC", "abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchMask(c.text, c.mask), c.expected) << c.text << " / " << c.mask;
}

// Masks of plain bytes are matched without being parsed into sets: each
// must decide as the same mask with every letter written as a one-byte set.
TEST(MatchMaskTest, PlainMasksDecideAsTheirSetSpelling) {
  const char* const texts[] = {"",
                               "a",
                               "abcd",
                               "abcabc",
                               "abxxcd",
                               "abcxbcd",
                               "http://host/img/a.jpg",
                               "http://host/a.jpg/img/",
                               "a.jpg.html",
                               "photo.jpg",
                               "x/thumbs/a.jpg"};
  const char* const masks[] = {"a",        "^a",     "a$",      "^a$",        "abc",
                               "^abc$",    "bc$",    "^ab*cd$", "^ab*bc$",    "abc*bcd$",
                               "a***b**c", "^a*c*$", "*.jpg$",  "/img/*.jpg", "^http*/img/*.jpg$",
                               ".jpg",     "^*abc",  "abc*$",   "c*c",        "^abc*abc$",
                               "b*b$"};
  // Every letter as a set of itself: the mask takes the general path.
  auto asSets = [](std::string_view mask) {
    std::string out;
    for (const char c : mask) {
      if ((c >= 'a' && c <= 'z') || c == '.' || c == '/') {
        out += '[';
        out += c;
        out += ']';
      } else {
        out += c;
      }
    }
    return out;
  };
  for (const char* mask : masks) {
    const std::string sets = asSets(mask);
    for (const char* text : texts) {
      EXPECT_EQ(MatchMask(text, mask), MatchMask(text, sets)) << text << " / " << mask << " / " << sets;
    }
  }
}

TEST(MatchMaskTest, Lists) {
  const std::vector<std::string> masks = {"*.png$", "/thumbs/"};
  EXPECT_FALSE(MatchesAnyMask("a.jpg", nullptr));
  EXPECT_TRUE(MatchesAnyMask("x/thumbs/a.jpg", &masks));
  EXPECT_FALSE(MatchesAnyMask("x/A.PNG", &masks));
  EXPECT_TRUE(MatchesAnyMaskLower("x/A.PNG", &masks));
  EXPECT_FALSE(MatchesAnyMaskLower("x/A.PNG", nullptr));
}

}  // namespace
}  // namespace vt::foundation
