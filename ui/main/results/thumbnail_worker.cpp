#include "ui/main/results/thumbnail_worker.h"

#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "foundation/media/thumbnail.h"
#include "ui/main/results/bitmap_file.h"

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

// How much of a file the completeness checks read at a time.
constexpr qint64 kFileBlockBytes = 16 * 1024;

// A file's bytes as a walk over them asks for them, read a block at a time
// (no copy of the whole file is made).
class TFileBytes {
 public:
  explicit TFileBytes(QFile& file) : file_(file), size_(file.size()) {}

  qint64 Size() const { return size_; }
  // The byte at `at`; -1 outside the file or when it cannot be read.
  int At(qint64 at) {
    if (!Load(at)) return -1;
    return static_cast<uint8_t>(block_[static_cast<qsizetype>(at - blockStart_)]);
  }
  // Where the first 0xFF byte at or after `from` stands; -1 for none.
  qint64 FindFF(qint64 from) {
    while (Load(from)) {
      const qsizetype offset = static_cast<qsizetype>(from - blockStart_);
      const qsizetype found = block_.indexOf('\xFF', offset);
      if (found >= 0) return blockStart_ + found;
      from = blockStart_ + block_.size();
    }
    return -1;
  }

 private:
  bool Load(qint64 at) {
    if (at >= blockStart_ && at < blockStart_ + block_.size()) return true;
    if (at < 0 || at >= size_) return false;
    block_ = ReadAt(file_, at, kFileBlockBytes);
    blockStart_ = at;
    return !block_.isEmpty();
  }

  QFile& file_;
  const qint64 size_;
  QByteArray block_;
  qint64 blockStart_ = 0;
};

bool RestartMarker(int marker) {
  return marker >= 0xD0 && marker <= 0xD7;
}

// Whether a JPEG's data reaches its end marker, walking it from `i` on (a
// marker or the bytes before one). Qt's reader fills a picture whose data
// stops early with grey and reports success, so the markers are walked
// here: segments by their lengths, scan data up to the next marker.
bool JpegComplete(TFileBytes& bytes, qint64 i) {
  for (;;) {
    i = bytes.FindFF(i);
    if (i < 0) return false;
    while (bytes.At(i) == 0xFF) ++i;
    const int marker = bytes.At(i++);
    if (marker < 0) return false;
    if (marker == 0xD9) return true;                        // end of image
    if (marker == 0x01 || RestartMarker(marker)) continue;  // no length
    const int high = bytes.At(i);
    const int low = bytes.At(i + 1);
    if (high < 0 || low < 0) return false;
    const qint64 length = (qint64{high} << 8) | low;
    if (length < 2) return false;
    i += length;
    if (i > bytes.Size()) return false;
    if (marker != 0xDA) continue;
    // Scan data: 0xFF 0x00 is a data byte, 0xFF 0xD0..0xD7 a restart marker;
    // any other marker ends the scan.
    for (;;) {
      const qint64 found = bytes.FindFF(i);
      if (found < 0) return false;
      const int next = bytes.At(found + 1);
      if (next < 0) return false;
      if (next == 0x00 || RestartMarker(next) || next == 0xFF) {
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

// Frames whose components each appear in one scan only (sequential, not
// hierarchical).
bool SequentialFrame(int marker) {
  return marker == 0xC0 || marker == 0xC1 || marker == 0xC3 || marker == 0xC9 || marker == 0xCB;
}
bool FrameMarker(int marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Whether a JPEG file's data reaches its end marker, reading little of it
// where that is sure: the segments before the first scan are stepped over
// by their lengths. A sequential frame whose first scan holds every
// component (and whose height is known, so no line count follows) has no
// other scan: scan data alone runs from there to the end marker, and in
// scan data 0xFF stands only before 0x00, a restart marker, another 0xFF
// or a marker, so 0xFF 0xD9 among the file's last bytes is the end. Any
// other file (several scans with tables between them, whose bytes may hold
// 0xFF 0xD9; an end marker further from the end than is searched; a layout
// not as usual) is walked whole.
bool JpegFileComplete(QFile& file) {
  TFileBytes bytes(file);
  const qint64 size = bytes.Size();
  int frames = 0;
  bool oneScanFrame = false;
  int frameComponents = -1;
  for (qint64 at = 2;;) {
    if (bytes.At(at) != 0xFF) break;  // not the usual layout
    const int marker = bytes.At(at + 1);
    if (marker < 0) return false;
    if (marker == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) return true;
    if (marker == 0x01 || RestartMarker(marker)) {
      at += 2;
      continue;
    }
    const int high = bytes.At(at + 2);
    const int low = bytes.At(at + 3);
    if (high < 0 || low < 0) return false;
    const qint64 length = (qint64{high} << 8) | low;
    if (length < 2) return false;
    const qint64 next = at + 2 + length;
    if (next > size) return false;
    // A frame (or the start of a hierarchy of them): precision, lines (2
    // bytes), samples per line (2), components.
    if (FrameMarker(marker) || marker == 0xDE) {
      ++frames;
      const bool whole = length >= 8;
      oneScanFrame = whole && SequentialFrame(marker) && (bytes.At(at + 5) > 0 || bytes.At(at + 6) > 0);
      frameComponents = whole ? bytes.At(at + 9) : -1;
    }
    if (marker == 0xDA) {
      if (frames != 1 || !oneScanFrame || bytes.At(at + 4) != frameComponents) break;
      const qint64 from = std::max(next, size - kJpegTailBytes);
      const QByteArray tail = ReadAt(file, from, size - from);
      if (tail.size() != size - from) return false;
      for (qsizetype i = tail.indexOf('\xFF'); i >= 0 && i + 1 < tail.size(); i = tail.indexOf('\xFF', i + 1)) {
        if (static_cast<uint8_t>(tail[i + 1]) == 0xD9) return true;
      }
      // Every byte of the scan was searched.
      if (from == next) return false;
      break;
    }
    at = next;
  }
  return JpegComplete(bytes, 2);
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
  const QImage stored = ReadBitmapFileImage(job.Stored);
  if (stored.isNull()) return false;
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
  // whole file is made. The name's extension picks the reader to try first
  // (a format named here would make Qt load every image plugin to ask them);
  // data of another format is still recognised by its content.
  QImageReader reader(&file);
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
  result.StoredBmp = BitmapFileImage(stored);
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
