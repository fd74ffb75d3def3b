#include "foundation/text/buffer_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vt::foundation {
namespace {

using namespace std::string_view_literals;

// Offset of a found pointer inside `text`, or -1 for null.
int64_t At(std::string_view text, const char* found) {
  return found == nullptr ? -1 : found - text.data();
}

TEST(BufferScanTest, PrefixTests) {
  struct TCase {
    std::string_view buffer;
    std::string_view prefix;
    bool exact;
    bool noCase;
  };
  const TCase cases[] = {
      {"HTTP/1.0 200", "HTTP/", true, false},  // the prefix is never folded
      {"HTTP/1.0 200", "http/", false, true},
      {"abc", "", true, true},           // an empty prefix always matches
      {"ab", "abc", false, false},       // the end of the buffer stops the compare
      {"a\0bc"sv, "abc", false, false},  // a NUL is an ordinary mismatch
      {"\xC4x", "\xE4x", false, false},  // bytes above 127 are never folded
      {{}, "a", false, false},           // null buffer
      {"abc", {}, false, false},         // null prefix
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BufStartsWith(c.buffer, c.prefix), c.exact) << c.buffer << " / " << c.prefix;
    EXPECT_EQ(BufStartsWithNoCase(c.buffer, c.prefix), c.noCase) << c.buffer << " / " << c.prefix;
  }
  const std::string_view prefixes[] = {"ftp:", "http:"};
  EXPECT_TRUE(BufStartsWithAny("http://x", prefixes));
  EXPECT_FALSE(BufStartsWithAny("file://x", prefixes));
  EXPECT_FALSE(BufStartsWithAny({}, prefixes));

  EXPECT_TRUE(BufEqualBytes("a\0b"sv, "a\0b"sv, 3));
  EXPECT_FALSE(BufEqualBytes("a\0b"sv, "a\0c"sv, 3));
  EXPECT_TRUE(BufEqualBytes("x", "y", 0));
  EXPECT_FALSE(BufEqualBytes({}, "y", 0));
  EXPECT_FALSE(BufEqualBytes("ab", "ab", 3));  // never reads past either view
}

TEST(BufferScanTest, FindFirstPatternTable) {
  struct TCase {
    std::string_view text;
    std::vector<std::string_view> patterns;
    bool noCase;
    bool pastNul;
    int64_t endAt;  // offset of EndP, -1 for none
    int64_t start;  // expected offset of the match, -1 for none
    int index;
    int64_t matchEnd;
  };
  const TCase cases[] = {
      // The leftmost start beats the pattern order.
      {"xabc", {"bc", "abc"}, false, false, -1, 1, 1, 3},
      // At one start the earlier pattern wins.
      {"abc", {"ab", "abc"}, false, false, -1, 0, 0, 1},
      {"ABC", {"bc"}, false, false, -1, -1, -1, -1},
      {"ABC", {"bc"}, true, false, -1, 1, 0, 2},
      {"ABC", {"BC"}, true, false, -1, -1, -1, -1},  // upper-case patterns never match NoCase
      // A NUL ends the scan unless PastNul; a match never spans it.
      {"ab\0cd"sv, {"cd"}, false, false, -1, -1, -1, -1},
      {"ab\0cd"sv, {"cd"}, false, true, -1, 3, 0, 4},
      {"ab\0cd"sv, {"b\0c"sv}, false, true, -1, -1, -1, -1},
      // EndP bounds the start only; the match may end beyond it.
      {"xxabc", {"abc"}, false, false, 2, 2, 0, 4},
      {"xxabc", {"abc"}, false, false, 1, -1, -1, -1},
      // A match never runs past the end of the view.
      {"xxab", {"abc"}, false, false, -1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    const char* matchEnd = c.text.data();  // must be reset by the search
    int index = 7;
    const char* endP = c.endAt < 0 ? nullptr : c.text.data() + c.endAt;
    const char* found = c.noCase ? FindFirstPatternNoCase(c.text, c.patterns, matchEnd, index, endP, c.pastNul)
                                 : FindFirstPattern(c.text, c.patterns, matchEnd, index, endP, c.pastNul);
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.patterns[0]));
    EXPECT_EQ(At(c.text, found), c.start);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(At(c.text, matchEnd), c.matchEnd);
  }
}

TEST(BufferScanTest, ListFormsMatchArrayForms) {
  const std::vector<std::string> list = {"src=", "href="};
  const std::string_view text = "<a HREF=x src=y>";
  const char* matchEnd;
  int index;
  EXPECT_EQ(At(text, FindFirstListPatternNoCase(text, list, matchEnd, index)), 3);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(At(text, FindFirstListPattern(text, list, matchEnd, index)), 10);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(At(text, matchEnd), 13);
  EXPECT_EQ(FindFirstListPattern({}, list, matchEnd, index), nullptr);
  EXPECT_EQ(matchEnd, nullptr);
  EXPECT_EQ(index, -1);
}

TEST(BufferScanTest, SkipBlanksMatchesSplitMarkup) {
  const std::string_view patterns[] = {"<img", "<script"};
  struct TCase {
    std::string_view text;
    int64_t start;
    int index;
    int64_t matchEnd;
  };
  const TCase cases[] = {
      {"x< \r\n IMG src", 1, 0, 8}, {"<SCRIPT>", 0, 1, 6}, {" <\0img"sv, -1, -1, -1},  // always stops at a NUL
      {"< img", 0, 0, 4},                                                              // the match starts at "<" itself
      {"<im", -1, -1, -1},
  };
  for (const auto& c : cases) {
    const char* matchEnd;
    int index;
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(At(c.text, FindFirstPatternSkipBlanks(c.text, patterns, matchEnd, index)), c.start);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(At(c.text, matchEnd), c.matchEnd);
  }
}

// The byte searches look at a text in windows: hits on either side of a
// window's edge, at the ends, and none at all.
TEST(BufferScanTest, FindByteAndFindLastByte) {
  const struct {
    size_t size;
    std::vector<size_t> hits;
  } kCases[] = {
      {0, {}},
      {1, {}},
      {1, {0}},
      {9000, {}},
      {9000, {0}},
      {9000, {8999}},
      {9000, {63, 64}},
      {9000, {64}},
      {9000, {4159, 4160}},
      {9000, {8935, 8936}},
      {9000, {4839, 4840}},
      {9000, {100, 8191, 8192}},
  };
  for (const auto& c : kCases) {
    std::string text(c.size, 'a');
    for (size_t hit : c.hits) text[hit] = 'b';
    const std::string_view view = text;
    const char* first = FindByte(view, 'b');
    const char* last = FindLastByte(view, 'b');
    if (c.hits.empty()) {
      EXPECT_EQ(first, nullptr) << c.size;
      EXPECT_EQ(last, nullptr) << c.size;
      continue;
    }
    EXPECT_EQ(first, text.data() + c.hits.front()) << c.size;
    EXPECT_EQ(last, text.data() + c.hits.back()) << c.size;
    // The rest of the text after the first hit, and before the last.
    EXPECT_EQ(FindByte(view.substr(c.hits.front() + 1), 'b'), c.hits.size() > 1 ? text.data() + c.hits[1] : nullptr);
    EXPECT_EQ(FindLastByte(view.substr(0, c.hits.back()), 'b'),
              c.hits.size() > 1 ? text.data() + c.hits[c.hits.size() - 2] : nullptr);
  }
}

TEST(BufferScanTest, RangeAndBackwardSearch) {
  const std::string_view text = "abcabc";
  EXPECT_EQ(At(text, FindInRange(text, "c", text.data() + 2)), -1);  // never at EndP itself
  EXPECT_EQ(At(text, FindInRange(text, "c", text.data() + 3)), 2);
  EXPECT_EQ(At(text, FindInRange(text, "bca")), 1);
  EXPECT_EQ(FindInRange(text, ""), nullptr);
  EXPECT_EQ(FindInRange({}, "a"), nullptr);
  const std::string_view upper = "xABC";
  EXPECT_EQ(At(upper, FindInRangeNoCase(upper, "abc")), 1);
  const std::string_view nul = "a\0bc"sv;
  EXPECT_EQ(FindInRange(nul, "bc"), nullptr);
  EXPECT_EQ(At(nul, FindInRange(nul, "bc", nullptr, true)), 2);
  EXPECT_EQ(FindInRange(nul, "a\0b"sv, nullptr, true), nullptr);

  EXPECT_EQ(At(text, FindBackward(text, "abc")), 3);
  EXPECT_EQ(At(text, FindBackward(text.substr(0, 5), "abc")), 0);  // Last inclusive
  EXPECT_EQ(FindBackward(text.substr(0, 1), "a"), nullptr);        // Begin equal to Last
  const std::string_view page = "<html><body>x</BODY></HTML>\0"sv;
  EXPECT_EQ(At(page, FindBackwardNoCase(page, "</body")), 13);

  const std::string_view stops = " >";
  const std::string_view tag = "<a href=x>text";
  EXPECT_EQ(At(tag, FindBackwardUntil(tag, tag.data() + 12, "<", stops)), -1);  // ">" stops the walk
  EXPECT_EQ(At(tag, FindBackwardUntil(tag, tag.data() + 8, "<", stops)), -1);   // blank stops it
  EXPECT_EQ(At(tag, FindBackwardUntil(tag, tag.data() + 1, "<", stops)), 0);
  // Sub is tested before the stop bytes at one position.
  EXPECT_EQ(At(tag, FindBackwardUntil(tag, tag.data() + 9, ">t", stops)), 9);
  EXPECT_EQ(FindBackwardUntil(tag, nullptr, "<", stops), nullptr);
  EXPECT_EQ(FindBackwardUntil(tag, tag.data() + tag.size(), "<", stops), nullptr);
}

}  // namespace
}  // namespace vt::foundation
