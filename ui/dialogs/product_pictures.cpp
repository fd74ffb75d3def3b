/*
 * Paints the product's splash, about and viewer pictures in code at the size asked for.
 * ProductPicture() picks a composition by kind, lays a gradient over the whole area, then adds
 * frames or the title where the kind has them. The two helpers draw on the caller's painter and
 * leave their font and pen set on it.
 */
#include "ui/dialogs/product_pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

#include "ui/desktop/desktop_application.h"

namespace vt::ui {

namespace {

// Colours of the pictures: a deep blue ground and a light accent.
constexpr QRgb kDeep = 0x0B2545;
constexpr QRgb kMiddle = 0x13315C;
constexpr QRgb kAccent = 0x8DA9C4;
constexpr QRgb kLight = 0xEEF4ED;

// The gradient runs from the top left corner to the bottom right. QColor takes these values as
// opaque, whatever their alpha byte.
void DrawGround(QPainter& painter, QSize size, QRgb from, QRgb to) {
  QLinearGradient gradient(0, 0, size.width(), size.height());
  gradient.setColorAt(0, QColor(from));
  gradient.setColorAt(1, QColor(to));
  painter.fillRect(QRect(QPoint(0, 0), size), gradient);
}

void DrawTitle(QPainter& painter, QRect place, int pixelSize, QRgb colour, Qt::Alignment align) {
  QFont font(QStringLiteral("Arial"));
  // Pixels rather than points keep the title in proportion to the picture at any screen
  // resolution.
  font.setPixelSize(pixelSize);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QColor(colour));
  painter.drawText(place, static_cast<int>(align), QString::fromLatin1(kProductTitle));
}

}  // namespace

QPixmap ProductPicture(TProductPicture kind, QSize size) {
  // A new pixmap has undefined content, so each case fills the ground first.
  QPixmap picture(size);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect whole(QPoint(0, 0), size);
  switch (kind) {
    case TProductPicture::kSplash: {
      DrawGround(painter, size, kDeep, 0x000000);
      // Three frames, as of pictures collected.
      painter.setPen(QPen(QColor(kAccent), 2));
      // Corners at 20, 30 and 40, each 60 by 44, whatever the picture's size.
      for (int i = 0; i < 3; ++i) painter.drawRect(20 + i * 10, 20 + i * 10, 60, 44);
      DrawTitle(painter, whole.adjusted(0, 40, -20, -40), 30, kLight, Qt::AlignRight | Qt::AlignVCenter);
      break;
    }
    case TProductPicture::kAboutTop:
    case TProductPicture::kViewerTop:
      DrawGround(painter, size, kDeep, kMiddle);
      // The title scales with the height: 90 pixels give a 30 pixel font.
      DrawTitle(painter, whole.adjusted(16, 0, -16, 0), size.height() / 3, kLight, Qt::AlignLeft | Qt::AlignVCenter);
      break;
    case TProductPicture::kAboutBottom:
    case TProductPicture::kViewerBottom:
      // Starts from the colour where the top picture's gradient ends.
      DrawGround(painter, size, kMiddle, kAccent);
      break;
  }
  return picture;
}

}  // namespace vt::ui
