#include "foundation/system/icon_cache.h"

#include <gtest/gtest.h>

#include "foundation/text/encoding.h"

namespace vt::foundation {
namespace {

TEST(IconCacheTest, IconIndexesComeFromTheCacheFirst) {
  TIconCache cache = {u"project\t901", u"folder\t902", u"unknown\t903"};
  std::u16string typeName;
  const int jpeg = GetFileIconIndex(u"http://host/a/Photo.JPG?size=2", cache, typeName);
  EXPECT_EQ(typeName, u"JPEG image");
  ASSERT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache.back(), u".jpg\t" + Utf8ToWide(std::to_string(jpeg)));

  // The same extension in other letters answers from the cache and leaves the type name alone.
  std::u16string untouched = u"untouched";
  EXPECT_EQ(GetFileIconIndex(u"/saved/other.jpg", cache, untouched), jpeg);
  EXPECT_EQ(untouched, u"untouched");
  EXPECT_EQ(cache.size(), 4u);

  // A file without extension gets its own line, which answers neither the
  // project and folder look-ups nor a file with an extension.
  std::u16string plainType;
  GetFileIconIndex(u"/saved/README", cache, plainType);
  ASSERT_EQ(cache.size(), 5u);
  EXPECT_EQ(cache.back().substr(0, 1), u"\t");
  EXPECT_EQ(GetProjectIconIndex(cache), 901);
  EXPECT_EQ(GetFolderIconIndex(cache), 902);
  std::u16string pdfType;
  GetFileIconIndex(u"manual.pdf", cache, pdfType);
  EXPECT_EQ(cache.size(), 6u);
  EXPECT_FALSE(pdfType.empty());

  // A key that the cache lacks is answered by the shell and not cached.
  TIconCache empty;
  GetProjectIconIndex(empty);
  EXPECT_TRUE(empty.empty());
  // A line whose index is no number gives 0.
  TIconCache broken = {u".gif\tabc"};
  std::u16string gifType;
  EXPECT_EQ(GetFileIconIndex(u"a.gif", broken, gifType), 0);
}

}  // namespace
}  // namespace vt::foundation
