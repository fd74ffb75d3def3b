// TChannelsList: the download panel's list of connections ("Channels"), one
// row per connection of the queue manager's pool: its caption, what it has
// loaded, the length of its file, its status and its URL, with an icon that
// tells its state. The queue manager's connection events add and remove
// rows. A log line of a connection only marks its row due, keeping the line;
// the due rows are written from their connections' state and last lines a
// few times a second (kShowIntervalMs), and only those the list shows on
// the screen: a crawl of small files logs hundreds of lines a second, which
// nobody could read one by one. A row out of sight stays due until it comes
// into view; a hidden column is not written. A context menu (by mouse or the
// menu key) offers Abort, Restart, Finalize and Copy URL for the row's
// connection, following the row's latest state.
//
// Row i belongs to the pool's connection i. The row's image index is kept in
// the item's data (kImageRole, kStateImageRole). A row's changed cells are
// repainted together, once for each writing of the row; the list's model
// tells no one of the change (its dataChanged does not come).
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QTimer;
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
  // How often due rows are written.
  static constexpr int kShowIntervalMs = 250;

  // `list` (the window's "ProjectLog") is borrowed; `manager` gives the
  // queue manager (null before it exists). The context menu and the row
  // commands (QActions "Abort1", "Restart1", "Finalize1", "CopyURL1" and
  // their hidden twins "Abort2" ... "CopyURL2") are made as children of
  // `list`.
  TChannelsList(QTreeWidget& list, std::function<engine::TQueueManager*()> manager);

  // The queue manager's connection events: kind 1 adds a row at the end, 2
  // removes row `index`; other kinds nothing.
  void ConnectionChange(int32_t index, int32_t kind);
  // A log line of `sender`: its row becomes due with this line. True when
  // the sender is a connection of the pool (whatever the kind), false for
  // other senders.
  bool ChannelMessage(const void* sender, const std::string& text, int32_t kind);
  // Writes row `index` from its connection at once.
  void PSetMessage(int index, const std::string& caption, bool countersOnly, const std::string& text);
  // Writes every due row the list shows now (the timer's work).
  void ShowDueRows();
  // Every row back to its caption and "Empty"; no line waits to be shown.
  void ResetRows();
  // Rows that wait to be shown.
  int DueRows() const;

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
  // Sets the cells that differ from `row`, then repaints them; a hidden
  // column only with `everyColumn`.
  void Show(const TChannelRow& row, QTreeWidgetItem& item, bool everyColumn = false);
  // The status of row `index` as its latest line gives it.
  std::string StatusOf(int index) const;
  // Writes row `index` when it is due.
  void ShowIfDue(int index);
  // Whether row `index` lies on the list's visible area.
  bool RowSeen(int index) const;
  // Marks every row due again (a column came back into view).
  void AllDue();

  // The last shown line of a row's connection that is not written yet.
  struct TDueLine {
    std::string Text;
    bool Due = false;
  };

  QTreeWidget& list_;
  std::function<engine::TQueueManager*()> manager_;
  QMenu* menu_ = nullptr;
  QTimer* showTimer_ = nullptr;
  std::optional<QPoint> clickPoint_;
  // Row i's line; as many as there are rows, or fewer before the first line.
  std::vector<TDueLine> lines_;
};

}  // namespace vt::ui
