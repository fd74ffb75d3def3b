#include "foundation/media/media_file.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/media/media_fixtures_test.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

using namespace fixtures;

class MediaFileTest : public vt::testing::TempFolderTest {
 protected:
  std::u16string Store(const std::string& name, const std::string& bytes) {
    WriteFile(name, bytes);
    const std::string path = Path(name);
    return std::u16string(path.begin(), path.end());  // temp paths are ASCII
  }
};

TEST_F(MediaFileTest, TypeAndSizeOfPictureFiles) {
  const struct {
    std::string name;
    std::string bytes;
    std::string type;
    bool measured;
    TMediaSize size;
  } cases[] = {
      {"a.gif", Gif(31, 17), "image/gif", true, {31, 17}},
      {"tiny.gif", Gif(31, 17).substr(0, 9), "image/gif", false, {0, 0}},
      {"a.bmp", Bmp(124, 4, 4), "image/bmp", false, {0, 0}},
      {"doc.pdf", "%PDF-1.7\n" + std::string(100, ' '), "application/pdf", false, {0, 0}},
      // The frame header lies far beyond the first 10,240 bytes.
      {"big.jpg", Jpeg(2000, 1500, 200000), "image/jpeg", true, {2000, 1500}},
      // A PNG probed from its first 10,240 bytes only.
      {"a.png", Png(9, 8) + std::string(20000, 'z'), "image/png", true, {9, 8}},
  };
  for (const auto& c : cases) {
    const std::u16string path = Store(c.name, c.bytes);
    std::string type = "stale";
    TMediaSize size;
    EXPECT_EQ(GetMediaDimensions(path, type, size), c.measured) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
    EXPECT_EQ(GetMediaSize(path), c.size) << c.name;
    EXPECT_EQ(MimeTypeOfFile(path), c.type) << c.name;
  }
}

TEST_F(MediaFileTest, MissingEmptyAndUnreadablePathsGiveNothing) {
  const std::u16string empty = Store("empty.gif", "");
  std::string dirPath = Path("");
  for (const std::u16string& path : {std::u16string(u"/no/such/file.gif"), empty,
                                     std::u16string(dirPath.begin(), dirPath.end()), std::u16string(u"\xD800.gif")}) {
    std::string type = "kept";
    TMediaSize size{5, 5};
    EXPECT_FALSE(GetMediaDimensions(path, type, size));
    EXPECT_EQ(type, "kept");
    EXPECT_EQ(size, (TMediaSize{5, 5}));
    EXPECT_EQ(GetMediaSize(path), (TMediaSize{0, 0}));
    EXPECT_EQ(MimeTypeOfFile(path), "");
  }
}

}  // namespace
}  // namespace vt::foundation
