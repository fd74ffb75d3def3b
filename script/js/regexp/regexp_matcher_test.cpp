#include "script/js/regexp/regexp_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/js/errors.h"
#include "script/js/test_link.h"
#include "script/js/work_meter.h"

namespace vt::script {
namespace {

// "text|group1|group2...", "null" without a match, "invalid" when the
// pattern does not compile.
std::string MatchOf(const std::string& pattern, const std::string& flags, const std::string& input, size_t start = 0) {
  TRegExpHold program = TRegExpHold::Adopt(CompileRegExp(pattern, flags, false));
  if (!program.Get()) return "invalid";
  TWorkMeter meter(static_cast<TInterpreterLink*>(nullptr));
  TMatchState state;
  if (!SearchRegExp(*program.Get(), input, start, meter, state)) return "null";
  std::string out = input.substr(state.Start, state.End - state.Start);
  for (const TGroupSpan& g : state.Groups) out += "|" + (g.Set ? input.substr(g.Start, g.Length) : "<unset>");
  return out + "@" + std::to_string(state.Start);
}

struct TCase {
  const char* pattern;
  const char* flags;
  const char* input;
  const char* expected;
};

TEST(RegExpMatcherTest, MatchesAsTheTableSays) {
  const TCase kCases[] = {
      // Counted repetition, greedy and minimal; invalid counts.
      {"a{2,3}", "", "aaaa", "aaa@0"},
      {"a{2,3}?", "", "aaaa", "aa@0"},
      {"a{2}", "", "a aa", "aa@2"},
      {"a{2,}", "", "aaaaa", "aaaaa@0"},
      {"a{0,}b", "", "b", "b@0"},
      {"a{0}", "", "a", "invalid"},
      {"a{0,0}", "", "a", "invalid"},
      {"a{3,2}", "", "a", "invalid"},
      {"x{", "", "x{", "invalid"},
      {"x{1", "", "x{1", "invalid"},
      {"a{70000}", "", "a", "invalid"},
      {"{", "", "{", "invalid"},
      {"*a", "", "a", "invalid"},
      {"(a", "", "a", "invalid"},
      {"a)", "", "a", "invalid"},
      {"[a", "", "a", "invalid"},
      {"a\\", "", "a", "invalid"},
      {"a}", "", "a}", "a}@0"},
      // Alternatives and groups.
      {"(a)|(b)", "", "b", "b|<unset>|b@0"},
      {"x(a|ab)c", "", "xabc", "xabc|ab@0"},
      {"()", "", "a", "|@0"},
      {"(?:ab)+", "", "ababx", "abab@0"},
      {"(a)(?:b)(c)", "", "abc", "abc|a|c@0"},
      {"a(?=b)", "", "acab", "a@2"},
      {"a(?!b)", "", "abac", "a@2"},
      {"a(?#comment)b", "", "ab", "ab@0"},
      {"|a", "", "a", "@0"},
      // Escapes.
      {"\\x41\\u0042", "", "xAB", "AB@1"},
      {"\\u4E2D", "", "a-b", "-@1"},
      {"\\x4", "", "x4", "x4@0"},
      {"\\u12", "", "u12", "u12@0"},
      {"\\ca", "", "\x01", "\x01@0"},
      {"\\c1", "", "c1", "c1@0"},
      {"\\0101", "", "A", "A@0"},
      {"\\t\\n", "", " \t\n", "\t\n@1"},
      {"\\.", "", "a.", ".@1"},
      {"\\d+", "", "ab123c", "123@2"},
      {"\\D\\S\\W", "", "1ab c", "ab @1"},
      {"(a)\\1", "", "aaa", "aa|a@0"},
      {"(a)|\\1b", "", "b", "null"},
      {"\\2(a)", "", "a", "null"},
      // Anchors, lines and boundaries.
      {"^b", "m", "a\nb", "b@2"},
      {"^b", "", "a\nb", "null"},
      {"a$", "m", "a\nb", "a@0"},
      {"a$", "", "a\nb", "null"},
      {"$", "", "ab", "@2"},
      {"\\bfoo\\b", "", "a foo.", "foo@2"},
      {"\\Boo", "", "foo", "oo@1"},
      {"a.*c", "", "abc\nxyzc", "abc@0"},
      {"a.*?c", "", "abcbc", "abc@0"},
      {".", "", "\r\nx", "x@2"},
      // Classes.
      {"[z-a]", "", "abc", "null"},
      {"[a-c]+", "", "xcabd", "cab@1"},
      {"[^a-c]+", "", "abxyc", "xy@2"},
      {"[a-]+", "", "b-a-", "-a-@1"},
      {"[\\d.]+", "", "v1.2x", "1.2@1"},
      {"[\\D]", "", "12a", "a@2"},
      {"[\\]]", "", "a]", "]@1"},
      {"[]", "", "a", "null"},
      {"[^]", "", "a", "a@0"},
      {"[\\x41-\\x43]+", "", "zABCD", "ABC@1"},
      {"[\\101]", "", "A", "A@0"},
      {"[\\b]", "", "\b", "\b@0"},
      {"[A-Z]+", "i", "abc", "abc@0"},
      // Latin-1 letters and case.
      {"\\w+", "", "caf\xE9!", "caf\xE9@0"},
      {"\xC9", "i", "\xE9", "\xE9@0"},
      {"ABC", "i", "xabc", "abc@1"},
      {"\\s", "", "a\xA0", "\xA0@1"},
      // Repetition that consumes nothing ends.
      {"(?:a*)*b", "", "aab", "aab@0"},
      {"(a?)+?c", "", "c", "c|@0"},
      {"(?:)*x", "", "x", "x@0"},
  };
  for (const TCase& c : kCases) {
    EXPECT_EQ(MatchOf(c.pattern, c.flags, c.input), c.expected) << "/" << c.pattern << "/" << c.flags;
  }
}

TEST(RegExpMatcherTest, FlagsAndPlainText) {
  EXPECT_EQ(CompileRegExp("a", "x", false), nullptr);
  EXPECT_EQ(TRegExpHold::Adopt(CompileRegExp("a", "gg", false)).Get()->Flags, rfGlobal);
  TRegExpHold flat = TRegExpHold::Adopt(CompileRegExp("a.b", "", true));
  TWorkMeter meter(static_cast<TInterpreterLink*>(nullptr));
  TMatchState state;
  EXPECT_FALSE(SearchRegExp(*flat.Get(), "axb", 0, meter, state));
  EXPECT_TRUE(SearchRegExp(*flat.Get(), "xa.b", 0, meter, state));
  EXPECT_EQ(state.Start, 1u);
  // A long run is cut into pieces of at most 255 characters that still match
  // as one text.
  std::string text(600, 'q');
  TRegExpHold longFlat = TRegExpHold::Adopt(CompileRegExp(text, "", true));
  EXPECT_TRUE(SearchRegExp(*longFlat.Get(), "x" + text, 0, meter, state));
  EXPECT_EQ(MatchOf(std::string(300, 'b') + "+", "", std::string(302, 'b')), std::string(302, 'b') + "@0");
}

// Escaped characters next to each other and to plain text are kept as one
// literal node; what follows must still see each of them on its own.
TEST(RegExpMatcherTest, EscapedCharactersInARowMatchAsWritten) {
  const TCase kCases[] = {
      {"a\\.b\\/c", "", "xa.b/c", "a.b/c@1"},
      {"\\\\\\\\Z\\\\", "", "\\\\\\Z\\\\", "\\\\Z\\@1"},
      {"\\x41\\x42c", "i", "xabC", "abC@1"},
      {"\\t\\n\\.", "", "\t\n.", "\t\n.@0"},
      // A quantifier takes the last escape only.
      {"\\.\\.+", "", ".:....", "....@2"},
      {"\\.\\.*", "", "x.y", ".@1"},
      {"\\.\\.?x", "", "..x", "..x@0"},
      {"\\.\\.{2}", "", "...", "...@0"},
      {"ab\\.\\.{2}", "", "ab..x ab...", "ab...@6"},
      // Alternatives, groups and back-references around a joined run.
      {"\\.\\.|\\/\\/", "", "a//", "//@1"},
      {"(\\.\\.)\\1\\.", "", ".....", ".....|..@0"},
      {"(?:\\.\\/)+x", "", "./././x", "./././x@0"},
      {"\\81a\\.", "", "81a.", "81a.@0"},
      {"\\0101\\.", "", "A.", "A.@0"},
      {"x\\.[.]\\.", "", "x...", "x...@0"},
      {"\\.\\.$", "", "..a..", "..@3"},
      {"\\b\\.\\.", "", "a..", "..@1"},
  };
  for (const TCase& c : kCases) {
    EXPECT_EQ(MatchOf(c.pattern, c.flags, c.input), c.expected) << "/" << c.pattern << "/" << c.flags;
  }
}

// Literal items in a row become one node, so that a long pattern of escaped
// characters is a few nodes and not one per character.
TEST(RegExpMatcherTest, LiteralItemsInARowCompileToOneNode) {
  const struct {
    std::string pattern;
    std::vector<TRegExpOp> chain;  // the top-level chain, the final opEnd left out
  } kCases[] = {
      {"a\\.b\\/c", {opFlat}},
      {"\\\\\\\\Z\\\\", {opFlat}},
      {"\\x41\\n\\t\\0\\cA", {opFlat}},
      {"\\.", {opFlat1}},
      {"\\.\\.+", {opFlat1, opPlus}},
      {"x[.]\\.\\.", {opFlat1, opClass, opFlat}},
      {"\\.(a)\\.", {opFlat1, opLParen, opFlat1}},
      {"\\.\\1\\.", {opFlat1, opBackref, opFlat1}},
      {std::string(20000, 'q') + "\\." + std::string(3000, 'r'), {opFlat}},
  };
  for (const auto& c : kCases) {
    TRegExpHold program = TRegExpHold::Adopt(CompileRegExp(c.pattern, "", false));
    ASSERT_NE(program.Get(), nullptr) << c.pattern;
    std::vector<TRegExpOp> chain;
    for (const TRegExpNode* node = program.Get()->Tree; node && node->Op != opEnd; node = node->Next) {
      chain.push_back(node->Op);
    }
    EXPECT_EQ(chain, c.chain) << c.pattern.substr(0, 40);
  }
}

// A link whose step limit ends the run by raising.
class TLimitedLink : public TRecordingLink {
 public:
  explicit TLimitedLink(uint64_t limit) : limit_(limit) {}
  void ChargeSteps(uint64_t steps) override {
    Charged += std::min(steps, limit_);
    if (Charged >= limit_) throw std::runtime_error("step limit");
  }
  uint64_t Charged = 0;

 private:
  uint64_t limit_;
};

TEST(RegExpMatcherTest, CatastrophicBacktrackingEndsAtTheStepLimit) {
  TRegExpHold program = TRegExpHold::Adopt(CompileRegExp("(a*)*b", "", false));
  TLimitedLink link(50000);
  TWorkMeter meter(&link);
  TMatchState state;
  EXPECT_THROW(SearchRegExp(*program.Get(), std::string(30, 'a'), 0, meter, state), std::runtime_error);
  EXPECT_EQ(link.Charged, 50000u);
}

// A literal run joined from escapes costs what its items cost apart: each is
// a visit, as each class in a run of one-character classes is. Otherwise a
// pattern of escapes would buy backtracking for less than its price.
TEST(RegExpMatcherTest, AJoinedRunCostsAVisitPerItem) {
  std::string input;
  for (int i = 0; i < 4000; ++i) input += i % 3 ? "a../." : "./..a";
  const auto cost = [&](const char* pattern) {
    TRegExpHold program = TRegExpHold::Adopt(CompileRegExp(pattern, "", false));
    TLimitedLink link(UINT64_MAX);
    TWorkMeter meter(&link);
    TMatchState state;
    EXPECT_FALSE(SearchRegExp(*program.Get(), input, 0, meter, state)) << pattern;
    return link.Charged;
  };
  EXPECT_EQ(cost("\\.\\.\\/\\.\\.[x]"), cost("[.][.][/][.][.][x]"));
  EXPECT_EQ(cost("a\\.\\.\\/[b]"), cost("a[.][.][/][b]"));
  EXPECT_GT(cost("\\.\\.\\/\\.\\.[x]"), cost("\\.[x]"));
}

TEST(RegExpMatcherTest, DeepRecursionIsCapped) {
  TRegExpHold program = TRegExpHold::Adopt(CompileRegExp("(?:ab)*c", "", false));
  std::string input;
  for (int i = 0; i < 20000; ++i) input += "ab";
  TWorkMeter meter(static_cast<TInterpreterLink*>(nullptr));
  TMatchState state;
  EXPECT_THROW(SearchRegExp(*program.Get(), input + "c", 0, meter, state), EjsRangeError);
  // With an interpreter the cap spends the step limit.
  TLimitedLink link(50000);
  TWorkMeter limited(&link);
  EXPECT_THROW(SearchRegExp(*program.Get(), input + "c", 0, limited, state), std::runtime_error);
  // Single-character repetition does not recurse per character.
  TRegExpHold simple = TRegExpHold::Adopt(CompileRegExp("[^\"]*\"", "", false));
  EXPECT_TRUE(SearchRegExp(*simple.Get(), std::string(200000, 'x') + "\"", 0, meter, state));
}

}  // namespace
}  // namespace vt::script
