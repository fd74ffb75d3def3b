#include "script/js/escapes.h"

#include <gtest/gtest.h>

#include <string>

#include "script/js/collector/link_collector.h"
#include "script/js/compiler.h"

namespace vt::script {
namespace {

// The compiler's literals and the collector's reported texts go through the
// one decoder; the rows show where their rules part.
TEST(EscapesTest, LiteralAndCollectedRules) {
  const struct {
    const char* text;
    std::string literal;
    std::string collected;
  } kCases[] = {
      {R"(a\tb)", "a\tb", "a\tb"},
      {R"(a\qb)", "aqb", "aqb"},
      {R"(ab\)", "ab\\", "ab\\"},
      {R"(a\nb)", "a\nb", "a\r\nb"},
      {R"(a\fb)", "a\fb", "a\nb"},
      {R"(a\vb)", "a\vb", "avb"},
      {R"(a\x41b)", "aAb", "ax41b"},
      {R"(a\u0141b)", "aAb", "au0141b"},
      {R"(a\xZb)", "a\\xZb", "axZb"},
      {R"(a\1012)", "a" + std::string(1, static_cast<char>((0101 * 8 + 2) % 256)), "aA2"},
      {R"(a\18b)", "a" + std::string(1, static_cast<char>(8 + 8)) + "b",
       "a\1"
       "8b"},
      {R"(a\0b)", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(StringLiteral(c.text), c.literal) << c.text;
    EXPECT_EQ(UnescapeCollected(c.text), c.collected) << c.text;
  }
}

}  // namespace
}  // namespace vt::script
