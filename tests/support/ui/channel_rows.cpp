/*
 * Reads a transfer list as a user would see it and records its busiest moment. TChannelWatch
 * filters the events of the list's viewport and takes a fresh reading at each paint, so states
 * that come and go between two checks of a test are still caught if they were painted.
 */
#include "tests/support/ui/channel_rows.h"

#include <QEvent>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <utility>

namespace vt::testing {

std::vector<TShownChannel> ShownChannels(const QTreeWidget& list) {
  std::vector<TShownChannel> rows;
  if (!list.isVisible()) return rows;
  const QRect visible = list.viewport()->rect();
  for (int i = 0; i < list.topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list.topLevelItem(i);
    // Rows scrolled out of view have rectangles outside the viewport and are left out; a partly
    // visible row counts.
    if (item->isHidden() || !visible.intersects(list.visualItemRect(item))) continue;
    const auto text = [item](int column) { return item->text(column).toStdString(); };
    rows.push_back({text(0), text(1), text(2), text(3), text(4)});
  }
  return rows;
}

bool ShowsLiveTransfer(const TShownChannel& row, const std::string& site) {
  // Lower case makes the comparisons below independent of how the status is capitalised.
  const QString status = QString::fromStdString(row.Status).toLower();
  return row.URL.starts_with(site) && !status.isEmpty() && status != QStringLiteral("empty") &&
         !status.contains(QStringLiteral("complete")) && !status.contains(QStringLiteral("aborted"));
}

std::string ChannelListing(const std::vector<TShownChannel>& rows) {
  std::string text;
  for (const TShownChannel& row : rows) {
    text += row.Channel + " | " + row.Loaded + " | " + row.Length + " | " + row.Status + " | " + row.URL + "\n";
  }
  return text;
}

TChannelWatch::TChannelWatch(QTreeWidget& list, std::string site, std::function<void(size_t live)> busier)
    : list_(list), site_(std::move(site)), busier_(std::move(busier)) {
  // A scroll area's paint events go to its viewport, not to the list widget itself.
  list_.viewport()->installEventFilter(this);
  // Counts rows already showing, without waiting for the next paint.
  Read();
}

// The filter goes with this object.
TChannelWatch::~TChannelWatch() = default;

bool TChannelWatch::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint) {
    ++paints_;
    Read();
  }
  // The base class returns false, so the paint still reaches the viewport.
  return QObject::eventFilter(watched, event);
}

void TChannelWatch::Read() {
  const std::vector<TShownChannel> rows = ShownChannels(list_);
  const auto live = static_cast<size_t>(std::count_if(
      rows.begin(), rows.end(), [this](const TShownChannel& row) { return ShowsLiveTransfer(row, site_); }));
  // Only a new maximum counts: with mostLive_ at 1, readings of 3, 2 and 3 call `busier` once, and
  // busiest_ keeps the rows of the first 3.
  if (live > mostLive_) {
    mostLive_ = live;
    busiest_ = rows;
    // Not inside the paint, which `busier` may want to picture.
    if (busier_) QTimer::singleShot(0, this, [this, live] { busier_(live); });
  }
  for (const TShownChannel& row : rows) {
    // Finished rows count here too, so a short transfer leaves its URL even if it was never seen
    // live.
    if (row.URL.starts_with(site_)) urls_.insert(row.URL);
  }
}

}  // namespace vt::testing
