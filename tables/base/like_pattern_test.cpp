#include "tables/base/like_pattern.h"

#include <gtest/gtest.h>

namespace vt::tables {
namespace {

TEST(LikePatternTest, Cases) {
  struct {
    uint16_t language;
    std::string_view subject;
    std::string_view pattern;
    bool matches;
  } cases[] = {
      {0, "", "%", true},
      {0, "abc", "a_c", true},
      {0, "ac", "a_c", false},
      {0, "ac", "a%c", true},
      {0, "abbc", "a%c", true},
      {0, "abbd", "a%c", false},
      {0, "", "", true},
      {0, "a", "", false},
      {0, "ab", "a%%", true},
      {0, "a", "a%%", true},  // a run of "%" matches the empty rest
      {0, "a", "%%", true},
      {0, "ab", "a%%b", true},
      {0, "b", "a%", false},
      {0, "abc", "%b%", true},
      {0, "abc", "%d%", false},
      {0, "mississippi", "%iss%pi", true},
      {0, "ABC", "abc", false},  // case counts
      {0, "a_c", "a\\_c", false},
      {0, "\xC3\xA9t\xC3\xA9", "_t_", true},  // "_" takes a whole character
      {0, "\xC3\xA9t\xC3\xA9", "__t__", false},
      {1033, "\xC3\xA9t\xC3\xA9", "ete", true},  // accents ignored under a locale
      {1033, "ABC", "abc", false},
      {0, std::string_view("ab\0cd", 5), "ab", true},  // ends at the zero byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchLikePattern(c.language, 0, c.subject, c.pattern), c.matches)
        << "'" << c.subject << "' LIKE '" << c.pattern << "'";
  }
}

}  // namespace
}  // namespace vt::tables
