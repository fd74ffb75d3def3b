/*
 * Checks the path functions on fixed texts, with no files involved. One table runs the four
 * splitting functions over the same inputs, so their results can be compared side by side; the
 * other tests cover positions, trailing separators, URLs and extension replacement.
 */
#include "foundation/files/wide_paths.h"

#include <gtest/gtest.h>

namespace vt::foundation {
namespace {

TEST(WidePathsTest, SplittingTable) {
  // Each row holds the input, then the expected path, folder, name and extension. Path and name
  // together always give the input back, while the folder may lack the separator between them.
  struct {
    std::u16string s, path, dir, name, ext;
  } const cases[] = {
      {u"/home/u/a.jpg", u"/home/u/", u"/home/u", u"a.jpg", u".jpg"},
      {u"/a.jpg", u"/", u"/", u"a.jpg", u".jpg"},  // the root keeps its separator
      {u"/", u"/", u"/", u"", u""},
      {u"a.jpg", u"", u"", u"a.jpg", u".jpg"},
      {u"/my.folder/file", u"/my.folder/", u"/my.folder", u"file", u""},  // a dot in a folder is no extension
      {u"/a//b", u"/a//", u"/a//", u"b", u""},
      {u"/x/\u00dcber.tar.GZ", u"/x/", u"/x", u"\u00dcber.tar.GZ", u".GZ"},
      {u"", u"", u"", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideExtractFilePath(c.s), c.path);
    EXPECT_EQ(WideExtractFileDir(c.s), c.dir);
    EXPECT_EQ(WideExtractFileName(c.s), c.name);
    EXPECT_EQ(WideExtractFileExt(c.s), c.ext);
  }
}

TEST(WidePathsTest, DelimitersAndTrailingSeparators) {
  EXPECT_EQ(WideLastDelimiter(u"/", u"/a/b"), 3);
  EXPECT_EQ(WideLastDelimiter(u"/", u"ab"), 0);
  // A colon counts here only because the caller lists it among the delimiters.
  EXPECT_EQ(WideLastDelimiter(u"/:", u"a:b"), 2);
  // The lengths are given explicitly because a view built from a plain literal would end at the
  // first NUL. The scan passes the NUL at 4, although the delimiters include one, and "b" at 3,
  // then stops at the "/" at 2.
  EXPECT_EQ(WideLastDelimiter(std::u16string_view(u"/\0", 2), std::u16string_view(u"a/b\0", 4)),
            2);  // NUL never counts
  EXPECT_TRUE(WideIsPathDelimiter(u"/a/", 3));
  EXPECT_FALSE(WideIsPathDelimiter(u"/a/", 2));
  // Index 4 is one past the end of the three characters, and 0 below lies before the first.
  EXPECT_FALSE(WideIsPathDelimiter(u"/a/", 4));
  EXPECT_FALSE(WideIsPathDelimiter(u"/a/", 0));

  EXPECT_EQ(WideIncludeTrailingBackslash(u""), u"/");
  EXPECT_EQ(WideIncludeTrailingBackslash(u"/a"), u"/a/");
  EXPECT_EQ(IncludeTrailingBackslashW(u"/a/"), u"/a/");
  EXPECT_EQ(WideExcludeTrailingBackslash(u"/a//"), u"/a/");
  EXPECT_EQ(WideExcludeTrailingBackslash(u"/a"), u"/a");
}

TEST(WidePathsTest, UrlNamesAndExtensions) {
  EXPECT_EQ(WideExtractUrlFileName(u"http://host/dir/pic.jpg"), u"pic.jpg");
  EXPECT_EQ(WideExtractUrlFileName(u"pic.jpg"), u"pic.jpg");
  bool hadQuery = false;
  EXPECT_EQ(WideExtractUrlExt(u"http://host/PIC.JPG?size=2.5", hadQuery), u".jpg");
  EXPECT_TRUE(hadQuery);
  // The variable is still true from the call above, so the next check also proves that it is reset
  // when there is no "?".
  EXPECT_EQ(WideExtractUrlExt(u"http://host/dir.d/page", hadQuery), u"");
  EXPECT_FALSE(hadQuery);
  EXPECT_EQ(ReplaceFileExt(u"/x/page.HTML", u".txt"), u"/x/page.txt");
  // With no extension nothing is cut, and the new one is simply appended.
  EXPECT_EQ(ReplaceFileExt(u"/x/page", u".txt"), u"/x/page.txt");
}

}  // namespace
}  // namespace vt::foundation
