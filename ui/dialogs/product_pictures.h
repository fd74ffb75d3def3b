// The product's pictures: the splash picture and the banners of the about box
// and the text viewer, drawn at their size rather than shipped as files.
#pragma once

#include <QPixmap>
#include <QSize>

namespace vt::ui {

enum class TProductPicture {
  kSplash,       // dark, the product name large
  kAboutTop,     // the about box's top banner
  kAboutBottom,  // its bottom strip
  kViewerTop,    // the text viewer's top banner
  kViewerBottom  // its bottom strip
};

// The picture `kind` drawn `size` pixels large.
QPixmap ProductPicture(TProductPicture kind, QSize size);

}  // namespace vt::ui
