// The picture that stands for a project on the start page: the page the
// embedded browser shows, grabbed as drawn, scaled into the 150 x 150
// thumbnail box and saved as a JPEG file of quality 100. Always 150 wide; as
// high as the page's proportions give; a page taller than wide keeps its top
// square.
//
// Main thread only (the file itself is written on the writer's thread).
#pragma once

#include <QImage>
#include <functional>
#include <string>

class QWidget;

namespace vt::platform {
class TWholeFileWriter;
}

namespace vt::ui {

// The thumbnail of a page drawn as `page`: 150 x round(H * 150 / W), or, when
// that is above 150, the page's top W x W square at 150 x 150. At least one
// pixel high. A null image for an empty page.
QImage PageThumbnail(const QImage& page);

// How the view's page is taken: the default grabs the widget as shown.
using TPageGrab = std::function<QImage(QWidget& view)>;

// Grabs `view` (through `grab` when given) and hands PageThumbnail of it, as
// a JPEG of quality 100, to `writer` for `fileName`: the page is taken as it
// is now, the file is written whole on the writer's thread. False, and
// nothing handed over, when the view gives no picture or it cannot be
// encoded (the reason goes to "vt.log").
bool CaptureBrowserThumbnail(QWidget& view, const std::string& fileName, platform::TWholeFileWriter& writer,
                             const TPageGrab& grab = {});

}  // namespace vt::ui
