/*
 * Writes values through the registry routines and reads them back, pinning down what each reader
 * gives for a missing, wrongly typed or empty value. Many values are written in one character
 * width and read in the other, so both must reach the same stored data. The wide readers fall back
 * to the caller's default, the 8-bit ones to a fixed -1 or empty text. The last test writes in a
 * child process and reads in the parent, so the values must outlive their writer.
 */
#include "foundation/system/registry_routines.h"

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

using platform::TRegRoot;

// The same key path in both widths; keep the two equal, or the wide readers would look in a
// different key from the one the 8-bit writers filled.
constexpr char kKey[] = "Software\\Quorvane\\Vistrel\\Parameters";
constexpr char16_t kWideKey[] = u"Software\\Quorvane\\Vistrel\\Parameters";

class RegistryRoutinesTest : public vt::testing::TempFolderTest {};

TEST_F(RegistryRoutinesTest, DWordReadersAndTheirDefaults) {
  ASSERT_TRUE(RegWriteDWordA(TRegRoot::kCurrentUser, kKey, "Threads", 7));
  ASSERT_TRUE(RegWriteStringA(TRegRoot::kCurrentUser, kKey, "Short", "ab"));
  ASSERT_TRUE(RegWriteStringA(TRegRoot::kCurrentUser, kKey, "Long", "abcdef"));
  // 0xFFFFFFFE has the same 32 bits as -2, so the wide read below shows that the full range is
  // stored and comes back signed.
  ASSERT_TRUE(RegWriteDWordA(TRegRoot::kCurrentUser, kKey, "Minus", 0xFFFFFFFEu));

  EXPECT_EQ(RegReadDWordW(TRegRoot::kCurrentUser, kWideKey, u"Threads", 3), 7);
  EXPECT_EQ(RegReadDWordW(TRegRoot::kCurrentUser, kWideKey, u"Minus", 3), -2);
  EXPECT_EQ(RegReadDWordW(TRegRoot::kCurrentUser, kWideKey, u"Short", 3), 3);  // a string is no number
  EXPECT_EQ(RegReadDWordW(TRegRoot::kCurrentUser, kWideKey, u"Missing", 3), 3);
  EXPECT_EQ(RegReadDWordW(TRegRoot::kCurrentUser, u"No\\Such\\Key", u"Threads", 3), 3);

  EXPECT_EQ(RegReadDWordA(TRegRoot::kCurrentUser, kKey, "Threads"), 7);
  // Three bytes, 61 62 00 in hex, fit into four, so they are taken as a little-endian number: 0x61
  // + 0x6200 = 0x6261, or 25185.
  EXPECT_EQ(RegReadDWordA(TRegRoot::kCurrentUser, kKey, "Short"), 'a' | ('b' << 8));  // "ab" and its NUL
  // Six letters and a NUL make seven bytes, more than a DWORD holds, hence -1 as for a missing
  // value.
  EXPECT_EQ(RegReadDWordA(TRegRoot::kCurrentUser, kKey, "Long"), -1);
  EXPECT_EQ(RegReadDWordA(TRegRoot::kCurrentUser, kKey, "Missing"), -1);
  EXPECT_EQ(RegReadDWordWow64(TRegRoot::kLocalMachine, kKey, "Threads"), -1);
  EXPECT_TRUE(RegWriteDWordWow64(TRegRoot::kLocalMachine, kKey, "Threads", 9));
  EXPECT_EQ(RegReadDWordWow64(TRegRoot::kLocalMachine, kKey, "Threads"), 9);
}

TEST_F(RegistryRoutinesTest, StringReadersAndTheirDefaults) {
  RegWriteStringW(TRegRoot::kCurrentUser, kWideKey, u"Folder", u"C:\\Загрузки\\☃");
  RegWriteStringW(TRegRoot::kCurrentUser, kWideKey, u"Empty", u"");
  ASSERT_TRUE(RegWriteDWordA(TRegRoot::kCurrentUser, kKey, "Number", 5));

  EXPECT_EQ(RegReadStringW(TRegRoot::kCurrentUser, kWideKey, u"Folder", u"d"), u"C:\\Загрузки\\☃");
  EXPECT_EQ(RegReadStringA(TRegRoot::kCurrentUser, kKey, "Folder"), "C:\\Загрузки\\☃");
  EXPECT_EQ(RegReadStringW(TRegRoot::kCurrentUser, kWideKey, u"Empty", u"d"), u"");
  EXPECT_EQ(RegReadStringW(TRegRoot::kCurrentUser, kWideKey, u"Missing", u"d"), u"d");
  EXPECT_EQ(RegReadStringW(TRegRoot::kCurrentUser, kWideKey, u"Number", u"d"), u"d");
  // This reader takes no default, so its result alone can't tell a missing value from an empty
  // one; RegValueExistsA can.
  EXPECT_EQ(RegReadStringA(TRegRoot::kCurrentUser, kKey, "Missing"), "");

  // An empty value name is the key's default value.
  ASSERT_TRUE(RegWriteStringA(TRegRoot::kClassesRoot, ".vtp", "", "Vistrel Project file"));
  EXPECT_EQ(RegReadStringA(TRegRoot::kClassesRoot, ".vtp", ""), "Vistrel Project file");
  EXPECT_TRUE(RegValueExistsA(TRegRoot::kClassesRoot, ".vtp", ""));
  EXPECT_FALSE(RegValueExistsA(TRegRoot::kClassesRoot, ".vtp", "Other"));
}

TEST_F(RegistryRoutinesTest, ValueNamesAndKeys) {
  // The list starts non-empty to show that the failed call leaves it alone and the successful one
  // appends to it.
  std::vector<std::string> names{"kept"};
  EXPECT_FALSE(RegListValueNamesA(TRegRoot::kCurrentUser, "Software\\TypedURLs", names));
  for (const char* name : {"url1", "url10", "u", "a much longer name than the others"}) {
    RegWriteStringA(TRegRoot::kCurrentUser, "Software\\TypedURLs", name, "x");
  }
  EXPECT_TRUE(RegListValueNamesA(TRegRoot::kCurrentUser, "Software\\TypedURLs", names));
  // The names come back in the order they were written, not sorted: "u" stays after "url10".
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "url1", "url10", "u", "a much longer name than the others"}));

  TRegKey key;
  EXPECT_FALSE(RegValueExistsW(TRegRoot::kCurrentUser, u"No\\Such", u"x"));
  // Opening without the create flag must come first, while the key is absent; the next line
  // creates it.
  EXPECT_FALSE(RegOpenOrCreateKeyW(TRegRoot::kCurrentUser, u"New\\Key", false, key, 0));
  ASSERT_TRUE(RegOpenOrCreateKeyW(TRegRoot::kCurrentUser, u"New\\Key", true, key, 0));
  EXPECT_FALSE(RegKeyValueExistsW(key, u"Value"));
  // Written by path, not through `key`, so the check below shows that a key already open sees
  // later changes.
  RegWriteStringW(TRegRoot::kCurrentUser, u"New\\Key", u"Value", u"v");
  EXPECT_TRUE(RegKeyValueExistsW(key, u"Value"));
  // Both names are spelled in lower case here: lookups ignore case.
  EXPECT_TRUE(RegValueExistsW(TRegRoot::kCurrentUser, u"new\\key", u"value"));
}

TEST_F(RegistryRoutinesTest, ValuesPersistIntoAnotherProcessWithTheirTypes) {
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([](vt::testing::TChildProcess&) {
    const bool written =
        RegWriteDWordA(TRegRoot::kCurrentUser, kKey, "Threads", 12) &&
        RegWriteStringA(TRegRoot::kCurrentUser, kKey, "Short", "ab") &&
        RegWriteStringA(TRegRoot::kCurrentUser, kKey, "Long", "abcdef") &&
        RegWriteStringA(TRegRoot::kCurrentUser, kKey, "", "default") &&
        platform::RegSetString(TRegRoot::kCurrentUser, kKey, "Expand", "%TEMP%\\x", platform::kRegExpandSz);
    // The results of these two writes are not part of `written`; the parent's reads of "Folder"
    // and "Empty" check them instead.
    RegWriteStringW(TRegRoot::kCurrentUser, kWideKey, u"Folder", u"C:\\Загрузки");
    RegWriteStringW(TRegRoot::kCurrentUser, kWideKey, u"Empty", u"");
    return written ? 0 : 1;
  }));
  // Waiting first makes sure the child has finished writing; exit code 0 says that the writes
  // counted in `written` succeeded.
  ASSERT_EQ(child.Wait(), 0);

  // Numbers: only a DWORD value is a number to the wide reader; the 8-bit one
  // takes up to four bytes of anything.
  EXPECT_EQ(RegReadDWordW(TRegRoot::kCurrentUser, kWideKey, u"Threads", -5), 12);
  EXPECT_EQ(RegReadDWordW(TRegRoot::kCurrentUser, kWideKey, u"Short", -5), -5);
  EXPECT_EQ(RegReadDWordA(TRegRoot::kCurrentUser, kKey, "Threads"), 12);
  EXPECT_EQ(RegReadDWordA(TRegRoot::kCurrentUser, kKey, "Short"), 'a' | ('b' << 8));
  EXPECT_EQ(RegReadDWordA(TRegRoot::kCurrentUser, kKey, "Long"), -1);
  // Texts: string and expandable string values, the latter not expanded; an
  // empty text is no missing value.
  EXPECT_EQ(RegReadStringW(TRegRoot::kCurrentUser, kWideKey, u"Folder", u"d"), u"C:\\Загрузки");
  EXPECT_EQ(RegReadStringW(TRegRoot::kCurrentUser, kWideKey, u"Expand", u"d"), u"%TEMP%\\x");
  EXPECT_EQ(RegReadStringW(TRegRoot::kCurrentUser, kWideKey, u"Empty", u"d"), u"");
  EXPECT_EQ(RegReadStringW(TRegRoot::kCurrentUser, kWideKey, u"Threads", u"d"), u"d");
  EXPECT_EQ(RegReadStringA(TRegRoot::kCurrentUser, kKey, ""), "default");
  EXPECT_TRUE(RegValueExistsW(TRegRoot::kCurrentUser, kWideKey, u"Folder"));
}

}  // namespace
}  // namespace vt::foundation
