/*
 * Checks spelling lookup and temporary names on real files, and name cleaning with tables of
 * sample texts. The disk tests expect a file system that tells letter case apart, since a wrongly
 * cased path must not be found as it stands. The 8-bit cleaner has no expected texts of its own:
 * its results are compared with those of the wide form.
 */
#include "foundation/files/file_naming.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/text/encoding.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

class FileNamingTest : public vt::testing::TempFolderTest {
 protected:
  std::u16string W(const std::string& relative) const { return Utf8ToWide(Path(relative)); }
};

TEST_F(FileNamingTest, ActualNamesComeFromTheDisk) {
  // The literal is split because the letters b and e after \x9c would be read as more hex digits.
  WriteFile(
      "Photos/\xc3\x9c"
      "ber/Picture.JPG",
      "x");
  // canonical resolves links, as the system does for the current folder, so the relative path
  // below can expect the same root.
  const std::u16string root = Utf8ToWide(std::filesystem::canonical(Home()).string());
  // The differently cased U umlaut shows that letters past ASCII are matched without regard to
  // case too.
  EXPECT_EQ(ExpandActualPathName(root + u"/photos/\u00fcBER/picture.jpg"), root + u"/Photos/\u00dcber/Picture.JPG");
  // The folder x need not exist, because ".." removes it before the disk is asked.
  EXPECT_EQ(ExpandActualPathName(root + u"/PHOTOS/./x/../missing.txt"), root + u"/Photos/missing.txt");
  EXPECT_EQ(ExpandActualPathName(root + u"/Photos/"), root + u"/Photos");
  EXPECT_EQ(ExpandActualPathName(u"/"), u"/");
  EXPECT_EQ(FindActualName(root + u"/photos"), u"Photos");
  EXPECT_EQ(FindActualName(root + u"/nothing"), u"nothing");

  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(Home());
  // The picture lies one folder deeper, so this last component is not found and stays as written.
  EXPECT_EQ(ExpandActualPathName(u"photos/picture.jpg"), root + u"/Photos/picture.jpg");
  std::filesystem::current_path(saved);
}

TEST_F(FileNamingTest, TempNamesForCopiesBesideOlderOnes) {
  const std::u16string folder = W("");
  EXPECT_EQ(MakeTempTargetName(folder, u"pic", u".jpg"), folder + u"pic.jpg");
  WriteFile("pic.jpg", "old");
  const std::u16string temp = MakeTempTargetName(folder, u"pic", u".jpg");
  EXPECT_EQ(temp, folder + u"Temppic.jpg");
  EXPECT_EQ(RemoveTempMark(temp), folder + u"pic.jpg");
  EXPECT_EQ(RemoveTempMark(u"/a/temp/b.jpg"), u"/a/temp/b.jpg");  // case-sensitive
}

// In the holiday title the last blank is trimmed, while ">", "|" and "*" before it have become
// three underscores.
TEST(SanitizeFileNameTest, Table) {
  struct {
    std::u16string text, name;
  } const cases[] = {
      {u"http://www.example.com/gallery/a.jpg", u"www.example.com_gallery_a.jpg"},
      {u"https://user@host/x?y=1", u"user_host_x_y=1"},
      {u"ftp://h/f", u"h_f"},
      {u"file:///home/u/f", u"home_u_f"},
      {u"My holiday: \"best\" <pics>|* ", u"My holiday_ _best_ _pics___"},
      {u"  \tTitle\r\n", u"Title"},
      {u"a\\b/c", u"a_b_c"},
      {u".", u"_"},
      {u"..", u"__"},
      {u" .. ", u"__"},
      {u"http://..", u"__"},
      {u"...", u"..."},  // names a file like any other
      {std::u16string(u"a\0b", 3), u"a_b"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeFileName(c.text), c.name) << WideToUtf8(c.text);
}

TEST(SanitizeFileNameTest, EightBitFormMatchesTheWideForm) {
  const std::string texts[] = {
      "http://www.example.com/gallery/a.jpg",
      "My holiday: \"best\" <pics>|* ",
      "  \tTitle\r\n",
      "..",
      std::string("a\0b", 3),
      "",
      "Caf\xc3\xa9 \xe2\x80\x94 na\xc3\xafve?",  // UTF-8 past ASCII
      " \xff\xfe bad:bytes ",                    // no UTF-8 at all
      "\xc3",                                    // a sequence cut short
  };
  for (const std::string& text : texts) {
    // The expected value follows the rule itself: convert, clean, convert back. It must hold for
    // bytes that are not UTF-8 as well.
    EXPECT_EQ(SanitizeFileName(text), WideToUtf8(SanitizeFileName(Utf8ToWide(text)))) << text;
  }
}

}  // namespace
}  // namespace vt::foundation
