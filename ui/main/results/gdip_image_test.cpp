// The picture component: thumbnails at size and turned, encoders by image
// type, undecodable data, and the BMP round trip of stored thumbnails.
#include "ui/main/results/gdip_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QPainter>

#include "tests/support/temp_folder.h"

namespace vt::ui {
namespace {

const QColor kMarker(220, 20, 20);

// A white 400 x 300 picture with a red marker in its upper-left corner.
QImage MarkedPicture() {
  QImage picture(400, 300, QImage::Format_RGB32);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.fillRect(0, 0, 100, 75, kMarker);
  return picture;
}

QByteArray Encoded(const QImage& image, const char* format) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return data;
}

platform::TMemoryStream StreamOf(const QByteArray& data) {
  platform::TMemoryStream stream;
  stream.WriteBuffer(data.constData(), data.size());
  return stream;
}

bool IsMarker(QRgb pixel) {
  return qRed(pixel) > 180 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

enum TCorner { kUpperLeft, kUpperRight, kLowerLeft, kLowerRight };

// Which corner of `image` holds the marker; -1 when none or more than one.
int MarkedCorner(const QImage& image) {
  const int inset = 4;
  const QPoint corners[] = {{inset, inset},
                            {image.width() - 1 - inset, inset},
                            {inset, image.height() - 1 - inset},
                            {image.width() - 1 - inset, image.height() - 1 - inset}};
  int found = -1;
  for (int i = 0; i < 4; ++i) {
    if (!IsMarker(image.pixel(corners[i]))) continue;
    if (found != -1) return -1;
    found = i;
  }
  return found;
}

class GdipImageTest : public vt::testing::TempFolderTest {};

TEST_F(GdipImageTest, ThumbnailsHaveTheAskedSizeAndTurnByQuarters) {
  TGDIPImage image;
  EXPECT_EQ(image.Width(), -1);
  EXPECT_EQ(image.Height(), -1);
  EXPECT_EQ(image.MimeType(), "Unknown");
  EXPECT_TRUE(image.GetRotatedThumbnail(150, 112, 0).isNull());

  WriteFile("cat.jpg", Encoded(MarkedPicture(), "jpeg").toStdString());
  image.SetFName(Path("cat.jpg"));
  EXPECT_EQ(image.Width(), 400);
  EXPECT_EQ(image.Height(), 300);
  EXPECT_EQ(image.MimeType(), "image/jpeg");
  EXPECT_EQ(image.Size(), static_cast<int64_t>(ReadFile(Path("cat.jpg")).size()));

  const struct {
    int32_t Angle;
    int32_t Width, Height;
    int Corner;
  } cases[] = {
      {0, 150, 112, kUpperLeft},    {90, 112, 150, kLowerLeft},   {180, 150, 112, kLowerRight},
      {270, 112, 150, kUpperRight}, {-90, 112, 150, kUpperRight}, {-180, 150, 112, kLowerRight},
      {45, 150, 112, kUpperLeft},   {360, 150, 112, kUpperLeft},  {-450, 150, 112, kUpperLeft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Angle);
    const QImage thumb = image.GetRotatedThumbnail(c.Width, c.Height, c.Angle);
    EXPECT_EQ(thumb.width(), c.Width);
    EXPECT_EQ(thumb.height(), c.Height);
    EXPECT_EQ(MarkedCorner(thumb), c.Corner);
  }
  // Sides of 0 or less, or past what memory allows, give no bitmap.
  EXPECT_TRUE(image.GetRotatedThumbnail(0, 112, 0).isNull());
  EXPECT_TRUE(image.GetRotatedThumbnail(150, -1, 0).isNull());
  EXPECT_TRUE(image.GetRotatedThumbnail(1 << 20, 1 << 20, 0).isNull());
  // The whole picture is scaled in: the marker is a quarter of each side.
  const QImage thumb = image.GetRotatedThumbnail(150, 112, 0);
  EXPECT_TRUE(IsMarker(thumb.pixel(30, 22)));
  EXPECT_FALSE(IsMarker(thumb.pixel(45, 34)));
  EXPECT_FALSE(IsMarker(thumb.pixel(140, 100)));
}

TEST_F(GdipImageTest, EachKnownFormatGivesItsMimeTypeAndUndecodableDataIsUnknown) {
  const QImage picture = MarkedPicture();
  const struct {
    const char* Format;
    const char* Mime;
  } cases[] = {
      {"bmp", "image/bmp"},   {"jpeg", "image/jpeg"}, {"png", "image/png"},
      {"tiff", "image/tiff"}, {"ico", "image/ico"},   {"webp", "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    const QImage source = std::string(c.Format) == "ico" ? picture.scaled(64, 48) : picture;
    platform::TMemoryStream stream = StreamOf(Encoded(source, c.Format));
    stream.SetPosition(stream.Size());  // loading starts from the beginning anyway
    TGDIPImage image;
    image.LoadFromStream(stream);
    EXPECT_EQ(image.MimeType(), c.Mime);
    EXPECT_EQ(image.Width(), source.width());
  }

  // Text named like a picture, and an empty stream: an image object that
  // decoded nothing.
  WriteFile("not.jpg", "<html>not a picture</html>");
  TGDIPImage text;
  text.SetFName(Path("not.jpg"));
  EXPECT_EQ(text.MimeType(), "Unknown");
  EXPECT_EQ(text.Width(), 0);
  EXPECT_EQ(text.Height(), 0);
  EXPECT_TRUE(text.GetRotatedThumbnail(150, 112, 0).isNull());
  EXPECT_TRUE(text.Bitmap().isNull());
  EXPECT_EQ(text.Stream()->Size(), 0);
  platform::TMemoryStream empty;
  TGDIPImage nothing;
  nothing.LoadFromStream(empty);
  EXPECT_EQ(nothing.MimeType(), "Unknown");
  EXPECT_EQ(nothing.Width(), 0);
  // A missing file is no picture either, and has no size.
  TGDIPImage missing;
  missing.SetFName(Path("gone.png"));
  EXPECT_EQ(missing.Width(), 0);
  EXPECT_EQ(missing.Size(), 0);
}

TEST_F(GdipImageTest, StreamEncodesByImageTypeAndAStoredBmpThumbnailDecodesBack) {
  WriteFile("cat.png", Encoded(MarkedPicture(), "png").toStdString());
  TGDIPImage image;
  image.SetFName(Path("cat.png"));
  const struct {
    int32_t Type;
    const char* Mime;  // nullptr: an empty stream
  } cases[] = {
      {0, "image/bmp"}, {1, "image/jpeg"}, {2, "image/png"}, {3, "image/tiff"}, {4, nullptr},  // no GIF encoder
      {5, nullptr},     {-1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type);
    image.SetImageType(c.Type);
    std::unique_ptr<platform::TMemoryStream> stream = image.Stream();
    EXPECT_EQ(stream->Position(), 0);
    if (c.Mime == nullptr) {
      EXPECT_EQ(stream->Size(), 0);
      continue;
    }
    TGDIPImage decoded;
    decoded.LoadFromStream(*stream);
    EXPECT_EQ(decoded.MimeType(), c.Mime);
    EXPECT_EQ(decoded.Width(), 400);
    EXPECT_EQ(decoded.Height(), 300);
  }

  // The file map stores a thumbnail as the BMP of a component given the
  // thumbnail as its bitmap; reading it back gives the same pixels.
  const QImage thumb = image.GetRotatedThumbnail(150, 112, 0);
  TGDIPImage store;
  store.SetBitmap(thumb);
  EXPECT_EQ(store.MimeType(), "image/bmp");
  store.SetImageType(0);
  std::unique_ptr<platform::TMemoryStream> field = store.Stream();
  ASSERT_GE(field->Size(), 2);
  EXPECT_EQ(field->Memory()[0], 'B');
  EXPECT_EQ(field->Memory()[1], 'M');
  TGDIPImage loaded;
  loaded.LoadFromStream(*field);
  const QImage back = loaded.Bitmap();
  ASSERT_EQ(back.size(), thumb.size());
  EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), thumb.convertToFormat(QImage::Format_RGB32));
}

TEST_F(GdipImageTest, TheBitmapIsTheWholePictureAndTheOwnCopyIsIndependent) {
  TGDIPImage none;
  EXPECT_TRUE(none.Bitmap().isNull());
  EXPECT_EQ(none.Width(), -1);

  const QImage picture = MarkedPicture();
  TGDIPImage fromStream;
  platform::TMemoryStream stream = StreamOf(Encoded(picture, "png"));
  fromStream.LoadFromStream(stream);
  EXPECT_EQ(fromStream.Bitmap().convertToFormat(QImage::Format_RGB32), picture);
  EXPECT_EQ(fromStream.Size(), 0);
  // The component's copy is its own: the caller's stream may change.
  stream.Clear();
  EXPECT_EQ(fromStream.Bitmap().size(), picture.size());
}

}  // namespace
}  // namespace vt::ui
