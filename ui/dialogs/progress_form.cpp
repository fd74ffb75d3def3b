#include "ui/dialogs/progress_form.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace vt::ui {

namespace {

// Palette: 0 white (transparent), then the dots' shades from pale to dark.
constexpr int kShades = 8;
constexpr int kFrameDelayCs = 10;  // hundredths of a second per frame

QRgb ShadeOf(int shade) {
  // From a pale to a deep blue.
  const int step = 200 / kShades;
  return qRgb(200 - shade * step, 215 - shade * step, 255 - shade * step / 2);
}

void Put16(QByteArray& out, int value) {
  out.append(static_cast<char>(value & 0xFF));
  out.append(static_cast<char>((value >> 8) & 0xFF));
}

// Writes `pixels` (palette indexes below 256) as GIF image data: 9-bit
// codes, a clear code before every 254 pixels so that the code size never
// grows, packed from the low bit up in sub-blocks of at most 255 bytes.
void PutImageData(QByteArray& out, const std::vector<uint8_t>& pixels) {
  constexpr int kMinCodeSize = 8;
  constexpr int kClear = 1 << kMinCodeSize;
  constexpr int kEnd = kClear + 1;
  constexpr int kCodeBits = kMinCodeSize + 1;
  // Packed in a plain buffer with its room taken once: a frame is some
  // thousand bytes, each a single append.
  std::string packed;
  packed.reserve(pixels.size() * kCodeBits / 8 + pixels.size() / 254 * 2 + 8);
  uint32_t bits = 0;
  int count = 0;
  const auto code = [&](int value) {
    bits |= static_cast<uint32_t>(value) << count;
    count += kCodeBits;
    while (count >= 8) {
      packed.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      count -= 8;
    }
  };
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % 254 == 0) code(kClear);
    code(pixels[i]);
  }
  code(kEnd);
  if (count > 0) packed.push_back(static_cast<char>(bits & 0xFF));
  out.reserve(out.size() + static_cast<qsizetype>(packed.size() + packed.size() / 255 + 3));
  out.append(static_cast<char>(kMinCodeSize));
  for (size_t at = 0; at < packed.size(); at += 255) {
    const size_t length = std::min<size_t>(255, packed.size() - at);
    out.append(static_cast<char>(length));
    out.append(packed.data() + at, static_cast<qsizetype>(length));
  }
  out.append('\0');
}

}  // namespace

QByteArray BusyAnimationGif(int side, int frames) {
  QByteArray out("GIF89a");
  Put16(out, side);
  Put16(out, side);
  out.append(static_cast<char>(0xF7));  // a global table of 256 colours
  out.append('\0');                     // background: index 0
  out.append('\0');
  for (int i = 0; i < 256; ++i) {
    const QRgb colour = i == 0 ? qRgb(255, 255, 255) : i <= kShades ? ShadeOf(i - 1) : qRgb(0, 0, 0);
    out.append(static_cast<char>(qRed(colour)));
    out.append(static_cast<char>(qGreen(colour)));
    out.append(static_cast<char>(qBlue(colour)));
  }
  // Loop for ever.
  out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);

  const double centre = side / 2.0;
  const double ring = side * 0.32;
  const double dot = side * 0.09;
  for (int frame = 0; frame < frames; ++frame) {
    // Each dot a palette index: the leading dot darkest, the tail fading.
    QImage image(side, side, QImage::Format_Indexed8);
    QVector<QRgb> table(256, qRgb(0, 0, 0));
    for (int i = 0; i <= kShades; ++i) table[i] = i == 0 ? qRgb(255, 255, 255) : ShadeOf(i - 1);
    image.setColorTable(table);
    image.fill(0);
    for (int d = 0; d < frames; ++d) {
      const int age = (frame - d + frames) % frames;
      const int shade = std::max(1, kShades - age);
      const double angle = 2 * std::numbers::pi * d / frames - std::numbers::pi / 2;
      const double x = centre + ring * std::cos(angle);
      const double y = centre + ring * std::sin(angle);
      for (int py = static_cast<int>(y - dot); py <= static_cast<int>(y + dot); ++py) {
        if (py < 0 || py >= side) continue;
        uchar* line = image.scanLine(py);
        for (int px = static_cast<int>(x - dot); px <= static_cast<int>(x + dot); ++px) {
          if (px < 0 || px >= side) continue;
          if ((px - x) * (px - x) + (py - y) * (py - y) <= dot * dot) line[px] = static_cast<uchar>(shade);
        }
      }
    }
    // Graphic control: restore to background after each frame, index 0
    // transparent.
    out.append("\x21\xF9\x04", 3);
    out.append(static_cast<char>(0x09));
    Put16(out, kFrameDelayCs);
    out.append('\0');
    out.append('\0');
    out.append(',');
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, side);
    Put16(out, side);
    out.append('\0');
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side);
    for (int y = 0; y < side; ++y) {
      const uchar* line = image.constScanLine(y);
      std::copy(line, line + side, pixels.begin() + static_cast<ptrdiff_t>(y) * side);
    }
    PutImageData(out, pixels);
  }
  out.append(';');
  return out;
}

namespace {

// The animation every busy form shows, drawn once: a form is made for each
// folder listed.
const QByteArray& DefaultBusyAnimation() {
  static const QByteArray gif = BusyAnimationGif();
  return gif;
}

}  // namespace

TfrmProgress::TfrmProgress(QWidget* parent) : QWidget(parent), gif_(DefaultBusyAnimation()) {
  setObjectName(QStringLiteral("frmProgress"));
  // No border, no background: only the animation's dots are drawn.
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  buffer_ = new QBuffer(&gif_, this);
  buffer_->open(QIODevice::ReadOnly);
  movie_ = new QMovie(buffer_, QByteArrayLiteral("gif"), this);
  animator_ = new QLabel(this);
  animator_->setObjectName(QStringLiteral("Animator"));
  animator_->setAttribute(Qt::WA_TranslucentBackground);
  animator_->setMovie(movie_);
  movie_->jumpToFrame(0);
  const QSize size = movie_->frameRect().size().isEmpty() ? QSize(100, 100) : movie_->frameRect().size();
  animator_->resize(size);
  resize(size);
}

TfrmProgress::~TfrmProgress() {
  movie_->stop();
}

void TfrmProgress::ShowCentred() {
  if (QWidget* panel = parentWidget()) {
    move((panel->width() - width()) / 2, (panel->height() - height()) / 2);
  }
  show();
  raise();
  repaint();
}

void TfrmProgress::showEvent(QShowEvent* event) {
  movie_->start();
  QWidget::showEvent(event);
}

void TfrmProgress::hideEvent(QHideEvent* event) {
  movie_->stop();
  QWidget::hideEvent(event);
}

void TfrmProgress::closeEvent(QCloseEvent* event) {
  movie_->stop();
  QWidget::closeEvent(event);
}

}  // namespace vt::ui
