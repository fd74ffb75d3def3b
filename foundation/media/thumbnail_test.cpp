/*
 * Checks size fitting and box-filter scaling on small cases whose results can be worked out by
 * hand. One fitting test changes the process-wide cell bounds and then puts them back. The scaling
 * tests build bitmaps with Bitmap and Grey, run ScaleBitmap and compare whole pixels.
 */
#include "foundation/media/thumbnail.h"

#include <gtest/gtest.h>

namespace vt::foundation {
namespace {

TEST(FitThumbnailSizeTest, FitsIntoTheBox) {
  const struct {
    TMediaSize size;
    TMediaSize fitted;
  } cases[] = {
      {{300, 150}, {150, 75}},
      {{100, 100}, {100, 100}},
      {{150, 100}, {150, 100}},
      {{1, 1000}, {1, 150}},
      {{1000, 1}, {150, 1}},
      {{150, 150}, {150, 150}},
      {{600, 900}, {100, 150}},
      {{0, 50}, {0, 0}},
      {{50, -1}, {0, 0}},
      {{149, 149}, {149, 149}},
      // Halves round to even: 150 * 1 / 4 = 37.5 gives 38, 150 * 3 / 4 = 112.5 gives 112.
      {{400, 100}, {150, 38}},
      {{400, 300}, {150, 112}},
  };
  for (const auto& c : cases) {
    // Mode 1 reads the cell bounds, which start at 150 by 150 like the stored box, so one table
    // serves both modes as long as no other test leaves them changed.
    for (int mode : {0, 1}) {
      EXPECT_EQ(FitThumbnailSize(c.size, mode), c.fitted) << c.size.width << "x" << c.size.height;
    }
  }
}

TEST(FitThumbnailSizeTest, ListModeUsesTheCellBounds) {
  SetThumbnailCellBounds({100, 200});
  // A portrait picture fits the height bound, then the width bound when it is still too wide.
  EXPECT_EQ(FitThumbnailSize({300, 400}, 1), (TMediaSize{100, 133}));
  EXPECT_EQ(FitThumbnailSize({300, 400}, kStoredThumbnailMode), (TMediaSize{112, 150}));
  EXPECT_EQ(FitThumbnailSize({400, 300}, 2), (TMediaSize{100, 75}));
  EXPECT_EQ(FitThumbnailSize({99, 199}, 1), (TMediaSize{99, 199}));
  EXPECT_EQ(FitThumbnailSize({0, 10}, 1), (TMediaSize{0, 0}));
  EXPECT_EQ(ThumbnailCellBounds(), (TMediaSize{100, 200}));
  // The bounds outlive this test, so they go back to 150 by 150 for the others in the process. A
  // failed EXPECT above does not end the test, so this line is still reached.
  SetThumbnailCellBounds({kThumbnailBox, kThumbnailBox});
  EXPECT_EQ(FitThumbnailSize({300, 400}, 1), (TMediaSize{112, 150}));
}

TBitmap32 Bitmap(int32_t width, int32_t height, std::vector<uint32_t> pixels) {
  return TBitmap32{width, height, std::move(pixels)};
}

// Puts one value, at most 255, in all three colour channels and leaves the unused byte 0, as Blend
// does, so whole pixels can be compared.
uint32_t Grey(uint32_t value) {
  return value | (value << 8) | (value << 16);
}

TEST(ScaleBitmapTest, EnlargingRepeatsEachPixel) {
  const TBitmap32 source = Bitmap(2, 2, {0x00102030, 0x00405060, 0xFF708090, 0x00A0B0C0});
  TBitmap32 result;
  ScaleBitmap(4, 4, source, result);
  ASSERT_EQ(result.width, 4);
  ASSERT_EQ(result.height, 4);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      // The unused byte is always cleared.
      EXPECT_EQ(result.At(x, y), source.At(x / 2, y / 2) & 0x00FFFFFF) << x << "," << y;
    }
  }
}

TEST(ScaleBitmapTest, ReducingAveragesWithMirroredEdges) {
  const uint32_t s0 = 10, s1 = 40, s2 = 90, s3 = 200;
  const TBitmap32 row = Bitmap(4, 1, {Grey(s0), Grey(s1), Grey(s2), Grey(s3)});
  TBitmap32 result;
  ScaleBitmap(2, 1, row, result);
  ASSERT_EQ(result.pixels.size(), 2u);
  // The scale is 1/3, the centres are 0 and 3, and each reaches 1.5 samples. Index -1 mirrors to
  // 1, giving (40 + 10 + 40) / 3 = 30; index 4 mirrors to 3, giving (90 + 200 + 200) / 3 = 163 in
  // whole numbers.
  EXPECT_EQ(result.pixels[0], Grey((s0 + 2 * s1) / 3));
  EXPECT_EQ(result.pixels[1], Grey((s2 + 2 * s3) / 3));

  // The same along a column.
  const TBitmap32 column = Bitmap(1, 4, row.pixels);
  ScaleBitmap(1, 2, column, result);
  EXPECT_EQ(result.pixels, (std::vector<uint32_t>{Grey((s0 + 2 * s1) / 3), Grey((s2 + 2 * s3) / 3)}));
}

TEST(ScaleBitmapTest, SingleSideAndStrongReductions) {
  // One destination pixel averages the whole source.
  TBitmap32 result;
  const std::vector<uint32_t> line = {Grey(0), Grey(100), Grey(200), Grey(100)};
  ScaleBitmap(1, 1, Bitmap(4, 1, line), result);
  EXPECT_EQ(result.pixels, std::vector<uint32_t>{Grey(100)});
  ScaleBitmap(1, 1, Bitmap(1, 4, line), result);
  EXPECT_EQ(result.pixels, std::vector<uint32_t>{Grey(100)});

  // A reduction by more than 512 times (whose weight would round to zero) still averages.
  const TBitmap32 wide = Bitmap(2000, 1, std::vector<uint32_t>(2000, Grey(77)));
  ScaleBitmap(2, 1, wide, result);
  EXPECT_EQ(result.pixels, (std::vector<uint32_t>{Grey(77), Grey(77)}));
}

TEST(ScaleBitmapTest, EmptySourceLeavesTheDestination) {
  TBitmap32 result = Bitmap(1, 1, {Grey(5)});
  ScaleBitmap(3, 3, TBitmap32{}, result);
  EXPECT_EQ(result.pixels, std::vector<uint32_t>{Grey(5)});
  // With pixels in the source, a width of 0 does replace the destination, by an empty bitmap.
  ScaleBitmap(0, 3, Bitmap(1, 1, {Grey(5)}), result);
  EXPECT_TRUE(result.IsEmpty());
}

}  // namespace
}  // namespace vt::foundation
