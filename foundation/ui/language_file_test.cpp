/*
 * Checks the splitting of text into lines, the choice of code page and the decoding that follows
 * from it. Each case of the second test goes through both steps, so a wrong code page and a wrong
 * conversion show up as separate failures.
 */
#include "foundation/ui/language_file.h"

#include <gtest/gtest.h>

namespace vt::foundation {
namespace {

TEST(SplitTextLinesTest, AnyLineEnd) {
  EXPECT_EQ(SplitTextLines(std::string("a\r\nb\rc\nd")), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitTextLines(std::string("a\r\n\r\nb\r\n")), (std::vector<std::string>{"a", "", "b"}));
  // LF followed by CR is two line ends, unlike CR LF, hence the empty line between "x" and "y".
  EXPECT_EQ(SplitTextLines(std::u16string(u"x\n\ry")), (std::vector<std::u16string>{u"x", u"", u"y"}));
  EXPECT_TRUE(SplitTextLines(std::string()).empty());
}

TEST(LanguageFileTextTest, EightBitFilesReadInTheirOwnCharacterSet) {
  // "Русский" in code page 1251, "عربي" in 1256, "Grüße" in 1252.
  const std::string russian = "Language=\xD0\xF3\xF1\xF1\xEA\xE8\xE9";
  const std::string arabic = "Language=\xDA\xD1\xC8\xED";
  struct TCase {
    std::string Bytes;
    int CodePage;
    std::u16string Text;
  };
  // The "e" of the German word stands in a literal of its own, because a hex escape takes in every
  // hex digit that follows and would read it as part of \xDF.
  const TCase cases[] = {
      {"[Intl File 4.0]\r\nFormat=UTF8\r\nLanguage=Deutsch \xC3\xA4", 65001,
       u"[Intl File 4.0]\r\nFormat=UTF8\r\nLanguage=Deutsch \u00E4"},
      // Valid UTF-8 without the marker is UTF-8.
      {"Language=\xD0\xA0", 65001, u"Language=\u0420"},
      {"Charset=204\r\n" + russian, 1251, u"Charset=204\r\nLanguage=\u0420\u0443\u0441\u0441\u043A\u0438\u0439"},
      {"Charset=178\n" + arabic, 1256, u"Charset=178\nLanguage=\u0639\u0631\u0628\u064A"},
      // No character set named, or one inside a longer key: Western.
      {"Language=Gr\xFC\xDF"
       "e",
       1252,
       u"Language=Gr\u00FC\u00DF"
       "e"},
      {"XCharset=204\r\nLanguage=\xFC", 1252, u"XCharset=204\r\nLanguage=\u00FC"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(LanguageFileCodePage(c.Bytes), c.CodePage) << c.Bytes;
    EXPECT_EQ(LanguageFileText(c.Bytes), c.Text) << c.Bytes;
  }
}

}  // namespace
}  // namespace vt::foundation
