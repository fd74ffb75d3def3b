#include "engine/index/html_to_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::engine {
namespace {

// Both passes over `html` as the index thread runs them: the data's end
// given, zero bytes inside the data not stopping anything.
std::string IndexText(const std::string& html) {
  std::vector<char> buffer(html.begin(), html.end());
  buffer.push_back('\0');
  char* end = buffer.data() + html.size();
  RemoveScriptsAndComments(buffer.data(), end, true);
  const size_t length = HtmlToText(buffer.data(), end, true);
  EXPECT_LE(length, html.size());
  return std::string(buffer.data(), length);
}

TEST(HtmlToText, Examples) {
  struct TCase {
    std::string html, text;
  };
  const TCase cases[] = {
      {"<b>bold</b>text", "boldtext"},
      {"<p>one</p><p>two</p>", " one two "},
      {"a&amp;b", "a b"},
      {"&copy; 2001", " 2001"},
      {"&#65;", "A"},
      {"&#X41;", "A"},
      {"&#x41;", "A"},
      {"&#300;", " "},
      {"a&#9;b", "ab"},
      // Four bytes from "&" to ";": read as a number, the control byte 4.
      {"a&#X4;b",
       "a\x04"
       "b"},
      {"&foo;", "&foo;"},
      {"x-\ny", "x-y"},
      {"x\n\ny", "x y"},
      {"1 < 2", "1 2"},
      {"a <b more> c", "a c"},
      {"<!-- note -->x", "x"},
      {"<script>document.write('</script>');</script>after", "after"},
      {"<style>p{}</style>x", " x"},
      {"<script>only()</script>", ""},
      {"a<script>never ends", "a"},
      {"a<!-- never ends", "a"},
      {"A<BR>b", "A b"},
      {"x<img src=a.gif>y", "xy"},
      {"a&#Xzz;b", "ab"},
      {std::string("a\0b", 3), "ab"},
      {"x > y", "x > y"},
      {"&#65 b", "A b"},
  };
  for (const TCase& c : cases) EXPECT_EQ(IndexText(c.html), c.text) << c.html;
}

TEST(HtmlToText, ScriptWithLineBreakSkipsUpToTheNextScriptOrStyleTag) {
  // The first pass does not take "<script" with a line break after it; its
  // tag turns skipping on, and only the next script or style tag ends it.
  EXPECT_EQ(IndexText("a<script\n>x()</script>b<style>c"), "a c");
  EXPECT_EQ(IndexText("a<script\n>x()</script>b<style>s</style>c"), "a s");
}

TEST(HtmlToText, WithoutEndTheFirstZeroEnds) {
  char text[] = "<i>a</i> b";
  char* end = nullptr;
  RemoveScriptsAndComments(text, end, false);
  EXPECT_EQ(end, text + 10);
  EXPECT_EQ(HtmlToText(text, nullptr, false), 3u);
  EXPECT_STREQ(text, "a b");
}

TEST(MatchPrefixList, EitherMayBeThePrefix) {
  constexpr std::string_view kList[] = {"b>", "big>", "s>", "script", "style"};
  struct TCase {
    std::string_view text;
    int index;  // -1: no match
  };
  const TCase cases[] = {{"b>t", 0},    {"bi", 1}, {"script>", 3}, {"sc", 3},
                         {"span>", -1}, {"a", -1}, {"z", -1},      {"", -1}};
  for (const TCase& c : cases) {
    int index = -1;
    EXPECT_EQ(MatchPrefixList(c.text, kList, index), c.index >= 0) << c.text;
    if (c.index >= 0) {
      EXPECT_EQ(index, c.index) << c.text;
    }
  }
}

}  // namespace
}  // namespace vt::engine
