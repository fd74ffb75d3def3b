#include "ui/main/results/thumbnail_worker.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <utility>

#include "foundation/media/thumbnail.h"

namespace vt::ui {
namespace {

using foundation::TMediaSize;

// Decoded formats as Qt's readers name them, and their MIME types.
struct TFormatMime {
  const char* Format;
  const char* Mime;
};
constexpr TFormatMime kFormatMimes[] = {
    {"bmp", "image/bmp"}, {"dib", "image/bmp"},   {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"png", "image/png"},
    {"gif", "image/gif"}, {"tiff", "image/tiff"}, {"tif", "image/tiff"},  {"ico", "image/ico"},  {"cur", "image/ico"},
};

std::string MimeOfFormat(const QByteArray& format) {
  for (const TFormatMime& entry : kFormatMimes) {
    if (format == entry.Format) return entry.Mime;
  }
  return "Unknown";
}

bool QuarterTurn(int32_t angle) {
  const int32_t turn = angle < 0 ? -angle : angle;
  return turn == 90 || turn == 270;
}

TMediaSize Turned(TMediaSize size, int32_t angle) {
  return QuarterTurn(angle) ? TMediaSize{size.height, size.width} : size;
}

// `image` turned counter-clockwise by `angle` (90, 180, 270, or -90 and the
// like; any other angle leaves it unturned) and scaled to `size`, on white.
QImage TurnAndScale(const QImage& image, int32_t angle, TMediaSize size) {
  if (angle < 0) angle += 360;
  QImage turned = image;
  if (angle == 90 || angle == 180 || angle == 270) {
    // Qt's y axis points down: a negative turn is counter-clockwise on screen.
    turned = image.transformed(QTransform().rotate(-angle));
  }
  QImage result(size.width, size.height, QImage::Format_RGB32);
  if (result.isNull()) return result;
  result.fill(Qt::white);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(0, 0, size.width, size.height), turned);
  painter.end();
  return result;
}

QByteArray BmpBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "BMP")) bytes.clear();
  return bytes;
}

// The larger of two boxes, side by side.
TMediaSize Union(TMediaSize a, TMediaSize b) {
  return {std::max(a.width, b.width), std::max(a.height, b.height)};
}

// The list thumbnail from a stored one, turned by the row's angle.
bool FromStored(const TThumbnailJob& job, TThumbnailResult& result) {
  QImage stored;
  if (!stored.loadFromData(job.Stored, "BMP") || stored.isNull()) return false;
  const TMediaSize listSize =
      foundation::FitThumbnailSizeInto(Turned({stored.width(), stored.height()}, job.Angle), job.CellBounds);
  result.ListThumbnail = TurnAndScale(stored, job.Angle, listSize);
  result.Ok = !result.ListThumbnail.isNull();
  return result.Ok;
}

void FromFile(const TThumbnailJob& job, TThumbnailResult& result) {
  result.FromFile = true;
  QImageReader reader(QString::fromStdString(job.Path));
  // Pictures are shown as stored: no turn by their orientation tag.
  reader.setAutoTransform(false);
  reader.setDecideFormatFromContent(true);
  const QByteArray format = reader.format().toLower();
  const QSize full = reader.size();
  if (!full.isValid() || full.isEmpty()) {
    result.Error = "cannot read the picture: " + reader.errorString().toStdString();
    return;
  }
  const TMediaSize dimensions{full.width(), full.height()};
  const TMediaSize turned = Turned(dimensions, job.Angle);
  const TMediaSize storedSize = foundation::FitThumbnailSize(turned, foundation::kStoredThumbnailMode);
  const TMediaSize listSize = foundation::FitThumbnailSizeInto(turned, job.CellBounds);
  // Decode once at the smallest size both thumbnails can be drawn from; a
  // JPEG reader scales while it decodes.
  const TMediaSize decodeTurned = Union(storedSize, listSize);
  const TMediaSize decodeSize = Turned(decodeTurned, job.Angle);
  if (decodeSize.width < full.width() || decodeSize.height < full.height()) {
    reader.setScaledSize(QSize(decodeSize.width, decodeSize.height));
  }
  QImage picture;
  if (!reader.read(&picture) || picture.isNull()) {
    result.Error = "cannot decode the picture: " + reader.errorString().toStdString();
    return;
  }
  const QImage stored = TurnAndScale(picture, job.Angle, storedSize);
  result.StoredBmp = BmpBytes(stored);
  result.ListThumbnail = listSize == storedSize ? stored : TurnAndScale(picture, job.Angle, listSize);
  if (result.StoredBmp.isEmpty() || result.ListThumbnail.isNull()) {
    result.Error = "cannot make the thumbnail";
    return;
  }
  result.MimeType = MimeOfFormat(format);
  result.FileSize = QFileInfo(QString::fromStdString(job.Path)).size();
  result.Dimensions = dimensions;
  result.Ok = true;
}

}  // namespace

TThumbnailResult MakeThumbnail(const TThumbnailJob& job) {
  TThumbnailResult result;
  result.Generation = job.Generation;
  result.Path = job.Path;
  result.ItemIndex = job.ItemIndex;
  // A stored thumbnail that does not decode is made again from the file.
  if (!job.Stored.isEmpty() && FromStored(job, result)) return result;
  FromFile(job, result);
  return result;
}

TThumbnailWorker::TThumbnailWorker(int threads, TCallback done) : done_(std::move(done)) {
  const int count = std::max(threads, 1);
  threads_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
}

TThumbnailWorker::~TThumbnailWorker() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TThumbnailWorker::Submit(TThumbnailJob job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TThumbnailWorker::Cancel(uint64_t generation) {
  const std::lock_guard lock(mutex_);
  std::erase_if(jobs_, [generation](const TThumbnailJob& job) { return job.Generation < generation; });
}

size_t TThumbnailWorker::Waiting() const {
  const std::lock_guard lock(mutex_);
  return jobs_.size();
}

void TThumbnailWorker::Run() {
  for (;;) {
    TThumbnailJob job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    done_(MakeThumbnail(job));
  }
}

}  // namespace vt::ui
