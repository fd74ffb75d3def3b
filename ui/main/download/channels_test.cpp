/*
 * Checks the channel list at two levels. Plain tests feed fake connections to FillChannelRow and
 * ChannelCaption and compare the resulting texts and image numbers. The fixture tests put a real
 * tree widget on the desktop over a pool of three fakes, log lines through ChannelMessage, and let
 * either ShowDueRows or the list's own timer write the rows. Because a line only marks its row
 * due, a test must flush or wait before it reads RowAt. Painting is judged from recorded paint
 * areas and from screen grabs, so those tests need an exposed window and a settled event loop.
 */
#include "ui/main/download/channels.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <memory>

#include "engine/scheduler/connection_test_support.h"
#include "engine/scheduler/queue_manager.h"
#include "foundation/ui/ui_strings.h"
#include "net/client/protocol_codes.h"
#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/paint_record.h"

namespace vt::ui {
namespace {

using engine::testing::TFakeConnection;
using vt::testing::TPaints;

// Each case is one connection state and the whole row it must give. The state image follows busy
// alone: 1 when busy, 0 when idle. An idle row has no loaded count but keeps its length, so an
// unknown length reads "0" when idle and is blank when busy.
TEST(ChannelRows, RowsFromConnections) {
  foundation::LoadBuiltinUIStrings();
  struct TCase {
    const char* what;
    int32_t protocol;
    bool busy;
    // A phase other than 0 decides the image of a busy row: 1 and 2 give 5, 3 gives 6, 5 gives 17.
    // In phase 0 the image follows progress: 7 for an unknown length, 12 at 500000 of 1000000, 17
    // when all has come.
    int32_t phase;
    // Duration is in milliseconds, with -1 for unknown. A stream of 60000 shows words in place of
    // both counters, while one of unknown duration shows its bytes, here "10", like a plain
    // download.
    int64_t received, total, duration;
    // A live stream gets words even at 800 ms, with "LiveStream" as its length; the same 800 ms
    // without this flag leaves the counters as numbers or blanks.
    bool live;
    TChannelRow expected;  // caption, loaded, length, status, URL, image, state image
  } cases[] = {
      {"half of a known length",
       net::kProtocolHttp,
       true,
       0,
       500000,
       1000000,
       -1,
       false,
       {"c", "500000", "1000000", "s", "http://h/a", 12, 1}},
      {"all of it",
       net::kProtocolHttp,
       true,
       0,
       1000000,
       1000000,
       -1,
       false,
       {"c", "1000000", "1000000", "s", "http://h/a", 17, 1}},
      {"unknown length",
       net::kProtocolHttp,
       true,
       0,
       500000,
       0,
       -1,
       false,
       {"c", "500000", "", "s", "http://h/a", 7, 1}},
      {"idle after an unknown length",
       net::kProtocolFtp,
       false,
       0,
       500000,
       0,
       -1,
       false,
       {"c", "", "0", "s", "http://h/a", 4, 0}},
      {"idle after a known length",
       net::kProtocolHttp,
       false,
       0,
       10,
       1000,
       -1,
       false,
       {"c", "", "1000", "s", "http://h/a", 4, 0}},
      {"looking up", net::kProtocolHttp, true, 1, 0, 0, -1, false, {"c", "", "", "s", "http://h/a", 5, 1}},
      {"looking up behind a proxy",
       net::kProtocolHttp,
       true,
       2,
       0,
       0,
       -1,
       false,
       {"c", "", "", "s", "http://h/a", 5, 1}},
      {"connecting", net::kProtocolHttp, true, 3, 0, 0, -1, false, {"c", "", "", "s", "http://h/a", 6, 1}},
      {"start delay", net::kProtocolHttp, true, 5, 0, 0, -1, false, {"c", "", "", "s", "http://h/a", 17, 1}},
      {"live stream under a second",
       net::kProtocolRtsp,
       true,
       0,
       10,
       0,
       800,
       true,
       {"c", "Downloading", "LiveStream", "s", "http://h/a", 7, 1}},
      {"short stream, not live", net::kProtocolRtsp, true, 0, 0, 0, 800, false, {"c", "", "", "s", "http://h/a", 7, 1}},
      {"long stream",
       net::kProtocolMms,
       true,
       0,
       10,
       0,
       60000,
       false,
       {"c", "Downloading", "Downloading", "s", "http://h/a", 7, 1}},
      {"stream of unknown duration",
       net::kProtocolPnm,
       true,
       0,
       10,
       0,
       -1,
       false,
       {"c", "10", "", "s", "http://h/a", 7, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeConnection connection;
    connection.protocol = c.protocol;
    connection.active = c.busy;
    connection.phase = c.phase;
    connection.received = c.received;
    connection.total = c.total;
    connection.duration = c.duration;
    connection.live = c.live;
    connection.url = "http://h/a";
    TChannelRow row;
    FillChannelRow(connection, "c", false, "s", row);
    // The row began with default values and countersOnly is false, so comparing the whole struct
    // also catches a field that was never written.
    EXPECT_EQ(row, c.expected);
  }
}

// The number in a caption is the index plus one, so index 9 reads 10. A protocol code with no name
// still gives number and colon, "3:" for index 2.
TEST(ChannelRows, CaptionsAndStatusTexts) {
  foundation::LoadBuiltinUIStrings();
  EXPECT_EQ(ChannelCaption(net::kProtocolHttp, 0), "HTTP1:");
  EXPECT_EQ(ChannelCaption(net::kProtocolHttps, 9), "HTTPS10:");
  EXPECT_EQ(ChannelCaption(net::kProtocolMmst, 2), "MMST3:");
  EXPECT_EQ(ChannelCaption(6, 2), "3:");
  EXPECT_EQ(ChannelCaption(net::kProtocolBttp, 2), "3:");

  struct TCase {
    const char* text;
    const char* url;
    const char* status;
    const char* shownURL;
  } cases[] = {
      {"200 OK", "http://h/a", "Downloading", "http://h/a"},
      {"Connecting to http://h/a ...", "http://h/a", "Connecting to ", "http://h/a"},
      {"Waiting", "http:///", "Waiting", "http://"},
      {"", "http://h/a", "", "http://h/a"},
  };
  for (const TCase& c : cases) {
    TFakeConnection connection;
    connection.url = c.url;
    TChannelRow row;
    FillChannelRow(connection, "c", false, c.text, row);
    EXPECT_EQ(row.Status, c.status) << c.text;
    EXPECT_EQ(row.URL, c.shownURL) << c.text;
    // Counters only: caption, URL and status stay.
    TChannelRow kept;
    // These values differ from what FillChannelRow would write for each case, so a field it
    // touches by mistake shows up in the joined string below.
    kept.Caption = "k";
    kept.Status = "kept";
    kept.URL = "u";
    FillChannelRow(connection, "c", true, c.text, kept);
    EXPECT_EQ(kept.Caption + kept.Status + kept.URL, "kkeptu");
  }
}

class ChannelsListTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    foundation::LoadBuiltinUIStrings();
    // Three connections here and three items below: row i must stand for connection i from the
    // start.
    manager_ = std::make_unique<engine::TQueueManager>(3, engine::testing::FakeConnectionFactory());
    list_ = std::make_unique<QTreeWidget>();
    list_->setHeaderLabels({"Channel", "Loaded", "Length", "Status", "URL"});
    list_->setRootIsDecorated(false);  // as the window's list
    list_->resize(600, 300);
    for (int i = 0; i < 3; ++i) {
      // The captions have no colon, unlike those of ChannelCaption. "HTTP1" therefore means a row
      // not written yet and "HTTP1:" one written from its connection.
      new QTreeWidgetItem(list_.get(), {QStringLiteral("HTTP%1").arg(i + 1), "", "", "Empty", ""});
    }
    channels_ = new TChannelsList(*list_, [this] { return manager_.get(); });
    list_->show();
    // Rows are written only while the list shows them, so without an exposed window ShowDueRows
    // would leave them due.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list_.get()));
  }
  void TearDown() override {
    // The list goes first, so it is gone before the connections its rows stand for.
    list_.reset();
    manager_.reset();
    TDesktopTest::TearDown();
  }
  TFakeConnection& Fake(size_t i) { return engine::testing::FakeAt(*manager_, i); }
  QAction* Command(const char* name) const { return list_->findChild<QAction*>(QString::fromLatin1(name)); }
  QPoint RowCenter(int row) const { return list_->visualItemRect(list_->topLevelItem(row)).center(); }
  void RightClick(const QPoint& pos) {
    // The event goes to the viewport because pos is in viewport coordinates, the same that
    // LogContextPopup takes and RowCenter gives.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, list_->viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(list_->viewport(), &event);
  }
  void CloseMenu() {
    channels_->Menu()->hide();
    // A fatal failure here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(WaitFor([this] { return !channels_->Menu()->isVisible(); }));
  }

  // Waits until every paint asked for is done: the header's paint comes in
  // the same pass as the rows'.
  bool Settle() {
    // update() only asks for a paint, which comes once the event loop runs. A recorder made just
    // for this wait keeps earlier header paints from ending it too soon.
    TPaints header(*list_->header()->viewport());
    list_->header()->viewport()->update();
    return WaitFor([&header] { return header.Count() > 0; });
  }
  // What the screen shows of the rows, and what painting them afresh shows.
  QImage OnScreen() const {
    // grabWindow takes its offset from the list's own window, so the viewport's origin is mapped
    // there first. This leaves the header and the frame out of the picture.
    const QPoint at = list_->viewport()->mapTo(list_.get(), QPoint(0, 0));
    const QSize size = list_->viewport()->size();
    return list_->screen()->grabWindow(list_->winId(), at.x(), at.y(), size.width(), size.height()).toImage();
  }
  // Images in different formats compare as unequal even when they look the same, so the fresh
  // picture takes the format of the screen's.
  QImage Afresh() const { return list_->viewport()->grab().toImage().convertToFormat(OnScreen().format()); }
  // The middle of a row's cell.
  QPoint CellCenter(int row, int column) const {
    // The header gives the x and the row gives the y. Both follow the current scroll position, so
    // the result is good only until the list scrolls or a column changes width.
    return {list_->header()->sectionViewportPosition(column) + list_->header()->sectionSize(column) / 2,
            RowCenter(row).y()};
  }

  std::unique_ptr<engine::TQueueManager> manager_;
  std::unique_ptr<QTreeWidget> list_;
  TChannelsList* channels_ = nullptr;
};

// A shown log line repaints the cells whose texts it changes, and only
// those: not the caption for a new progress picture, which shows nowhere;
// the screen then shows what painting the rows afresh shows.
TEST_F(ChannelsListTest, ALogLineRepaintsOnlyTheCellsItChanges) {
  Fake(0).active = true;
  Fake(0).url = "http://h/a.jpg";
  Fake(0).total = 1000;
  Fake(0).received = 100;
  // This first writing happens before any recording. It turns the caption into "HTTP1:" and fills
  // the other cells, so the cases below start from a written row.
  channels_->ChannelMessage(&Fake(0), "Receiving http://h/a.jpg", 1);
  channels_->ShowDueRows();
  ASSERT_TRUE(Settle());
  struct TCase {
    const char* What;
    int Row;
    int64_t Received, Total;
    const char* URL;
    const char* Text;
    std::vector<int> Repainted;
  };
  // Going from 600 of 1000 to a new file of unknown length changes every cell but the caption,
  // which stays "HTTP1:".
  const std::vector<int> next = {kChannelLoaded, kChannelLength, kChannelStatus, kChannelURL};
  // Row 1 is written for the first time, so "HTTP2" becomes "HTTP2:". Its counters were blank and
  // stay blank, so those two cells must not be painted.
  const std::vector<int> other = {kChannelCaption, kChannelStatus, kChannelURL};
  // The order matters: each case starts from the row its predecessor left. The third, for example,
  // counts as a change of Loaded only because the second left 110 there.
  const TCase cases[] = {
      {"the same line again", 0, 100, 1000, "http://h/a.jpg", "Receiving http://h/a.jpg", {}},
      {"a few more bytes", 0, 110, 1000, "http://h/a.jpg", "Receiving http://h/a.jpg", {kChannelLoaded}},
      {"and a new progress picture", 0, 600, 1000, "http://h/a.jpg", "Receiving http://h/a.jpg", {kChannelLoaded}},
      {"a new state", 0, 600, 1000, "http://h/a.jpg", "Download complete. http://h/a.jpg", {kChannelStatus}},
      {"the next file", 0, 0, 0, "http://h/b.jpg", "Connecting http://h/b.jpg", next},
      {"another row", 1, 0, 0, "http://h/c.jpg", "Connecting http://h/c.jpg", other},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFakeConnection& fake = Fake(static_cast<size_t>(c.Row));
    fake.active = true;
    fake.received = c.Received;
    fake.total = c.Total;
    fake.url = c.URL;
    // Made after the previous Settle, so paints of the case before are not counted against this
    // one.
    TPaints paints(*list_->viewport());
    channels_->ChannelMessage(&fake, c.Text, 1);
    channels_->ShowDueRows();
    ASSERT_TRUE(Settle());
    for (int column = kChannelCaption; column <= kChannelURL; ++column) {
      const bool expected = std::count(c.Repainted.begin(), c.Repainted.end(), column) > 0;
      // One point in the middle stands for the cell. It tells a repaint of single cells from one
      // of the whole row, which would cover the other columns' centers as well.
      EXPECT_EQ(paints.Area().contains(CellCenter(c.Row, column)), expected) << "column " << column;
      for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        if (row != c.Row) {
          EXPECT_FALSE(paints.Area().contains(CellCenter(row, column))) << "row " << row;
        }
      }
    }
    // The checks above catch painting too much; this one catches painting too little, since a
    // changed cell left unpainted would still show its old text on the screen.
    EXPECT_TRUE(OnScreen() == Afresh());
  }
  EXPECT_EQ(channels_->RowAt(0).Status, "Connecting ");
  EXPECT_EQ(channels_->RowAt(0).Image, 7);
}

TEST_F(ChannelsListTest, MessagesRewriteTheirConnectionsRowAndConnectionsComeAndGo) {
  Fake(1).protocol = net::kProtocolHttps;
  Fake(1).active = true;
  Fake(1).url = "https://h/big.iso";
  Fake(1).total = 1000000;
  Fake(1).received = 500000;
  EXPECT_TRUE(channels_->ChannelMessage(&Fake(1), "Receiving https://h/big.iso", 1));
  channels_->ShowDueRows();
  EXPECT_EQ(channels_->RowAt(1),
            (TChannelRow{"HTTPS2:", "500000", "1000000", "Receiving ", "https://h/big.iso", 12, 1}));
  // Protocol text and parse lines leave the row; a stranger is not a row.
  EXPECT_TRUE(channels_->ChannelMessage(&Fake(1), "HTTP/1.1 200 OK", 3));
  // The kind 3 line was accepted as coming from a pool connection, yet it made nothing due. The
  // return value says whose line it is, not whether it will be shown.
  EXPECT_EQ(channels_->DueRows(), 0);
  EXPECT_EQ(channels_->RowAt(1).Status, "Receiving ");
  // Any address can arrive as a sender, so it has to be matched against the pool before it is used
  // as a connection.
  int stranger = 0;
  EXPECT_FALSE(channels_->ChannelMessage(&stranger, "Ready", 101));

  channels_->ConnectionChange(3, 1);
  ASSERT_EQ(list_->topLevelItemCount(), 4);
  EXPECT_EQ(channels_->RowAt(3).Caption, "HTTP:4");
  EXPECT_EQ(channels_->RowAt(3).Status, "Empty");
  // Only the row goes; the fake pool is untouched. The later rows move up with their texts, so row
  // 0 now reads "HTTPS2:" until it is written again. Index 7 and kind 5 below must change nothing,
  // which leaves three of the four rows.
  channels_->ConnectionChange(0, 2);
  channels_->ConnectionChange(7, 2);
  channels_->ConnectionChange(0, 5);
  EXPECT_EQ(list_->topLevelItemCount(), 3);
  EXPECT_EQ(channels_->RowAt(0).Caption, "HTTPS2:");
}

TEST_F(ChannelsListTest, LogLinesAreShownAtTheListsPaceWithTheLatestState) {
  Fake(0).active = true;
  Fake(0).url = "http://h/a.jpg";
  Fake(0).total = 100000;
  const TChannelRow before = channels_->RowAt(0);
  // A burst of lines, as a fast transfer logs them, writes nothing at once.
  for (int64_t received = 1000; received <= 60000; received += 1000) {
    Fake(0).received = received;
    channels_->ChannelMessage(&Fake(0), "Receiving http://h/a.jpg", 1);
  }
  Fake(0).received = 100000;
  channels_->ChannelMessage(&Fake(0), "Download complete. http://h/a.jpg", 2);
  // No event loop has run since the burst, so the timer could not fire. All 61 lines have left
  // just one due row.
  EXPECT_EQ(channels_->RowAt(0), before);
  // The list's own pace then shows the last of them, on the screen too.
  ASSERT_TRUE(WaitFor([this] { return channels_->DueRows() == 0; }));
  EXPECT_EQ(channels_->RowAt(0),
            (TChannelRow{"HTTP1:", "100000", "100000", "Download complete. ", "http://h/a.jpg", 17, 1}));
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(OnScreen() == Afresh());
}

// ShowDueRows is called directly in each case, so it is the row's visibility, not the timer's
// pace, that holds the line back.
TEST_F(ChannelsListTest, ARowIsWrittenWhenItCanBeSeen) {
  // Each way of keeping row 2 (or its status) out of sight, and of bringing
  // it back; the row's line waits meanwhile.
  struct TCase {
    const char* what;
    std::function<void()> hide, reveal;
    bool statusHidden;  // only the status cell is out of sight
  };
  const TCase cases[] = {
      {"the list hidden", [this] { list_->hide(); }, [this] { list_->show(); }, false},
      {"the row scrolled away",
       [this] {
         // Leaves room for the header, one row and a few pixels, so that with row 0 scrolled to
         // the top row 2 lies below the visible area.
         list_->resize(600, list_->header()->height() + list_->visualItemRect(list_->topLevelItem(0)).height() + 4);
         list_->scrollToItem(list_->topLevelItem(0));
       },
       [this] { list_->scrollToItem(list_->topLevelItem(2)); }, false},
      {"the status column hidden", [this] { list_->setColumnHidden(kChannelStatus, true); },
       [this] { list_->setColumnHidden(kChannelStatus, false); }, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the case before: without it row 2 would already read "Download complete. " and the
    // wait at the end would prove nothing.
    channels_->ResetRows();
    list_->resize(600, 300);
    list_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list_.get()));
    c.hide();
    Fake(2).url = "http://h/c.jpg";
    Fake(2).total = 50;
    Fake(2).received = 50;
    Fake(2).active = true;
    channels_->ChannelMessage(&Fake(2), "Download complete. http://h/c.jpg", 2);
    channels_->ShowDueRows();
    if (c.statusHidden) {
      // The seen cells follow; the hidden one is left, yet the menu follows
      // the latest line: a finished transfer offers no Restart.
      EXPECT_EQ(channels_->RowAt(2).URL, "http://h/c.jpg");
      EXPECT_EQ(channels_->RowAt(2).Status, "Empty");
      // An empty row offers no command at all, so an enabled Copy URL shows that the menu went by
      // the latest line and not by the cell, which still says "Empty".
      ASSERT_TRUE(channels_->LogContextPopup(RowCenter(2)));
      EXPECT_FALSE(Command("Restart1")->isEnabled());
      EXPECT_TRUE(Command("CopyURL1")->isEnabled());
    } else {
      EXPECT_EQ(channels_->RowAt(2), (TChannelRow{"HTTP3", "", "", "Empty", "", 4, 0}));
      EXPECT_EQ(channels_->DueRows(), 1);
    }
    c.reveal();
    // No further line is logged after the reveal. For the hidden column the row had already been
    // written once, so it must become due again for its status to appear.
    ASSERT_TRUE(WaitFor([this] { return channels_->RowAt(2).Status == "Download complete. "; }));
    EXPECT_EQ(channels_->RowAt(2).Loaded, "50");
    EXPECT_EQ(channels_->DueRows(), 0);
  }
}

TEST_F(ChannelsListTest, AResetDropsTheLinesNotShownYet) {
  Fake(0).active = true;
  Fake(0).url = "http://h/a.jpg";
  channels_->ChannelMessage(&Fake(0), "Receiving http://h/a.jpg", 1);
  // The first line is written and the second left due, so the reset has both shown texts and a
  // waiting line to clear.
  channels_->ShowDueRows();
  Fake(0).received = 10;
  channels_->ChannelMessage(&Fake(0), "Download complete. http://h/a.jpg", 2);
  // The run ends before the list's next look: its rows go back to empty
  // and stay so.
  Fake(0).active = false;
  channels_->ResetRows();
  channels_->ShowDueRows();
  // The caption is back to "HTTP1" without the colon, which shows that the reset restored it and
  // that the ShowDueRows after it wrote nothing.
  EXPECT_EQ(channels_->RowAt(0), (TChannelRow{"HTTP1", "", "", "Empty", "", 4, 0}));
  EXPECT_EQ(channels_->DueRows(), 0);
}

TEST_F(ChannelsListTest, RowMenuByMouseAndMenuKeyActsOnThatRowsConnection) {
  // An empty row offers nothing.
  RightClick(RowCenter(0));
  ASSERT_TRUE(WaitFor([this] { return channels_->Menu()->isVisible(); }));
  for (const char* name : {"Abort1", "Restart1", "Finalize1", "CopyURL1", "Abort2", "CopyURL2"}) {
    EXPECT_FALSE(Command(name)->isEnabled()) << name;
  }
  CloseMenu();

  // A busy row offers everything; Abort reaches its connection.
  Fake(0).active = true;
  Fake(0).url = "http://h/a.jpg";
  channels_->ChannelMessage(&Fake(0), "Receiving", 1);
  // The line above has not been written to the row yet; the commands must still follow it.
  RightClick(RowCenter(0));
  ASSERT_TRUE(WaitFor([this] { return channels_->Menu()->isVisible(); }));
  for (const char* name : {"Abort1", "Restart1", "Finalize1", "CopyURL1", "Finalize2"}) {
    EXPECT_TRUE(Command(name)->isEnabled()) << name;
  }
  // trigger() does nothing on a disabled action, so the count also depends on the menu having
  // enabled Abort for this row.
  Command("Abort1")->trigger();
  EXPECT_EQ(Fake(0).aborts, 1);
  CloseMenu();

  // A finished row offers only Copy URL. A click on an empty area changes
  // nothing, so the commands still act on the row clicked before.
  Fake(2).url = "http://h/done.jpg";
  channels_->ChannelMessage(&Fake(2), "Download complete.", 2);
  RightClick(RowCenter(2));
  ASSERT_TRUE(WaitFor([this] { return channels_->Menu()->isVisible(); }));
  EXPECT_FALSE(Command("Restart1")->isEnabled());
  EXPECT_TRUE(Command("CopyURL1")->isEnabled());
  CloseMenu();
  // Three short rows fill only the top of the list, so a point just above the lower edge hits none
  // of them.
  RightClick(QPoint(5, list_->viewport()->height() - 5));
  EXPECT_FALSE(channels_->Menu()->isVisible());
  EXPECT_TRUE(Command("CopyURL1")->isEnabled());
  // The hidden twin acts on row 2 as well, through the click point remembered from before the
  // empty click.
  Command("CopyURL2")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://h/done.jpg"));

  // The menu key opens the selected row's menu.
  Fake(1).active = true;
  Fake(1).url = "http://h/b.jpg";
  channels_->ChannelMessage(&Fake(1), "Receiving", 1);
  list_->setCurrentItem(list_->topLevelItem(1));
  list_->setFocus();
  QTest::keyClick(list_.get(), Qt::Key_Menu);
  ASSERT_TRUE(WaitFor([this] { return channels_->Menu()->isVisible(); }));
  EXPECT_TRUE(Command("Restart1")->isEnabled());
  Command("Restart1")->trigger();
  // The last mouse click was on row 2. A restart counted on connection 1 shows that the menu key
  // moved the commands to the selected row.
  EXPECT_EQ(Fake(1).restarts, 1);
  CloseMenu();
}

}  // namespace
}  // namespace vt::ui
