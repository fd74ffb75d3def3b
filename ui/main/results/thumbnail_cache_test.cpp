/*
 * Checks the cache's keys and its rule that the first picture stays, the size arithmetic, the
 * extension tests and the drawn placeholders, largely through tables of inputs and expected
 * results. The size functions leave their cell bounds behind for the whole process, so the rows
 * check the bounds as well as the result, and one row relies on the row before it. The placeholder
 * tests look at the pixels themselves, comparing hashes between kinds and whole images between the
 * two pixel formats.
 */
#include "ui/main/results/thumbnail_cache.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <set>

#include "foundation/media/thumbnail.h"

namespace vt::ui {
namespace {

using foundation::TMediaSize;

QImage Solid(int side, QColor colour) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

TEST(ThumbnailCacheTest, AddsAKeyOnceAndFindsItWithoutRegardToCase) {
  TThumbnailCache cache;
  // Ten requests for one file before the first is answered: one entry, the first picture.
  for (int i = 0; i < 10; ++i) cache.Add(i % 2 == 0 ? "/Pics/A.jpg" : "/pics/a.JPG", Solid(4, QColor(i, 0, 0)));
  EXPECT_EQ(cache.Count(), 1);
  const QImage* found = cache.Find("/PICS/a.jpg");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->pixelColor(0, 0), QColor(0, 0, 0));

  // An entry without a picture counts as absent, and keeps its key.
  EXPECT_TRUE(cache.Add("/pics/broken.png", QImage()));
  EXPECT_EQ(cache.Find("/pics/broken.png"), nullptr);
  EXPECT_EQ(cache.Find("/pics/missing.png"), nullptr);

  cache.Clear();
  EXPECT_EQ(cache.Count(), 0);
  EXPECT_EQ(cache.Find("/pics/a.jpg"), nullptr);
}

TEST(ThumbnailCacheTest, KeysAreThePathsLowerCased) {
  // '@' and '[' stand directly before 'A' and after 'Z' in ASCII, so they would change if the
  // lowered range were one character too wide. The rows with escaped UTF-8 bytes take the path
  // through Qt instead.
  const struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"/Pics/A.JPG", "/pics/a.jpg"},
      {"C:\\Bilder\\[Z]@_~.Png", "c:\\bilder\\[z]@_~.png"},
      // Beyond ASCII: Unicode's lower case.
      {"/Bilder/\xC3\x84RGER/\xC3\x89T\xC3\x89.JPG", "/bilder/\xC3\xA4rger/\xC3\xA9t\xC3\xA9.jpg"},
      {"/\xD0\x9C\xD0\x98\xD0\xA0.png", "/\xD0\xBC\xD0\xB8\xD1\x80.png"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ThumbnailKey(c.path), c.key) << c.path;
}

class ThumbnailSizeTest : public ::testing::Test {
 protected:
  // The bounds are shared by the process, so the last row's values would otherwise reach later
  // tests.
  void TearDown() override { foundation::SetThumbnailCellBounds({150, 150}); }
};

TEST_F(ThumbnailSizeTest, ListSizeFitsThePresetOfTheSizeSetting) {
  // The longer side takes the preset and the other follows, rounded: 2000 * 100 / 3000 is 66.7,
  // hence 67. The order of rows matters: index 7 has no preset and expects 50 x 33 only because
  // the row above it left 50 x 50. A source smaller than the bounds, such as 40 x 30, is not
  // enlarged.
  const struct {
    TMediaSize source;
    int32_t index;
    TMediaSize fitted;
    TMediaSize bounds;
  } cases[] = {
      {{3000, 2000}, 0, {150, 100}, {150, 150}},
      {{3000, 2000}, 1, {100, 67}, {100, 100}},
      {{2000, 3000}, 2, {33, 50}, {50, 50}},
      {{40, 30}, 2, {40, 30}, {50, 50}},
      // Another index keeps the bounds of the last one.
      {{3000, 2000}, 7, {50, 33}, {50, 50}},
      // The window's callers never get an empty size.
      {{0, 200}, 0, {1, 1}, {150, 150}},
      {{200, -3}, 1, {1, 1}, {100, 100}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListThumbnailSize(c.source, c.index), c.fitted) << c.source.width << "x" << c.source.height;
    EXPECT_EQ(foundation::ThumbnailCellBounds(), c.bounds);
  }
}

TEST_F(ThumbnailSizeTest, ScaledSizeRaisesTheBoundsAndTurns) {
  // The calls below all use index 0, so the bounds begin at 150 x 150 for each row and the rows do
  // not depend on each other. In the last row 0.25 truncates to 0 on both sides, which leaves the
  // bounds at the preset and gives 1 x 1.
  const struct {
    TMediaSize source;
    double scale;
    double angle;
    TMediaSize fitted;
    TMediaSize bounds;
  } cases[] = {
      // Zoomed beyond the preset: the bounds grow to the scaled size.
      {{800, 600}, 0.5, 0, {400, 300}, {400, 300}},
      {{800, 600}, 0.1, 0, {80, 60}, {150, 150}},
      // A quarter turn swaps the scaled sides and the bounds.
      {{800, 600}, 0.5, 90, {300, 400}, {300, 400}},
      {{800, 600}, 0.5, -270, {300, 400}, {300, 400}},
      {{800, 600}, 0.5, 180, {400, 300}, {400, 300}},
      // Truncated toward zero; a side that truncates to 0 gives 1 x 1.
      {{333, 333}, 0.5, 0, {166, 166}, {166, 166}},
      {{1, 1}, 0.25, 0, {1, 1}, {150, 150}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScaledThumbnailSize(c.source, c.scale, c.angle, 0), c.fitted)
        << c.source.width << "x" << c.source.height << " at " << c.scale << ", " << c.angle;
    EXPECT_EQ(foundation::ThumbnailCellBounds(), c.bounds);
  }
}

TEST(FileKindTest, ExtensionFoundInTheKindsList) {
  // A name can belong to two kinds at once: "pack.zip" is a program and an archive, "clip.FLV" is
  // flash and FLV. "report .pdf " shows that the space after the extension is trimmed, and
  // "x.doc,wri" that the text after the dot is compared as a whole, comma included.
  const struct {
    const char* name;
    bool document, program, archive, flash, flv;
  } cases[] = {
      {"notes.TXT", true, false, false, false, false},
      {"report .pdf ", true, false, false, false, false},
      {"setup.exe", false, true, false, false, false},
      {"pack.zip", false, true, true, false, false},
      {"pack.7z", false, true, true, false, false},
      // A whole extension only: parts of one, or of two, are none.
      {"old.ar", false, false, false, false, false},
      {"x.oc", false, false, false, false, false},
      {"main.c", false, false, false, false, false},
      {"x.doc,wri", false, false, false, false, false},
      {"clip.FLV", false, false, false, true, true},
      {"movie.flv", false, false, false, true, true},
      {"intro.swf", false, false, false, true, false},
      {"data.bin", false, false, false, false, false},
      {"folder", false, false, false, false, false},
      {"trailing.", false, false, false, false, false},
      {"/a.zip/inside", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDocumentFile(c.name), c.document) << c.name;
    EXPECT_EQ(IsProgramFile(c.name), c.program) << c.name;
    EXPECT_EQ(IsArchiveFile(c.name), c.archive) << c.name;
    EXPECT_EQ(IsFlashFile(c.name), c.flash) << c.name;
    EXPECT_EQ(IsFLVFile(c.name), c.flv) << c.name;
  }
}

TEST(PlaceholderTest, EachKindAtEachSizeIsItsOwnSquare) {
  const TPlaceholderKind kinds[] = {TPlaceholderKind::Picture,  TPlaceholderKind::Media,   TPlaceholderKind::Flash,
                                    TPlaceholderKind::Document, TPlaceholderKind::Archive, TPlaceholderKind::Program,
                                    TPlaceholderKind::Unknown,  TPlaceholderKind::Folder};
  EXPECT_EQ(PlaceholderName(TPlaceholderKind::Archive, 2), "ARCHIVEBMP2");
  EXPECT_EQ(PlaceholderName(TPlaceholderKind::Picture, 0), "IMGBMP0");
  for (const int32_t index : {0, 1, 2}) {
    // Holds one hash of the pixel bytes for each kind; two kinds drawn alike would leave fewer
    // entries than kinds.
    std::set<qint64> looks;
    for (const TPlaceholderKind kind : kinds) {
      const QImage image = Placeholder(kind, index);
      EXPECT_EQ(image.size(), QSize(ThumbSizePreset(index), ThumbSizePreset(index)));
      EXPECT_EQ(image.depth(), 24);
      // A null image has the cache key 0 and is entered as 0, without reading its bits.
      looks.insert(image.cacheKey() == 0 ? 0 : qHashBits(image.constBits(), image.sizeInBytes()));
    }
    EXPECT_EQ(looks.size(), std::size(kinds)) << "size index " << index;
  }
}

TEST(PlaceholderTest, CellsShowEachPlaceholderAsItIs) {
  // Index 7 has no preset, so both functions must fall back to the same 150-pixel picture.
  for (const int32_t index : {0, 1, 2, 7}) {
    for (const TPlaceholderKind kind :
         {TPlaceholderKind::Picture, TPlaceholderKind::Folder, TPlaceholderKind::Archive}) {
      const QImage shown = CellPlaceholder(kind, index);
      // Images are equal only in the same format, so the 24-bit picture is converted to the cell's
      // format before its pixels are compared.
      EXPECT_EQ(shown, Placeholder(kind, index).convertToFormat(shown.format())) << index;
      EXPECT_FALSE(shown.hasAlphaChannel());
    }
  }
}

}  // namespace
}  // namespace vt::ui
