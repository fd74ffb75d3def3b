/*
 * Shows the queue manager's connections as rows of a tree list and offers commands on them in a
 * context menu. A connection's log line enters through ChannelMessage, which only stores it as the
 * latest text of its row and marks the row due; a timer later fills the due rows in view from the
 * connection's current state and sets the cells that changed. Row, stored line and connection are
 * matched by index alone, so the three sequences have to stay in the same order. Opening the menu
 * brings the clicked row up to date first, and a command then looks its connection up anew.
 */
#include "ui/main/download/channels.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QRegion>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <array>
#include <cctype>

#include "engine/scheduler/connection.h"
#include "engine/scheduler/queue_manager.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "foundation/ui/ui_strings.h"
#include "net/client/protocol_codes.h"
#include "ui/desktop/cell_pictures.h"

namespace vt::ui {

namespace {

constexpr int kTextDownloading = 17;
constexpr int kTextLiveStream = 34;
// Also a marker: LogContextPopup turns off every command of a row whose status reads this.
constexpr char kEmptyStatus[] = "Empty";
constexpr char kRowPrefix[] = "HTTP";
constexpr char kNoURL[] = "http:///";
constexpr char kNoURLShown[] = "http://";

// Images of the list's image list.
constexpr int kImageIdle = 4;
constexpr int kImageConnecting = 5;
constexpr int kImageWaiting = 6;
constexpr int kImageLengthUnknown = 7;
// ImageOf adds 0 to 9 to this, so the progress pictures have to follow one another without a gap.
constexpr int kImageProgressFirst = 8;
constexpr int kImageProgressSteps = 9;  // 8 to 17
// The same index as a fully received file has, 8 + 9.
constexpr int kImageFurther = 17;

// Connection states as the icons tell them.
constexpr int32_t kStateLookup = 1;
constexpr int32_t kStateDestinationLookup = 2;
constexpr int32_t kStateWaiting = 3;
constexpr int32_t kStateFurther = 5;

// Row captions by protocol code.
constexpr std::array<const char*, 9> kProtocolPrefixes = {"HTTP", "FTP", "FILE", "HTTPS", "MMS",
                                                          "RTSP", "",    "MMST", "PNM"};

// Streams with a known duration are described in words in FillChannelRow, while other transfers
// show their bytes.
bool IsStream(int32_t protocol) {
  return protocol == net::kProtocolMms || protocol == net::kProtocolRtsp || protocol == net::kProtocolMmst ||
         protocol == net::kProtocolPnm;
}

// Picks the row's picture by the first rule that fits: an inactive connection is idle whatever its
// phase, then come the phases with a picture of their own, and the remaining phases show the
// progress.
int ImageOf(const engine::TConnection& connection) {
  if (!connection.Active()) return kImageIdle;
  switch (connection.Phase()) {
    case kStateLookup:
    case kStateDestinationLookup:
      return kImageConnecting;
    case kStateWaiting:
      return kImageWaiting;
    case kStateFurther:
      return kImageFurther;
    default:
      break;
  }
  const int64_t length = connection.GetTotalSize();
  // This also keeps a length of zero out of the division below.
  if (length <= 0) return kImageLengthUnknown;
  // More bytes than the stated length, or a negative count, would otherwise give an index outside
  // the progress pictures.
  const int64_t received = std::clamp<int64_t>(connection.GetBytesReceived(), 0, length);
  // Multiplying first keeps the fraction: 500 of 1000 bytes give 4500 / 1000 = 4 and picture 12.
  // With 999 bytes it is still 16; 17 needs the full length.
  return kImageProgressFirst + static_cast<int>(received * kImageProgressSteps / length);
}

// Commands of the context menu, with the hidden twins that run them too.
struct TRowCommand {
  const char* Name;
  const char* Twin;
  const char* Text;
  void (TChannelsList::*Handler)();
  bool CopiesOnly;  // enabled also for a finished or aborted row
};
// The constructor builds the menu and the twins from this table, and LogContextPopup finds the
// actions again by Name, so names must be unique. A new entry needs no other change in those two
// places.
constexpr TRowCommand kRowCommands[] = {
    {"Abort1", "Abort2", "Abort", &TChannelsList::Abort1Click, false},
    {"Restart1", "Restart2", "Restart", &TChannelsList::Restart1Click, false},
    {"Finalize1", "Finalize2", "Finalize", &TChannelsList::Finalize1Click, false},
    {"CopyURL1", "CopyURL2", "Copy URL", &TChannelsList::CopyURL1Click, true},
};

}  // namespace

// Builds the caption from the protocol's prefix and the row number counted from 1: index 0 gives
// "HTTP1:" for code 0 and "HTTPS1:" for code 3. A code outside the table gets the number alone,
// "1:".
std::string ChannelCaption(int32_t protocol, int32_t index) {
  // The sign is tested before the cast, which would turn a negative code into a huge index.
  const bool known = protocol >= 0 && static_cast<size_t>(protocol) < kProtocolPrefixes.size();
  return std::string(known ? kProtocolPrefixes[static_cast<size_t>(protocol)] : "") + std::to_string(index + 1) + ":";
}

// Updates a row that already holds what is shown, so a field left alone here keeps its value. With
// countersOnly these are the caption, the address and the status.
void FillChannelRow(engine::TConnection& connection, const std::string& caption, bool countersOnly,
                    const std::string& text, TChannelRow& row) {
  const bool busy = connection.Active();
  const std::string url = connection.GetURL();
  if (!countersOnly) {
    row.Caption = caption;
    row.URL = url == kNoURL ? kNoURLShown : url;
  }
  row.Image = ImageOf(connection);
  if (!busy) {
    // An active connection only lifts the state picture from 0 to 1; any other value already in
    // the row stays until the connection is inactive.
    row.StateImage = 0;
  } else if (row.StateImage == 0) {
    row.StateImage = 1;
  }

  const int64_t received = connection.GetBytesReceived();
  const int64_t duration = connection.StreamDuration();
  // A negative duration sends a stream on to the byte counts below, like any other transfer.
  if (IsStream(connection.Protocol()) && duration >= 0) {
    row.Loaded = received > 0 ? foundation::UITextOr(kTextDownloading, "Downloading") : "";
    if (duration >= 1000) {
      row.Length = foundation::UITextOr(kTextDownloading, "Downloading");
    } else if (connection.LiveStream()) {
      row.Length = foundation::UITextOr(kTextLiveStream, "LiveStream");
    } else {
      row.Length.clear();
    }
  } else if (const int64_t length = connection.GetTotalSize(); length > 0) {
    // The count comes from what is left: a length of 1000 with 300 bytes left shows "700". An
    // inactive connection shows its length only.
    row.Loaded = busy ? std::to_string(length - connection.GetBytesLeft()) : "";
    row.Length = std::to_string(length);
  } else {
    // Without a length, a running transfer shows the bytes received and no length. Once it is
    // inactive the count goes, and the length reads "0" if anything had arrived.
    row.Loaded = received > 0 && busy ? std::to_string(received) : "";
    row.Length = received > 0 && !busy ? "0" : "";
  }

  if (countersOnly) return;
  // A line that starts with a digit is replaced by a fixed word. The cast is needed because
  // isdigit is undefined for negative char values, which bytes of UTF-8 text can be.
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) {
    row.Status = foundation::UITextOr(kTextDownloading, "Downloading");
  } else {
    // The status is the text in front of the address, which has a column of its own; a line
    // without the address is kept whole. An empty address has to be left out, as find would report
    // it at position 0 and the status would be cut to nothing.
    const size_t at = url.empty() ? std::string::npos : text.find(url);
    row.Status = text.substr(0, at);
  }
}

// The list is the parent of this object, so the reference stays valid for as long as the object
// lives. The manager is asked for through the function at each use, and each use allows for
// getting none.
TChannelsList::TChannelsList(QTreeWidget& list, std::function<engine::TQueueManager*()> manager)
    : QObject(&list), list_(list), manager_(std::move(manager)) {
  // The event filter below opens the menu, so the list must neither answer the request itself nor
  // pass it to its parent.
  list_.setContextMenuPolicy(Qt::PreventContextMenu);
  list_.setSelectionBehavior(QAbstractItemView::SelectRows);
  list_.setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Every row is one line of text. Told so, the list does not lay out a
  // row's texts again to find its height at each change of a column, which
  // every log line of every connection makes (most of the window's work in
  // a crawl of many small files).
  list_.setUniformRowHeights(true);
  // Of a row a log line changes, most cells stay as they were.
  list_.setItemDelegate(new TCellPictureDelegate(&list_));
  menu_ = new QMenu(&list_);
  menu_->setObjectName(QStringLiteral("LogPopupMenu"));
  for (const TRowCommand& command : kRowCommands) {
    auto* item = new QAction(QString::fromLatin1(command.Text), menu_);
    item->setObjectName(QString::fromLatin1(command.Name));
    // The twin stands on no bar; its enabled state follows the menu's.
    auto* twin = new QAction(QString::fromLatin1(command.Text), &list_);
    twin->setObjectName(QString::fromLatin1(command.Twin));
    for (QAction* action : {item, twin}) {
      connect(action, &QAction::triggered, this, [this, handler = command.Handler] { (this->*handler)(); });
    }
    // The link runs one way, from the menu's item to the twin. Both start enabled, so passing on
    // the changes is enough to keep them equal.
    connect(item, &QAction::enabledChanged, twin, &QAction::setEnabled);
    menu_->addAction(item);
  }
  // The menu opens from a right click and from the menu key alike.
  list_.installEventFilter(this);
  // Keys go to the list, but right clicks arrive at its viewport, and their positions are in the
  // viewport's coordinates.
  list_.viewport()->installEventFilter(this);
  showTimer_ = new QTimer(this);
  // The timer is only set up here. It starts with the first due line and stops when none is
  // waiting.
  showTimer_->setInterval(kShowIntervalMs);
  connect(showTimer_, &QTimer::timeout, this, &TChannelsList::ShowDueRows);
  // A column shown again holds the texts of when it was hidden.
  connect(list_.header(), &QHeaderView::sectionResized, this, [this](int, int oldSize, int newSize) {
    // True only when a column goes from hidden to shown or back: 0 to 80 counts, a drag from 80 to
    // 120 does not.
    if ((oldSize == 0) != (newSize == 0)) AllDue();
  });
}

// Returning true ends the event here, so the list never sees the menu key or a context-menu
// request, even if no row is selected and no menu opens.
bool TChannelsList::eventFilter(QObject* watched, QEvent* event) {
  // The menu key opens the menu of the selected row, where that row stands.
  // Some platforms follow the key with a context-menu event of their own,
  // which then finds the menu open already.
  const auto openAtCurrentRow = [this] {
    if (QTreeWidgetItem* current = list_.currentItem()) OpenMenu(list_.visualItemRect(current).center());
  };
  if (event->type() == QEvent::KeyPress && watched == &list_) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool menuKey =
        key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
    if (!menuKey) return QObject::eventFilter(watched, event);
    openAtCurrentRow();
    return true;
  }
  if (event->type() != QEvent::ContextMenu) return QObject::eventFilter(watched, event);
  if (menu_->isVisible()) return true;
  const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
  // A position is used only if it came from a pointer and belongs to the viewport. In other cases
  // it would be in the wrong coordinates or point at no meaningful row, and the selected row
  // serves instead.
  if (menuEvent->reason() == QContextMenuEvent::Keyboard || watched != list_.viewport()) {
    openAtCurrentRow();
  } else {
    OpenMenu(menuEvent->pos());
  }
  return true;
}

void TChannelsList::OpenMenu(const QPoint& pos) {
  // popup returns at once, so the chosen command runs later; LogContextPopup has stored the point
  // by which its row is found again.
  if (LogContextPopup(pos)) menu_->popup(list_.viewport()->mapToGlobal(pos));
}

// Follows the pool: kind 1 adds a row, kind 2 removes one, and the stored lines are shifted along
// so that later rows keep their own texts.
void TChannelsList::ConnectionChange(int32_t index, int32_t kind) {
  if (kind == 1) {
    // The stored lines reach only as far as the highest row that has needed one. With two lines
    // and a new index 5 nothing lies behind it, so there is nothing to shift.
    if (static_cast<size_t>(index) < lines_.size()) lines_.insert(lines_.begin() + index, TDueLine{});
    auto* item = new QTreeWidgetItem(&list_);
    TChannelRow row;
    row.Caption = "HTTP:" + std::to_string(index + 1);
    row.Status = kEmptyStatus;
    Show(row, *item, true);
  } else if (kind == 2 && index >= 0 && index < list_.topLevelItemCount()) {
    if (static_cast<size_t>(index) < lines_.size()) lines_.erase(lines_.begin() + index);
    // takeTopLevelItem hands the item over to the caller, which has to delete it.
    delete list_.takeTopLevelItem(index);
  }
}

// Returns whether the sender is one of the manager's connections, also when the kind of message is
// not shown. The sender is only compared as an address and never used as an object, so any pointer
// may be passed.
bool TChannelsList::ChannelMessage(const void* sender, const std::string& text, int32_t kind) {
  engine::TQueueManager* manager = manager_ ? manager_() : nullptr;
  if (manager == nullptr) return false;
  const auto& pool = manager->Connections;
  const auto found = std::find_if(pool.begin(), pool.end(), [sender](const auto& c) { return c.get() == sender; });
  if (found == pool.end()) return false;
  // Protocol text, parse lines and posted status texts are not shown; the
  // manager's own kinds lie above 20.
  constexpr int32_t kShownKinds[] = {0, 1, 2, 4, 10};
  if (std::find(std::begin(kShownKinds), std::end(kShownKinds), kind) == std::end(kShownKinds)) return true;
  const auto index = static_cast<size_t>(found - pool.begin());
  if (lines_.size() <= index) lines_.resize(index + 1);
  TDueLine& line = lines_[index];
  // A newer line overwrites one not yet shown: of ten lines between two ticks of the timer, only
  // the last reaches the list.
  line.Text = text;
  line.Due = true;
  // Starting a running timer would begin its interval again, and a steady flow of messages could
  // then put off the display without end.
  if (!showTimer_->isActive()) showTimer_->start();
  return true;
}

void TChannelsList::ShowDueRows() {
  bool waiting = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (!lines_[i].Due) continue;
    // Rows out of view keep their mark and cost no cell updates; their latest line is shown once
    // they are scrolled into view.
    if (RowSeen(static_cast<int>(i))) {
      ShowIfDue(static_cast<int>(i));
    } else {
      waiting = true;
    }
  }
  // Rows out of sight wait for the list to show them; the timer looks again.
  if (!waiting) showTimer_->stop();
}

void TChannelsList::ShowIfDue(int index) {
  if (index < 0 || static_cast<size_t>(index) >= lines_.size() || !lines_[static_cast<size_t>(index)].Due) return;
  TDueLine& line = lines_[static_cast<size_t>(index)];
  // The mark is cleared even if the connection is gone. Otherwise such a row would stay due and
  // could keep the timer running for nothing.
  line.Due = false;
  if (engine::TConnection* connection = ConnectionAt(index)) {
    PSetMessage(index, ChannelCaption(connection->Protocol(), index), false, line.Text);
  }
}

bool TChannelsList::RowSeen(int index) const {
  if (!list_.isVisible()) return false;
  const QTreeWidgetItem* item = list_.topLevelItem(index);
  // A row that is only partly in view counts as seen.
  return item != nullptr && list_.visualItemRect(item).intersects(list_.viewport()->rect());
}

void TChannelsList::AllDue() {
  // Rows without a stored line are given one, so that the mark below reaches every row of the
  // list.
  if (lines_.size() < static_cast<size_t>(list_.topLevelItemCount())) {
    lines_.resize(static_cast<size_t>(list_.topLevelItemCount()));
  }
  for (TDueLine& line : lines_) line.Due = true;
  if (!showTimer_->isActive()) showTimer_->start();
}

void TChannelsList::ResetRows() {
  // Lines still waiting are dropped, so that no old text is written over the rows reset below. The
  // rows themselves stay.
  lines_.clear();
  showTimer_->stop();
  for (int i = 0; i < list_.topLevelItemCount(); ++i) {
    TChannelRow row;
    row.Caption = kRowPrefix + std::to_string(i + 1);
    row.Status = kEmptyStatus;
    // Hidden columns are reset as well, since nothing is left due that would correct them later.
    Show(row, *list_.topLevelItem(i), true);
  }
}

int TChannelsList::DueRows() const {
  return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [](const TDueLine& line) { return line.Due; }));
}

void TChannelsList::PSetMessage(int index, const std::string& caption, bool countersOnly, const std::string& text) {
  engine::TConnection* connection = ConnectionAt(index);
  QTreeWidgetItem* item = list_.topLevelItem(index);
  // The pool and the list may differ in length, so both the connection and the row have to be
  // there.
  if (connection == nullptr || item == nullptr) return;
  // Starting from the row as shown keeps the values that FillChannelRow does not set, such as the
  // status when only counters are wanted.
  TChannelRow row = RowAt(index);
  FillChannelRow(*connection, caption, countersOnly, text, row);
  Show(row, *item);
}

// Prepares the menu for the row at this point and returns false where there is no row, so that no
// menu opens there.
bool TChannelsList::LogContextPopup(const QPoint& pos) {
  QTreeWidgetItem* item = list_.itemAt(pos);
  if (item == nullptr) return false;
  list_.setCurrentItem(item);
  // ClickedConnection finds the row by this point when a command runs.
  clickPoint_ = pos;
  // The commands follow the row's latest line, not the one last shown.
  const int index = list_.indexOfTopLevelItem(item);
  ShowIfDue(index);
  const std::string status = foundation::LowerAscii(StatusOf(index));
  const bool empty = status == foundation::LowerAscii(kEmptyStatus);
  // Matched in lower case and anywhere in the text: "Download complete" leaves only Copy URL
  // enabled. Through the constructor's link, the twins follow each change made here.
  const bool over = status.find("complete") != std::string::npos || status.find("aborted") != std::string::npos;
  for (const TRowCommand& command : kRowCommands) {
    auto* action = menu_->findChild<QAction*>(QString::fromLatin1(command.Name));
    action->setEnabled(!empty && (command.CopiesOnly || !over));
  }
  return true;
}

std::string TChannelsList::StatusOf(int index) const {
  TChannelRow row = RowAt(index);
  // A hidden column keeps an older text: the status comes from the line.
  engine::TConnection* connection = ConnectionAt(index);
  if (list_.isColumnHidden(kChannelStatus) && connection != nullptr && static_cast<size_t>(index) < lines_.size()) {
    // Only the local copy is filled; the hidden cell keeps its text.
    FillChannelRow(*connection, row.Caption, false, lines_[static_cast<size_t>(index)].Text, row);
  }
  return row.Status;
}

// Returns null without a manager or for an index outside the pool. The pool owns the connection,
// so the pointer is for immediate use and not to be kept.
engine::TConnection* TChannelsList::ConnectionAt(int index) const {
  engine::TQueueManager* manager = manager_ ? manager_() : nullptr;
  if (manager == nullptr || index < 0 || static_cast<size_t>(index) >= manager->Connections.size()) return nullptr;
  return manager->Connections[static_cast<size_t>(index)].get();
}

// Prefers the row at the last menu point and falls back to the current row, which also serves a
// twin run before any menu was opened.
engine::TConnection* TChannelsList::ClickedConnection() const {
  QTreeWidgetItem* item = clickPoint_ ? list_.itemAt(*clickPoint_) : nullptr;
  if (item == nullptr) item = list_.currentItem();
  if (item == nullptr) return nullptr;
  return ConnectionAt(list_.indexOfTopLevelItem(item));
}

// As in the other handlers, the connection is looked up when the command runs, and without one
// nothing happens.
void TChannelsList::Abort1Click() {
  if (engine::TConnection* connection = ClickedConnection()) connection->Abort("");
}

void TChannelsList::Restart1Click() {
  if (engine::TConnection* connection = ClickedConnection()) connection->Restart();
}

void TChannelsList::Finalize1Click() {
  if (engine::TConnection* connection = ClickedConnection()) connection->Finalize();
}

void TChannelsList::CopyURL1Click() {
  if (engine::TConnection* connection = ClickedConnection()) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(connection->GetURL()));
  }
}

// The list's items are the only store of what is shown, so the row is read back from them. An
// index without an item gives a default row.
TChannelRow TChannelsList::RowAt(int index) const {
  TChannelRow row;
  const QTreeWidgetItem* item = list_.topLevelItem(index);
  if (item == nullptr) return row;
  row.Caption = item->text(kChannelCaption).toStdString();
  row.Loaded = item->text(kChannelLoaded).toStdString();
  row.Length = item->text(kChannelLength).toStdString();
  row.Status = item->text(kChannelStatus).toStdString();
  row.URL = item->text(kChannelURL).toStdString();
  // An unset picture has to be told apart from a set one, because toInt would turn it into 0 and
  // not into the idle picture.
  row.Image =
      item->data(kChannelCaption, kImageRole).isValid() ? item->data(kChannelCaption, kImageRole).toInt() : kImageIdle;
  row.StateImage = item->data(kChannelCaption, kStateImageRole).toInt();
  return row;
}

void TChannelsList::Show(const TChannelRow& row, QTreeWidgetItem& item, bool everyColumn) {
  // Only what changed is set, and the row's changed cells are repainted
  // together once. The model is not let tell the list of each cell: the
  // list would repaint cell by cell and, for its first row, measure the
  // whole row's texts again at each cell; the image indexes show nowhere
  // and repaint nothing.
  const std::pair<int, const std::string*> texts[] = {{kChannelCaption, &row.Caption},
                                                      {kChannelLoaded, &row.Loaded},
                                                      {kChannelLength, &row.Length},
                                                      {kChannelStatus, &row.Status},
                                                      {kChannelURL, &row.URL}};
  // The same rectangle serves all cells of the row, since a change of text does not alter the
  // uniform row height.
  const QRect line = list_.visualItemRect(&item);
  QRegion changed;
  {
    // With the model silent the list learns of no change, so the region collected here is the only
    // thing that brings the new texts to the screen.
    const QSignalBlocker quiet(list_.model());
    for (const auto& [column, text] : texts) {
      // A hidden column may fall behind; the resize handler in the constructor makes all rows due
      // when it is shown again.
      if (!everyColumn && list_.isColumnHidden(column)) continue;
      const QString value = QString::fromStdString(*text);
      if (item.text(column) == value) continue;
      item.setText(column, value);
      changed += QRect(list_.header()->sectionViewportPosition(column), line.top(), list_.header()->sectionSize(column),
                       line.height());
    }
    for (const auto& [role, value] : {std::pair{kImageRole, row.Image}, std::pair{kStateImageRole, row.StateImage}}) {
      const QVariant shown = item.data(kChannelCaption, role);
      // Without the test for validity, an unset role would compare equal to 0 and a first value of
      // 0 would never be stored.
      if (!shown.isValid() || shown.toInt() != value) item.setData(kChannelCaption, role, value);
    }
  }
  // A line that changes no visible text causes no repaint.
  if (!changed.isEmpty()) list_.viewport()->update(changed);
}

}  // namespace vt::ui
