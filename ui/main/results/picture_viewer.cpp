/*
 * Shows a file's picture in a scrollable box, with a tool bar that zooms, turns and fits it. The
 * controls do not change the picture itself: they store a scale or an angle under the file's path
 * in the host's tables and ask the host to show the node again, and ShowPicture reads those values
 * back when it draws. Buttons store at once, while the slider and the wheel go through a timer.
 * Best fit replaces the stored scale, so a zoom releases it first. The host's callbacks may be
 * unset, and each is tested before it is called.
 */
#include "ui/main/results/picture_viewer.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/media/media_file.h"
#include "foundation/system/size_texts.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "platform/path_parts.h"
#include "platform/xml_document.h"
#include "ui/desktop/desktop_application.h"
#include "ui/main/results/gdip_image.h"
#include "ui/main/results/zoom.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {

namespace {

// UI texts of the project archive's status line.
constexpr int kProjectText = 61;
constexpr int kSavedFilesText = 19;
constexpr int kProjectSizeText = 113;

// The positions of the results menu's items that the viewer's menu shows or
// hides (separators not counted).
constexpr int kZoomInItem = 4;
constexpr int kOpenDefaultItem = 8;
constexpr int kDownloadFullItem = 9;
constexpr int kDownloadAllFullItem = 10;
constexpr int kCopySettingsItem = 11;
constexpr int kPropertiesItem = 12;

// The most pixels a picture is drawn with in the viewer (128 MB of bitmap).
constexpr double kMaxShownPixels = 1 << 25;

// A saved web-search thumbnail's stored URL begins with this.
constexpr char kFullImagePrefix[] = "big:";

std::string LowerExtension(const std::string& name) {
  // The result keeps the dot: "Photo.JPG" gives ".jpg". Only the last dot counts, and a name
  // without one gives an empty string.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot);
  // The lambda takes an unsigned char because tolower is undefined for negative values, which the
  // bytes of UTF-8 text can be as plain char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

// ----------------------------------------------------------------------------
// TImageBox

// Paints the picture at its own size; the scroll area places and scrolls it.
class TImageBox::TCanvas : public QWidget {
 public:
  // Not marked opaque, so Qt draws what lies behind before each paint and it shows through where
  // the picture is transparent.
  explicit TCanvas(const QImage& picture) : picture_(picture) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
  }

 private:
  // A reference to the box's own picture_, so SetPicture only has to resize and repaint the
  // canvas. The image given to the constructor must stay in place as long as the canvas paints.
  const QImage& picture_;
};

TImageBox::TImageBox(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("ImageBox"));
  setAlignment(Qt::AlignCenter);
  // The canvas keeps the size that SetPicture gives it. If the area resized it to the viewport, a
  // large picture would be cut off instead of getting scroll bars.
  setWidgetResizable(false);
  canvas_ = new TCanvas(picture_);
  canvas_->resize(0, 0);
  setWidget(canvas_);
  // Both widgets are watched: the mouse is over the canvas on the picture and over the viewport in
  // the margin around it, and the wheel and the menu have to work in either place.
  viewport()->installEventFilter(this);
  canvas_->installEventFilter(this);
}

TImageBox::~TImageBox() = default;

void TImageBox::SetPicture(const QImage& bitmap) {
  picture_ = bitmap;
  canvas_->resize(picture_.isNull() ? QSize(0, 0) : picture_.size());
  // A picture of the same size as the last one causes no resize and so no paint; this asks for one
  // in that case too.
  canvas_->update();
  UpdateCursors();
}

QSize TImageBox::ViewerSize() const {
  // The viewport's size as if no scroll bars were shown. With the current viewport size, a best
  // fit worked out while a large picture has its scroll bars would come out too small.
  return maximumViewportSize();
}

void TImageBox::UpdateCursors() {
  const QSize viewer = ViewerSize();
  // Only a picture that does not fit can be dragged, so only it gets hands.
  const bool larger = !picture_.isNull() && (picture_.width() > viewer.width() || picture_.height() > viewer.height());
  // cursor_ is also the test for dragging: eventFilter starts a drag only while it is the open
  // hand. One side too large is enough, so an 801 x 10 picture can be dragged in an 800 x 600
  // viewer.
  cursor_ = larger ? Qt::OpenHandCursor : Qt::ArrowCursor;
  dragCursor_ = larger ? Qt::ClosedHandCursor : Qt::ArrowCursor;
  // During a drag the closed hand stays on. The new cursor is only remembered then, and the
  // button's release calls this method again to set it.
  if (!dragging_) {
    viewport()->setCursor(cursor_);
    canvas_->setCursor(cursor_);
  }
}

void TImageBox::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  UpdateCursors();
}

bool TImageBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched != viewport() && watched != canvas_) return QScrollArea::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Wheel: {
      // The wheel zooms instead of scrolling, so the event ends here and does not reach the scroll
      // area. Each event gives at most one signal however large its delta, and a purely sideways
      // turn, with a delta of 0, gives none.
      const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
      if (delta < 0) emit WheelDown();
      if (delta > 0) emit WheelUp();
      event->accept();
      return true;
    }
    case QEvent::ContextMenu:
      emit ContextPopup(static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton || cursor_ != Qt::OpenHandCursor) break;
      dragging_ = true;
      // Global coordinates, because the canvas moves under the mouse as the area scrolls;
      // positions relative to it would shift with every step of the drag.
      dragFrom_ = mouse->globalPosition().toPoint();
      viewport()->setCursor(dragCursor_);
      canvas_->setCursor(dragCursor_);
      return true;
    }
    case QEvent::MouseMove: {
      if (!dragging_) break;
      const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      const QPoint moved = at - dragFrom_;
      dragFrom_ = at;
      // Subtracted so that the picture follows the hand: a move of 10 pixels to the right lowers
      // the scroll value by 10. The scroll bars clamp the value at the picture's edges.
      horizontalScrollBar()->setValue(horizontalScrollBar()->value() - moved.x());
      verticalScrollBar()->setValue(verticalScrollBar()->value() - moved.y());
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (!dragging_) break;
      dragging_ = false;
      UpdateCursors();
      return true;
    default:
      break;
  }
  // The scroll area follows the canvas's size through its own filter.
  return QScrollArea::eventFilter(watched, event);
}

// ----------------------------------------------------------------------------
// TPictureViewer

TPictureViewer::TPictureViewer(TViewerHost host, QAction* bestFit, int slideShowMs, QWidget* parent)
    : QObject(parent), host_(std::move(host)) {
  imageBox_ = new TImageBox(parent);
  connect(imageBox_, &TImageBox::WheelDown, this, Shielded([this] { ImageBoxMouseWheelDown(); }));
  connect(imageBox_, &TImageBox::WheelUp, this, Shielded([this] { ImageBoxMouseWheelUp(); }));
  connect(imageBox_, &TImageBox::ContextPopup, this, Shielded([this](const QPoint& at) { ImageBoxContextPopup(at); }));

  bestFit_ = bestFit;
  // An action handed in is used with the state it has. Only one made here reads its state from the
  // settings, and only that one is put on the tool bar by BuildToolBar.
  if (bestFit_ == nullptr) {
    bestFit_ = new QAction(tr("Best fit"), this);
    bestFit_->setObjectName(QStringLiteral("AdjustPictures1"));
    bestFit_->setCheckable(true);
    bestFit_->setChecked(ReadSettingDWord(kAdjustPicturesSetting, 1) == 1);
  }
  bestFit_->setToolTip(tr("Resize picture to fit the screen"));
  // triggered, unlike toggled, is not emitted by setChecked. StoreForTargets can therefore release
  // best fit without running this handler.
  connect(bestFit_, &QAction::triggered, this, Shielded([this] { AdjustPictures1Click(); }));

  zoomTimer_ = new QTimer(this);
  zoomTimer_->setObjectName(QStringLiteral("ZoomTimer"));
  zoomTimer_->setInterval(kZoomDelayMs);
  // Single shot and restarted by each slider move, so a run of quick moves ends in one
  // ZoomTimerTimer call once the slider has rested for kZoomDelayMs.
  zoomTimer_->setSingleShot(true);
  connect(zoomTimer_, &QTimer::timeout, this, Shielded([this] { ZoomTimerTimer(); }));

  // Made before the tool bar, which takes the slide show's button. Its callback uses actions and
  // the slider that exist only after BuildToolBar, so the show must not switch the controls before
  // then.
  slideShow_ =
      std::make_unique<TSlideShow>(host_, slideShowMs, [this](bool enabled) { SetZoomControlsEnabled(enabled); });
  BuildToolBar(parent);
}

TPictureViewer::~TPictureViewer() = default;

void TPictureViewer::BuildToolBar(QWidget* parent) {
  toolBar_ = new QToolBar(parent);
  toolBar_->setObjectName(QStringLiteral("ViewerToolBar"));
  QStyle* style = QApplication::style();
  const auto add = [this, style](const char* name, const QString& text, QStyle::StandardPixmap icon,
                                 const QKeySequence& shortcut, void (TPictureViewer::*command)()) {
    QAction* action = toolBar_->addAction(style->standardIcon(icon), text);
    action->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, Shielded([this, command] { (this->*command)(); }));
    return action;
  };
  goBack_ = add("tbnGoBack", tr("Go back"), QStyle::SP_ArrowBack, {}, &TPictureViewer::GoBackClick);
  goBack_->setToolTip(tr("Go back to gallery"));
  zoomIn_ = add("tbnZoomin", tr("Zoom in"), QStyle::SP_ArrowUp, QKeySequence(Qt::KeypadModifier | Qt::Key_Plus),
                &TPictureViewer::ZoominClick);
  zoomOut_ = add("tbnZoomout", tr("Zoom out"), QStyle::SP_ArrowDown, QKeySequence(Qt::KeypadModifier | Qt::Key_Minus),
                 &TPictureViewer::ZoomoutClick);
  zoomBar_ = new QSlider(Qt::Horizontal, toolBar_);
  zoomBar_->setObjectName(QStringLiteral("tbZoom"));
  zoomBar_->setRange(kZoomMinPosition, kZoomMaxPosition);
  // The range and the start value are set before valueChanged is connected, so building the bar
  // does not start the zoom timer.
  zoomBar_->setValue(kZoomStartPosition);
  zoomBar_->setPageStep(1);
  zoomBar_->setMaximumWidth(120);
  // zoomBarQuiet_ separates moves that ask for a zoom from those where SetZoomPositionQuietly only
  // makes the slider follow a scale already chosen.
  connect(zoomBar_, &QSlider::valueChanged, this, [this] {
    if (!zoomBarQuiet_) ZoomBarChange();
  });
  toolBar_->addWidget(zoomBar_);
  rotateLeft_ = add("tbnRotateleft", tr("Rotate left"), QStyle::SP_BrowserReload, QKeySequence(Qt::CTRL | Qt::Key_L),
                    &TPictureViewer::RotateLeftClick);
  rotateRight_ = add("tbnRotateRight", tr("Rotate right"), QStyle::SP_BrowserReload, QKeySequence(Qt::CTRL | Qt::Key_K),
                     &TPictureViewer::RotateRightClick);
  toolBar_->addAction(slideShow_->Button());
  // The button starts and stops; its arrow opens the delays.
  if (auto* button = qobject_cast<QToolButton*>(toolBar_->widgetForAction(slideShow_->Button()))) {
    button->setPopupMode(QToolButton::MenuButtonPopup);
  }
  if (bestFit_->parent() == this) toolBar_->addAction(bestFit_);
}

// --- zoom and rotation ---------------------------------------------------------

std::vector<std::string> TPictureViewer::ZoomTargets() const {
  const int selected = host_.SelectedNode ? host_.SelectedNode() : -1;
  // With a folder selected in the map, the files picked in the list are meant; otherwise the map's
  // own selected nodes are.
  const bool folderListed = selected >= 0 && host_.NodeHasChildren && host_.NodeHasChildren(selected);
  const auto& source = folderListed ? host_.SelectedListPaths : host_.SelectedNodePaths;
  std::vector<std::string> targets;
  if (!source) return targets;
  for (std::string& path : source()) {
    std::error_code error;
    // The overload with an error code does not throw for a path that cannot be examined: it gives
    // false, and the path is left out like a missing file.
    if (!path.empty() && std::filesystem::exists(std::filesystem::path(path), error)) {
      targets.push_back(std::move(path));
    }
  }
  return targets;
}

void TPictureViewer::StoreForTargets(const std::function<void(const std::string& path)>& change, bool releaseBestFit) {
  // The paths are collected before anything changes. All values are then stored before the single
  // preview, which would otherwise draw old ones. With no targets nothing is stored, but the
  // selected file is still shown again.
  const std::vector<std::string> targets = ZoomTargets();
  if (host_.BeginListUpdate) host_.BeginListUpdate();
  for (const std::string& path : targets) change(path);
  // Released before the preview, which would otherwise fit the picture again.
  if (releaseBestFit) bestFit_->setChecked(false);
  ShowSelectedFile();
  if (host_.EndListUpdate) host_.EndListUpdate();
}

void TPictureViewer::ShowSelectedFile() {
  const int selected = host_.SelectedNode ? host_.SelectedNode() : -1;
  // Without a selection, or with a folder selected, the box keeps what it shows.
  if (selected >= 0 && host_.NodeIsFile && host_.NodeIsFile(selected) && host_.ShowMapNode) {
    host_.ShowMapNode(selected);
  }
}

void TPictureViewer::ZoomStepClick(TZoomStep (*step)(double stored)) {
  // Each file steps from its own stored scale, so files at different zooms stay different. The
  // slider can show only one position and ends at that of the last target. Best fit is released,
  // since PreviewScale would replace the new scale with the fitted one.
  TResultsTables* tables = host_.Tables ? host_.Tables() : nullptr;
  StoreForTargets(
      [&](const std::string& path) {
        if (tables == nullptr) return;
        const TZoomStep next = step(tables->GetFileMapScale(path));
        zoomBar_->setValue(next.Position);
        tables->SetFileMapScale(path, next.Scale);
        PostStatusLine(path);
      },
      true);
}

void TPictureViewer::RotateClick(double (*turn)(double angle)) {
  // Only the angle is stored; the file itself is not rewritten, and ShowPicture applies the angle
  // when it draws. Best fit keeps its state here, unlike after a zoom step.
  TResultsTables* tables = host_.Tables ? host_.Tables() : nullptr;
  StoreForTargets(
      [&](const std::string& path) {
        if (tables != nullptr) tables->SetFileMapRotateAngle(path, turn(tables->GetFileMapRotateAngle(path)));
      },
      false);
}

void TPictureViewer::ZoominClick() {
  ZoomStepClick(&ZoomIn);
}

void TPictureViewer::ZoomoutClick() {
  ZoomStepClick(&ZoomOut);
}

void TPictureViewer::RotateLeftClick() {
  RotateClick(&RotateLeft);
}

void TPictureViewer::RotateRightClick() {
  RotateClick(&RotateRight);
}

void TPictureViewer::ZoomBarChange() {
  // Stopping and starting again begins the delay anew, so the files' scales are not stored and the
  // picture is not drawn for each position the slider passes.
  zoomTimer_->stop();
  zoomTimer_->start();
}

void TPictureViewer::ZoomTimerTimer() {
  zoomTimer_->stop();
  TResultsTables* tables = host_.Tables ? host_.Tables() : nullptr;
  const int position = zoomBar_->value();
  StoreForTargets(
      [&](const std::string& path) {
        if (tables == nullptr) return;
        double factor = tables->GetFileMapScale(path);
        // Unlike a zoom step, a position above 0 gives all targets the same scale. At 0 or below,
        // each file's own scale is written back unchanged.
        if (position > 0) factor = PositionScale(position);
        tables->SetFileMapScale(path, factor);
        PostStatusLine(path);
      },
      true);
}

void TPictureViewer::ImageBoxMouseWheelDown() {
  // Works through the slider, which clamps the value to its range and starts the timer when it
  // changes. Several notches in a row are thus stored together, and a notch past the end does
  // nothing.
  zoomBar_->setValue(zoomBar_->value() - 1);
}

void TPictureViewer::ImageBoxMouseWheelUp() {
  zoomBar_->setValue(zoomBar_->value() + 1);
}

void TPictureViewer::SetZoomPositionQuietly(int position) {
  // setValue emits valueChanged before it returns, so the flag is needed only around this call.
  // Without it the timer would start, and its handler would store the scale of the slider's
  // position over the exact fitted one and release best fit.
  zoomBarQuiet_ = true;
  zoomBar_->setValue(position);
  zoomBarQuiet_ = false;
}

void TPictureViewer::AdjustPictures1Click() {
  if (host_.BeginListUpdate) host_.BeginListUpdate();
  const int selected = host_.SelectedNode ? host_.SelectedNode() : -1;
  // An unset callback counts as the page being shown, whereas the other callbacks in the test
  // below must be set for anything to happen.
  const bool resultsShown = !host_.ResultsPageShown || host_.ResultsPageShown();
  if (host_.NodeCount && host_.NodeCount() > 0 && resultsShown && selected >= 0 && host_.NodeIsFile &&
      host_.NodeIsFile(selected)) {
    TResultsTables* tables = host_.Tables ? host_.Tables() : nullptr;
    // Switching best fit off skips this block: the scale last stored stays, and the file is merely
    // shown again below.
    if (bestFit_->isChecked() && tables != nullptr && host_.NodePath) {
      const std::string path = host_.NodePath(selected);
      const QSize size = StoredDimensions(path);
      const QSize viewer = imageBox_->ViewerSize();
      const double factor = FitScale(viewer.width(), viewer.height(), size.width(), size.height());
      tables->SetFileMapScale(path, factor);
      // The slider has whole positions only, so it shows the one chosen for the factor, while the
      // table keeps the factor itself.
      SetZoomPositionQuietly(BestFitPosition(factor));
      PostStatusLine(path);
    }
    if (host_.ShowMapNode) {
      // This pair lies inside the outer one, so the host's begin and end calls must allow nesting.
      if (host_.BeginListUpdate) host_.BeginListUpdate();
      host_.ShowMapNode(selected);
      if (host_.EndListUpdate) host_.EndListUpdate();
    }
  }
  if (host_.EndListUpdate) host_.EndListUpdate();
}

// --- the picture of a file node --------------------------------------------------

QSize TPictureViewer::StoredDimensions(const std::string& path) {
  TResultsTables* tables = host_.Tables ? host_.Tables() : nullptr;
  // Without tables both sides stay -1, which leads to reading the file below.
  int32_t width = -1, height = -1;
  if (tables != nullptr) tables->GetFileMapDimensions(path, width, height);
  if (width < 1 || height < 1) {
    // Not known yet (a file saved before its size was read): read it from
    // the file once and keep it.
    const foundation::TMediaSize probed = foundation::GetMediaSize(foundation::Utf8ToWide(path));
    width = probed.width;
    height = probed.height;
    // Only a usable size is kept. After a failed read the table stays as it was, so the next call
    // tries the file again, and the caller gets the sides as they were read.
    if (tables != nullptr && width > 0 && height > 0) tables->SetFileMapDimensions(path, width, height);
  }
  return {width, height};
}

double TPictureViewer::PreviewScale(const std::string& path, int width, int height) {
  TResultsTables* tables = host_.Tables ? host_.Tables() : nullptr;
  double scale = tables != nullptr ? tables->GetFileMapScale(path) : 1.0;
  // With best fit on, the scale read above is replaced and the fitted one stored in its place. A
  // later zoom step, which releases best fit, therefore starts from the size on the screen rather
  // than from an older zoom.
  if (bestFit_->isChecked()) {
    const QSize viewer = imageBox_->ViewerSize();
    scale = FitScale(viewer.width(), viewer.height(), width, height);
    SetZoomPositionQuietly(BestFitPosition(scale));
    if (tables != nullptr) tables->SetFileMapScale(path, scale);
  }
  return scale;
}

void TPictureViewer::ShowPicture(const std::string& path) {
  TGDIPImage image;
  image.SetFName(path);
  const int width = image.Width();
  const int height = image.Height();
  // An undecodable or missing file has sides of 0. The box is emptied then, so that the previous
  // file's picture does not stay under the new selection.
  if (width <= 0 || height <= 0) {
    ShowBitmap(QImage());
    return;
  }
  const double scale = PreviewScale(path, width, height);
  TResultsTables* tables = host_.Tables ? host_.Tables() : nullptr;
  const double angle = tables != nullptr ? tables->GetFileMapRotateAngle(path) : 0.0;
  int outWidth = 0, outHeight = 0;
  if (host_.ScaledThumbnailSize) {
    host_.ScaledThumbnailSize(width, height, scale, angle, outWidth, outHeight);
  } else {
    // Fractions are cut off and a side is at least 1, since GetRotatedThumbnail gives nothing for
    // a side of 0. A 400 x 300 picture at 0.375 becomes 150 x 112, and 112 x 150 when turned by
    // 90.
    outWidth = std::max(1, static_cast<int>(width * scale));
    outHeight = std::max(1, static_cast<int>(height * scale));
    // A quarter turn to either side, 90 or -90, swaps the sides; GetRotatedThumbnail expects them
    // already swapped.
    const double turn = std::fabs(angle);
    if (turn == 90 || turn == 270) std::swap(outWidth, outHeight);
  }
  // A large photo at a high zoom would need gigabytes (6000 x 4000 at 400 %
  // is 384 megapixels) and could not be drawn at all: it is shown as large
  // as the limit allows instead.
  const double pixels = static_cast<double>(outWidth) * outHeight;
  if (pixels > kMaxShownPixels) {
    // The square root, because both sides shrink by the same factor: 24000 x 16000 gives about
    // 0.2956 and so 7094 x 4729, just under the limit. The stored scale is not changed, so the
    // status line still shows the zoom asked for.
    const double shrink = std::sqrt(kMaxShownPixels / pixels);
    outWidth = std::max(1, static_cast<int>(outWidth * shrink));
    outHeight = std::max(1, static_cast<int>(outHeight * shrink));
  }
  ShowBitmap(image.GetRotatedThumbnail(outWidth, outHeight, static_cast<int32_t>(std::trunc(angle))));
}

void TPictureViewer::ShowBitmap(const QImage& bitmap) {
  imageBox_->SetPicture(bitmap);
}

// --- status line -----------------------------------------------------------------

std::string TPictureViewer::StatusLineText(const std::string& path) {
  const std::string name = platform::NameOf(path, "/\\");
  TResultsTables* tables = host_.Tables ? host_.Tables() : nullptr;
  std::string text;
  // Two kinds of line: a file gets its size and, if it is a picture, its dimensions and zoom; a
  // project archive gets the figures from its XML.
  if (LowerExtension(name) != kProjectArchiveExt) {
    const int64_t size = tables != nullptr ? tables->GetFileMapSize(path) : 0;
    text = name + ": " + foundation::WideToUtf8(foundation::FormatSizeText(static_cast<double>(size)));
    if (host_.IsPictureName && host_.IsPictureName(name)) {
      const QSize dimensions = StoredDimensions(path);
      const double factor = tables != nullptr ? tables->GetFileMapScale(path) : 1.0;
      // A hair above the product, so that 0.29 reads 29 % rather than 28 %.
      const auto percent = static_cast<int64_t>(std::trunc(factor * 100 + 1e-9));
      text += ", " + std::to_string(dimensions.width()) + "x" + std::to_string(dimensions.height()) + ", " +
              std::to_string(percent) + "%";
    }
    return text;
  }
  text = foundation::UITextOr(kProjectText, "Project") + " " + name + ": ";
  // The project's XML lies beside its archive while the project is open.
  platform::TXmlDocument document;
  try {
    std::ifstream file(ReplaceProjectExt(path, ".xml"), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // Set when the XML could not be opened; the line then ends after the project's name.
    if (!file) return text;
    document.LoadFromMemory(bytes.str());
  } catch (const std::exception&) {
    // Without a readable project XML the statistics are left out.
    return text;
  }
  // Each figure is added only if its element is found, so the line may hold both, one or neither.
  if (const auto files = ProjectElementText(document, "nfiles")) {
    text += foundation::UITextOr(kSavedFilesText, "Saved files:") + " " + *files + ", ";
  }
  if (const auto size = ProjectElementText(document, "psize")) {
    text += foundation::UITextOr(kProjectSizeText, "Project size:") + " " + *size;
  }
  return text;
}

void TPictureViewer::ShowStatusLine(const std::string& path) {
  const std::string text = StatusLineText(path);
  if (host_.SetStatusText) host_.SetStatusText(text);
}

void TPictureViewer::PostStatusLine(const std::string& path) {
  // After the current command, so the line shows the values it stored.
  QMetaObject::invokeMethod(this, Shielded([this, path] { ShowStatusLine(path); }), Qt::QueuedConnection);
}

// --- the rest ----------------------------------------------------------------------

void TPictureViewer::ImageBoxContextPopup(const QPoint& globalPos) {
  const int selected = host_.SelectedNode ? host_.SelectedNode() : -1;
  QMenu* menu = host_.ViewerPopupMenu ? host_.ViewerPopupMenu() : nullptr;
  if (selected < 0 || menu == nullptr) return;
  if (host_.SetMapTargetIndex) host_.SetMapTargetIndex(-1);
  const std::string path = host_.NodePath ? host_.NodePath(selected) : std::string();
  std::vector<QAction*> items;
  for (QAction* action : menu->actions()) {
    // The item constants count commands only, so separators are left out here. The constants have
    // to follow the order of the host's menu: an item inserted there shifts all those after it.
    if (!action->isSeparator()) items.push_back(action);
  }
  const auto item = [&items](int position) -> QAction* {
    // A menu with fewer items gives a null action, which the code below passes over.
    return position < static_cast<int>(items.size()) ? items[position] : nullptr;
  };
  const auto show = [&item](int position, bool visible) {
    if (QAction* action = item(position)) action->setVisible(visible);
  };
  TResultsTables* tables = host_.Tables ? host_.Tables() : nullptr;
  // rfind with position 0 looks only at the start of the text, so this tests for the prefix there
  // and not elsewhere in the URL.
  const bool fullImage =
      !path.empty() && tables != nullptr && tables->GetFileMapURL(path).rfind(kFullImagePrefix, 0) == 0;
  // Visibility is written for both outcomes, because the menu belongs to the host and keeps what
  // is set on it after it closes.
  show(kDownloadFullItem, fullImage);
  show(kDownloadAllFullItem, fullImage);
  for (int position = kZoomInItem; position <= kOpenDefaultItem; ++position) show(position, true);
  show(kCopySettingsItem, false);
  show(kPropertiesItem, true);
  menu->setProperty("Tag", 1);
  const bool running = host_.ProjectRunning && host_.ProjectRunning();
  // Hiding and disabling are separate: a saved thumbnail still offers its downloads while a
  // project runs, but greyed out.
  for (const int position : {kDownloadFullItem, kDownloadAllFullItem}) {
    if (QAction* action = item(position)) action->setEnabled(!running);
  }
  // popup returns at once, so a command chosen from the menu runs after this method has ended; the
  // menu must outlive the call.
  menu->popup(globalPos);
}

void TPictureViewer::GoBackClick() {
  // Does nothing until SetGoBackTag has set 1; then it selects node 0.
  if (goBackTag_ == 1 && host_.SelectNode) host_.SelectNode(0);
}

void TPictureViewer::SetGoBackTag(int tag) {
  goBackTag_ = tag;
}

void TPictureViewer::SetZoomControlsEnabled(bool enabled) {
  // Called by the slide show through the callback given in the constructor. Disabling an action
  // also turns off its keyboard shortcut. The back button and best fit are not affected.
  for (QAction* action : {zoomIn_, zoomOut_, rotateLeft_, rotateRight_}) action->setEnabled(enabled);
  zoomBar_->setEnabled(enabled);
}

}  // namespace vt::ui
