/*
 * Checks key lookup in a language file written to a temporary folder, and the default returned for
 * a file that does not exist. A table of section, key and expected value runs against one file
 * object, which also shows that lookups leave no state behind.
 */
#include "foundation/ui/int_file.h"

#include <gtest/gtest.h>

#include "foundation/text/encoding.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

class IntFileTest : public vt::testing::TempFolderTest {};

TEST_F(IntFileTest, ReadsOneKeyOfOneSection) {
  // The line ends mix CR LF, LF and CR on purpose, so every lookup also depends on the line
  // splitting.
  WriteFile("VT_de.int",
            "[Intl File 4.0]\r\n"
            "Language = Deutsch \r\n"
            "LanguageCode=de\n"
            "[TMainForm]\r"
            "Caption=Hauptfenster\r\n"
            "[Strings]\r\n"
            "Erster Text\r\n");
  const TIntFile file(Utf8ToWide(Path("VT_de.int")));
  const struct {
    std::string section, key, expected;
  } cases[] = {
      {"Intl File 4.0", "Language", "Deutsch"}, {"intl file 4.0", " LANGUAGE ", "Deutsch"},
      {"Intl File 4.0", "LanguageCode", "de"},  {"TMainForm", "Caption", "Hauptfenster"},
      {"TMainForm", "Language", "English"},      // ends at the next section
      {"Strings", "Missing", "English"},         // missing in the last section
      {"Strings", "Erster", "Erster Text"},      // a line without "=" is its own value
      {"NoSuchSection", "Language", "Deutsch"},  // starts on the second line
  };
  for (const auto& c : cases) EXPECT_EQ(file.ReadString(c.section, c.key, "English"), c.expected) << c.key;
}

TEST_F(IntFileTest, MissingFileGivesTheDefault) {
  const TIntFile file(u"/no/such/file.int");
  // The default is trimmed like a found value, so " English " comes back without its blanks.
  EXPECT_EQ(file.ReadString("Intl File 4.0", "Language", " English "), "English");
}

}  // namespace
}  // namespace vt::foundation
