// TSlideShow: steps through the pictures of the results tree, one every
// "SlideShowPause" seconds (5 to 30).
//
// The slide-show button ("tbnSlideshow") starts and stops it; its drop-down
// menu ("SlideShowPopupMenu") holds the six delays, each of which stores its
// seconds in the settings and (re)starts the show. While the show runs the
// zoom and rotation controls and the view mode are disabled. A click on a
// node or list item stops it.
//
// The show only starts when the tree holds a node whose caption has a picture
// extension (else the status line says so), and it stops by itself when its
// last picture is gone, so the search for the next picture always ends.
//
// Main thread only.
#pragma once

#include <QObject>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ui/main/results/viewer_host.h"

class QAbstractItemView;
class QAction;
class QMenu;
class QTimer;

namespace vt::ui {

// The delays in menu order, in seconds, and the setting that keeps the chosen one.
inline constexpr std::array<int, 6> kSlideShowDelays = {30, 25, 20, 15, 10, 5};
inline constexpr char kSlideShowPauseSetting[] = "SlideShowPause";
// The status line when the tree holds no picture to show.
inline constexpr char kNoPicturesText[] = "There are no pictures to show";

class TSlideShow : public QObject {
  Q_OBJECT

 public:
  // `host` is borrowed and must outlive the show. `intervalMs` is the delay
  // read from the settings at start. `setControlsEnabled` enables or disables
  // the zoom and rotation controls (the view mode goes through the host).
  TSlideShow(const TViewerHost& host, int intervalMs, std::function<void(bool enabled)> setControlsEnabled,
             QObject* parent = nullptr);
  ~TSlideShow() override;
  TSlideShow(const TSlideShow&) = delete;
  TSlideShow& operator=(const TSlideShow&) = delete;

  // The button (checkable look left to the tool bar), its menu and timer.
  QAction* Button() const { return button_; }
  QMenu* PopupMenu() const { return menu_; }
  QTimer* Timer() const { return timer_; }
  // The delay item for `seconds` (one of kSlideShowDelays), else null.
  QAction* DelayItem(int seconds) const;
  bool Running() const { return tag_ == 1; }

  // The button's click: starts the show when it is stopped (selecting the
  // first picture from the selected node on), stops it when it runs.
  void SlideShowClick();
  // One step: selects the next picture after the selected node (wrapping).
  void SlideShowTimerOnTimer();
  // Checks the delay item of the timer's interval (none for other intervals).
  void SlideShowOnPopup();
  // A delay item: checks it, stores `seconds` and (re)starts the show.
  void DelayClick(int seconds);
  // A click on the tree or plain list: stops a running show when an item
  // lies under the mouse; nothing while a project is being selected.
  void MapClick(bool itemUnderMouse);
  // Routes the mouse clicks of `view` (the results tree or the plain list)
  // to MapClick. The view must outlive the show or be destroyed with it.
  void WatchClicks(QAbstractItemView* view);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The first node from `from` on (wrapping) whose caption has a picture
  // extension; -1 when the tree holds none.
  int NextPicture(int from) const;
  void Start();
  void Stop();

  const TViewerHost& host_;
  std::function<void(bool)> setControlsEnabled_;
  QAction* button_ = nullptr;
  QMenu* menu_ = nullptr;
  QTimer* timer_ = nullptr;
  std::vector<QAbstractItemView*> watched_;  // borrowed
  int tag_ = 0;
};

}  // namespace vt::ui
