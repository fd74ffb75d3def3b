/*
 * Clicks a button a second time while its command is still pumping events, once without a guard
 * and once with one, and checks that commands of different names may nest. The counters in TRun
 * tell nesting from mere repetition: two runs one after the other would leave MaxDepth at 1, a
 * re-entry brings it to 2.
 */
#include "ui/desktop/command_guard.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/support/ui/desktop_fixture.h"
#include "ui/desktop/desktop_form.h"
#include "ui/desktop/loop_bridge.h"

namespace vt::ui {
namespace {

class CommandGuardTest : public vt::testing::TDesktopTest {
 protected:
  // A form with a button whose command pumps events while it works, and a
  // second click that arrives during that pump.
  struct TRun {
    int Depth = 0;
    int MaxDepth = 0;
    int Runs = 0;
  };
  void ClickTwice(bool guarded, TRun& run) {
    auto form = MakeForm<TDesktopForm>(QStringLiteral("CommandForm"));
    auto* button = new QPushButton(QStringLiteral("Start"), form.get());
    std::function<void()> body = [&run, button] {
      ++run.Runs;
      run.MaxDepth = std::max(run.MaxDepth, ++run.Depth);
      // Only the first run queues a click and pumps. If each run did, every nested one would start
      // another.
      if (run.Runs == 1) {
        QTimer::singleShot(0, [button] { QTest::mouseClick(button, Qt::LeftButton); });
        for (int i = 0; i < 20; ++i) ProcessPendingEvents();
      }
      --run.Depth;
    };
    if (guarded) {
      QObject::connect(button, &QPushButton::clicked, Guarded("btnStartClick", body));
    } else {
      QObject::connect(button, &QPushButton::clicked, body);
    }
    form->show();
    QTest::mouseClick(button, Qt::LeftButton);
  }
};

TEST_F(CommandGuardTest, WithoutAGuardASecondClickReentersTheRunningCommand) {
  TRun run;
  ClickTwice(false, run);
  EXPECT_EQ(run.Runs, 2);
  EXPECT_EQ(run.MaxDepth, 2);
}

TEST_F(CommandGuardTest, AGuardedCommandIgnoresAndLogsTheSecondClick) {
  TRun run;
  ClickTwice(true, run);
  EXPECT_EQ(run.Runs, 1);
  EXPECT_EQ(run.MaxDepth, 1);
  EXPECT_TRUE(Logged("btnStartClick:Ignored while running"));
  EXPECT_FALSE(TCommandGuard::Running("btnStartClick"));
  // Once it ended, the command runs again.
  TRun again;
  // The same name is used again, so Runs would stay 0 if the first run had left it in the set.
  ClickTwice(true, again);
  EXPECT_EQ(again.Runs, 1);
}

TEST_F(CommandGuardTest, OtherCommandsRunInsideAGuardedOne) {
  TCommandGuard outer("btnStartClick");
  ASSERT_TRUE(outer);
  TCommandGuard inner("btnStopClick");
  EXPECT_TRUE(inner);
  // `outer` is still alive, so its name is taken, and `inner` in between makes no difference.
  TCommandGuard again("btnStartClick");
  EXPECT_FALSE(again);
}

}  // namespace
}  // namespace vt::ui
