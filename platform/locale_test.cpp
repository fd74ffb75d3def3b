#include "platform/locale.h"

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace vt::platform {
namespace {

constexpr uint32_t kGerman = 1031;
constexpr uint32_t kGermanPhoneBook = 0x10407;
constexpr uint32_t kRussian = 1049;

std::vector<std::string> Sorted(uint32_t localeId, std::vector<std::string> words) {
  std::stable_sort(words.begin(), words.end(),
                   [localeId](const auto& a, const auto& b) { return CompareLocaleTexts(localeId, a, b, false) < 0; });
  return words;
}

TEST(LocaleTest, LocaleNames) {
  EXPECT_EQ(LocaleNameForId(kUsEnglishLocaleId), "en_US");
  EXPECT_EQ(LocaleNameForId(kGermanPhoneBook), "de_DE@collation=phonebook");
  EXPECT_EQ(LocaleNameForId(0x10C07), "de_AT@collation=phonebook");
  EXPECT_EQ(LocaleNameForId(0), "");
  EXPECT_TRUE(IsInstalledLocaleId(kRussian));
  EXPECT_FALSE(IsInstalledLocaleId(0));
  EXPECT_FALSE(IsInstalledLocaleId(0x3FF));
}

TEST(LocaleTest, ComparisonIgnoresAccentsAndOptionallyCase) {
  struct {
    uint32_t locale;
    const char* a;
    const char* b;
    bool ignoreCase;
    int expected;
  } cases[] = {
      {kUsEnglishLocaleId, "abc", "abd", false, -1},
      {kUsEnglishLocaleId, "abc", "ABC", true, 0},
      {kUsEnglishLocaleId, "abc", "ABC", false, -1},  // lower case first
      {kUsEnglishLocaleId, "resume", "r\xC3\xA9sum\xC3\xA9", false, 0},
      {kUsEnglishLocaleId, "a-b", "ab", false, -1},  // punctuation counts
      {kGerman, "\xC3\xA4", "a", false, 0},
      {kRussian, "\xD0\xB0\xD0\xB1", "\xD0\x91\xD0\x92", true, -1},  // аб < БВ
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareLocaleTexts(c.locale, c.a, c.b, c.ignoreCase), c.expected) << c.locale << " " << c.a << " " << c.b;
  }
  EXPECT_EQ(CompareLocaleTexts(0x3FF, "a", "b", false), -2);
}

TEST(LocaleTest, PhoneBookOrderDiffersFromStandardGerman) {
  std::vector<std::string> words = {"Mumm", "M\xC3\xBCller", "Muffe"};
  EXPECT_EQ(Sorted(kGerman, words), (std::vector<std::string>{"Muffe", "M\xC3\xBCller", "Mumm"}));
  // In the phone book "ü" files as "ue".
  EXPECT_EQ(Sorted(kGermanPhoneBook, words), (std::vector<std::string>{"M\xC3\xBCller", "Muffe", "Mumm"}));
}

TEST(LocaleTest, RussianOrder) {
  // е < ж < з; Russian files Cyrillic before Latin, English the other way.
  std::vector<std::string> words = {"\xD0\xB7", "\xD0\xB6", "\xD0\xB5", "z"};
  EXPECT_EQ(Sorted(kRussian, words), (std::vector<std::string>{"\xD0\xB5", "\xD0\xB6", "\xD0\xB7", "z"}));
  EXPECT_EQ(Sorted(kUsEnglishLocaleId, words), (std::vector<std::string>{"z", "\xD0\xB5", "\xD0\xB6", "\xD0\xB7"}));
}

TEST(LocaleTest, CaseMapping) {
  std::string text =
      "stra\xC3\x9F"
      "e \xD0\xB0";  // straße а
  ASSERT_TRUE(UpperLocaleText(kGerman, text));
  EXPECT_EQ(text, "STRASSE \xD0\x90");
  ASSERT_TRUE(LowerLocaleText(kGerman, text));
  EXPECT_EQ(text, "strasse \xD0\xB0");
  std::string turkish = "i";
  ASSERT_TRUE(UpperLocaleText(0x041F, turkish));
  EXPECT_EQ(turkish, "\xC4\xB0");  // dotted capital I
  std::string bad =
      "a\xFF"
      "b";
  ASSERT_TRUE(UpperLocaleText(0, bad));
  EXPECT_EQ(bad,
            "A\xFF"
            "B");
}

// ASCII text maps as the locale's case map maps it, in languages whose
// i and I have ASCII partners and in those whose have not: every character
// at every place within a word of eight bytes, and texts whose ends fall
// at every place of their last word.
TEST(LocaleTest, AsciiTextMapsAsTheCaseMapMapsIt) {
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  for (const uint32_t localeId : {0u, 0x0409u, 0x0407u, 0x041Fu, 0x042Cu, 0x0427u, 0x0408u, 0x0413u}) {
    SCOPED_TRACE(localeId);
    const std::string name = LocaleNameForId(localeId == 0 ? kUsEnglishLocaleId : localeId);
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open(name.c_str(), 0, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (const bool upper : {true, false}) {
      for (size_t shift = 0; shift < 8; ++shift) {
        for (const size_t length : {ascii.size() - shift, size_t{8} - shift, shift}) {
          const std::string sample = ascii.substr(shift, length);
          std::string expected(sample.size() * 3 + 1, '\0');
          status = U_ZERO_ERROR;
          const auto size = static_cast<int32_t>(expected.size());
          const auto sampleSize = static_cast<int32_t>(sample.size());
          const int32_t mapped =
              upper ? ucasemap_utf8ToUpper(map, expected.data(), size, sample.data(), sampleSize, &status)
                    : ucasemap_utf8ToLower(map, expected.data(), size, sample.data(), sampleSize, &status);
          ASSERT_TRUE(U_SUCCESS(status));
          expected.resize(static_cast<size_t>(mapped));
          std::string text = sample;
          ASSERT_TRUE(upper ? UpperLocaleText(localeId, text) : LowerLocaleText(localeId, text));
          EXPECT_EQ(text, expected) << (upper ? "upper" : "lower") << " from " << shift << ", " << length << " bytes";
        }
      }
    }
    ucasemap_close(map);
  }
}

// Plain ASCII texts compare as the locale's collator compares them, with
// the documented settings (accents ignored, case as a level of its own
// unless ignored, punctuation significant): in locales whose ASCII letters
// form contractions (Danish "aa", Czech "ch", traditional Spanish "ll") and
// in those where they do not, over texts that share a prefix, differ in case
// only, hold characters the collator ignores, or one beyond ASCII.
TEST(LocaleTest, AsciiTextsCompareAsTheCollatorComparesThem) {
  const std::string alphabet = std::string("aAbBcChHiIlLzZ09 -._/~\t") + '\x01' + '\x7F';
  std::mt19937 random(5);
  auto randomText = [&](size_t most) {
    std::string text(random() % (most + 1), ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };
  for (const uint32_t localeId : {0x0409u, 0x0407u, 0x10407u, 0x0406u, 0x0405u, 0x040Au, 0x041Fu, 0x0419u, 0x0411u}) {
    const std::string name = LocaleNameForId(localeId);
    for (const bool ignoreCase : {false, true}) {
      SCOPED_TRACE(name + (ignoreCase ? " ignoring case" : ""));
      UErrorCode status = U_ZERO_ERROR;
      UCollator* collator = ucol_open(name.c_str(), &status);
      ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_PRIMARY, &status);
      ucol_setAttribute(collator, UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, &status);
      ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
      ASSERT_TRUE(U_SUCCESS(status));
      int mismatches = 0;
      for (int i = 0; i < 4000 && mismatches < 5; ++i) {
        const std::string a = randomText(i % 2 == 0 ? 8 : 24);
        std::string b;
        switch (i % 5) {
          case 0:
            b = randomText(8);
            break;
          case 1:
            b = a.substr(0, random() % (a.size() + 1)) + randomText(3);
            break;
          case 2:
            b = a;
            for (char& c : b)
              if (std::isalpha(static_cast<unsigned char>(c)) && random() % 2 == 0) c = static_cast<char>(c ^ 0x20);
            break;
          case 3:
            b = a;
            b.insert(random() % (b.size() + 1), 1, '\x01');
            break;
          default:  // a middle dot (with "l" a contraction in some locales) or a combining accent
            b = a;
            b.insert(random() % (b.size() + 1), random() % 2 == 0 ? "\xC2\xB7" : "\xCC\x81");
            break;
        }
        status = U_ZERO_ERROR;
        const UCollationResult icu = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                      static_cast<int32_t>(b.size()), &status);
        const int expected = icu == UCOL_LESS ? -1 : icu == UCOL_GREATER ? 1 : 0;
        const int got = CompareLocaleTexts(localeId, a, b, ignoreCase);
        if (got != expected) {
          ++mismatches;
          ADD_FAILURE() << "\"" << a << "\" against \"" << b << "\": " << got << ", collator " << expected;
        }
      }
      ucol_close(collator);
    }
  }
}

// Sort keys of ASCII texts order them byte-wise as the comparison does, in
// locales with and without contractions, over texts that share a prefix,
// differ in case only, hold characters the collator ignores or punctuation;
// a text beyond ASCII, or a locale whose ASCII order the collator keeps,
// has none.
TEST(LocaleTest, AsciiSortKeysOrderAsTheComparison) {
  const std::string alphabet = std::string("aAbBcChHlLzZ09 -._/~") + '\x01' + '\x7F';
  std::mt19937 random(7);
  auto randomText = [&](size_t most) {
    std::string text(random() % (most + 1), ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };
  const uint32_t kDanish = 0x0406;
  for (const uint32_t localeId : {kUsEnglishLocaleId, kGerman, kGermanPhoneBook, kRussian, kDanish, 0x041Fu}) {
    for (const bool ignoreCase : {false, true}) {
      SCOPED_TRACE(LocaleNameForId(localeId) + (ignoreCase ? " ignoring case" : ""));
      const TCollation* collation = LocaleCollation(localeId, ignoreCase);
      ASSERT_NE(collation, nullptr);
      std::string key = "untouched";
      EXPECT_FALSE(AsciiCollationKey(*collation, "caf\xC3\xA9", key));
      EXPECT_EQ(key, "untouched");
      // Danish "aa" is a contraction: its ASCII order stays with the collator.
      EXPECT_EQ(AsciiCollationKey(*collation, "aa", key), localeId != kDanish);
      if (localeId == kDanish) continue;
      int mismatches = 0;
      for (int i = 0; i < 3000 && mismatches < 5; ++i) {
        const std::string a = randomText(12);
        std::string b;
        switch (i % 3) {
          case 0:
            b = randomText(12);
            break;
          case 1:
            b = a.substr(0, random() % (a.size() + 1)) + randomText(3);
            break;
          default:
            b = a;
            for (char& c : b)
              if (std::isalpha(static_cast<unsigned char>(c)) && random() % 2 == 0) c = static_cast<char>(c ^ 0x20);
            break;
        }
        std::string keyA, keyB;
        ASSERT_TRUE(AsciiCollationKey(*collation, a, keyA));
        ASSERT_TRUE(AsciiCollationKey(*collation, b, keyB));
        const int byKeys = keyA.compare(keyB);
        const int got = byKeys < 0 ? -1 : byKeys > 0 ? 1 : 0;
        const int expected = CompareCollatedTexts(*collation, a, b);
        if (got != expected) {
          ++mismatches;
          ADD_FAILURE() << "\"" << a << "\" against \"" << b << "\": keys " << got << ", comparison " << expected;
        }
      }
    }
  }
}

// The tables decide a compare at its first difference of primary weight;
// a non-ASCII character beyond it must not change the answer, nor one
// after texts equal so far (it decides by its own weight, or by case or
// accent behind all primary weights), nor one that forms a contraction
// with the ASCII letter before it (Swedish and Finnish "a" and a combining
// ring sort as a letter after "z").
TEST(LocaleTest, NonAsciiCharactersBeyondTheTablesCompareAsTheCollatorComparesThem) {
  const std::string url = "http://example.com/gallery/2024/";
  const std::vector<std::pair<std::string, std::string>> pairs{
      // Non-ASCII after the first primary difference.
      {"abc\xC3\xA9", "abd"},
      {"ab\xC3\xA9", "b"},
      {url + "a\xC3\xA9", url + "b"},
      {url + "ab\xE2\x82\xAC", url + "aC"},
      {"a-\xC3\xA9", "a_"},
      // Non-ASCII after an equal prefix or equal primary weights.
      {"abc", "abc\xC3\xA9"},
      {"abc\xC3\xA9", "abd"},
      {"abc\xCC\x81", "ABC"},
      {"abc\xC3\xA9x", "ABC\xC3\xA9m"},
      {"aBc\xC3\xA9", "abc\xC3\xA9"},
      {"aBc\xC3\xA9", "abc\xC3\xA8"},
      {"abc\xC3\xA9", "ABC"},
      {"ab\xC3\xA9z", "ABem"},
      {url + "\xC3\xA9", url},
      {"a\x01\xC3\xA9", "a"},
      // Combining marks after the deciding letter, alone and as contractions.
      {"a\xCC\x8A", "b"},
      {"za\xCC\x8A", "zz"},
      {"a\xCC\x8A", "z"},
      {"A\xCC\x8Az", "Z"},
      {"a\xCC\xA5\xCC\x8A", "z"},
      {"a\x01\xCC\x8A", "b"},
      {"o\xCC\x88", "z"},
      {"l\xC2\xB7l", "lm"},
      {"i\xCC\x87", "j"},
      {"c\xCC\x8C", "d"},
      {"b", "a\xCC\x8Az"},
  };
  // English, German, Swedish, Finnish, Turkish, Lithuanian, Catalan,
  // Vietnamese, Japanese.
  for (const uint32_t localeId : {0x0409u, 0x0407u, 0x041Du, 0x040Bu, 0x041Fu, 0x0427u, 0x0403u, 0x042Au, 0x0411u}) {
    const std::string name = LocaleNameForId(localeId);
    for (const bool ignoreCase : {false, true}) {
      SCOPED_TRACE(name + (ignoreCase ? " ignoring case" : ""));
      UErrorCode status = U_ZERO_ERROR;
      UCollator* collator = ucol_open(name.c_str(), &status);
      ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_PRIMARY, &status);
      ucol_setAttribute(collator, UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, &status);
      ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
      ASSERT_TRUE(U_SUCCESS(status));
      for (const auto& [first, second] : pairs) {
        for (const bool swapped : {false, true}) {
          const std::string& a = swapped ? second : first;
          const std::string& b = swapped ? first : second;
          status = U_ZERO_ERROR;
          const UCollationResult icu = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                        static_cast<int32_t>(b.size()), &status);
          const int expected = icu == UCOL_LESS ? -1 : icu == UCOL_GREATER ? 1 : 0;
          EXPECT_EQ(CompareLocaleTexts(localeId, a, b, ignoreCase), expected)
              << "\"" << a << "\" against \"" << b << "\"";
        }
      }
      ucol_close(collator);
    }
  }
}

// Index keys hold a text in a fixed field, ended by a zero byte (what
// follows it is not part of the text) or by the field's end. Compared as
// fields, two texts order as the texts themselves do: texts parting before,
// at and after 16-byte steps, ending together with different bytes behind,
// cut by the field's width, non-ASCII bytes before and after the parting.
TEST(LocaleTest, TextsInZeroEndedFieldsCompareAsTheTextsThemselves) {
  const std::string host = "http://www.host7.example.com/catalog/section-3/item-";
  std::vector<std::pair<std::string, std::string>> pairs{
      {"", ""},
      {"", "a"},
      {"abc", "abc"},
      {"abc", "ABC"},
      {"abc", "abd"},
      {"abc", "ab"},
      {std::string(15, 'a') + "b", std::string(15, 'a') + "c"},
      {std::string(16, 'a') + "b", std::string(16, 'a') + "c"},
      {std::string(17, 'a') + "b", std::string(17, 'a') + "c"},
      {std::string(16, 'a'), std::string(16, 'a') + "b"},
      {std::string(31, 'z'), std::string(32, 'z')},
      {host + "12/page.html", host + "120/page.html"},
      {host + "12/page.html", host + "12/Page.html"},
      {host + "9/page.html?session=abc", host + "9/page.html"},
      {"a-b", "a_b"},
      {"\xC3\xA9" + std::string(20, 'a') + "b", "\xC3\xA9" + std::string(20, 'a') + "c"},
      {"e\xCC\x81" + std::string(16, 'x'), "e" + std::string(17, 'x')},
      {std::string(15, 'a') + "a\xCC\x8A", std::string(15, 'a') + "z"},
      {std::string(16, 'a') + "\xC3\xA9", std::string(16, 'a') + "e"},
      {"l\xC2\xB7l", "lm"},
  };
  std::mt19937 random(11);
  const std::string alphabet = "aAbBzZ09 -./_~";
  auto randomText = [&](size_t most) {
    std::string text;
    for (size_t n = random() % (most + 1); text.size() < n;)
      text += random() % 16 == 0 ? std::string("\xC3\xA9") : std::string(1, alphabet[random() % alphabet.size()]);
    return text;
  };
  for (int i = 0; i < 300; ++i) {
    const std::string a = randomText(40);
    pairs.emplace_back(a, a.substr(0, random() % (a.size() + 1)) + randomText(6));
  }
  // English, German phone book, Swedish, Czech (contractions of ASCII
  // letters: no tables), Japanese.
  for (const uint32_t localeId : {0x0409u, 0x10407u, 0x041Du, 0x0405u, 0x0411u}) {
    for (const bool ignoreCase : {false, true}) {
      SCOPED_TRACE(LocaleNameForId(localeId) + (ignoreCase ? " ignoring case" : ""));
      const TCollation* collation = LocaleCollation(localeId, ignoreCase);
      ASSERT_NE(collation, nullptr);
      int mismatches = 0;
      for (const auto& [first, second] : pairs) {
        for (const size_t width :
             {first.size(), second.size(), size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{33}, size_t{64}}) {
          // Behind each text's zero, bytes that differ between the sides.
          std::string a(width, 'q');
          std::string b(width, '\xC3');
          a.replace(0, std::min(width, first.size() + 1), first.c_str(), std::min(width, first.size() + 1));
          b.replace(0, std::min(width, second.size() + 1), second.c_str(), std::min(width, second.size() + 1));
          const int expected = CompareCollatedTexts(*collation, std::string_view(first).substr(0, width),
                                                    std::string_view(second).substr(0, width));
          if (CompareCollatedFields(*collation, a.data(), b.data(), width) != expected ||
              CompareCollatedFields(*collation, b.data(), a.data(), width) != -expected) {
            if (++mismatches < 5)
              ADD_FAILURE() << "\"" << first << "\" against \"" << second << "\" in " << width << " bytes";
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

TEST(LocaleTest, CollationVersionIsRecorded) {
  std::string version = CollationVersion(kGerman);
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(version, CollationVersion(kGerman));
  EXPECT_EQ(CollationVersion(0x3FF), "");
}

// The version is what ICU reports for the locale's own collator, settings
// or none.
TEST(LocaleTest, CollationVersionIsIcusForTheLocale) {
  for (uint32_t localeId : {kGerman, kGermanPhoneBook, kRussian, kUsEnglishLocaleId}) {
    SCOPED_TRACE(localeId);
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(LocaleNameForId(localeId).c_str(), &status);
    ASSERT_TRUE(U_SUCCESS(status));
    UVersionInfo version;
    ucol_getVersion(collator, version);
    ucol_close(collator);
    char expected[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, expected);
    EXPECT_EQ(CollationVersion(localeId), expected);
  }
}

TEST(LocaleTest, FormatData) {
  TLocaleFormatData german;
  ASSERT_TRUE(ReadLocaleFormatData(kGerman, german));
  EXPECT_EQ(german.decimalSeparator, ",");
  EXPECT_EQ(german.thousandsSeparator, ".");
  EXPECT_EQ(german.currencySymbol, "\xE2\x82\xAC");
  EXPECT_EQ(german.currencyFormat, 3);
  EXPECT_EQ(german.currencyDecimals, 2);
  EXPECT_EQ(german.dateSeparator, ".");
  EXPECT_EQ(german.timeSeparator, ":");
  EXPECT_FALSE(german.twelveHourClock);
  ASSERT_EQ(german.longMonthNames.size(), 12u);
  EXPECT_EQ(german.longMonthNames[2], "M\xC3\xA4rz");
  ASSERT_EQ(german.longDayNames.size(), 7u);
  EXPECT_EQ(german.longDayNames[0], "Sonntag");

  TLocaleFormatData english;
  ASSERT_TRUE(ReadLocaleFormatData(kUsEnglishLocaleId, english));
  EXPECT_EQ(english.currencyFormat, 0);
  EXPECT_EQ(english.dateSeparator, "/");
  EXPECT_TRUE(english.twelveHourClock);
  EXPECT_FALSE(english.hourLeadingZero);
  EXPECT_EQ(english.amText, "AM");

  TLocaleFormatData none;
  EXPECT_FALSE(ReadLocaleFormatData(0, none));
}

}  // namespace
}  // namespace vt::platform
