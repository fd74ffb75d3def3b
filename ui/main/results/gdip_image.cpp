#include "ui/main/results/gdip_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTransform>
#include <array>

#include "foundation/files/file_info.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"

namespace vt::ui {
namespace {

// The encoders by ImageType, as Qt names them; GIF has none.
// Thumbnails are small: a size asked past this (a gigabyte of pixels) is
// refused rather than allocated.
constexpr int64_t kMaxThumbnailPixels = int64_t{1} << 28;

constexpr const char* kImageTypeWriters[] = {"bmp", "jpeg", "png", "tiff", nullptr};

// Decoded formats as Qt's readers name them, and their MIME types.
struct TFormatMime {
  const char* Format;
  const char* Mime;
};
constexpr TFormatMime kFormatMimes[] = {
    {"bmp", "image/bmp"}, {"dib", "image/bmp"},   {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"png", "image/png"},
    {"gif", "image/gif"}, {"tiff", "image/tiff"}, {"tif", "image/tiff"},  {"ico", "image/ico"},  {"cur", "image/ico"},
};

// Where the upper-left, upper-right and lower-left corners of the source go
// in a W x H target, by angle.
struct TCornerTargets {
  int32_t Angle;
  std::array<QPointF, 3> Corners;  // in units of (W, H)
};
constexpr int32_t kUnturned = 0;
const TCornerTargets kTurns[] = {
    {90, {QPointF(0, 1), QPointF(0, 0), QPointF(1, 1)}},
    {180, {QPointF(1, 1), QPointF(0, 1), QPointF(1, 0)}},
    {270, {QPointF(1, 0), QPointF(1, 1), QPointF(0, 0)}},
    {kUnturned, {QPointF(0, 0), QPointF(1, 0), QPointF(0, 1)}},
};

const std::array<QPointF, 3>& CornerTargets(int32_t angle) {
  for (const TCornerTargets& turn : kTurns) {
    if (turn.Angle == angle) return turn.Corners;
  }
  return kTurns[std::size(kTurns) - 1].Corners;
}

}  // namespace

void TGDIPImage::Decode(QImageReader& reader) {
  // Pictures are shown as stored: no turn by their orientation tag.
  reader.setAutoTransform(false);
  reader.setDecideFormatFromContent(true);
  // The format is known only before the reader has read.
  const QByteArray format = reader.format().toLower();
  QImage image;
  if (reader.read(&image)) {
    format_ = format;
  } else {
    image = QImage();
    format_.clear();
  }
  image_ = std::move(image);
}

void TGDIPImage::DecodeOwnStream() {
  const std::vector<uint8_t>& bytes = stream_->Memory();
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  Decode(reader);
}

void TGDIPImage::LoadFromStream(platform::TStream& stream) {
  if (stream_ == nullptr) stream_ = std::make_unique<platform::TMemoryStream>();
  stream.SetPosition(0);
  stream_->LoadFromStream(stream);
  stream_->SetPosition(0);
  DecodeOwnStream();
}

void TGDIPImage::SetFName(const std::string& path) {
  fName_ = path;
  QImageReader reader(QString::fromStdString(path));
  Decode(reader);
}

int32_t TGDIPImage::Width() const {
  if (!image_) return -1;
  return image_->isNull() ? 0 : image_->width();
}

int32_t TGDIPImage::Height() const {
  if (!image_) return -1;
  return image_->isNull() ? 0 : image_->height();
}

std::string TGDIPImage::MimeType() const {
  if (!image_ || image_->isNull()) return kUnknownMimeType;
  for (const TFormatMime& entry : kFormatMimes) {
    if (format_ == entry.Format) return entry.Mime;
  }
  return kUnknownMimeType;
}

int64_t TGDIPImage::Size() const {
  const std::u16string path = foundation::Utf8ToWide(fName_);
  if (fName_.empty() || !foundation::IsExistingFile(path)) return 0;
  const int64_t size = foundation::WideGetFileSize(path);
  return size < 0 ? 0 : size;
}

QImage TGDIPImage::GetRotatedThumbnail(int32_t width, int32_t height, int32_t angle) const {
  if (!image_ || image_->isNull() || width <= 0 || height <= 0) return QImage();
  if (static_cast<int64_t>(width) * height > kMaxThumbnailPixels) return QImage();
  if (angle < 0) angle += 360;
  QImage result(width, height, QImage::Format_RGB32);
  // A size past what memory allows gives no bitmap rather than a failed draw.
  if (result.isNull()) return QImage();
  result.fill(Qt::white);
  // The whole image is drawn scaled onto the three corner targets, so the
  // thumbnail has the full picture's quality.
  const std::array<QPointF, 3>& corners = CornerTargets(angle);
  const QPointF upperLeft(corners[0].x() * width, corners[0].y() * height);
  const QPointF upperRight(corners[1].x() * width, corners[1].y() * height);
  const QPointF lowerLeft(corners[2].x() * width, corners[2].y() * height);
  const double sourceWidth = image_->width();
  const double sourceHeight = image_->height();
  const QTransform transform((upperRight.x() - upperLeft.x()) / sourceWidth,
                             (upperRight.y() - upperLeft.y()) / sourceWidth,
                             (lowerLeft.x() - upperLeft.x()) / sourceHeight,
                             (lowerLeft.y() - upperLeft.y()) / sourceHeight, upperLeft.x(), upperLeft.y());
  QPainter painter(&result);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setTransform(transform);
  painter.drawImage(QPointF(0, 0), *image_);
  painter.end();
  return result;
}

QImage TGDIPImage::Bitmap() {
  if (!image_) {
    if (!fName_.empty() && foundation::IsExistingFile(foundation::Utf8ToWide(fName_))) {
      SetFName(fName_);
    } else if (stream_ != nullptr) {
      DecodeOwnStream();
    }
  }
  if (!image_ || image_->isNull()) return QImage();
  return image_->copy();
}

void TGDIPImage::SetBitmap(const QImage& bitmap) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  bitmap.save(&buffer, "bmp");
  if (stream_ == nullptr) stream_ = std::make_unique<platform::TMemoryStream>();
  stream_->Clear();
  stream_->WriteBuffer(data.constData(), data.size());
  stream_->SetPosition(0);
  DecodeOwnStream();
}

std::unique_ptr<platform::TMemoryStream> TGDIPImage::Stream() const {
  auto result = std::make_unique<platform::TMemoryStream>();
  if (imageType_ < 0 || imageType_ >= static_cast<int32_t>(std::size(kImageTypeWriters))) return result;
  const char* writer = kImageTypeWriters[imageType_];
  if (writer == nullptr || !image_ || image_->isNull()) return result;
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter encoder(&buffer, writer);
  if (encoder.write(*image_)) result->WriteBuffer(data.constData(), data.size());
  result->SetPosition(0);
  return result;
}

}  // namespace vt::ui
