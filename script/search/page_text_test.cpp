/*
 * Feeds tables of small inputs to the two in-place routines and the prefix lookup. Conversions
 * share one helper that builds the block, checks the closing NUL and returns the bytes before it.
 * Each row prints its input on failure, and a wrong conversion does not stop the rows after it.
 */
#include "script/search/page_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vt::script {
namespace {

// Runs one of the in-place routines on a copy of `html` in a block with a NUL
// after the content, as the search lays it out.
template <typename Routine>
std::string Convert(const std::string& html, Routine routine) {
  // The block is one byte longer than the content, and the end passed below points at that extra
  // NUL.
  std::string block = html + std::string(1, '\0');
  char* end = routine(block.data(), block.data() + html.size());
  EXPECT_EQ(*end, '\0');
  return std::string(block.data(), end - block.data());
}

std::string ToText(const std::string& html) {
  return Convert(html, HTMLToText);
}

std::string Strip(const std::string& html) {
  return Convert(html, StripScriptsAndComments);
}

TEST(PageTextTest, TagsBreakWordsUnlessInline) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>Hello<b>Wor</b>ld</p>", " HelloWorld "},
      {"one<br>two", "one two"},
      {"x<style>p{}</style>y", "x y"},
      {"x<STYLE type='text/css'>p{}</Style>y", "x y"},
      {"a < b", "a b"},
      {"a <3", "a 3"},
      {"pre<strong class='c'>fix</strong>ed", "pre fixed"},
      {"<i>it</i><em>al</em><u>ic</u>", "italic"},
      {"a<!DOCTYPE html>b<!-- x -->c", "a b c"},
      {"<p>one</p>\n\n<p>two</p>", " one two "},
      {"tail<a href='x'", "taila href='x'"},  // an unclosed tag at the end is kept as text
  };
  for (const auto& c : cases) EXPECT_EQ(ToText(c.html), c.text) << c.html;
}

TEST(PageTextTest, WhiteSpaceAndEntities) {
  const struct {
    // A std::string, because the row holding a NUL needs its explicit length of 3; a char pointer
    // would end after "a".
    std::string html;
    std::string text;
  } cases[] = {
      {"auto-\nmatic", "auto-matic"},
      {"a\nb", "a b"},
      {"a \t\r\n  b", "a b"},
      {std::string("a\0b", 3), "ab"},
      {"a&nbsp;b", "a b"},
      {"a&amp;b", "a b"},
      {"a&quot;b", "a b"},
      {"a &copy; b", "a b"},
      {"a&#65;b", "aAb"},
      {"a&#X41;b", "aAb"},
      {"a&#x41;b", "aAb"},
      {"a&#$41;b", "aAb"},
      {"a&#X4142;b", "ab"},
      {"a&#7;b", "ab"},
      {"a&#;b", "ab"},
      {"a&#300;b", "a b"},
      {"a&#65 b", "aA b"},
      {"a&foo;b", "a&foo;b"},
      {"a&verylongentityname;b", "a&verylongentityname;b"},
      {"fish & chips", "fish & chips"},
      {"end&", "end&"},
      {"a&#XZZ;b", "a"},  // a byte of 0 ends the searchable text
  };
  for (const auto& c : cases) {
    // The comparison below cuts this at its first NUL, as the last row needs. The row with a NUL
    // in its input still counts: had the byte been kept, the cut would give "a", not "ab".
    const std::string text = ToText(c.html);
    EXPECT_EQ(std::string(text.c_str()), c.text) << c.html;
  }
}

// A closing tag inside write(' or after a backslash must not end its script, or the script's tail
// would stay in the text. A stray one turns into nine spaces, its own length.
TEST(PageTextTest, ScriptsAndCommentsAreCutOut) {
  const struct {
    const char* html;
    const char* stripped;
  } cases[] = {
      {"a<!-- hidden -->b", "ab"},
      {"a<script>var x = '<p>';</script>b", "ab"},
      {"a<SCRIPT type='text/javascript'>x()</SCRIPT>b", "ab"},
      {"a<script>document.write('</script>');</script>b", "ab"},
      {"a<script>s = '<\\/script>'; t = \"\\/script>\";</script>b", "ab"},
      {"a<script>never closed", "a"},
      {"a<!-- never closed <p>b</p>", "a"},
      {"a<!--1-->b<!--2-->c<script>3</script>d", "abcd"},
      {"stray</script>end", "stray         end"},
      {"a<scripts>b", "a<scripts>b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Strip(c.html), c.stripped) << c.html;
}

// For "s" just one byte is compared, so the first entry starting with it, "s>", wins. "strong c"
// finds none because "strong>" differs at the seventh byte.
TEST(PageTextTest, SortedPrefixLookup) {
  const struct {
    const char* text;
    const char* entry;  // null: none
  } cases[] = {
      {"b>", "b>"},          {"b>x", "b>"},         {"br>", nullptr},        {"style>", "style"},
      {"style ty", "style"}, {"strong c", nullptr}, {"strong>x", "strong>"}, {"img src=", "img "},
      {"s", "s>"},           {"", nullptr},         {"zzz", nullptr},        {"a", nullptr},
  };
  for (const auto& c : cases) {
    const TPrefixEntry* entry = FindSortedPrefix(TagTable(), c.text);
    if (c.entry) {
      ASSERT_NE(entry, nullptr) << c.text;
      EXPECT_EQ(entry->text, c.entry) << c.text;
    } else {
      EXPECT_EQ(entry, nullptr) << c.text;
    }
  }
  // The semicolon is part of the entry, so the same name before a space finds nothing.
  EXPECT_NE(FindSortedPrefix(EntityTable(), "nbsp;"), nullptr);
  EXPECT_EQ(FindSortedPrefix(EntityTable(), "nbsp "), nullptr);
}

}  // namespace
}  // namespace vt::script
