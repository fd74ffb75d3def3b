/*
 * Checks the lexer on short texts with known tokens, then on whole scripts read from disk. Tokens
 * runs a fresh CLexer to tkEnd and cuts each span out of the text, so one comparison covers code,
 * position and length. Peek, SkipIf, ReadRegExp and the newline mark do not show in such a list
 * and are driven directly. ExpectCleanTokens plays the compiler's part: it judges from the
 * previous token whether a "/" divides, and sets Pos back to read a regular expression.
 */
#include "script/js/lexer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace vt::script {
namespace {

using TSpan = std::pair<int, std::string>;  // token code, its text

// tkEnd ends the loop and is not part of the result. No "/" is re-read as a regular expression
// here.
std::vector<TSpan> Tokens(const std::string& text) {
  CLexer lexer(text);
  std::vector<TSpan> out;
  for (;;) {
    TToken token;
    lexer.Next(token);
    if (token.Code == tkEnd) return out;
    // Start is 1-based and substr counts from 0. In "a>>=2" the operator has Start 2 and Length 3,
    // so substr(1, 3) gives ">>=".
    out.emplace_back(token.Code, text.substr(static_cast<size_t>(token.Start - 1), static_cast<size_t>(token.Length)));
  }
}

// The longest operator wins, and malformed input still yields tokens: "0x" and "1e" are numbers,
// an open string runs to the end of the text, and "@" and "#" disappear without a token. At the
// start of a line "-->" vanishes too, but in "x-->0" it is a decrement and a comparison.
TEST(LexerTest, ReadsTokensAsGiven) {
  const struct {
    const char* text;
    std::vector<TSpan> expected;
  } kCases[] = {
      {"if(a)", {{tkIf, "if"}, {tkLeftParen, "("}, {tkIdentifier, "a"}, {tkRightParen, ")"}}},
      {"a >>>= 2", {{tkIdentifier, "a"}, {tkUnsignedShiftRightAssign, ">>>="}, {tkInteger, "2"}}},
      {"a>>=2", {{tkIdentifier, "a"}, {tkShiftRightAssign, ">>="}, {tkInteger, "2"}}},
      {"x = .5e+3", {{tkIdentifier, "x"}, {tkAssign, "="}, {tkNumber, ".5e+3"}}},
      {"0x1F 017 1e 5. 12px",
       {{tkNumber, "0x1F"},
        {tkInteger, "017"},
        {tkNumber, "1e"},
        {tkNumber, "5."},
        {tkInteger, "12"},
        {tkIdentifier, "px"}}},
      {"0x", {{tkNumber, "0x"}}},
      {"'it\\'s'", {{tkString, "'it\\'s'"}}},
      {"\"a\\\\\" + b", {{tkString, "\"a\\\\\""}, {tkPlus, "+"}, {tkIdentifier, "b"}}},
      {"'open", {{tkString, "'open"}}},
      {"@x #y", {{tkIdentifier, "x"}, {tkIdentifier, "y"}}},
      {"<!-- hidden", {{tkIdentifier, "hidden"}}},
      {"a\n--> note", {{tkIdentifier, "a"}, {tkIdentifier, "note"}}},
      {"x-->0", {{tkIdentifier, "x"}, {tkDecrement, "--"}, {tkGreater, ">"}, {tkInteger, "0"}}},
      {"a // c\nb /* d */ c", {{tkIdentifier, "a"}, {tkIdentifier, "b"}, {tkIdentifier, "c"}}},
      {"a/=b/c",
       {{tkIdentifier, "a"}, {tkSlashAssign, "/="}, {tkIdentifier, "b"}, {tkSlash, "/"}, {tkIdentifier, "c"}}},
      {"$_a1 instanceof in typeof",
       {{tkIdentifier, "$_a1"}, {tkInstanceof, "instanceof"}, {tkIn, "in"}, {tkTypeof, "typeof"}}},
      {"If Var", {{tkIdentifier, "If"}, {tkIdentifier, "Var"}}},
      {"a===b!==c!=d==e",
       {{tkIdentifier, "a"},
        {tkStrictEqual, "==="},
        {tkIdentifier, "b"},
        {tkStrictNotEqual, "!=="},
        {tkIdentifier, "c"},
        {tkNotEqual, "!="},
        {tkIdentifier, "d"},
        {tkEqual, "=="},
        {tkIdentifier, "e"}}},
      {"<<= << <= < >= > >>> ||&&|&^ ~ % %= ^= |= &= *= -= += ++ ? : , ; . [ ] { }",
       {{tkShiftLeftAssign, "<<="},
        {tkShiftLeft, "<<"},
        {tkLessEqual, "<="},
        {tkLess, "<"},
        {tkGreaterEqual, ">="},
        {tkGreater, ">"},
        {tkUnsignedShiftRight, ">>>"},
        {tkLogicalOr, "||"},
        {tkLogicalAnd, "&&"},
        {tkBitOr, "|"},
        {tkBitAnd, "&"},
        {tkBitXor, "^"},
        {tkTilde, "~"},
        {tkPercent, "%"},
        {tkPercentAssign, "%="},
        {tkXorAssign, "^="},
        {tkOrAssign, "|="},
        {tkAndAssign, "&="},
        {tkStarAssign, "*="},
        {tkMinusAssign, "-="},
        {tkPlusAssign, "+="},
        {tkIncrement, "++"},
        {tkQuestion, "?"},
        {tkColon, ":"},
        {tkComma, ","},
        {tkSemicolon, ";"},
        {tkDot, "."},
        {tkLeftBracket, "["},
        {tkRightBracket, "]"},
        {tkLeftBrace, "{"},
        {tkRightBrace, "}"}}},
  };
  for (const auto& c : kCases) EXPECT_EQ(Tokens(c.text), c.expected) << c.text;
  // The length is given because a plain literal would be cut at its NUL while the string is built,
  // and the lexer would never meet the "b".
  EXPECT_EQ(Tokens(std::string("a\0b", 3)), (std::vector<TSpan>{{tkIdentifier, "a"}})) << "NUL ends the text";
}

TEST(LexerTest, KnowsEveryKeyword) {
  for (const RKeyWord& k : KeyWords) {
    auto tokens = Tokens(k.Word);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].first, k.Code) << k.Word;
  }
}

TEST(LexerTest, MarksTokensAfterALineBreak) {
  CLexer lexer("a\n++b /* one\ntwo */ c d\r\ne");
  std::vector<bool> newline;
  for (TToken t; lexer.Next(t), t.Code != tkEnd;) newline.push_back(t.NewlineBefore);
  EXPECT_EQ(newline, (std::vector<bool>{false, true, false, true, false, true}));
}

TEST(LexerTest, PeekAndSkipIfLeaveTheTokenToRead) {
  CLexer lexer("a ; b");
  TToken t;
  lexer.Next(t);
  TToken peeked;
  lexer.Peek(peeked);
  EXPECT_EQ(peeked.Code, tkSemicolon);
  TToken kept = t;
  // The next token is ";", so asking for a comma must leave both t and Pos alone; the following
  // SkipIf then still finds the semicolon.
  lexer.SkipIf(t, tkComma);
  EXPECT_EQ(t.Code, kept.Code) << "no comma: token unchanged";
  lexer.SkipIf(t, tkSemicolon);
  EXPECT_EQ(t.Code, tkSemicolon);
  lexer.Next(t);
  EXPECT_EQ(t.Code, tkIdentifier);
  lexer.Next(t);
  EXPECT_EQ(t.Code, tkEnd);
  lexer.Next(t);
  EXPECT_EQ(t.Code, tkEnd) << "the end repeats";
}

TEST(LexerTest, ReadsRegularExpressionsOnRequest) {
  // An escaped "/" does not close the body, but one inside brackets does: "[a/b]/g" gives "[a" and
  // leaves Pos on "b". Flags may repeat, and "x" is no flag, so reading stops on it.
  const struct {
    const char* afterSlash;
    const char* body;
    const char* flags;
    char next;  // character at Pos afterwards
  } kCases[] = {
      {"ab+c/gi;", "ab+c", "gi", ';'}, {"a\\/b/x", "a\\/b", "", 'x'},
      {"[a/b]/g", "[a", "", 'b'},      {"x/mgim.test", "x", "mgim", '.'},
      {"ab\ncd/", "", "", '\n'},       {"ab", "", "", '\0'},
      {"ab\\", "", "", '\\'},
  };
  for (const auto& c : kCases) {
    CLexer lexer(c.afterSlash);
    // Filled beforehand so that the failing cases prove both strings are emptied.
    std::string body = "junk", flags = "junk";
    lexer.ReadRegExp(body, flags);
    EXPECT_EQ(body, c.body) << c.afterSlash;
    EXPECT_EQ(flags, c.flags) << c.afterSlash;
    EXPECT_EQ(lexer.At(lexer.Pos), c.next) << c.afterSlash;
  }
}

// What may stand between tokens: blanks and comments, nothing else.
bool IsOnlyBlanksAndComments(const std::string& gap) {
  size_t i = 0;
  while (i < gap.size()) {
    if (gap.compare(i, 2, "//") == 0) {
      i = gap.find_first_of("\n\r", i);
      if (i == std::string::npos) return true;
    } else if (gap.compare(i, 2, "/*") == 0) {
      i = gap.find("*/", i + 2);
      if (i == std::string::npos) return false;
      i += 2;
    } else if (gap[i] == ' ' || (gap[i] >= 9 && gap[i] <= 13)) {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

// Tokenises a whole script as the compiler would, reading a regular
// expression where a "/" cannot be a division, and checks that the token
// spans tile the text with nothing but blanks and comments between them,
// every string closed and every regular expression read.
void ExpectCleanTokens(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " missing: its package is listed in scripts/deps/script.txt";
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  ASSERT_GT(text.size(), 10000u);

  CLexer lexer(text);
  int previousCode = tkUnknown;
  size_t end = 0;  // 0-based end of the previous span
  size_t tokens = 0, regExps = 0;
  for (;;) {
    TToken t;
    lexer.Next(t);
    if (t.Code == tkEnd) break;
    // A "/" after one of these codes is taken as division. In "a / b" the previous code is
    // tkIdentifier, in "x = /b/" it is tkAssign; at the very start it is tkUnknown, which is not
    // listed, so a regular expression is read.
    static const int kEndsOperand[] = {tkIdentifier, tkString, tkInteger, tkNumber, tkRightParen, tkRightBracket,
                                       tkRightBrace, tkThis,   tkNull,    tkTrue,   tkFalse};
    bool division = std::find(std::begin(kEndsOperand), std::end(kEndsOperand), previousCode) != std::end(kEndsOperand);
    int spanEnd = lexer.Pos;
    if ((t.Code == tkSlash || t.Code == tkSlashAssign) && !division) {
      // The body starts one past the "/" even when the token was "/=", whose "=" then belongs to
      // the expression.
      lexer.Pos = t.Start + 1;
      std::string body, flags;
      lexer.ReadRegExp(body, flags);
      ASSERT_FALSE(body.empty()) << path << ": regular expression at " << t.Start;
      spanEnd = lexer.Pos;
      ++regExps;
    }
    size_t start = static_cast<size_t>(t.Start - 1);
    // Has to come before the gap is cut, because start - end is unsigned and would wrap for
    // overlapping spans.
    ASSERT_GE(start, end) << path << ": overlapping token at " << t.Start;
    ASSERT_TRUE(IsOnlyBlanksAndComments(text.substr(end, start - end)))
        << path << ": stray text before " << t.Start << ": " << text.substr(end, start - end).substr(0, 80);
    if (t.Code == tkString) {
      // A lone quote of length 1 would be its own last character and pass the comparison below.
      ASSERT_GE(t.Length, 2) << path << ": string at " << t.Start;
      ASSERT_EQ(text[start + static_cast<size_t>(t.Length) - 1], text[start])
          << path << ": unclosed string at " << t.Start;
    }
    end = static_cast<size_t>(spanEnd - 1);
    previousCode = t.Code;
    ++tokens;
  }
  EXPECT_TRUE(IsOnlyBlanksAndComments(text.substr(end))) << path << ": stray text at the end";
  EXPECT_GT(tokens, 1000u);
  EXPECT_GT(regExps, 0u);
}

TEST(LexerTest, TokenisesScriptsShippedByDebian) {
  for (const char* path :
       {"/usr/share/javascript/jquery/jquery.js", "/usr/share/javascript/jquery/jquery.min.js",
        "/usr/share/javascript/underscore/underscore.js", "/usr/share/javascript/underscore/underscore.min.js"}) {
    SCOPED_TRACE(path);
    // A failed ASSERT returns from this call only, so the remaining scripts are still checked.
    ExpectCleanTokens(path);
  }
}

}  // namespace
}  // namespace vt::script
