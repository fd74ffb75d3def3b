/*
 * Checks the key intervals, fills and steps of TKeyBounds, first by plain byte value with language
 * 0, then in the character order of English. A test builds a TKeyBounds for one language and
 * selects an index with SetIndex before it asks for keys, because the byte layout comes from that
 * index. Operator cases pass the constant's key in the low buffer and a zeroed high buffer, and
 * both come back as the ends of a closed interval. Expected keys are written out byte by byte, so
 * they also record the layout.
 */
#include "tables/base/key_bounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/base/collation.h"
#include "tables/expr/exp_token.h"

namespace vt::tables {
namespace {

using TBytes = std::vector<uint8_t>;

// Windows language identifier of US English (0x0409). The tests pass 0 where they want plain byte
// order.
constexpr uint16_t kEnglish = 1033;

// Key size 5 is the has-value byte plus 4 integer bytes; there is no suffix, so slot 0 acts as a
// unique index here.
TKeyBoundIndex IntegerIndex() {
  return {0, 5, false, {{kFieldTypeInteger, 4, false}}};
}

// A string field of Size 5: 6 key bytes after the has-value byte.
TKeyBoundIndex StringIndex() {
  return {0, 7, false, {{kFieldTypeString, 6, false}}};
}

// Takes ints so that hex values and character literals can share one braced list without narrowing
// errors.
TBytes Key(std::initializer_list<int> bytes) {
  TBytes key;
  for (int b : bytes) key.push_back(static_cast<uint8_t>(b));
  return key;
}

// Always 7 bytes, the key size of StringIndex, padded with 0: "ab" gives 1, 'a', 'b', 0, 0, 0, 0.
// The text may have at most 6 characters, since the copy has no bound of its own.
TBytes StringKey(const std::string& text) {
  TBytes key(7, 0);
  key[0] = 1;
  for (size_t i = 0; i < text.size(); ++i) key[1 + i] = static_cast<uint8_t>(text[i]);
  return key;
}

TEST(KeyBoundsTest, ByteOrderCases) {
  TKeyBounds bounds(0, 0);
  bounds.SetIndex({0, 2, false, {}});
  // Going up, the FF in 01FF wraps to 00 and carries into 01, giving 0200; going down undoes this.
  // At either end the key must stay put instead of wrapping round to the other end.
  struct {
    const char* name;
    TBytes key;
    bool up;
    TBytes expected;
  } steps[] = {
      {"01FF up", Key({0x01, 0xFF}), true, Key({0x02, 0x00})},
      {"FFFF up stays", Key({0xFF, 0xFF}), true, Key({0xFF, 0xFF})},
      {"0200 down", Key({0x02, 0x00}), false, Key({0x01, 0xFF})},
      {"0000 down stays", Key({0x00, 0x00}), false, Key({0x00, 0x00})},
  };
  for (auto& c : steps) {
    TBytes key = c.key;
    if (c.up) {
      bounds.KeySuccessor(key.data(), 2);
    } else {
      bounds.KeyPredecessor(key.data(), 2);
    }
    EXPECT_EQ(key, c.expected) << c.name;
  }

  // Integer constants appear with the sign bit flipped, so 5 is 80 00 00 05. The interval is
  // closed, so "> 5" has to start at 80 00 00 06 and "< 5" has to end at 80 00 00 04. Bounds on a
  // value keep the has-value byte at 1, which leaves null keys out; "is null" is the interval with
  // that byte at 0.
  struct {
    const char* name;
    TKeyBoundIndex index;
    uint8_t op;
    uint8_t kind;
    uint16_t width;
    // Number of key bytes compared; 0 compares the whole value. With prefix 1 the constant "abcd"
    // counts as "a", so "greater" starts at "b" and "less or equal" still takes in all keys that
    // begin with 'a'.
    uint16_t prefix;
    TBytes constant;
    // For a string the step lands on the byte before the last key byte, which stays 0: "> ab"
    // starts at 'a', 'b', 0, 0, 1, 0, and "< ab" borrows down to 'a', 'a', FF, FF, FF, 0.
    TBytes low;
    // In the descending index the ends trade places: for "> 5" the low key holds the highest value
    // and the high key holds 6.
    TBytes high;
  } cases[] = {
      {"> 5", IntegerIndex(), kCodeGreater, kFieldTypeInteger, 4, 0, Key({1, 0x80, 0, 0, 5}), Key({1, 0x80, 0, 0, 6}),
       Key({1, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"< 5", IntegerIndex(), kCodeLess, kFieldTypeInteger, 4, 0, Key({1, 0x80, 0, 0, 5}), Key({1, 0, 0, 0, 0}),
       Key({1, 0x80, 0, 0, 4})},
      {">= 5", IntegerIndex(), kCodeGreaterEqual, kFieldTypeInteger, 4, 0, Key({1, 0x80, 0, 0, 5}),
       Key({1, 0x80, 0, 0, 5}), Key({1, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"= 5", IntegerIndex(), kCodeEqual, kFieldTypeInteger, 4, 0, Key({1, 0x80, 0, 0, 5}), Key({1, 0x80, 0, 0, 5}),
       Key({1, 0x80, 0, 0, 5})},
      {"is null", IntegerIndex(), kCodeIsNull, kFieldTypeInteger, 4, 0, Key({0, 0, 0, 0, 0}), Key({0, 0, 0, 0, 0}),
       Key({0, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"is not null", IntegerIndex(), kCodeIsNotNull, kFieldTypeInteger, 4, 0, Key({0, 0, 0, 0, 0}),
       Key({1, 0, 0, 0, 0}), Key({1, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"descending > 5",
       {0, 5, true, {{kFieldTypeInteger, 4, false}}},
       kCodeGreater,
       kFieldTypeInteger,
       4,
       0,
       Key({1, 0x80, 0, 0, 5}),
       Key({1, 0xFF, 0xFF, 0xFF, 0xFF}),
       Key({1, 0x80, 0, 0, 6})},
      {"prefix 2 keeps 3 bytes", StringIndex(), kCodeEqual, kFieldTypeString, 6, 2, StringKey("abcd"), StringKey("ab"),
       Key({1, 'a', 'b', 0xFF, 0xFF, 0xFF, 0xFF})},
      {"string > ab over a prefix of 1", StringIndex(), kCodeGreater, kFieldTypeString, 6, 1, StringKey("abcd"),
       StringKey("b"), Key({1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"string <= ab over a prefix of 1", StringIndex(), kCodeLessEqual, kFieldTypeString, 6, 1, StringKey("abcd"),
       Key({1, 0, 0, 0, 0, 0, 0}), Key({1, 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"string > ab", StringIndex(), kCodeGreater, kFieldTypeString, 6, 0, StringKey("ab"),
       Key({1, 'a', 'b', 0, 0, 1, 0}), Key({1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"string < ab", StringIndex(), kCodeLess, kFieldTypeString, 6, 0, StringKey("ab"), Key({1, 0, 0, 0, 0, 0, 0}),
       Key({1, 'a', 'a', 0xFF, 0xFF, 0xFF, 0})},
  };
  for (auto& c : cases) {
    bounds.SetIndex(c.index);
    // A copy, because the call overwrites the constant with the lower bound.
    TBytes low = c.constant;
    TBytes high(low.size(), 0);
    // Fatal on failure, since a false result leaves no interval for the comparisons below to
    // check.
    ASSERT_TRUE(bounds.BuildKeyBounds(c.op, c.kind, high.data(), low.data(), c.index.Descending, c.prefix, c.width))
        << c.name;
    EXPECT_EQ(low, c.low) << c.name;
    EXPECT_EQ(high, c.high) << c.name;
    // Without a locale prefixes and strict comparisons count as exact too; under English they do
    // not, see ExactnessByLocaleOperatorAndDirection.
    EXPECT_TRUE(bounds.KeyBoundsExact(c.op, c.prefix)) << c.name;
  }
}

// Stepping 1, FF FF FF FF up as one number would give 2, 00 00 00 00, and stepping 1, 00 00 00 00
// down would give 0, FF FF FF FF, which is a null key. The result has to be false in both cases.
TEST(KeyBoundsTest, NothingLiesBeyondTheEndsOfAField) {
  // A carry into the has-value byte must not come back as the whole index.
  TKeyBounds bounds(0, 0);
  bounds.SetIndex(IntegerIndex());
  TBytes low = Key({1, 0xFF, 0xFF, 0xFF, 0xFF});  // the largest integer
  TBytes high(5, 0);
  EXPECT_FALSE(bounds.BuildKeyBounds(kCodeGreater, kFieldTypeInteger, high.data(), low.data(), false, 0, 4));
  // Only low is set again; high is reused because the header promises that a false result leaves
  // both keys as they were.
  low = Key({1, 0, 0, 0, 0});  // the smallest
  EXPECT_FALSE(bounds.BuildKeyBounds(kCodeLess, kFieldTypeInteger, high.data(), low.data(), false, 0, 4));

  // The same limit under a locale, where the character order decides what is lowest, not the byte
  // value.
  TKeyBounds english(kEnglish, 0);
  english.SetIndex(StringIndex());
  low = StringKey("");
  EXPECT_FALSE(english.BuildKeyBounds(kCodeLess, kFieldTypeString, high.data(), low.data(), false, 0, 6));
}

TEST(KeyBoundsTest, LowestHighestAndFillsFollowTheLayout) {
  TKeyBounds english(kEnglish, 0);
  const TCharMap& chars = english.CollationChars();
  // Read from the loaded order instead of being written as constants, because the locale's
  // comparison decides which characters come first and last.
  const uint8_t lo = chars[0];
  const uint8_t hi = chars[255];
  // string (2 key bytes), integer marked descending (reversed under a
  // locale), then the non-unique suffix.
  english.SetIndex({0, 12, false, {{kFieldTypeString, 2, false}, {kFieldTypeInteger, 4, true}}});
  // The filler 0x55 differs from every expected fill value, so a byte that was skipped or wrongly
  // overwritten shows up. Layout of the 12 bytes: 0 has-value, 1-2 string, 3 has-value, 4-7
  // integer, 8-11 suffix.
  TBytes key(12, 0x55);
  english.SetKeyLowest(key.data());
  EXPECT_EQ(key, Key({0, lo, lo, 1, 255, 255, 255, 255, 0, 0, 0, 0}));
  english.SetKeyHighest(key.data());
  EXPECT_EQ(key, Key({1, hi, hi, 0, 0, 0, 0, 0, 255, 255, 255, 255}));
  key.assign(12, 0x55);
  // Starts in the middle of the string field, so bytes 0 and 1 must survive. The has-value byte of
  // the reversed field becomes 255 here, while SetKeyLowest writes 1 there: a fill uses the
  // extreme byte value, not a valid flag.
  english.FillKeyLow(key.data(), 2);
  EXPECT_EQ(key, Key({0x55, 0x55, lo, 255, 255, 255, 255, 255, 0, 0, 0, 0}));
  // Works on the result of the low fill. Byte 7 is the last of the reversed integer, so its high
  // fill is 0, while the suffix after it gets 255.
  english.FillKeyHigh(key.data(), 7);
  EXPECT_EQ(key, Key({0x55, 0x55, lo, 255, 255, 255, 255, 0, 255, 255, 255, 255}));
  EXPECT_EQ(english.GetKeyByteKind(0), 0);
  EXPECT_EQ(english.GetKeyByteKind(2), kFieldTypeString);
  EXPECT_EQ(english.GetKeyByteKind(4), kFieldTypeInteger);
  EXPECT_EQ(english.GetKeyByteKind(9), 0);

  // The text index: 0-2 plain, 3-63 the word, 64-67 plain, whatever size
  // the definition claims.
  english.SetIndex({32, 10, false, {}});
  // The definition says 10 bytes, but slot 32 must bring its own size; the 68-byte buffers below
  // rely on it.
  ASSERT_EQ(english.KeySize(), kTextIndexKeySize);
  key.assign(kTextIndexKeySize, 0x55);
  english.SetKeyHighest(key.data());
  TBytes expected(kTextIndexKeySize, 255);
  for (size_t i = 3; i < 64; ++i) expected[i] = hi;
  EXPECT_EQ(key, expected);
  // Byte 2 is plain and drops to 0, the word drops to the locale's lowest character, and bytes 0
  // and 1 keep the 255 of the previous fill.
  english.FillKeyLow(key.data(), 2);
  for (size_t i = 2; i < 64; ++i) expected[i] = i < 3 ? 0 : lo;
  for (size_t i = 64; i < 68; ++i) expected[i] = 0;
  EXPECT_EQ(key, expected);
  EXPECT_EQ(english.GetKeyByteKind(3), kFieldTypeString);
  EXPECT_EQ(english.GetKeyByteKind(64), 0);

  // The deleted-record index is plain bytes under any locale.
  english.SetIndex({31, 5, false, {}});
  key.assign(5, 0x55);
  english.SetKeyHighest(key.data());
  EXPECT_EQ(key, TBytes(5, 255));
  // The trailing FF carries by byte value into the byte before it, although the language is
  // English.
  key = Key({0, 0x80, 0, 0, 0xFF});
  english.KeySuccessor(key.data(), 5);
  EXPECT_EQ(key, Key({0, 0x80, 0, 1, 0}));
}

TEST(KeyBoundsTest, CharactersStepOverWhatTheLocaleComparesEqual) {
  TKeyBounds english(kEnglish, 0);
  const TCharMap& chars = english.CollationChars();
  // The counter is an int because a uint8_t would wrap at 255 and the loop would never end.
  for (int c = 0; c < 256; ++c) {
    const auto ch = static_cast<uint8_t>(c);
    // The position table must be the inverse of the character order.
    ASSERT_EQ(chars[english.CollationPosition(ch)], ch);
    const uint8_t next = english.NextCharacter(ch);
    const uint8_t previous = english.PreviousCharacter(ch);
    // Either a character the locale orders after (before) it, or the end
    // of the table when every later (earlier) entry compares equal.
    const int up = CompareChars(kEnglish, 0, static_cast<char>(next), static_cast<char>(ch));
    EXPECT_TRUE(up > 0 || next == chars[255]) << c;
    const int down = CompareChars(kEnglish, 0, static_cast<char>(previous), static_cast<char>(ch));
    EXPECT_TRUE(down < 0 || previous == chars[0]) << c;
    // Nothing the locale tells apart lies between.
    for (int i = english.CollationPosition(ch) + 1; i < english.CollationPosition(next); ++i) {
      EXPECT_EQ(CompareChars(kEnglish, 0, static_cast<char>(chars[static_cast<size_t>(i)]), static_cast<char>(ch)), 0)
          << c << " " << i;
    }
  }
  // Case counts: "A" follows "a" as its own character.
  EXPECT_EQ(english.NextCharacter('a'), 'A');
  EXPECT_EQ(english.PreviousCharacter('A'), 'a');
  // A lone byte above 127 is no character: all of them compare equal and
  // sort last, so each is the highest and none has a next one.
  EXPECT_TRUE(english.IsHighestCharacter(0x80));
  EXPECT_EQ(english.NextCharacter(0x80), chars[255]);
  EXPECT_TRUE(english.IsLowestCharacter(0));
  EXPECT_FALSE(english.IsLowestCharacter('a'));
  // Control characters the locale ignores compare equal to the terminator.
  EXPECT_TRUE(english.IsLowestCharacter(1));

  // With language 0 the order is the byte values themselves, and both ends return themselves
  // instead of wrapping.
  TKeyBounds bytes(0, 0);
  EXPECT_EQ(bytes.NextCharacter('a'), 'b');
  EXPECT_EQ(bytes.PreviousCharacter(0), 0);
  EXPECT_EQ(bytes.NextCharacter(255), 255);
}

TEST(KeyBoundsTest, StringStepsUnderALocale) {
  TKeyBounds english(kEnglish, 0);
  english.SetIndex(StringIndex());
  const uint8_t lo = english.CollationChars()[0];
  const uint8_t hi = english.CollationChars()[255];
  TBytes key = StringKey("ab");
  // The length of 3 confines the step to these bytes, so the zero padding behind them stays
  // untouched.
  english.KeySuccessor(key.data(), 3);  // has-value byte and two characters
  EXPECT_EQ(key, StringKey("aB"));
  key = StringKey("aB");
  english.KeyPredecessor(key.data(), 3);
  EXPECT_EQ(key, StringKey("ab"));
  // A highest character carries into the one before it.
  key = Key({1, 'a', hi, 0, 0, 0, 0});
  // The second character wraps from highest to lowest and the carry moves 'a' to 'A', its
  // successor in this order, not to 'b'.
  english.KeySuccessor(key.data(), 3);
  EXPECT_EQ(key, Key({1, 'A', lo, 0, 0, 0, 0}));
  key = Key({1, 'A', lo, 0, 0, 0, 0});
  english.KeyPredecessor(key.data(), 3);
  EXPECT_EQ(key, Key({1, 'a', hi, 0, 0, 0, 0}));
}

// Under English, "greater" is inexact but "greater or equal" is exact, as only the former has to
// step away from the constant. Integers stay exact under any language. A descending first field in
// an ascending index is inexact even for "equal", and exact again once the whole index is
// descending.
TEST(KeyBoundsTest, ExactnessByLocaleOperatorAndDirection) {
  struct {
    uint16_t language;
    TKeyBoundIndex index;
    uint8_t op;
    uint16_t prefix;
    bool exact;
  } cases[] = {
      {0, StringIndex(), kCodeGreater, 0, true},
      {0, StringIndex(), kCodeEqual, 3, true},
      {kEnglish, StringIndex(), kCodeGreater, 0, false},
      {kEnglish, StringIndex(), kCodeLess, 0, false},
      {kEnglish, StringIndex(), kCodeEqual, 3, false},
      {kEnglish, StringIndex(), kCodeGreaterEqual, 0, true},
      {kEnglish, StringIndex(), kCodeBetween, 0, true},
      {kEnglish, StringIndex(), kCodeIsNull, 0, true},
      {kEnglish, IntegerIndex(), kCodeGreater, 0, true},
      {0, {0, 5, false, {{kFieldTypeInteger, 4, true}}}, kCodeEqual, 0, false},
      {0, {0, 5, true, {{kFieldTypeInteger, 4, true}}}, kCodeGreater, 0, true},
      {kEnglish, {32, 68, false, {}}, kCodeEqual, 0, false},
  };
  for (auto& c : cases) {
    // Built anew for each case because the language is fixed at construction.
    TKeyBounds bounds(c.language, 0);
    bounds.SetIndex(c.index);
    // The operator is widened to int because a uint8_t would print as a character.
    EXPECT_EQ(bounds.KeyBoundsExact(c.op, c.prefix), c.exact)
        << c.language << " op " << int{c.op} << " prefix " << c.prefix;
  }
}

}  // namespace
}  // namespace vt::tables
