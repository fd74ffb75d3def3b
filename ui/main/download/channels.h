// TChannelsList: the download panel's list of connections ("Channels"), one
// row per connection of the queue manager's pool: its caption, what it has
// loaded, the length of its file, its status and its URL, with an icon that
// tells its state. The queue manager's connection events add and remove
// rows; every log line of a connection rewrites its row (PSetMessage). A
// context menu (by mouse or the menu key) offers Abort, Restart, Finalize
// and Copy URL for the row's connection.
//
// Row i belongs to the pool's connection i. The row's image index is kept in
// the item's data (kImageRole, kStateImageRole).
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace vt::engine {
class TConnection;
class TQueueManager;
}  // namespace vt::engine

namespace vt::ui {

// Item data of a row: its image index and state image.
inline constexpr int kImageRole = Qt::UserRole;
inline constexpr int kStateImageRole = Qt::UserRole + 1;

// The list's columns.
enum TChannelColumn : int { kChannelCaption = 0, kChannelLoaded, kChannelLength, kChannelStatus, kChannelURL };

// What a row shows.
struct TChannelRow {
  std::string Caption, Loaded, Length, Status, URL;
  int Image = 4;
  int StateImage = 0;
  bool operator==(const TChannelRow&) const = default;
};

// "HTTP", "FTP", ... by protocol code (none for an unknown code), the
// connection's index + 1 and ":".
std::string ChannelCaption(int32_t protocol, int32_t index);

// Rewrites `row` from `connection` and its log line `text`: caption, URL
// and status unless `countersOnly`; image, loaded and length always.
void FillChannelRow(engine::TConnection& connection, const std::string& caption, bool countersOnly,
                    const std::string& text, TChannelRow& row);

class TChannelsList : public QObject {
  Q_OBJECT

 public:
  // `list` (the window's "ProjectLog") is borrowed; `manager` gives the
  // queue manager (null before it exists). The context menu and the row
  // commands (QActions "Abort1", "Restart1", "Finalize1", "CopyURL1" and
  // their hidden twins "Abort2" ... "CopyURL2") are made as children of
  // `list`.
  TChannelsList(QTreeWidget& list, std::function<engine::TQueueManager*()> manager);

  // The queue manager's connection events: kind 1 adds a row at the end, 2
  // removes row `index`; other kinds nothing.
  void ConnectionChange(int32_t index, int32_t kind);
  // A log line of `sender`. True when the sender is a connection of the
  // pool (whatever the kind), false for other senders.
  bool ChannelMessage(const void* sender, const std::string& text, int32_t kind);
  // Writes row `index` from its connection.
  void PSetMessage(int index, const std::string& caption, bool countersOnly, const std::string& text);

  // The context menu at `pos` (viewport coordinates): a row there takes the
  // focus and the commands follow its status; no row there changes nothing.
  // True when the menu should open.
  bool LogContextPopup(const QPoint& pos);
  void Abort1Click();
  void Restart1Click();
  void Finalize1Click();
  void CopyURL1Click();

  QMenu* Menu() const { return menu_; }
  // The row as its item shows it.
  TChannelRow RowAt(int index) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The connection of the row at the remembered click point, else of the
  // selected row; null when there is none.
  engine::TConnection* ClickedConnection() const;
  engine::TConnection* ConnectionAt(int index) const;
  // LogContextPopup at `pos`, then the menu there when a row lies there.
  void OpenMenu(const QPoint& pos);
  void Show(const TChannelRow& row, QTreeWidgetItem& item);

  QTreeWidget& list_;
  std::function<engine::TQueueManager*()> manager_;
  QMenu* menu_ = nullptr;
  std::optional<QPoint> clickPoint_;
};

}  // namespace vt::ui
