// The download commands, their states and the project's state events,
// driven through a real main window; the engine's counters are set by hand
// where a test needs a project that runs.
#include "ui/main/download/download_control.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/model/engine_locks.h"
#include "engine/model/low_disk_notice.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_open.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;
using vt::testing::TWindowTest;

class DownloadControlTest : public TWindowTest {
 protected:
  // A window with the loose project "Cats" selected.
  engine::TDClass& StartWithCats(const std::map<std::string, std::string>& elements = {}) {
    MakeProject("Cats", "http://127.0.0.1:1/", Path("dl"), elements);
    StoreRecentList({Xml("Cats")});
    Start();
    form_->ProjectOpener()->OpenAndShow();
    engine::TDClass* project = ProjectOfNode(form_->ProjectTree()->currentItem());
    EXPECT_NE(project, nullptr);
    return *project;
  }
  static void SetCounters(engine::TDClass& project, int32_t queued, int32_t parsing) {
    std::lock_guard lock(engine::EngineLocks().ProjectCounter);
    project.QueueCount = queued;
    project.ParseCount = parsing;
  }
  TDownloadControl& Control() { return *form_->DownloadControl(); }
};

TEST_F(DownloadControlTest, AProjectDownloadsWhileEitherCounterIsAboveZero) {
  engine::TDClass& project = StartWithCats();
  struct TCase {
    int32_t Queued, Parsing;
    bool Downloading;
  };
  // Near a crawl's end only one counter is left: closing must still ask.
  const TCase cases[] = {{0, 0, false}, {3, 0, true}, {0, 2, true}, {1, 1, true}};
  WriteSettingDWord("ConfirmExit", 1);
  WriteSettingDWord("ConfirmActD", 1);
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Queued << "/" << c.Parsing);
    SetCounters(project, c.Queued, c.Parsing);
    EXPECT_EQ(Control().IsDownloading(), c.Downloading);
    if (c.Downloading) Script().ExpectMessage("Are you sure to exit?", IDNO);
    bool canClose = true;
    form_->MainFormCloseQuery(canClose);
    EXPECT_EQ(canClose, !c.Downloading);
    EXPECT_TRUE(Script().Verify());
    // The Download menu's states follow the same test.
    Control().Download1OnPopup();
    EXPECT_EQ(Action("Start1")->isEnabled(), !c.Downloading);
    EXPECT_EQ(Action("stop1")->isEnabled(), c.Downloading);
    EXPECT_EQ(Action("Resumefromfile1")->isEnabled(), !c.Downloading);
  }
  SetCounters(project, 0, 0);
}

TEST_F(DownloadControlTest, TheSpeedButtonStepsDownAndFromBackgroundBackToHigh) {
  StartWithCats();
  Control().SetSpeed(3);
  struct TStep {
    int32_t Speed;
    int Image;
  };
  const TStep steps[] = {{2, 42}, {1, 43}, {0, 44}, {3, 41}};
  for (const TStep& step : steps) {
    Action("Speed1")->trigger();
    EXPECT_EQ(engine::Params().Speed, step.Speed);
    EXPECT_EQ(Action("Speed1")->property("ImageIndex").toInt(), step.Image);
    EXPECT_EQ(engine::CurrentSpeedLimit, engine::Params().SpeedLimits[static_cast<size_t>(step.Speed)]);
  }
  Action("Slow1")->trigger();
  EXPECT_EQ(engine::Params().Speed, 1);
  EXPECT_EQ(Action("Speed1")->property("ImageIndex").toInt(), 43);
  Control().SetSpeed(3);
}

TEST_F(DownloadControlTest, StopWithTheRootSelectedAndResumeWithoutAFileChangeOnlyWhatTheyShould) {
  engine::TDClass& project = StartWithCats({{"status", "0"}});
  // Suspended: the queue file exists at the selection...
  WriteFile("home/My Projects/Cats.qnq", "");
  form_->ProjectOpener()->SelectProject(0);
  ASSERT_TRUE(Control().Suspended());
  // ...and is gone when Resume is clicked: the state clears, nothing starts.
  fs::remove(ProjectsFolder() + "Cats.qnq");
  Action("tbnSuspend")->trigger();
  EXPECT_FALSE(Control().Suspended());
  EXPECT_FALSE(Action("tbnSuspend")->isChecked());
  EXPECT_FALSE(Control().RefreshTimer()->isActive());
  EXPECT_FALSE(ProjectRunning(project));

  // Stop with the root selected: nothing.
  SetCounters(project, 1, 0);
  Action("stop1")->setEnabled(true);
  form_->ProjectTree()->setCurrentItem(form_->ProjectTree()->topLevelItem(0));
  Control().tbnStopDClick();
  EXPECT_TRUE(Action("stop1")->isEnabled());
  EXPECT_TRUE(ProjectRunning(project));
  SetCounters(project, 0, 0);
}

TEST_F(DownloadControlTest, AStartThatQueuesNothingSaysSoAndLeavesTheControls) {
  MakeProject("Empty", "", Path("dl"));
  StoreRecentList({Xml("Empty")});
  Start();
  form_->ProjectOpener()->OpenAndShow();
  const bool startEnabled = Action("Start1")->isEnabled();
  Script().ExpectMessage("Cannot execute Project!", IDOK);
  Action("Start1")->trigger();
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(Action("Start1")->isEnabled(), startEnabled);
  EXPECT_FALSE(Action("stop1")->isEnabled());
  EXPECT_FALSE(Control().RefreshTimer()->isActive());
  // The start still marked the project as not finished.
  EXPECT_EQ(XmlElement("Empty", "status"), "0");
}

TEST_F(DownloadControlTest, TheEndWritesTheStatisticsAndAsksToHideThePanelUntilToldNotTo) {
  engine::TDClass& project = StartWithCats();
  project.SSav = 3;
  project.SSiz = 2048;
  project.LFiles = 4;
  project.LSize = 4096;
  project.SErr = 1;
  DownloadSession().CountSavedInWindow = false;
  // Kind 1: the running states.
  Control().StateChange(project, 1, 0);
  EXPECT_TRUE(Action("stop1")->isEnabled());
  EXPECT_FALSE(Action("Start1")->isEnabled());
  EXPECT_FALSE(Action("Open1")->isEnabled());
  EXPECT_EQ(LabelText("lblSavedFilesQ"), QStringLiteral("3"));

  // Kind 2 with the box ticked: statistics, "Download complete", and the
  // setting that keeps the note away from then on.
  TPromptAnswer tick;
  tick.Fill = [](TDesktopForm& dialog) {
    auto& info = dynamic_cast<TdlgInfo&>(dialog);
    EXPECT_EQ(info.windowTitle(), QStringLiteral("Download complete"));
    info.NotShowAgainBox()->setChecked(true);
  };
  Script().Expect(TPromptKind::kDialog, "", tick);
  Control().StateChange(project, 2, 0);
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(ReadSettingDWord("ConfirmHideDPanel", 1), 0);
  EXPECT_EQ(XmlElement("Cats", "status"), "1");
  EXPECT_EQ(XmlElement("Cats", "nfiles"), "3");
  EXPECT_EQ(XmlElement("Cats", "psize"), "2.00 KByte(s)");
  EXPECT_EQ(XmlElement("Cats", "dfiles"), "4");
  EXPECT_EQ(XmlElement("Cats", "errors"), "1");
  EXPECT_NE(XmlElement("Cats", "date"), "");
  EXPECT_EQ(Control().StatusLabel()->text(), QStringLiteral("Dowload status: Download complete"));
  EXPECT_FALSE(Action("stop1")->isEnabled());
  EXPECT_TRUE(Action("Start1")->isEnabled());
  EXPECT_TRUE(Action("Open1")->isEnabled());
  EXPECT_GT(project.LastEnd, 0);
  // The selection was made again: the stored statistics are shown.
  EXPECT_EQ(LabelText("lblSavedFilesQ"), QStringLiteral("3"));

  // The next end asks nothing (the script fails on any question).
  Control().StateChange(project, 2, 0);
  EXPECT_TRUE(Script().Verify());
}

TEST_F(DownloadControlTest, CounterChangesShowAtAPaceAndNothingRunningShowsAfterTheEnd) {
  engine::TDClass& project = StartWithCats();
  WriteSettingDWord("ConfirmHideDPanel", 0);
  DownloadSession().CountSavedInWindow = false;
  const auto burst = [&](int from, int to) {
    for (int saved = from; saved <= to; ++saved) {
      project.SSav = saved;
      Control().StateChange(project, 1, 0);
    }
  };
  // The first change of a burst shows at once, the latest once the pace
  // allows.
  burst(1, 200);
  EXPECT_EQ(LabelText("lblSavedFilesQ"), QStringLiteral("1"));
  EXPECT_TRUE(Action("stop1")->isEnabled());
  EXPECT_FALSE(Action("Start1")->isEnabled());
  ASSERT_TRUE(WaitFor([this] { return LabelText("lblSavedFilesQ") == QStringLiteral("200"); }));

  // The end right after a burst: the change still waiting is not shown
  // after it.
  burst(201, 300);
  Control().StateChange(project, 2, 0);
  WaitFor([] { return false; }, 3 * kCounterPaceMs);
  EXPECT_EQ(Control().StatusLabel()->text(), QStringLiteral("Dowload status: Download complete"));
  EXPECT_FALSE(Action("stop1")->isEnabled());
  EXPECT_TRUE(Action("Start1")->isEnabled());
  EXPECT_TRUE(Action("Open1")->isEnabled());
}

TEST_F(DownloadControlTest, ACommandMadeAgainUnderItsNameFollowsTheStates) {
  engine::TDClass& project = StartWithCats();
  Control().StateChange(project, 1, 0);
  EXPECT_FALSE(Action("Open1")->isEnabled());
  // Another part of the window replaces its command.
  delete Action("Open1");
  auto* open = new QAction(form_.get());
  open->setObjectName(QStringLiteral("Open1"));
  ASSERT_TRUE(open->isEnabled());
  // The next change shown (after the pace) disables the new one.
  WaitFor([] { return false; }, 2 * kCounterPaceMs);
  Control().StateChange(project, 1, 0);
  EXPECT_FALSE(open->isEnabled());
  SetCounters(project, 0, 0);
}

// Names the window holds no command of are looked for at each change shown:
// a command made under one later, deep in a menu or a panel, follows the
// states from the next change on.
TEST_F(DownloadControlTest, ACommandMadeUnderANameTheWindowLackedFollowsTheStates) {
  engine::TDClass& project = StartWithCats();
  for (const char* name : {"New1", "CopySettings2"}) {
    delete Action(name);
    delete form_->findChild<QWidget*>(QString::fromLatin1(name));
  }
  Control().StateChange(project, 1, 0);
  auto* action = new QAction(form_->findChild<QMenu*>(QStringLiteral("File1")));
  action->setObjectName(QStringLiteral("New1"));
  auto* button = new QPushButton(Control().Panel());
  button->setObjectName(QStringLiteral("CopySettings2"));
  ASSERT_TRUE(action->isEnabled());
  ASSERT_TRUE(button->isEnabled());
  WaitFor([] { return false; }, 2 * kCounterPaceMs);
  Control().StateChange(project, 1, 0);
  EXPECT_FALSE(action->isEnabled());
  EXPECT_FALSE(button->isEnabled());
  SetCounters(project, 0, 0);
}

// The panel collapses to its bar when a download ends and opens again at
// the height it had, whether the window grows before or after the end, and
// a window closed with it collapsed opens with it whole.
TEST_F(DownloadControlTest, TheDownloadPanelKeepsItsLayoutThroughAnEndAndAGrowingWindow) {
  struct TCase {
    const char* Name;
    bool GrowFirst;
    bool OpenAgain;  // the bar's button pressed after the end
  };
  const TCase cases[] = {
      {"end, then grow", false, false}, {"grow, then end", true, false}, {"end, grow, open again", false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteSettingDWord("ConfirmHideDPanel", 0);
    const int stored = 232;
    WriteSettingDWord("LogPanelHeight", stored);
    engine::TDClass& project = StartWithCats();
    QWidget& panel = *form_->StatAndProgressPanel();
    form_->resize(650, 470);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    const auto grow = [this] {
      form_->move(0, 0);
      form_->resize(1200, 760);
      EXPECT_TRUE(QTest::qWaitFor([this] { return form_->size() == QSize(1200, 760); }));
    };
    const auto settle = [] {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    };
    Control().ShowControlBar();
    Control().StateChange(project, 1, 0);
    settle();
    const int smallHeight = panel.height();
    EXPECT_GE(smallHeight, kControlPanelMinHeight);
    if (c.GrowFirst) {
      // The room goes to the pages: the panel takes no more than the
      // height it was given at start, which the small window lacked.
      grow();
      settle();
      EXPECT_EQ(panel.height(), std::max(smallHeight, stored));
    }
    const int shownHeight = panel.height();
    EXPECT_EQ(vt::testing::DownloadPanelFaults(panel), "");

    Control().StateChange(project, 2, 0);
    if (!c.GrowFirst) grow();
    settle();
    EXPECT_EQ(form_->findChild<QWidget*>(QStringLiteral("tbnHideControlBar"))->property("Tag").toInt(),
              kControlBarHidden);
    const QWidget* bar = panel.findChild<QWidget*>(QStringLiteral("LogBar"));
    EXPECT_EQ(panel.height(), bar->height());
    EXPECT_EQ(vt::testing::DownloadPanelFaults(panel), "");

    if (c.OpenAgain) {
      QTest::mouseClick(form_->findChild<QWidget*>(QStringLiteral("tbnHideControlBar")), Qt::LeftButton);
      settle();
      EXPECT_EQ(panel.height(), shownHeight);
      EXPECT_TRUE(form_->findChild<QWidget*>(QStringLiteral("lblSavedFiles"))->isVisible());
      EXPECT_EQ(vt::testing::DownloadPanelFaults(panel), "");
    }
    Quit();
    EXPECT_EQ(ReadSettingDWord("LogPanelHeight", -1), shownHeight);

    // The next start: the panel opens whole.
    Start();
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    settle();
    EXPECT_GE(form_->StatAndProgressPanel()->height(), kControlPanelMinHeight);
    EXPECT_EQ(vt::testing::DownloadPanelFaults(*form_->StatAndProgressPanel()), "");
    Quit();
  }
}

// A stored panel height below the panel's least (as a collapsed panel's
// used to be stored) opens at the least; a greater one as stored.
TEST_F(DownloadControlTest, TheDownloadPanelOpensWholeWhateverHeightWasStored) {
  struct TCase {
    int Stored, Expected;
  };
  const TCase cases[] = {{39, kControlPanelMinHeight}, {300, 300}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    WriteSettingDWord("LogPanelHeight", static_cast<uint32_t>(c.Stored));
    const QWidget& panel = *StartShown({1000, 700}).StatAndProgressPanel();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.height(), c.Expected);
    EXPECT_EQ(vt::testing::DownloadPanelFaults(panel), "");
    Quit();
  }
}

TEST_F(DownloadControlTest, ASuspendedEndWritesStatusZeroAndALowDiskStopIsToldOnce) {
  engine::TDClass& project = StartWithCats();
  WriteSettingDWord("ConfirmHideDPanel", 0);
  // Suspended while running: nothing was queued, so only the state changes.
  Action("tbnSuspend")->setEnabled(true);
  Action("tbnSuspend")->trigger();
  ASSERT_TRUE(Control().Suspended());
  EXPECT_FALSE(Action("Start1")->isEnabled());
  EXPECT_EQ(Control().DownloadControlLabel()->text(), QStringLiteral("Stop download"));
  engine::SetLowDiskNotice("Not enough free disk space", Path("dl"));
  Script().ExpectMessage("Not enough free disk space", IDOK);
  Control().StateChange(project, 2, 0);
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(XmlElement("Cats", "status"), "0");
  EXPECT_EQ(Control().StatusLabel()->text(), QStringLiteral("Dowload status: Downloading suspended"));
  EXPECT_TRUE(engine::LowDiskNotice().Text.empty());
  // Told once: the next end is silent.
  Control().StateChange(project, 2, 0);
  EXPECT_TRUE(Script().Verify());
}

TEST_F(DownloadControlTest, ADamagedQueueFileIsNamedAndKeptOnResume) {
  struct TCase {
    const char* Damaged;  // the file written with garbage
    const char* Other;    // written as an empty queue file, or null
  };
  const TCase cases[] = {{"Cats.qnq", nullptr}, {"Cats.qnqh", "Cats.qnq"}};
  StartWithCats({{"status", "0"}});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Damaged);
    const std::string damaged = ProjectsFolder() + c.Damaged;
    WriteFile(damaged.substr(Home().size() + 1), "\x01\x02 not a queue \xff\n[Object]\nType=\n");
    if (c.Other != nullptr) WriteFile(("home/My Projects/" + std::string(c.Other)), "Stream 1.2 File\r\nCount=0\r\n");
    form_->ProjectOpener()->SelectProject(0);
    ASSERT_TRUE(Control().Suspended());
    const std::string bytes = ReadFile(damaged);
    Script().ExpectMessage(damaged, IDOK);
    Action("tbnSuspend")->trigger();
    EXPECT_TRUE(Script().Verify());
    EXPECT_EQ(ReadFile(damaged), bytes);
    EXPECT_FALSE(Control().Suspended());
    fs::remove(ProjectsFolder() + "Cats.qnq");
    fs::remove(ProjectsFolder() + "Cats.qnqh");
  }
}

}  // namespace
}  // namespace vt::ui
