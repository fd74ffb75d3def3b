#include "ui/main/results/bitmap_file.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdint>

namespace vt::ui {
namespace {

// Four colours in the four quarters: a picture turned or mirrored on its way
// through a file image shows it.
QImage Quarters(int width, int height, QImage::Format format) {
  QImage image(width, height, format);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.fillRect(0, 0, width / 2, height / 2, QColor(200, 30, 30));
  painter.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(30, 180, 40));
  painter.fillRect(0, height / 2, width / 2, height - height / 2, QColor(30, 40, 210));
  painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, QColor(240, 220, 20));
  painter.end();
  return image;
}

// Little-endian bytes of a 32-bit number.
QByteArray Le32(int32_t value) {
  QByteArray bytes;
  for (int i = 0; i < 4; ++i) bytes.append(static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF));
  return bytes;
}

// `picture` as an uncompressed bitmap file image of 32 bits a pixel (blue,
// green, red, unused), rows bottom-up or, with `topDown`, top row first.
QByteArray ThirtyTwoBits(const QImage& picture, bool topDown) {
  QByteArray rows;
  for (int i = 0; i < picture.height(); ++i) {
    const int y = topDown ? i : picture.height() - 1 - i;
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb pixel = picture.pixel(x, y);
      rows.append(static_cast<char>(qBlue(pixel))).append(static_cast<char>(qGreen(pixel)));
      rows.append(static_cast<char>(qRed(pixel))).append('\x55');
    }
  }
  QByteArray bytes("BM");
  bytes += Le32(static_cast<int32_t>(54 + rows.size())) + Le32(0) + Le32(54);
  bytes += Le32(40) + Le32(picture.width()) + Le32(topDown ? -picture.height() : picture.height());
  bytes += QByteArray("\x01\x00\x20\x00", 4) + Le32(0) + Le32(static_cast<int32_t>(rows.size()));
  bytes += Le32(2834) + Le32(2834) + Le32(0) + Le32(0);
  return bytes + rows;
}

QByteArray QtImage(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes;
}

TEST(BitmapFileTest, WritesWhatQtWritesForAnOpaquePicture) {
  // Widths whose rows need 0, 1, 2 and 3 bytes of padding; a resolution of
  // its own and none.
  for (const int width : {4, 5, 6, 7, 150}) {
    QImage picture = Quarters(width, 3 + width % 4, QImage::Format_RGB32);
    if (width == 150) {
      picture.setDotsPerMeterX(3780);
      picture.setDotsPerMeterY(3780);
    }
    EXPECT_EQ(BitmapFileImage(picture), QtImage(picture, "BMP")) << width;
    // Other pixel formats are written as their opaque colours.
    EXPECT_EQ(BitmapFileImage(picture.convertToFormat(QImage::Format_RGB888)), QtImage(picture, "BMP")) << width;
  }
  EXPECT_TRUE(BitmapFileImage(QImage()).isEmpty());
}

TEST(BitmapFileTest, ReadsBitmapsAsQtDoes) {
  const QImage picture = Quarters(37, 21, QImage::Format_RGB32);
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"24 bits", BitmapFileImage(picture)},
      {"by Qt", QtImage(picture, "BMP")},
      {"32 bits", ThirtyTwoBits(picture, false)},
      {"32 bits top-down", ThirtyTwoBits(picture, true)},
      // Left to Qt's reader: a palette picture.
      {"8 bits", QtImage(picture.convertToFormat(QImage::Format_Indexed8), "BMP")},
  };
  for (const auto& c : cases) {
    const QImage read = ReadBitmapFileImage(c.bytes);
    QImage byQt;
    ASSERT_TRUE(byQt.loadFromData(c.bytes, "BMP")) << c.name;
    ASSERT_EQ(read.size(), QSize(37, 21)) << c.name;
    EXPECT_EQ(read.convertToFormat(QImage::Format_RGB32), byQt.convertToFormat(QImage::Format_RGB32)) << c.name;
    EXPECT_EQ(read.pixelColor(2, 2), QColor(200, 30, 30)) << c.name;
    EXPECT_EQ(read.pixelColor(35, 19), QColor(240, 220, 20)) << c.name;
  }
}

TEST(BitmapFileTest, BrokenBitmapsReadAsNothing) {
  const QByteArray whole = BitmapFileImage(Quarters(40, 30, QImage::Format_RGB32));
  QByteArray hugeWidth = whole;
  hugeWidth[21] = '\x7F';  // a width of more than two thousand million
  for (const QByteArray& bytes : {whole.left(whole.size() - 1), whole.left(60), whole.left(20), QByteArray("BM"),
                                  QByteArray("no picture"), QByteArray(), hugeWidth}) {
    EXPECT_TRUE(ReadBitmapFileImage(bytes).isNull()) << bytes.size();
  }
}

}  // namespace
}  // namespace vt::ui
