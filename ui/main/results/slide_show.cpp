/*
 * Moves the tree's selection from picture to picture on a repeating timer, reaching the tree, the
 * map and the status line through the host's callbacks. The button and the delay items both end in
 * SlideShowClick, which reads tag_ to choose between Start and Stop. No position is kept here:
 * each step reads the selected node back from the host, so a selection changed meanwhile moves the
 * show. Start and Stop change tag_, the timer, the button's look and the disabled controls
 * together.
 */
#include "ui/main/results/slide_show.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>
#include <algorithm>

#include "foundation/ui/ui_strings.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"

namespace vt::ui {

namespace {

// The UI texts of the button while stopped and while running.
constexpr int kSlideShowCaptionText = 43;
constexpr int kStopCaptionText = 44;

// The delay items' captions, as the menu has always spelled them.
QString DelayCaption(int seconds) {
  if (seconds == 30 || seconds == 10) return QStringLiteral("Delay %1 seconds").arg(seconds);
  return QStringLiteral("Delay: %1 seconds").arg(seconds);
}

QString UIQText(int number, const char* fallback) {
  return QString::fromStdString(foundation::UITextOr(number, fallback));
}

}  // namespace

TSlideShow::TSlideShow(const TViewerHost& host, int intervalMs, std::function<void(bool enabled)> setControlsEnabled,
                       QObject* parent)
    : QObject(parent), host_(host), setControlsEnabled_(std::move(setControlsEnabled)) {
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("SlideShowTimer"));
  timer_->setInterval(intervalMs);
  connect(timer_, &QTimer::timeout, this, [this] { SlideShowTimerOnTimer(); });

  // A QMenu takes only a widget as parent and this object is none, so the destructor deletes the
  // menu, and its items with it.
  menu_ = new QMenu();
  menu_->setObjectName(QStringLiteral("SlideShowPopupMenu"));
  for (const int seconds : kSlideShowDelays) {
    QAction* item = menu_->addAction(DelayCaption(seconds));
    // DelayItem finds the item again by this name, so both must build it alike.
    item->setObjectName(QStringLiteral("Delay%1").arg(seconds));
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this, seconds] { DelayClick(seconds); });
  }
  connect(menu_, &QMenu::aboutToShow, this, [this] { SlideShowOnPopup(); });

  button_ = new QAction(UIQText(kSlideShowCaptionText, "SlideShow"), this);
  button_->setObjectName(QStringLiteral("tbnSlideshow"));
  button_->setMenu(menu_);
  button_->setIcon(QApplication::style()->standardIcon(QStyle::SP_MediaPlay));
  connect(button_, &QAction::triggered, this, [this] { SlideShowClick(); });
}

TSlideShow::~TSlideShow() {
  delete menu_;
}

QAction* TSlideShow::DelayItem(int seconds) const {
  return menu_->findChild<QAction*>(QStringLiteral("Delay%1").arg(seconds), Qt::FindDirectChildrenOnly);
}

int TSlideShow::NextPicture(int from) const {
  // A host without these callbacks counts as an empty tree.
  const int count = host_.NodeCount ? host_.NodeCount() : 0;
  if (count <= 0 || !host_.NodeText || !host_.IsPictureName) return -1;
  // The timer passes selected + 1, which lies past the end after the last node: with 5 nodes, 5
  // becomes 0.
  if (from < 0 || from >= count) from = 0;
  // One lap at most: a tree without pictures ends the search.
  for (int step = 0; step < count; ++step) {
    // From 3 of 5 nodes the order is 3, 4, 0, 1, 2, so `from` itself is tested first.
    const int index = (from + step) % count;
    if (host_.IsPictureName(host_.NodeText(index))) return index;
  }
  return -1;
}

void TSlideShow::SlideShowClick() {
  if (tag_ == 0) {
    Start();
  } else {
    Stop();
  }
}

void TSlideShow::Start() {
  const int selected = host_.SelectedNode ? host_.SelectedNode() : -1;
  // With no selection (-1) the search begins at node 0. The selected node itself may be the first
  // picture, unlike in a timer step.
  const int first = NextPicture(std::max(selected, 0));
  if (first < 0) {
    // Nothing to show: a show that ran (a delay chosen meanwhile) ends too.
    Stop();
    if (host_.SetStatusText) host_.SetStatusText(kNoPicturesText);
    return;
  }
  button_->setText(UIQText(kStopCaptionText, "Stop"));
  tag_ = 1;
  if (first != selected && host_.SelectNode) host_.SelectNode(first);
  // Starting a timer that already runs restarts its countdown, so a delay chosen during a show
  // begins with a full interval.
  timer_->start();
  button_->setIcon(QApplication::style()->standardIcon(QStyle::SP_MediaStop));
  if (host_.Thumbnails1Click) host_.Thumbnails1Click();
  if (host_.SetViewModeEnabled) host_.SetViewModeEnabled(false);
  if (setControlsEnabled_) setControlsEnabled_(false);
}

void TSlideShow::Stop() {
  button_->setText(UIQText(kSlideShowCaptionText, "SlideShow"));
  tag_ = 0;
  timer_->stop();
  button_->setIcon(QApplication::style()->standardIcon(QStyle::SP_MediaPlay));
  if (host_.SetViewModeEnabled) host_.SetViewModeEnabled(true);
  if (setControlsEnabled_) setControlsEnabled_(true);
}

void TSlideShow::SlideShowTimerOnTimer() {
  Trace("Entering to SlideShowTimerOnTimer");
  const int selected = host_.SelectedNode ? host_.SelectedNode() : -1;
  // Starting one node further leaves the present picture. If it is the only one, the lap comes
  // back to it: with 4 nodes and a picture at 1, the search tests 2, 3, 0, 1.
  const int next = NextPicture(selected + 1);
  if (next < 0) {
    // The last picture went away while the show ran.
    Stop();
    if (host_.SetStatusText) host_.SetStatusText(kNoPicturesText);
  } else {
    if (host_.SelectNode) host_.SelectNode(next);
    if (host_.MapShowsList && host_.MapShowsList() && host_.ShowMapNode) {
      if (host_.BeginListUpdate) host_.BeginListUpdate();
      host_.ShowMapNode(next);
      if (host_.EndListUpdate) host_.EndListUpdate();
    }
  }
  Trace("Exiting from SlideShowTimerOnTimer");
}

void TSlideShow::SlideShowOnPopup() {
  for (const int seconds : kSlideShowDelays) {
    // The constructor made an item for each of these delays, so the lookup finds one. The interval
    // is in milliseconds: 15000 checks the item for 15.
    DelayItem(seconds)->setChecked(timer_->interval() == seconds * 1000);
  }
}

void TSlideShow::DelayClick(int seconds) {
  // The items form no exclusive group and a click toggles a checkable item, so all are set here;
  // choosing the checked one again leaves it checked.
  for (const int other : kSlideShowDelays) DelayItem(other)->setChecked(other == seconds);
  timer_->setInterval(seconds * 1000);
  WriteSettingDWord(kSlideShowPauseSetting, static_cast<uint32_t>(seconds));
  // Makes the click below take the Start branch even during a show; with tag_ still 1 it would
  // stop the show instead.
  tag_ = 0;
  SlideShowClick();
}

void TSlideShow::WatchClicks(QAbstractItemView* view) {
  watched_.push_back(view);
  // An item view receives its mouse events on the viewport, not on the view itself.
  view->viewport()->installEventFilter(this);
  // A view destroyed first must not be reached later.
  connect(view, &QObject::destroyed, this,
          [this, view] { watched_.erase(std::remove(watched_.begin(), watched_.end(), view), watched_.end()); });
}

bool TSlideShow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    for (QAbstractItemView* view : watched_) {
      if (view->viewport() != watched) continue;
      // The position is relative to the viewport, which is what indexAt expects.
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      MapClick(view->indexAt(at).isValid());
      break;
    }
  }
  // The press is passed on, so the view still handles it as usual.
  return QObject::eventFilter(watched, event);
}

void TSlideShow::MapClick(bool itemUnderMouse) {
  if (host_.SelectingProject && host_.SelectingProject()) return;
  // SlideShowClick toggles, so without the test of tag_ a click on an item would start a stopped
  // show.
  if (itemUnderMouse && tag_ == 1) SlideShowClick();
}

}  // namespace vt::ui
