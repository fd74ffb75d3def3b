/*
 * Checks the media type and pixel size told for files on disk, against headers built in memory.
 * Store writes the bytes to the temp folder and gives back the UTF-16 path that the file routines
 * take. Output arguments start from marker values such as "stale" or (-7, -7), so a written result
 * can be told from one left alone.
 */
#include "foundation/media/media_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "foundation/media/media_fixtures_test.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

using namespace fixtures;

class MediaFileTest : public vt::testing::TempFolderTest {
 protected:
  // Widening byte by byte is right only for ASCII, so `name` must be ASCII as well.
  std::u16string Store(const std::string& name, const std::string& bytes) {
    WriteFile(name, bytes);
    const std::string path = Path(name);
    return std::u16string(path.begin(), path.end());  // temp paths are ASCII
  }
};

// Type and size are told separately: the 9-byte GIF has the 3 bytes its signature needs but not
// the 10 its size needs, so the type is set while the size stays (0, 0).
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

TEST_F(MediaFileTest, EveryProbedFormatWholeAndTruncated) {
  // A pixel is 20 twips: 20 * 550 = 11000 fits a 15-bit field, which holds up to 32767.
  const std::string rect = SwfRect(15, 0, 20 * 550, 0, 20 * 400);
  // 0x14 and 0x0F are 20 and 15 blocks of 16 pixels, so 320 x 240, with no crop in the first byte.
  const std::string vp6 = Flv(4, std::string("\x00\x00\x00\x0F\x14", 5));
  const std::string movie = std::string(
                                "\0\0\0\x14"
                                "ftypqt  ",
                                12) +
                            std::string(40, '\0');
  const struct {
    std::string name;
    std::string bytes;
    // The cut keeps the signature but ends before the size can be read. In info.bmp the height
    // ends at byte 26 (14 + 4 + 4 + 4), so 25 is one short; 39 and 71 are one below the movie
    // probe's minimums of 40 and 72.
    size_t cut;  // the truncated copy keeps this many bytes, 0 for none
    std::string type;
    TMediaSize size;
  } cases[] = {
      {"a.gif", Gif(31, 17), 9, "image/gif", {31, 17}},
      {"a.png", Png(9, 8), 22, "image/png", {9, 8}},
      {"a.jpg", Jpeg(2000, 1500, 30000), 30020, "image/jpeg", {2000, 1500}},
      {"b.jpg", Jpeg(64, 48), 26, "image/jpeg", {64, 48}},
      {"core.bmp", Bmp(12, 300, 200), 21, "image/bmp", {300, 200}},
      {"info.bmp", Bmp(40, 300, -200), 25, "image/bmp", {300, -200}},
      {"v4.bmp", Bmp(108, 8, 9), 25, "image/bmp", {8, 9}},
      {"plain.swf", Swf(rect, false), 39, "application/x-shockwave-flash", {550, 400}},
      {"packed.swf", Swf(rect, true), 71, "application/x-shockwave-flash", {550, 400}},
      {"a.flv", vp6, vp6.size() - 20, "video/flv", {320, 240}},
  };
  for (const auto& c : cases) {
    std::string type;
    TMediaSize size{-7, -7};
    EXPECT_TRUE(GetMediaDimensions(Store(c.name, c.bytes), type, size)) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(size, c.size) << c.name;

    // Without this, the type left by the whole file would pass for that of the cut copy.
    type.clear();
    size = {-7, -7};
    EXPECT_FALSE(GetMediaDimensions(Store("cut-" + c.name, c.bytes.substr(0, c.cut)), type, size)) << c.name;
    EXPECT_EQ(type, c.type) << "cut " << c.name;
    EXPECT_EQ(size, (TMediaSize{-7, -7})) << "cut " << c.name;
  }
  // Files whose type is known without a probe, or that no type names: nothing measured.
  for (const auto& [name, bytes, type] :
       {std::tuple<std::string, std::string, std::string>{"a.mov", movie, "video/quicktime"},
        {"a.j2k", Jpeg2000(40, 30), ""}}) {
    std::string sniffed;
    TMediaSize size{-7, -7};
    EXPECT_FALSE(GetMediaDimensions(Store(name, bytes), sniffed, size)) << name;
    EXPECT_EQ(sniffed, type) << name;
  }
}

// Bytes this process has read from files so far (the kernel's count).
int64_t BytesReadSoFar() {
  // The rchar field counts bytes returned by read calls even when the page cache served them, so a
  // cached file cannot hide a long read.
  std::ifstream io("/proc/self/io");
  std::string field;
  int64_t value = -1;
  while (io >> field >> value) {
    if (field == "rchar:") return value;
  }
  return -1;
}

TEST_F(MediaFileTest, JpegFrameHeaderFarIntoAHugeSparseFile) {
  // 5 GiB, with the frame header behind 3 MB of metadata segments and nothing
  // but a hole after it: the walk reads a window at each of the 50 segments,
  // never the whole file.
  constexpr int64_t kFileSize = int64_t{5} << 30;
  const std::string picture = Jpeg(4000, 3000, 3'000'000);
  const std::u16string path = Store("huge.jpg", picture);
  std::filesystem::resize_file(Path("huge.jpg"), static_cast<uintmax_t>(kFileSize));
  std::string type;
  TMediaSize size;
  const int64_t readBefore = BytesReadSoFar();
  EXPECT_TRUE(GetMediaDimensions(path, type, size));
  const int64_t readAfter = BytesReadSoFar();
  EXPECT_EQ(type, "image/jpeg");
  EXPECT_EQ(size, (TMediaSize{4000, 3000}));
  ASSERT_GE(readBefore, 0);
  // 4 MiB is more than the 3 MB of metadata, so the bound rules out reading on through the hole,
  // not reading each segment whole.
  EXPECT_LT(readAfter - readBefore, int64_t{4} << 20);

  // A walk that runs into the hole finds no frame header there.
  std::string noFrame = picture.substr(0, picture.find(std::string("\xFF\xC0", 2)));
  // The cut falls at byte 3,000,220 (2 + 18 + 50 * 60,004), where the next marker is due. The
  // grown file has zeros there, and a marker must start with 0xFF.
  const std::u16string holePath = Store("hole.jpg", noFrame);
  std::filesystem::resize_file(Path("hole.jpg"), static_cast<uintmax_t>(kFileSize));
  size = {-7, -7};
  EXPECT_FALSE(GetMediaDimensions(holePath, type, size));
  EXPECT_EQ(size, (TMediaSize{-7, -7}));
}

TEST_F(MediaFileTest, MissingEmptyAndUnreadablePathsGiveNothing) {
  const std::u16string empty = Store("empty.gif", "");
  std::string dirPath = Path("");
  // The last path starts with an unpaired surrogate, so it is not valid UTF-16.
  for (const std::u16string& path : {std::u16string(u"/no/such/file.gif"), empty,
                                     std::u16string(dirPath.begin(), dirPath.end()), std::u16string(u"\xD800.gif")}) {
    // Unlike a cut file, whose type is still told, these must leave both outputs alone.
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
