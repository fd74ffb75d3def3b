// The picture viewer of the results page: TImageBox shows one bitmap, and
// TPictureViewer drives it with the zoom and rotation commands, the zoom
// slider and its delay, best fit, the status line of the selected file, the
// viewer's context menu, "Go back" and the slide show.
//
// Zoom factor and rotation are kept per file in the file map (Scale,
// RotateAngle); a file without a row shows at 1.0 and 0 degrees. The zoom
// and rotation commands act on the zoom targets: the thumbnail list's
// selected items while the tree's selected node has children (a folder is
// listed), else the tree's selected nodes; targets whose path is empty or
// missing on disk are skipped.
//
// Main thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QScrollArea>
#include <memory>
#include <string>
#include <vector>

#include "ui/main/results/slide_show.h"
#include "ui/main/results/viewer_host.h"
#include "ui/main/results/zoom.h"

class QAction;
class QSlider;
class QTimer;
class QToolBar;

namespace vt::ui {

// The setting that keeps the best-fit button's state (1 down).
inline constexpr char kAdjustPicturesSetting[] = "AdjustPictures";
// The zoom slider's delay before the zoom is applied.
inline constexpr int kZoomDelayMs = 100;

// A scroll area showing one bitmap: centred when it is smaller than the
// visible area, scrollable and draggable with hand cursors when it is larger
// in either side. The wheel never scrolls: it asks for a zoom step.
class TImageBox : public QScrollArea {
  Q_OBJECT

 public:
  explicit TImageBox(QWidget* parent = nullptr);
  ~TImageBox() override;

  // Shows a copy of `bitmap` (a null image empties the viewer) and lays it
  // out again.
  void SetPicture(const QImage& bitmap);
  const QImage& Picture() const { return picture_; }
  // The area a picture has without scrolling (the viewport's size).
  QSize ViewerSize() const;
  // The cursor over the picture, and while dragging it.
  Qt::CursorShape Cursor() const { return cursor_; }
  Qt::CursorShape DragCursor() const { return dragCursor_; }

 signals:
  // The wheel turned towards the user (down) or away (up); the event is
  // consumed.
  void WheelDown();
  void WheelUp();
  // A context menu was asked for at `globalPos`.
  void ContextPopup(const QPoint& globalPos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateCursors();

  class TCanvas;
  TCanvas* canvas_ = nullptr;  // the scroll area's widget
  QImage picture_;
  Qt::CursorShape cursor_ = Qt::ArrowCursor;
  Qt::CursorShape dragCursor_ = Qt::ArrowCursor;
  bool dragging_ = false;
  QPoint dragFrom_;
};

class TPictureViewer : public QObject {
  Q_OBJECT

 public:
  // `bestFit` is the window's best-fit button (a checkable action, kept in
  // the settings by the window); null makes one here, down when the setting
  // "AdjustPictures" is 1. `slideShowMs` is the slide show's delay from the
  // settings. The image box and tool bar are children of `parent`.
  TPictureViewer(TViewerHost host, QAction* bestFit, int slideShowMs, QWidget* parent);
  ~TPictureViewer() override;
  TPictureViewer(const TPictureViewer&) = delete;
  TPictureViewer& operator=(const TPictureViewer&) = delete;

  TViewerHost& Host() { return host_; }
  TImageBox* ImageBox() const { return imageBox_; }
  // The viewer's tool bar: Go back, Zoom in, Zoom out, the zoom slider,
  // Rotate left, Rotate right, Slide show. Zoom in/out and the rotations
  // carry the keys numeric-pad plus and minus, Ctrl+L and Ctrl+K: a menu
  // offering these commands adds these actions (a second action with the
  // same key would make the key do nothing). The actions hand the file map's
  // errors to the application's handler; called directly, the commands
  // raise them.
  QToolBar* ToolBar() const { return toolBar_; }
  QSlider* ZoomBar() const { return zoomBar_; }
  QTimer* ZoomTimer() const { return zoomTimer_; }
  QAction* BestFit() const { return bestFit_; }
  QAction* GoBackButton() const { return goBack_; }
  QAction* ZoomInButton() const { return zoomIn_; }
  QAction* ZoomOutButton() const { return zoomOut_; }
  QAction* RotateLeftButton() const { return rotateLeft_; }
  QAction* RotateRightButton() const { return rotateRight_; }
  TSlideShow& SlideShow() { return *slideShow_; }

  // --- zoom and rotation commands -------------------------------------------
  // The paths the zoom and rotation commands act on.
  std::vector<std::string> ZoomTargets() const;
  void ZoominClick();
  void ZoomoutClick();
  void RotateLeftClick();
  void RotateRightClick();
  // The slider moved: the zoom is applied kZoomDelayMs after the last move.
  void ZoomBarChange();
  // Stores the slider's factor for every target and shows the selected file.
  void ZoomTimerTimer();
  void ImageBoxMouseWheelDown();
  void ImageBoxMouseWheelUp();
  // The best-fit button was toggled.
  void AdjustPictures1Click();

  // --- the picture of a file node --------------------------------------------
  // The zoom factor to show a width x height picture of `path` with: the
  // stored one, or while best fit is down the fitted one, which is then
  // stored and shown on the slider.
  double PreviewScale(const std::string& path, int width, int height);
  // Shows the picture file `path` at its factor and rotation (an undecodable
  // file shows an empty viewer).
  void ShowPicture(const std::string& path);
  // Shows a bitmap (a picture or a placeholder) in the viewer.
  void ShowBitmap(const QImage& bitmap);

  // --- status line ----------------------------------------------------------
  // The status line of a saved file or a project archive (".vtp").
  std::string StatusLineText(const std::string& path);
  // Puts StatusLineText into the status bar's panel 0.
  void ShowStatusLine(const std::string& path);
  // Shows the status line after the current event (the show-item message).
  void PostStatusLine(const std::string& path);

  // --- the rest -------------------------------------------------------------
  // The viewer's context menu at `globalPos` (only with a selected node).
  void ImageBoxContextPopup(const QPoint& globalPos);
  // "Go back": selects the root when the button's tag is 1.
  void GoBackClick();
  void SetGoBackTag(int tag);
  int GoBackTag() const { return goBackTag_; }
  // Enables or disables Zoom in, Zoom out, the slider and the rotations.
  void SetZoomControlsEnabled(bool enabled);

 private:
  void BuildToolBar(QWidget* parent);
  // Runs `change` for every zoom target inside a list update, releases best
  // fit when asked, and previews the selected file again.
  void StoreForTargets(const std::function<void(const std::string& path)>& change, bool releaseBestFit);
  // A zoom command (`step` is ZoomIn or ZoomOut) and a rotation command
  // (`turn` is RotateLeft or RotateRight) over the zoom targets.
  void ZoomStepClick(TZoomStep (*step)(double stored));
  void RotateClick(double (*turn)(double angle));
  // Sets the slider without starting the zoom delay.
  void SetZoomPositionQuietly(int position);
  void ShowSelectedFile();
  // The stored picture size of `path`; one not known yet (below 1) is read
  // from the file and stored.
  QSize StoredDimensions(const std::string& path);

  TViewerHost host_;
  TImageBox* imageBox_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QSlider* zoomBar_ = nullptr;
  QTimer* zoomTimer_ = nullptr;
  QAction* bestFit_ = nullptr;
  QAction* goBack_ = nullptr;
  QAction* zoomIn_ = nullptr;
  QAction* zoomOut_ = nullptr;
  QAction* rotateLeft_ = nullptr;
  QAction* rotateRight_ = nullptr;
  std::unique_ptr<TSlideShow> slideShow_;
  int goBackTag_ = 0;
  bool zoomBarQuiet_ = false;
};

}  // namespace vt::ui
