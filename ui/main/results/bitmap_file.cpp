/*
 * Turns a picture into the bytes of an uncompressed BMP and back, building and parsing the headers
 * by hand. Both directions go through the same little-endian helpers and the same row length rule,
 * so writer and reader agree on the layout. The reader checks the headers first: a shape it does
 * not handle goes whole to Qt's reader, while a handled shape with too few bytes gives a null
 * image at once. Nothing is kept between calls.
 */
#include "ui/main/results/bitmap_file.h"

#include <QBuffer>
#include <QImageReader>
#include <cstdint>

namespace vt::ui {
namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr uint32_t kUncompressed = 0;
// 72 dots an inch, as dots a metre.
constexpr int kDefaultDotsPerMetre = 2834;
// Larger pictures are left to Qt's reader and its limits.
constexpr int64_t kMaxSide = 32768;

// Stores the low 16 bits, low byte first whatever the machine's byte order; higher bits are
// dropped, so Put32 can split a number into two halves.
void Put16(char* at, uint32_t value) {
  at[0] = static_cast<char>(value & 0xFF);
  at[1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(char* at, uint32_t value) {
  Put16(at, value & 0xFFFF);
  Put16(at + 2, value >> 16);
}

uint32_t Get16(const uint8_t* at) {
  return uint32_t{at[0]} | (uint32_t{at[1]} << 8);
}

uint32_t Get32(const uint8_t* at) {
  return Get16(at) | (Get16(at + 2) << 16);
}

// Rows are padded to a multiple of four bytes. A width of 5 at 24 bits gives (120 + 31) / 32 * 4 =
// 16: 15 bytes of colour and one of padding.
int64_t RowBytes(int64_t width, int64_t bits) {
  return (width * bits + 31) / 32 * 4;
}

QImage ReadWithQt(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "bmp");
  return reader.read();
}

}  // namespace

QByteArray BitmapFileImage(const QImage& image) {
  if (image.isNull()) return {};
  // The row loop reads each scan line as 32-bit QRgb values, which holds only after this
  // conversion.
  const QImage picture = image.convertToFormat(QImage::Format_RGB32);
  const int width = picture.width();
  const int height = picture.height();
  const int64_t stride = RowBytes(width, 24);
  const int64_t dataSize = stride * height;
  // The zero fill supplies the row padding and the header fields not set below.
  QByteArray bytes(static_cast<qsizetype>(kFileHeaderSize + kInfoHeaderSize + dataSize), '\0');
  char* out = bytes.data();
  out[0] = 'B';
  out[1] = 'M';
  Put32(out + 2, static_cast<uint32_t>(bytes.size()));
  Put32(out + 10, kFileHeaderSize + kInfoHeaderSize);
  char* info = out + kFileHeaderSize;
  Put32(info, kInfoHeaderSize);
  Put32(info + 4, static_cast<uint32_t>(width));
  Put32(info + 8, static_cast<uint32_t>(height));
  Put16(info + 12, 1);   // planes
  Put16(info + 14, 24);  // bits a pixel
  Put32(info + 16, kUncompressed);
  Put32(info + 20, static_cast<uint32_t>(dataSize));
  Put32(info + 24, static_cast<uint32_t>(picture.dotsPerMeterX() > 0 ? picture.dotsPerMeterX() : kDefaultDotsPerMetre));
  Put32(info + 28, static_cast<uint32_t>(picture.dotsPerMeterY() > 0 ? picture.dotsPerMeterY() : kDefaultDotsPerMetre));
  char* rows = info + kInfoHeaderSize;
  for (int y = 0; y < height; ++y) {
    // Bottom row first; blue, green, red.
    char* row = rows + static_cast<int64_t>(height - 1 - y) * stride;
    const auto* pixels = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<char>(qBlue(pixels[x]));
      row[3 * x + 1] = static_cast<char>(qGreen(pixels[x]));
      row[3 * x + 2] = static_cast<char>(qRed(pixels[x]));
    }
  }
  return bytes;
}

QImage ReadBitmapFileImage(const QByteArray& bytes) {
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.constData());
  const int64_t size = bytes.size();
  // The size test comes first, so the signature and the header fields below are read only when all
  // 54 bytes are there.
  if (size < kFileHeaderSize + kInfoHeaderSize || in[0] != 'B' || in[1] != 'M') return ReadWithQt(bytes);
  const uint8_t* info = in + kFileHeaderSize;
  const int64_t offset = Get32(in + 10);
  const int64_t width = static_cast<int32_t>(Get32(info + 4));
  // The cast to a signed number is what lets a top-down picture show as a negative height.
  const int64_t height = static_cast<int32_t>(Get32(info + 8));
  const uint32_t bits = Get16(info + 14);
  const bool plain = Get32(info) >= kInfoHeaderSize && Get16(info + 12) == 1 && (bits == 24 || bits == 32) &&
                     Get32(info + 16) == kUncompressed && width > 0 && width <= kMaxSide && height != 0 &&
                     height >= -kMaxSide && height <= kMaxSide && offset >= kFileHeaderSize + Get32(info);
  if (!plain) return ReadWithQt(bytes);
  const int64_t rowCount = height < 0 ? -height : height;
  const int64_t stride = RowBytes(width, bits);
  // Padding counts too: 40 x 30 at 24 bits needs 54 + 120 * 30 = 3654 bytes, and 3653 give a null
  // image.
  if (offset + stride * rowCount > size) return {};
  QImage picture(static_cast<int>(width), static_cast<int>(rowCount), QImage::Format_RGB32);
  if (picture.isNull()) return {};
  // 3 or 4 bytes; the fourth byte of a 32-bit pixel is skipped, and qRgb makes the pixel opaque.
  const int64_t step = bits / 8;
  for (int64_t y = 0; y < rowCount; ++y) {
    // Rows run bottom-up unless the height is negative.
    const uint8_t* row = in + offset + (height > 0 ? rowCount - 1 - y : y) * stride;
    auto* pixels = reinterpret_cast<QRgb*>(picture.scanLine(static_cast<int>(y)));
    for (int64_t x = 0; x < width; ++x) {
      const uint8_t* pixel = row + x * step;
      pixels[x] = qRgb(pixel[2], pixel[1], pixel[0]);
    }
  }
  const int64_t dotsX = static_cast<int32_t>(Get32(info + 24));
  const int64_t dotsY = static_cast<int32_t>(Get32(info + 28));
  // A zero or negative resolution is ignored, leaving the new image's default.
  if (dotsX > 0) picture.setDotsPerMeterX(static_cast<int>(dotsX));
  if (dotsY > 0) picture.setDotsPerMeterY(static_cast<int>(dotsY));
  return picture;
}

}  // namespace vt::ui
