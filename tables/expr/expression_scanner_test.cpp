/*
 * Pins down how the expression scanner splits text: which kind number and text each token gets,
 * what is raised when a comment, quote or bracket is not closed, and how keywords and marked text
 * behave. The helper turns a run of tokens into one string of kind:text pairs, so a whole case is
 * compared at once.
 */
#include <gtest/gtest.h>

#include "tables/expr/expression_parser.h"

namespace vt::tables {
namespace {

std::string Tokens(std::string_view text) {
  TExpressionParser parser;
  parser.SetText(text);
  std::string out;
  while (parser.NextToken() != kTokenEnd) {
    if (!out.empty()) out += " ";
    out += std::to_string(parser.TokenKindNow()) + ":" + parser.GetTokenText();
  }
  return out;
}

// Kinds 1 to 7 are token classes, while a symbol has its character code as kind, as in 43 for +.
// Comparison signs stay separate, so <>= gives 60, 62 and 61. Doubled quotes inside a quoted token
// come out single.
TEST(ExpressionScanner, TokenKindsAndTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"abc_1!$@ x", "1:abc_1!$@ 1:x"},
      {"\xC3\xA9t\xC3\xA9 _a", "1:\xC3\xA9t\xC3\xA9 1:_a"},
      {"[a ''b] 'it''s' \"q\"\"x\" ''", "2:a 'b 3:it's 4:q\"x 3:"},
      {"[x\"\"y]", "2:x\"y"},
      {"#12 # #a", "5:#12 5:# 5:# 1:a"},
      {"12 1.5 1.2.3 1e 1e+5 1+5", "6:12 7:1.5 7:1.2.3 7:1e 7:1e+5 6:1 43:+ 6:5"},
      {".5 .5.5 .5e-2 12abc", "7:.5 7:.5 7:.5 7:.5e-2 6:12 1:abc"},
      {"/* c */ a /**/b/* x */", "1:a 1:b"},
      {"\t\r\n<>=|(),*?.", "60:< 62:> 61:= 124:| 40:( 41:) 44:, 42:* 63:? 46:."},
      {"a\xFF", "1:a 255:\xFF"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Tokens(text), expected) << text;
}

TEST(ExpressionScanner, UnterminatedTokensRaiseWithTheRestOfTheText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a /* b", "Missing ending comment slash and asterisk in filter expression"},
      {"a = 'abc", "Missing single quote after 'abc' in filter expression"},
      {"a = 'x''", "Missing single quote after 'x''' in filter expression"},
      {"a = \"abc", "Missing double quote after 'abc' in filter expression"},
      {"[ab c = 1", "Missing right bracket after 'ab c = 1' in filter expression"},
  };
  for (const auto& [text, message] : cases) {
    TExpressionParser parser;
    parser.ErrorCode = static_cast<int16_t>(VTDB_INVALIDFILTER);
    parser.ErrorTable = "T";
    parser.ErrorContext = "filter expression";
    parser.SetText(text);
    try {
      while (parser.NextToken() != kTokenEnd) {
      }
      // Reached only when the whole text was scanned without a raise.
      ADD_FAILURE() << text;
    } catch (const EVTDBEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), VTDB_INVALIDFILTER);
      EXPECT_EQ(error.ContextMessage(), message);
      EXPECT_EQ(error.ContextTable(), "T");
    }
  }
}

TEST(ExpressionScanner, KeywordsAndMarkedText) {
  TExpressionParser parser;
  parser.SetText("or 'OR' [or] a +\r\n b, c");
  parser.NextToken();
  EXPECT_TRUE(parser.IsKeyword("OR"));
  EXPECT_FALSE(parser.IsKeyword("O"));
  parser.NextToken();
  EXPECT_FALSE(parser.IsKeyword("OR"));
  EXPECT_TRUE(parser.IsNameToken());
  parser.NextToken();
  EXPECT_FALSE(parser.IsKeyword("OR"));
  parser.NextToken();
  // The mark starts at the token already read, so a is included. The text ends before the comma,
  // and the line break with its blank comes out as one space.
  parser.MarkStart();
  while (!parser.IsToken(',')) parser.NextToken();
  EXPECT_EQ(parser.GetMarkedText(), "a + b");
  parser.ClearText();
  EXPECT_EQ(parser.NextToken(), kTokenEnd);
  EXPECT_EQ(parser.GetTokenText(), "");
}

TEST(ExpressionScanner, ZeroEndsTheText) {
  // The length is passed because a plain literal would end at the zero byte and leave b untested.
  EXPECT_EQ(Tokens(std::string_view("a\0b", 3)), "1:a");
}

}  // namespace
}  // namespace vt::tables
