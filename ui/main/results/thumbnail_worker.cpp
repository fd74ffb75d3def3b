#include "ui/main/results/thumbnail_worker.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cstdlib>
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
  const bool turn = angle == 90 || angle == 180 || angle == 270;
  // The reader already made the size asked for: only the pixel format is left.
  if (!turn && image.width() == size.width && image.height() == size.height && !image.hasAlphaChannel()) {
    return image.convertToFormat(QImage::Format_RGB32);
  }
  QImage turned = image;
  if (turn) {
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

uint32_t LittleEndian(const QByteArray& bytes, qsizetype at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// `size` bytes of `file` from `at` (fewer at its end, empty on a failure).
QByteArray ReadAt(QFile& file, qint64 at, qint64 size) {
  if (!file.seek(at)) return {};
  return file.read(size);
}

// Whether a JPEG's data reaches its end marker, walking the whole of it.
// Qt's reader fills a picture whose data stops early with grey and reports
// success, so the markers are walked here: segments by their lengths, scan
// data up to the next marker.
bool JpegComplete(const QByteArray& bytes) {
  const auto at = [&bytes](qsizetype i) { return static_cast<uint8_t>(bytes[i]); };
  const qsizetype size = bytes.size();
  qsizetype i = 2;
  for (;;) {
    while (i < size && at(i) != 0xFF) ++i;
    while (i < size && at(i) == 0xFF) ++i;
    if (i >= size) return false;
    const uint8_t marker = at(i++);
    if (marker == 0xD9) return true;                                     // end of image
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (i + 2 > size) return false;
    const qsizetype length = (qsizetype{at(i)} << 8) | at(i + 1);
    if (length < 2) return false;
    i += length;
    if (i > size) return false;
    if (marker != 0xDA) continue;
    // Scan data: 0xFF 0x00 is a data byte, 0xFF 0xD0..0xD7 a restart marker;
    // any other marker ends the scan.
    for (;;) {
      const qsizetype found = bytes.indexOf('\xFF', i);
      if (found < 0 || found + 1 >= size) return false;
      const uint8_t next = at(found + 1);
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
        i = found + 1;
        continue;
      }
      i = found;
      break;
    }
  }
}

// How much of a JPEG's end is searched for its end marker.
constexpr qint64 kJpegTailBytes = 16 * 1024;

// Whether a JPEG file's data reaches its end marker, reading little of it:
// the segments before the first scan are stepped over by their lengths (a
// few small reads), then the file's last bytes from the scan on are
// searched for the end marker. In scan data a 0xFF byte starts a marker or
// stands before 0x00, a restart marker or another 0xFF, so 0xFF 0xD9 there
// is the end (the tables between the scans of a progressive picture are
// taken to hold no such pair). A file whose end marker lies further from its
// end (a long trailer) or that is not laid out as usual is walked whole.
bool JpegFileComplete(QFile& file) {
  const qint64 size = file.size();
  qint64 at = 2;
  qint64 scan = -1;
  while (scan < 0) {
    const QByteArray head = ReadAt(file, at, 4);
    if (head.size() < 2 || static_cast<uint8_t>(head[0]) != 0xFF) break;  // not the usual layout
    const uint8_t marker = static_cast<uint8_t>(head[1]);
    if (marker == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (head.size() < 4) return false;
    const qint64 length = (qint64{static_cast<uint8_t>(head[2])} << 8) | static_cast<uint8_t>(head[3]);
    if (length < 2) return false;
    at += 2 + length;
    if (at > size) return false;
    if (marker == 0xDA) scan = at;
  }
  if (scan >= 0) {
    const qint64 from = std::max(scan, size - kJpegTailBytes);
    const QByteArray tail = ReadAt(file, from, size - from);
    if (tail.size() != size - from) return false;
    for (qsizetype i = tail.indexOf('\xFF'); i >= 0 && i + 1 < tail.size(); i = tail.indexOf('\xFF', i + 1)) {
      if (static_cast<uint8_t>(tail[i + 1]) == 0xD9) return true;
    }
    // Every byte from the scan on was searched.
    if (from == scan) return false;
  }
  return JpegComplete(ReadAt(file, 0, size));
}

// Whether an uncompressed BMP file holds all the rows its header announces
// (Qt's reader accepts a file that stops early).
bool BmpFileComplete(QFile& file) {
  constexpr qsizetype kInfoHeaderEnd = 34;
  const QByteArray header = ReadAt(file, 0, kInfoHeaderEnd);
  if (header.size() < kInfoHeaderEnd || LittleEndian(header, 14, 4) < 40) return true;
  const uint32_t compression = LittleEndian(header, 30, 4);
  constexpr uint32_t kRgb = 0, kBitFields = 3;
  if (compression != kRgb && compression != kBitFields) return true;
  const int64_t width = static_cast<int32_t>(LittleEndian(header, 18, 4));
  const int64_t height = static_cast<int32_t>(LittleEndian(header, 22, 4));
  const int64_t bits = LittleEndian(header, 28, 2);
  const int64_t stride = (std::abs(width) * bits + 31) / 32 * 4;
  return file.size() >= int64_t{LittleEndian(header, 10, 4)} + stride * std::abs(height);
}

// Whether the file holds all of its picture's data; leaves the file at its
// start.
bool Complete(QFile& file, const QByteArray& format) {
  bool complete = true;
  if (format == "jpeg" || format == "jpg") complete = JpegFileComplete(file);
  if (format == "bmp" || format == "dib") complete = BmpFileComplete(file);
  return file.seek(0) && complete;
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
  QFile file(QString::fromStdString(job.Path));
  if (!file.open(QIODevice::ReadOnly)) {
    result.Error = "cannot open the picture: " + file.errorString().toStdString();
    return;
  }
  // The reader reads the file in small pieces as it decodes: no copy of the
  // whole file is made.
  // The name's extension picks the reader to try first; data of another
  // format is still recognised by its content.
  QImageReader reader(&file, QFileInfo(file.fileName()).suffix().toLower().toLatin1());
  // Pictures are shown as stored: no turn by their orientation tag.
  reader.setAutoTransform(false);
  const QByteArray format = reader.format().toLower();
  if (!Complete(file, format)) {
    result.Error = "the picture's data ends early";
    return;
  }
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
  result.FileSize = file.size();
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
