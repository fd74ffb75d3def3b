/*
 * Pins down, byte for byte, how TIndexKeys turns record images into index keys and how it orders
 * them. Most tests take field definitions and index definitions from a TKeyTable, load them into a
 * TIndexKeys, and pass a record image to BuildKey or finished keys to CompareKeys. KeySize is
 * meaningful only after Load, so buffers are sized after it. A language of 0 means no locale: keys
 * then compare as bytes and direction can be stored in the key itself, while under a locale
 * direction is left to the comparison. The last tests cover prefix lengths, computed key sizes and
 * definitions that Load must refuse.
 */
#include "tables/cursor/index_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tables/base/collation.h"
#include "tables/cursor/index_keys_test_support.h"
#include "tables/errors/engine_error.h"

namespace vt::tables {
namespace {

using testing::TKeyTable;
using testing::TKeyValue;
using TBytes = std::vector<uint8_t>;

constexpr uint16_t kEnglish = 1033;

// Takes ints so that character literals and byte values can be mixed in one list; each is cut to
// its low 8 bits.
TBytes Key(std::initializer_list<int> bytes) {
  TBytes key;
  for (int b : bytes) key.push_back(static_cast<uint8_t>(b));
  return key;
}

// Fields: 1 integer, 2 string of 3, 3 small integer, 4 float.
const TKeyTable& Table() {
  // Built on first use and shared by several tests, which is sound because it is const. In a key,
  // field 1 takes 5 bytes (flag and 4), field 2 takes 5 (flag, 3 characters and a zero) and field
  // 3 takes 3 (flag and 2).
  static const TKeyTable table(
      {{kFieldTypeInteger, 0}, {kFieldTypeString, 3}, {kFieldTypeSmallInt, 0}, {kFieldTypeFloat, 0}});
  return table;
}

// Values are given in field order, and fields beyond the end of the list stay null, so an empty
// list gives a record whose fields are all null. The default auto-increment value 7 shows up only
// in keys that carry a suffix.
TBytes BuildKey(const TIndexKeys& keys, const std::vector<TKeyValue>& values, int32_t autoInc = 7) {
  // The 0xAA filler exposes bytes that BuildKey fails to write: a null field, for instance, must
  // be zeroed explicitly and cannot rely on a cleared buffer.
  TBytes key(keys.KeySize(), 0xAA);
  keys.BuildKey(Table().Record(values, autoInc).data(), key.data());
  return key;
}

// Integers are stored high byte first with the sign bit flipped, so that byte order equals numeric
// order: 5 becomes 80 00 00 05, and the small integer -2 (FF FE) becomes 7F FE, below every
// non-negative value. Inversion for a descending field covers the flag too, turning 01 80 00 00 05
// into FE 7F FF FF FA. In a string the final byte is left at zero, so "ab" gives FE 9E 9D FF 00.
TEST(IndexKeysTest, BuildKeyLayout) {
  const TKeyTable& table = Table();
  struct {
    const char* name;
    uint16_t language;
    TIndexDefinition index;
    std::vector<TKeyValue> values;
    TBytes expected;
  } cases[] = {
      {"integer", 0, table.Index({1}, true), {int64_t{5}}, Key({1, 0x80, 0, 0, 5})},
      {"null has all key bytes zero", 0, table.Index({1}, true), {}, Key({0, 0, 0, 0, 0})},
      {"non-unique appends the auto-increment value",
       0,
       table.Index({3}, false),
       {{}, {}, int64_t{-2}},
       Key({1, 0x7F, 0xFE, 0x80, 0, 0, 7})},
      {"two fields in definition order",
       0,
       table.Index({2, 1}, true),
       {int64_t{1}, std::string("ab")},
       Key({1, 'a', 'b', 0, 0, 1, 0x80, 0, 0, 1})},
      {"case-insensitive upper-cases",
       kEnglish,
       table.Index({2}, true, false, true),
       {{}, std::string("ab")},
       Key({1, 'A', 'B', 0, 0})},
      {"descending field inverted without a locale",
       0,
       table.Index({1}, true, false, false, {true}),
       {int64_t{5}},
       Key({0xFE, 0x7F, 0xFF, 0xFF, 0xFA})},
      {"descending null inverted too",
       0,
       table.Index({1}, true, false, false, {true}),
       {},
       Key({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"descending string keeps its last byte",
       0,
       table.Index({2}, true, false, false, {true}),
       {{}, std::string("ab")},
       Key({0xFE, 0x9E, 0x9D, 0xFF, 0})},
      {"descending field of a descending index not inverted",
       0,
       table.Index({1}, true, true, false, {true}),
       {int64_t{5}},
       Key({1, 0x80, 0, 0, 5})},
      {"descending field under a locale not inverted",
       kEnglish,
       table.Index({1}, true, false, false, {true}),
       {int64_t{5}},
       Key({1, 0x80, 0, 0, 5})},
  };
  for (auto& c : cases) {
    TIndexKeys keys(c.language, 0);
    keys.Load(1, c.index, table.Fields());
    EXPECT_EQ(BuildKey(keys, c.values), c.expected) << c.name;
  }

  // The deleted-record index: the Deleted byte and the auto-increment value.
  TIndexDefinition deleted;
  // This index has no key fields to compute a size from, so the size is set by hand: 1 byte for
  // Deleted and 4 for the auto-increment value.
  deleted.KeySize = 5;
  TIndexKeys keys(0, 0);
  keys.Load(kDeletedIndex, deleted, table.Fields());
  TBytes key(5, 0xAA);
  // 300 is 0x012C, so with the sign bit flipped the value is stored as 80 00 01 2C.
  keys.BuildKey(table.Record({int64_t{9}}, 300, 1).data(), key.data());
  EXPECT_EQ(key, Key({1, 0x80, 0, 1, 0x2C}));
  // The static builder needs no loaded index. The buffer still holds the previous key, which
  // differs from the expected one in all five bytes, so a byte left unwritten would be noticed.
  TIndexKeys::BuildDeletedIndexKey(table.Record({}, -1, 0).data(), key.data());
  EXPECT_EQ(key, Key({0, 0x7F, 0xFF, 0xFF, 0xFF}));
}

// Covers both ways to descend: the whole index, where CompareKeys turns the answer round, and a
// single field, where the key bytes are inverted. In the second case 1 is stored as 7F FF FF FE
// and -1 as 80 00 00 00, so plain byte order already puts -1 later. All keys share the suffix
// value 7, so the field alone decides.
TEST(IndexKeysTest, DescendingIntegerIndexWithoutALocalePutsMinusOneAfterOne) {
  const TKeyTable& table = Table();
  for (const TIndexDefinition& index : {table.Index({1}, false, true), table.Index({1}, false, false, false, {true})}) {
    TIndexKeys keys(0, 0);
    keys.Load(1, index, table.Fields());
    const TBytes minusOne = BuildKey(keys, {int64_t{-1}});
    const TBytes one = BuildKey(keys, {int64_t{1}});
    const TBytes null = BuildKey(keys, {});
    EXPECT_GT(keys.CompareKeys(minusOne.data(), one.data(), keys.KeySize()), 0);
    EXPECT_LT(keys.CompareKeys(one.data(), minusOne.data(), keys.KeySize()), 0);
    // Nulls, first in ascending order, come last.
    EXPECT_GT(keys.CompareKeys(null.data(), minusOne.data(), keys.KeySize()), 0);
  }
}

TEST(IndexKeysTest, CaseInsensitiveIndexOrdersKeysAsTheLocaleOrdersTheValues) {
  // Twelve bytes hold each word in full, accented letters taking two, so cutting to the field's
  // size cannot influence the order.
  const TKeyTable table({{kFieldTypeString, 12}});
  TIndexKeys keys(kEnglish, 0);
  keys.Load(1, table.Index({1}, false, false, true), table.Fields());
  // The words differ by case, accent, hyphen, digit or sharp s, so that several pairs are equal or
  // nearly so. The literal with the sharp s is split because a following "e" would otherwise be
  // read as part of the hex escape.
  const std::vector<std::string> words = {"apple",
                                          "Apple",
                                          "APPLE",
                                          "\xC3\xA4pfel",
                                          "Banana",
                                          "banana",
                                          "cote",
                                          "c\xC3\xB4t\xC3\xA9",
                                          "C\xC3\xB4te",
                                          "co-op",
                                          "coop",
                                          "zebra",
                                          "\xC3\x89t\xC3\xA9",
                                          "ete",
                                          "10",
                                          "9",
                                          "Stra\xC3\x9F"
                                          "e",
                                          "strasse"};
  std::vector<TBytes> built;
  // Each key gets its own suffix, so even equal words differ as whole keys; the pairwise
  // comparison therefore has to stop before the suffix.
  int32_t autoInc = 1;
  for (const std::string& word : words) {
    TBytes key(keys.KeySize(), 0);
    keys.BuildKey(table.Record({word}, autoInc++).data(), key.data());
    built.push_back(key);
  }
  const size_t valueBytes = keys.KeySize() - 4;  // without the suffix
  for (size_t i = 0; i < words.size(); ++i) {
    // Runs over all ordered pairs, including a word with itself, so equality and the reversed
    // answer are checked as well.
    for (size_t j = 0; j < words.size(); ++j) {
      const int expected = CompareTexts(kEnglish, 0, words[i], true, 0, words[j]);
      EXPECT_EQ(keys.CompareKeys(built[i].data(), built[j].data(), valueBytes), expected)
          << words[i] << " " << words[j];
    }
  }
  // The suffix tells equal values apart in the order they were added.
  EXPECT_LT(keys.CompareKeys(built[0].data(), built[1].data(), keys.KeySize()), 0);
}

// Keys of an index on one text field, as stored (any bytes a file may
// hold), in the locale's order: the null flag first, then the texts up to
// their first zero byte or the field's end (accents ignored, case
// counting), then the suffix of a key that is not unique; only the first
// `length` bytes count, and a descending index turns every answer round.
TEST(IndexKeysTest, KeysOfOneTextFieldCompareFlagTextThenSuffix) {
  const TKeyTable table({{kFieldTypeString, 12}});
  TIndexKeys keys(kEnglish, 0);
  keys.Load(1, table.Index({1}, false), table.Fields());
  TIndexKeys reversed(kEnglish, 0);
  reversed.Load(1, table.Index({1}, false, true), table.Fields());
  // Flag byte, the field's text bytes (zero-filled), 4 suffix bytes.
  const size_t size = keys.KeySize();
  // The 5 bytes taken off are the null flag and the 4-byte suffix.
  const size_t width = size - 5;
  // The longest case text has 12 letters. In a narrower field the helper below would cut it and
  // the case would no longer test a full field.
  ASSERT_GE(width, 12u);
  // Assembles the key by hand instead of calling BuildKey, so that it can hold stray high bytes or
  // text after a zero. Text beyond the field's width is dropped, and only the last suffix byte is
  // set, which is enough to order two suffixes.
  auto key = [&](int flag, const std::string& text, uint8_t suffix = 1) {
    TBytes bytes(size, 0);
    bytes[0] = static_cast<uint8_t>(flag);
    std::copy_n(text.begin(), std::min(text.size(), width), bytes.begin() + 1);
    bytes[size - 1] = suffix;
    return bytes;
  };
  const size_t all = size;
  const size_t noSuffix = width + 1;
  // The length counts the flag byte: 4 covers the flag and "abc", so "abcd" compares equal to
  // "abc", and 3 stops before the last letter of "abX" and "abY". Case matters only after the
  // letters tie: "abD" follows "ABc" because d follows c.
  struct {
    const char* name;
    TBytes a;
    TBytes b;
    size_t length;
    int expected;
  } cases[] = {
      {"same text, suffix decides", key(1, "abc", 1), key(1, "abc", 2), all, -1},
      {"same text, no suffix in length", key(1, "abc", 1), key(1, "abc", 2), noSuffix, 0},
      {"lower case before upper", key(1, "abc"), key(1, "ABC"), all, -1},
      {"case only where the letters agree", key(1, "abD"), key(1, "ABc"), all, 1},
      {"accents ignored", key(1, "\xC3\xA9t\xC3\xA9", 1), key(1, "ete", 2), all, -1},
      {"accented letter by its base", key(1, "\xC3\xA9z"), key(1, "fa"), all, -1},
      {"a stray high byte after the letters", key(1, "\xFF"), key(1, "z"), all, 1},
      {"a prefix first", key(1, "abc"), key(1, "abcd"), all, -1},
      {"the length cuts the longer text", key(1, "abc"), key(1, "abcd"), 4, 0},
      {"the length cuts inside the field", key(1, "abX"), key(1, "abY"), 3, 0},
      {"bytes after a zero are no text", key(1, std::string("ab\0x", 4), 1), key(1, std::string("ab\0y", 4), 1), all,
       0},
      {"a full field against one ending in zero", key(1, "abcdefghijkl"), key(1, "abcdefghijk"), all, 1},
      {"punctuation before letters", key(1, "a-b"), key(1, "ab"), all, -1},
      {"digits as characters", key(1, "10"), key(1, "9"), all, -1},
      {"null before an empty text", key(0, ""), key(1, ""), all, -1},
      {"null before any text", key(0, "", 9), key(1, "a", 1), all, -1},
      {"the flag alone", key(1, "b"), key(1, "a"), 1, 0},
      {"nothing compared", key(0, "a"), key(1, "b"), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys.CompareKeys(c.a.data(), c.b.data(), c.length), c.expected) << c.name;
    EXPECT_EQ(keys.CompareKeys(c.b.data(), c.a.data(), c.length), -c.expected) << c.name;
    // The same key bytes serve both indexes, since under a locale a descending index differs only
    // in how its keys are compared.
    EXPECT_EQ(reversed.CompareKeys(c.a.data(), c.b.data(), c.length), -c.expected) << c.name << ", descending";
  }
}

// A key that ignores case holds the field's text (up to its first zero,
// whatever lies after it in the record) upper-cased under the index's
// locale and cut to the field's size, whether the text is plain ASCII or
// not, and whether the locale pairs ASCII letters or not.
TEST(IndexKeysTest, CaseInsensitiveKeyTextIsTheLocalesUpperCaseCutToTheField) {
  constexpr uint16_t kTurkish = 1055;
  // The integer after the text catches text that runs past its field, which would overwrite the
  // integer's key bytes.
  const TKeyTable table({{kFieldTypeString, 6}, {kFieldTypeInteger, 0}});
  // Upper-casing can change the byte length, so the cut must come after it. The two bytes C5 89
  // become CA BC 4E, making "ABCD" plus three bytes, of which the last no longer fits into 6. The
  // ligature EF AC 80 shrinks from three bytes to "FF".
  struct {
    const char* name;
    uint16_t language;
    std::string stored;  // the field's bytes, zero-padded to its size
    std::string keyText;
  } cases[] = {
      {"plain ASCII", kEnglish, "a-Z9z", "A-Z9Z"},
      {"without a locale as US English", 0, "mixed", "MIXED"},
      {"full length", kEnglish, "abcdef", "ABCDEF"},
      {"bytes after the zero stay out", kEnglish, std::string("ab\0zz", 5), "AB"},
      {"letters beside ASCII", kEnglish, "\xC3\xA4pfel", "\xC3\x84PFEL"},
      {"sharp s as two letters", kEnglish,
       "gro\xC3\x9F"
       "e",
       "GROSSE"},
      {"lengthened past the field", kEnglish, "abcd\xC5\x89", "ABCD\xCA\xBC"},
      {"shortened", kEnglish,
       "\xEF\xAC\x80"
       "ab",
       "FFAB"},
      {"Turkic i of plain ASCII text", kTurkish, "iz", "\xC4\xB0Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool descending : {false, true}) {
      TIndexKeys keys(c.language, 0);
      keys.Load(1, table.Index({1, 2}, true, false, true, {descending, false}), table.Fields());
      // The record starts with an empty text, and the case's bytes are then copied in directly
      // behind the flag, including those after a zero.
      std::vector<uint8_t> record = table.Record({std::string(), int64_t{4}}, 1);
      const TFieldDefinition& field = table.Fields()[0];
      record[field.Offset] = 1;
      std::copy(c.stored.begin(), c.stored.end(), record.begin() + field.Offset + 1);
      TBytes key(keys.KeySize(), 0xAA);
      keys.BuildKey(record.data(), key.data());

      TBytes expected(keys.KeySize(), 0);
      expected[0] = 1;
      std::copy(c.keyText.begin(), c.keyText.end(), expected.begin() + 1);
      // Only without a locale is direction stored in the key; under a locale the descending key
      // must equal the ascending one.
      if (descending && c.language == 0) {
        // Covers the flag and the 6 text bytes, indexes 0 to 6; the field's closing zero at index
        // 7 is not inverted.
        for (size_t i = 0; i < field.PhysicalSize; ++i) expected[i] = static_cast<uint8_t>(~expected[i]);
      }
      // The second field is ascending in both runs, so its bytes stay the same whatever happens to
      // the text before it.
      const TBytes integer = Key({1, 0x80, 0, 0, 4});
      std::copy(integer.begin(), integer.end(), expected.begin() + 1 + field.PhysicalSize);
      EXPECT_EQ(key, expected) << (descending ? "descending" : "ascending");
    }
  }
}

TEST(IndexKeysTest, CompareKeysPerIndexKind) {
  const TKeyTable& table = Table();
  // Under a locale a string compares by the locale's order, so "b" < "C"
  // although 'C' < 'b' as bytes; a field marked descending compares
  // reversed; the suffix follows the index's direction.
  TIndexKeys localeKeys(kEnglish, 0);
  // These keys have 14 bytes: 5 for the string, 5 for the integer and 4 for the suffix. Length 10
  // therefore leaves out just the suffix, and length 5 sees only the string. The integer is the
  // descending field; its bytes are not inverted under a locale, so CompareKeys has to reverse it.
  localeKeys.Load(1, table.Index({2, 1}, false, false, false, {false, true}), table.Fields());
  TIndexKeys byteKeys(0, 0);
  byteKeys.Load(1, table.Index({2, 1}, false), table.Fields());
  const std::vector<TKeyValue> b1 = {int64_t{1}, std::string("b")};
  const std::vector<TKeyValue> b2 = {int64_t{2}, std::string("b")};
  const std::vector<TKeyValue> c1 = {int64_t{1}, std::string("C")};
  struct {
    const char* name;
    const TIndexKeys& keys;
    std::vector<TKeyValue> a;
    int32_t autoIncA;
    std::vector<TKeyValue> b;
    int32_t autoIncB;
    size_t length;  // 0: the whole key
    int expected;
  } cases[] = {
      {"locale string order", localeKeys, b1, 1, c1, 1, 0, -1},
      {"byte order", byteKeys, b1, 1, c1, 1, 0, 1},
      {"descending field reversed", localeKeys, b1, 1, b2, 1, 0, 1},
      {"ascending field without a locale", byteKeys, b1, 1, b2, 1, 0, -1},
      {"suffix", localeKeys, b1, 1, b1, 2, 0, -1},
      {"length stops before the suffix", localeKeys, b1, 1, b1, 2, 10, 0},
      {"length stops inside the first field", localeKeys, b1, 1, b2, 1, 5, 0},
  };
  for (auto& c : cases) {
    const TBytes a = BuildKey(c.keys, c.a, c.autoIncA);
    const TBytes b = BuildKey(c.keys, c.b, c.autoIncB);
    const size_t length = c.length == 0 ? c.keys.KeySize() : c.length;
    EXPECT_EQ(c.keys.CompareKeys(a.data(), b.data(), length), c.expected) << c.name;
    EXPECT_EQ(c.keys.CompareKeys(b.data(), a.data(), length), -c.expected) << c.name;
  }

  // The text index: field number, the word by the locale, the suffix.
  TIndexDefinition text;
  text.KeySize = kTextIndexKeySize;
  TIndexKeys textKeys(kEnglish, 0);
  textKeys.Load(kTextIndex, text, table.Fields());
  // Byte 0 is the flag, bytes 1 and 2 the field number with the high byte first, and the word
  // starts at byte 3. The suffix occupies bytes 64 to 67, so a word must stay within 61 bytes; the
  // copy does not check this.
  auto textKey = [](uint16_t field, const std::string& word, uint8_t last) {
    TBytes key(kTextIndexKeySize, 0);
    key[0] = 1;
    key[1] = static_cast<uint8_t>(field >> 8);
    key[2] = static_cast<uint8_t>(field);
    std::copy(word.begin(), word.end(), key.begin() + 3);
    key[67] = last;
    return key;
  };
  const TBytes apple = textKey(2, "apple", 1);
  // The other key has the smaller suffix, so -1 shows that the word is decided first.
  EXPECT_EQ(textKeys.CompareKeys(apple.data(), textKey(2, "Banana", 0).data(), kTextIndexKeySize), -1);
  // Field 2 follows field 1 although "apple" precedes "zebra": the field number outranks the word.
  EXPECT_EQ(textKeys.CompareKeys(apple.data(), textKey(1, "zebra", 0).data(), kTextIndexKeySize), 1);
  EXPECT_EQ(textKeys.CompareKeys(apple.data(), textKey(2, "apple", 2).data(), kTextIndexKeySize), -1);
  // Length 64 ends just before the suffix, the only place where these keys differ.
  EXPECT_EQ(textKeys.CompareKeys(apple.data(), textKey(2, "apple", 2).data(), 64), 0);

  // The deleted-record index compares bytes whatever the locale.
  TIndexDefinition deleted;
  deleted.KeySize = 5;
  TIndexKeys deletedKeys(kEnglish, 0);
  deletedKeys.Load(kDeletedIndex, deleted, table.Fields());
  // The live record has the larger auto-increment value, 9 against 1, yet comes first because the
  // Deleted byte leads the key.
  const TBytes live = Key({0, 0x80, 0, 0, 9});
  const TBytes gone = Key({1, 0x80, 0, 0, 1});
  EXPECT_EQ(deletedKeys.CompareKeys(live.data(), gone.data(), 5), -1);
}

TEST(IndexKeysTest, PrefixLengths) {
  const TKeyTable& table = Table();
  TIndexKeys keys(0, 0);
  keys.Load(1, table.Index({1, 2, 3}, false), table.Fields());
  ASSERT_EQ(keys.KeySize(), 5 + 5 + 3 + 4);
  // A partial length adds the next field's flag byte as well: one field and 2 characters give 5 +
  // 1 + 2 = 8, and no field and 3 give 1 + 3 = 4. The result is capped at the key size, so 13 + 1
  // + 200 becomes 17, and a field count of 9 is treated as the 3 that exist.
  struct {
    size_t fields;
    uint8_t partial;
    size_t expected;
  } cases[] = {{0, 0, 0}, {1, 0, 5}, {2, 0, 10}, {3, 0, 13}, {1, 2, 8}, {0, 3, 4}, {3, 200, 17}, {9, 0, 13}};
  for (auto& c : cases) {
    EXPECT_EQ(keys.PrefixLength(c.fields, c.partial), c.expected) << c.fields << " " << int{c.partial};
  }
}

TEST(IndexKeysTest, KeySizesOfNewIndexes) {
  // Strings of 250 (252 key bytes each) and of 14 (16): 520 bytes.
  const TKeyTable table({{kFieldTypeString, 250}, {kFieldTypeString, 250}, {kFieldTypeString, 14}, {kFieldTypeBcd, 0}});
  // A size of 0 reports a definition that cannot be used. The BCD key is a flag and 8 bytes, 9 in
  // all, or 13 with the suffix. The three strings fit at 252 + 252 + 16 = 520, but a suffix makes
  // 524, over the limit of 522.
  struct {
    const char* name;
    std::vector<uint16_t> fields;
    bool unique;
    uint16_t expected;
    uint8_t fieldCount;
  } cases[] = {
      {"BCD keys as 8 bytes", {4}, true, 9, 1},
      {"non-unique adds the suffix", {4}, false, 13, 1},
      {"520 bytes unique", {1, 2, 3}, true, 520, 3},
      {"the suffix counts against 522", {1, 2, 3}, false, 0, 3},
      {"no fields", {}, true, 0, 0},
      {"a field the table lacks", {9}, true, 0, 0},
  };
  for (auto& c : cases) {
    TIndexDefinition definition;
    for (size_t i = 0; i < c.fields.size(); ++i) definition.KeyFields[i] = c.fields[i];
    definition.Unique = c.unique ? 1 : 0;
    // Starts at a value no case expects, so a count that was never written cannot pass for a right
    // one.
    uint8_t fieldCount = 99;
    EXPECT_EQ(TIndexKeys::ComputeKeySize(definition, table.Fields(), fieldCount), c.expected) << c.name;
    // For a refused definition only the zero size is checked; callers should not rely on the count
    // then.
    if (c.expected != 0) {
      EXPECT_EQ(fieldCount, c.fieldCount) << c.name;
    }
  }
}

TEST(IndexKeysTest, BrokenDefinitionsRaiseIndexCorrupt) {
  const TKeyTable& table = Table();
  TIndexDefinition outside = table.Index({1}, true);
  // Changed after the key size was computed for field 1, so the size stays plausible and the field
  // number is the only thing wrong.
  outside.KeyFields[0] = 9;
  TIndexDefinition tooShort = table.Index({1, 2}, true);
  // Fields 1 and 2 need 5 + 5 = 10 bytes, so 4 cannot hold even the first.
  tooShort.KeySize = 4;
  for (const TIndexDefinition& definition : {outside, tooShort}) {
    TIndexKeys keys(0, 0);
    // Caught by hand because the test also looks inside the error: its code, and the table name
    // given to Load, which must reach the error's context.
    try {
      keys.Load(1, definition, table.Fields(), "T");
      ADD_FAILURE() << "no error";
    } catch (const EVTDBEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), VTDB_INDEXCORRUPT);
      EXPECT_EQ(error.ContextTable(), "T");
    }
  }
}

}  // namespace
}  // namespace vt::tables
