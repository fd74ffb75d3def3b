/*
 * Scales a picture of a widget to the thumbnail's width, encodes it as a JPEG in memory and hands
 * the writer only finished bytes, so a failed grab or encoding never reaches the file.
 */
#include "ui/main/browser/page_thumbnail.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPixmap>
#include <QWidget>
#include <cmath>

#include "foundation/media/thumbnail.h"
#include "platform/whole_file_writer.h"
#include "ui/main/session_log.h"

namespace vt::ui {

QImage PageThumbnail(const QImage& page) {
  if (page.isNull() || page.width() <= 0 || page.height() <= 0) return {};
  constexpr int kBox = foundation::kThumbnailBox;
  const int width = page.width();
  // An 800 x 400 page gives 400 * 150 / 800 = 75. A 3000 x 1 strip rounds to 0, which is raised to
  // 1 below, as scaling to no height would give a null image.
  const int64_t scaled = std::llround(static_cast<double>(page.height()) * kBox / width);
  // A 50 x 60 page would come out 180 high, so its top 50 x 50 is enlarged instead.
  if (scaled > kBox) {
    // Taller than wide: the top square.
    return page.copy(0, 0, width, width)
        .scaled(kBox, kBox, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
  }
  return page.scaled(kBox, std::max<int>(1, static_cast<int>(scaled)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_RGB32);
}

bool CaptureBrowserThumbnail(QWidget& view, const std::string& fileName, platform::TWholeFileWriter& writer,
                             const TPageGrab& grab) {
  const QImage page = grab ? grab(view) : view.grab().toImage();
  const QImage thumbnail = PageThumbnail(page);
  if (thumbnail.isNull()) return false;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter encoder(&buffer, "JPEG");
  encoder.setQuality(100);
  if (!encoder.write(thumbnail)) {
    Trace("CaptureBrowserThumbnail: Cannot save " + fileName + ": " + encoder.errorString().toStdString());
    return false;
  }
  writer.Write(fileName, std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
  return true;
}

}  // namespace vt::ui
