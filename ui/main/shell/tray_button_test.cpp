// The tray button's states as the notification area reports the pointer, and
// the main window hiding in the tray and coming back; on a real X screen
// with a notification area (trayer) too.
#include "ui/main/shell/tray_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <set>

#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/main_form.h"
#include "ui/main/settings.h"
#include "ui/main/shell/window_tray.h"

namespace vt::ui {
namespace {

using TShown = TTrayBtn98::TShownIcon;

// QColor(QRgb) ignores the alpha byte, so 0xFF0000 gives an opaque red although its top byte is 0.
QIcon Filled(QRgb colour) {
  QPixmap picture(16, 16);
  picture.fill(QColor(colour));
  return QIcon(picture);
}

// Drives the button through its reporting methods and compares what it shows with three icons of
// its own. The callbacks count into plain ints that start at 0 for each test, since gtest builds a
// new fixture object every time.
class TrayButtonTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    button_ = std::make_unique<TTrayBtn98>();
    // The test plays the ticks with the pointer places it chooses.
    button_->HoverTimer()->stop();
    button_->SetIcon(normal_);
    button_->SetSelectedIcon(selected_);
    button_->SetPressedIcon(pressed_);
    button_->OnClick = [this] { ++clicks_; };
    button_->OnDblClick = [this] { ++doubleClicks_; };
    button_->OnRightClick = [this] { ++rightClicks_; };
  }
  void TearDown() override {
    button_.reset();
    TDesktopTest::TearDown();
  }
  // Copies of a QIcon share its cacheKey, so equal keys mean the tray icon holds the very icon
  // handed to the setter. Icons from two Filled calls have different keys even when they look the
  // same.
  qint64 IconKey(TShown shown) const {
    return (shown == TShown::kNormal ? normal_ : shown == TShown::kSelected ? selected_ : pressed_).cacheKey();
  }

  QIcon normal_ = Filled(0xFF0000), selected_ = Filled(0x00FF00), pressed_ = Filled(0x0000FF);
  std::unique_ptr<TTrayBtn98> button_;
  int clicks_ = 0, doubleClicks_ = 0, rightClicks_ = 0;
};

TEST_F(TrayButtonTest, HoverPressAndClicksFollowWhatIsReported) {
  enum class TEvent { kMove, kDown, kUp, kDouble, kRight, kTick };
  // One report and everything expected right after it. The counts are running totals, not changes,
  // so a stray callback also fails the later steps.
  struct TStep {
    TEvent Event;
    QPoint At;
    TShown Shown;
    bool Hot, Pressed;
    int Clicks, Doubles, Rights;
  };
  // Each row after the first starts from the state the row before left. The press at (5, 5) has no
  // move before it and still makes the icon hot. The later press at (6, 6) is dropped by the tick
  // at (9, 9): pressed and hot both go false and the clicks stay at 1.
  const TStep steps[] = {
      {TEvent::kMove, {10, 10}, TShown::kSelected, true, false, 0, 0, 0},
      // A pointer that stays keeps the hover icon; one that moved ends it.
      {TEvent::kTick, {10, 10}, TShown::kSelected, true, false, 0, 0, 0},
      {TEvent::kTick, {11, 10}, TShown::kNormal, false, false, 0, 0, 0},
      {TEvent::kTick, {40, 40}, TShown::kNormal, false, false, 0, 0, 0},
      {TEvent::kDown, {5, 5}, TShown::kPressed, true, true, 0, 0, 0},
      {TEvent::kMove, {6, 6}, TShown::kPressed, true, true, 0, 0, 0},
      {TEvent::kUp, {6, 6}, TShown::kSelected, true, false, 1, 0, 0},
      {TEvent::kTick, {6, 6}, TShown::kSelected, true, false, 1, 0, 0},
      {TEvent::kDown, {6, 6}, TShown::kPressed, true, true, 1, 0, 0},
      {TEvent::kTick, {9, 9}, TShown::kNormal, false, false, 1, 0, 0},
      {TEvent::kRight, {3, 3}, TShown::kSelected, true, false, 1, 0, 1},
      {TEvent::kDouble, {3, 3}, TShown::kSelected, true, false, 1, 1, 1},
  };
  button_->SetEnabled(true);
  ASSERT_TRUE(button_->Shown());
  EXPECT_EQ(button_->TrayIcon()->icon().cacheKey(), IconKey(TShown::kNormal));
  int index = 0;
  for (const TStep& step : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << index++);
    switch (step.Event) {
      case TEvent::kMove:
        button_->MouseMove(step.At);
        break;
      case TEvent::kDown:
        button_->LeftButtonDown(step.At);
        break;
      case TEvent::kUp:
        button_->LeftButtonUp(step.At);
        break;
      case TEvent::kDouble:
        button_->LeftButtonDoubleClick();
        break;
      case TEvent::kRight:
        button_->RightButtonUp(step.At);
        break;
      case TEvent::kTick:
        button_->HoverTick(step.At);
        break;
    }
    EXPECT_EQ(button_->ShownIcon(), step.Shown);
    EXPECT_EQ(button_->TrayIcon()->icon().cacheKey(), IconKey(step.Shown));
    EXPECT_EQ(button_->Hot(), step.Hot);
    EXPECT_EQ(button_->Pressed(), step.Pressed);
    EXPECT_EQ(clicks_, step.Clicks);
    EXPECT_EQ(doubleClicks_, step.Doubles);
    EXPECT_EQ(rightClicks_, step.Rights);
  }
}

TEST_F(TrayButtonTest, TheIconIsThereExactlyWhileEnabledWithAShortTip) {
  EXPECT_FALSE(button_->Shown());
  EXPECT_FALSE(button_->TrayIcon()->isVisible());
  // Reports while off change the state but show nothing.
  button_->MouseMove({1, 1});
  EXPECT_FALSE(button_->TrayIcon()->isVisible());
  button_->SetCaption(QString(70, QLatin1Char('x')));
  // 70 characters are cut to the first 62, and the tip is set even while the icon is off.
  EXPECT_EQ(button_->TrayIcon()->toolTip(), QString(62, QLatin1Char('x')));
  button_->SetEnabled(true);
  EXPECT_TRUE(button_->Shown());
  EXPECT_TRUE(button_->TrayIcon()->isVisible());
  // Enabled again: nothing changes; off removes it at once.
  button_->SetEnabled(true);
  EXPECT_TRUE(button_->TrayIcon()->isVisible());
  button_->SetEnabled(false);
  EXPECT_FALSE(button_->Shown());
  EXPECT_FALSE(button_->TrayIcon()->isVisible());
  // A new selected icon while hot shows at once; a new normal one waits.
  button_->SetEnabled(true);
  button_->MouseMove({2, 2});
  const QIcon other = Filled(0x123456);
  button_->SetSelectedIcon(other);
  EXPECT_EQ(button_->TrayIcon()->icon().cacheKey(), other.cacheKey());
  button_->SetIcon(Filled(0x654321));
  EXPECT_EQ(button_->TrayIcon()->icon().cacheKey(), other.cacheKey());
}

// Emits Qt's signal directly, so the connection from QSystemTrayIcon to the handlers is tested
// without a click on a real icon. The totals add up over the cases: {1, 1, 0} after DoubleClick
// says that it raised its own count and fired no second OnClick.
TEST_F(TrayButtonTest, QtsActivationsBecomeClicksAndTheMenuPopsUpAtTheRightClick) {
  button_->SetEnabled(true);
  const std::pair<QSystemTrayIcon::ActivationReason, std::array<int, 3>> cases[] = {
      {QSystemTrayIcon::Trigger, {1, 0, 0}},
      {QSystemTrayIcon::DoubleClick, {1, 1, 0}},
      {QSystemTrayIcon::Context, {1, 1, 1}},
  };
  for (const auto& [reason, counts] : cases) {
    emit button_->TrayIcon()->activated(reason);
    EXPECT_EQ((std::array<int, 3>{clicks_, doubleClicks_, rightClicks_}), counts) << reason;
  }
  EXPECT_EQ(button_->ShownIcon(), TShown::kSelected);
  QMenu menu;
  menu.addAction(QStringLiteral("Item"));
  button_->SetPopupMenu(&menu);
  emit button_->TrayIcon()->activated(QSystemTrayIcon::Context);
  EXPECT_TRUE(WaitFor([&] { return menu.isVisible(); }, 5000));
  // Still 1 from the Context case above: with a menu set, a right click opens it in place of
  // calling OnRightClick.
  EXPECT_EQ(rightClicks_, 1);
  // menu is a local and dies before TearDown deletes the button; the button keeps it in a
  // QPointer, which turns null then.
  menu.close();
}

// --- the main window in the tray ---------------------------------------------

class WindowTrayTest : public vt::testing::TMainFormTest {
 protected:
  TMainForm& Start() {
    TMainFormSeams seams = QuietSeams();
    // Exit is counted here in place of ending the program, so a test can trigger it and go on
    // using the form.
    seams.Terminate = [this] { ++terminated_; };
    return Show(std::move(seams));
  }

  int terminated_ = 0;
};

// Hiding needs both the icon and the RunSysTray setting. The cases take away one at a time: {true,
// 0} has the icon without the setting, {false, 1} the setting without the icon, and in both the
// window stays.
TEST_F(WindowTrayTest, MinimiseHidesInTheTrayOnlyWhenItIsOnAndAClickBringsTheWindowBack) {
  struct TCase {
    bool IconOn;
    int RunSysTray;
    bool Hides;
  };
  for (const TCase c : {TCase{true, 1, true}, TCase{true, 0, false}, TCase{false, 1, false}}) {
    SCOPED_TRACE(::testing::Message() << c.IconOn << c.RunSysTray);
    // The form starts with the setting at 0 and the case's value is written later, so the form has
    // to go by the value at the time of minimising.
    WriteSettingDWord("RunSysTray", 0);
    TMainForm& form = Start();
    form.Tray()->SwitchIcon(c.IconOn);
    WriteSettingDWord("RunSysTray", static_cast<uint32_t>(c.RunSysTray));
    form.showMinimized();
    if (c.Hides) {
      EXPECT_TRUE(WaitFor([&] { return !form.isVisible(); }, 5000));
      EXPECT_TRUE(form.HiddenToTray());
      emit form.Tray()->TrayBtn().TrayIcon()->activated(QSystemTrayIcon::Trigger);
      EXPECT_TRUE(form.isVisible());
      EXPECT_FALSE(form.isMinimized());
      EXPECT_FALSE(form.HiddenToTray());
    } else {
      // The condition is never true, so this waits the full 100 ms and gives a wrong hide time to
      // happen before the checks.
      WaitFor([] { return false; }, 100);
      EXPECT_TRUE(form.isVisible());
      EXPECT_FALSE(form.HiddenToTray());
    }
    form_.reset();
  }
  // A maximised window comes back maximised.
  WriteSettingDWord("RunSysTray", 1);
  TMainForm& form = Start();
  form.Tray()->SwitchIcon(true);
  form.showMaximized();
  // Adding the flag with | keeps WindowMaximized set next to WindowMinimized, so the window still
  // knows which size to come back to.
  form.setWindowState(form.windowState() | Qt::WindowMinimized);
  EXPECT_TRUE(WaitFor([&] { return !form.isVisible(); }, 5000));
  emit form.Tray()->TrayBtn().TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.isMaximized());
  EXPECT_FALSE(form.isMinimized());
}

TEST_F(WindowTrayTest, TheStartSwitchesTheIconOnAndTheMenuFollowsTheDownload) {
  WriteSettingDWord("RunSysTray", 1);
  TMainForm& form = Start();
  TTrayBtn98& button = form.Tray()->TrayBtn();
  EXPECT_TRUE(button.Enabled());
  EXPECT_EQ(button.ToolTip(), QStringLiteral("Quorvane Vistrel"));
  QMenu& menu = form.Tray()->TrayPopupMenu();
  QStringList items;
  for (QAction* item : menu.actions()) items << (item->isSeparator() ? QStringLiteral("-") : item->text());
  EXPECT_EQ(items, (QStringList{"&Show", "-", "S&top downloading", "&Open Project...", "&New Project", "-", "E&xit"}));
  // Idle: Stop downloading is off in the menu the right click pops up.
  emit button.TrayIcon()->activated(QSystemTrayIcon::Context);
  EXPECT_TRUE(WaitFor([&] { return menu.isVisible(); }, 5000));
  EXPECT_FALSE(Action("Stopdownloading1")->isEnabled());
  menu.close();
  Action("tbnStopD")->setEnabled(true);
  emit button.TrayIcon()->activated(QSystemTrayIcon::Context);
  // The item is read after a second right click, so it has to be current when the menu pops up;
  // that it changes in between is not asked for.
  EXPECT_TRUE(Action("Stopdownloading1")->isEnabled());
  menu.close();
  Action("tbnStopD")->setEnabled(false);

  // Open Project with the file dialog cancelled: the window is shown and
  // nothing else changes.
  form.hide();
  TPromptAnswer cancel;
  cancel.Accepted = false;
  Script().Expect(TPromptKind::kOpenFile, "", cancel);
  Action("OpenProject1")->trigger();
  EXPECT_TRUE(Script().Verify());
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.ProjectTree()->topLevelItem(0)->childCount(), 0);
  Action("Exit2")->trigger();
  EXPECT_EQ(terminated_, 1);
  // Off again: the icon goes.
  form.Tray()->SwitchIcon(false);
  EXPECT_FALSE(button.TrayIcon()->isVisible());
}

class TrayXvfbTest : public vt::testing::TXvfbTest {};

// Runs the whole path on an X screen: trayer provides the notification area, Qt puts an icon
// window in it, and a mouse click on that window brings the form back.
TEST_F(TrayXvfbTest, TheIconSitsInTheNotificationAreaAndAClickOnItShowsTheWindow) {
  // If an ASSERT leaves the test early, the QProcess destructor kills trayer, so it does not
  // outlive the test.
  QProcess trayer;
  trayer.start(QStringLiteral("trayer"),
               {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                QStringLiteral("120"), QStringLiteral("--height"), QStringLiteral("32")});
  ASSERT_TRUE(trayer.waitForStarted(10000)) << "trayer is needed for this test";
  // A started process has not necessarily claimed the notification area yet, so availability is
  // waited for on its own.
  EXPECT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
  UseOwnTempFolder();
  {
    WriteSettingDWord("RunSysTray", 1);
    auto form = MakeForm<TMainForm>(vt::testing::QuietMainFormSeams(Path("prog")));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->showMinimized();
    EXPECT_TRUE(WaitFor([&] { return !form->isVisible(); }, 5000));
    // Qt's icon in the notification area is a small window of its own.
    QWidget* icon = nullptr;
    EXPECT_TRUE(WaitFor(
        [&] {
          for (QWidget* top : QApplication::topLevelWidgets()) {
            // QSystemTrayIconSys is a private class of Qt, so there is no public header to cast
            // with and the window is found by class name.
            if (top->inherits("QSystemTrayIconSys") && top->isVisible()) icon = top;
          }
          return icon != nullptr;
        },
        10000));
    ASSERT_NE(icon, nullptr);
    // The screen shows the icon's picture in the notification area: more
    // than the panel's one colour at its place.
    const QRect place(icon->mapToGlobal(QPoint(0, 0)), icon->size());
    bool drawn = false;
    // The picture can reach the screen later than the window is shown, so up to 40 shots are taken
    // 50 ms apart, with about 2 seconds of waiting in all, ending at the first that passes.
    for (int attempt = 0; attempt < 40 && !drawn; ++attempt) {
      WaitFor([] { return false; }, 50);
      const QImage shot = vt::testing::ScreenShot("tray").copy(place);
      std::set<QRgb> colours;
      for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) colours.insert(shot.pixel(x, y));
      }
      drawn = colours.size() > 4;
    }
    EXPECT_TRUE(drawn);
    QTest::mouseClick(icon, Qt::LeftButton, {}, icon->rect().center());
    EXPECT_TRUE(WaitFor([&] { return form->isVisible(); }, 5000));
    EXPECT_FALSE(form->HiddenToTray());
    vt::testing::ScreenShot("shown-again");
  }
  // The inner block has ended, so the form and its icon are gone before the notification area they
  // sat in goes.
  trayer.terminate();
  trayer.waitForFinished(5000);
}

}  // namespace
}  // namespace vt::ui
