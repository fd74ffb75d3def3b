// The download-complete note and the restore question, driven as the user
// drives them.
#include "ui/dialogs/small_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "tests/support/ui/desktop_fixture.h"

namespace vt::ui {
namespace {

// The tests on this fixture queue the user's steps with a zero-delay single shot before calling
// ShowModal. ShowModal blocks until the dialog is closed, so the queued steps run inside its loop,
// and the results are checked once it returns.
class SmallDialogsTest : public vt::testing::TDesktopTest {};

// Clicks the box three times, on, off and on again, so that the flag has to follow in both
// directions and ends up true. It is read once more after closing, because the caller looks at it
// only then.
TEST_F(SmallDialogsTest, TheInfoBoxFollowsItsCheckBoxAndClosesWithOk) {
  auto info = MakeForm<TdlgInfo>();
  info->Info1()->setText(QStringLiteral("Your download is complete. The download progress panel will now hide."));
  QTimer::singleShot(0, info.get(), [&info] {
    QTest::mouseClick(info->NotShowAgainBox(), Qt::LeftButton);
    EXPECT_TRUE(info->NotShowAgain);
    QTest::mouseClick(info->NotShowAgainBox(), Qt::LeftButton);
    EXPECT_FALSE(info->NotShowAgain);
    QTest::mouseClick(info->NotShowAgainBox(), Qt::LeftButton);
    // Wide enough for the first line.
    EXPECT_GE(info->width(), info->Info1()->sizeHint().width() + 32);
    // This click ends the modal loop; without it ShowModal would not return.
    QTest::mouseClick(info->OkButton(), Qt::LeftButton);
  });
  EXPECT_EQ(info->ShowModal(), mrOk);
  EXPECT_TRUE(info->NotShowAgain);
}

// Checks the name rule without a window. Each row is compared with the old name "Cats": "cats" and
// "CATS" are refused because case is ignored, while "Cats 2" passes because only a whole match
// counts as the old name.
TEST(ProjectNameTest, RefusedCharactersEmptyAndTheOldNameKeepOkDisabled) {
  struct TCase {
    const char* Name;
    bool Acceptable;
  };
  const TCase cases[] = {{"Dogs", true}, {"", false},    {"cats", false}, {"CATS", false}, {"Cats 2", true},
                         {"a:b", false}, {"a*b", false}, {"a?b", false},  {"a\"b", false}, {"a>b", false},
                         {"a<b", false}, {"a|b", false}, {"a\\b", false}, {"a/b", false},  {"a@b", false}};
  // The name is streamed into the message because one assertion serves the whole table.
  for (const TCase& c : cases) EXPECT_EQ(ProjectNameAcceptable(c.Name, "Cats"), c.Acceptable) << c.Name;
}

TEST_F(SmallDialogsTest, TheRestoreQuestionGivesOverwriteRenameOrCancel) {
  // Cancel: Choice stays 2, NewName as the name check last set it.
  {
    auto dialog = MakeForm<TdlgRestoreProject>();
    dialog->ProjectName = "Cats";
    dialog->SetQuestion("Cats.vtp");
    EXPECT_EQ(dialog->Question()->text(), QStringLiteral("The Project named Cats.vtp already exists. Do you want to:"));
    QTimer::singleShot(0, dialog.get(), [&dialog] {
      EXPECT_FALSE(dialog->NamePanel()->isVisible());
      // Overwrite is in force at the start and needs no name, so OK is already on and the name
      // panel is hidden.
      EXPECT_TRUE(dialog->OkButton()->isEnabled());
      // Choosing rename shows the panel and fills the box with the project's own name. That name
      // is itself refused, so OK goes off until the user changes it.
      dialog->RenameButton()->click();
      EXPECT_TRUE(dialog->NamePanel()->isVisible());
      EXPECT_EQ(dialog->NewNameBox()->text(), QStringLiteral("Cats"));
      // The old name, in any case, and an empty one keep OK off.
      EXPECT_FALSE(dialog->OkButton()->isEnabled());
      dialog->NewNameBox()->setText(QStringLiteral("CATS"));
      EXPECT_FALSE(dialog->OkButton()->isEnabled());
      dialog->NewNameBox()->clear();
      EXPECT_FALSE(dialog->OkButton()->isEnabled());
      // The box accepts the slash as typed text; it is the name check that refuses it, by keeping
      // OK off.
      QTest::keyClicks(dialog->NewNameBox(), QStringLiteral("Do/gs"));
      EXPECT_FALSE(dialog->OkButton()->isEnabled());
      QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    EXPECT_EQ(dialog->Choice, 2);
    // NewName follows the box even when the text is refused and the dialog is cancelled, so it
    // means something only together with Choice 1.
    EXPECT_EQ(dialog->NewName, "Do/gs");
  }
  // Rename with a good name.
  {
    auto dialog = MakeForm<TdlgRestoreProject>();
    dialog->ProjectName = "Cats";
    QTimer::singleShot(0, dialog.get(), [&dialog] {
      dialog->RenameButton()->click();
      dialog->NewNameBox()->setText(QStringLiteral("Dogs"));
      ASSERT_TRUE(dialog->OkButton()->isEnabled());
      QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_EQ(dialog->Choice, 1);
    EXPECT_EQ(dialog->NewName, "Dogs");
  }
  // Back to overwrite: the box starts again from the name and OK is on.
  {
    auto dialog = MakeForm<TdlgRestoreProject>();
    dialog->ProjectName = "Cats";
    QTimer::singleShot(0, dialog.get(), [&dialog] {
      dialog->RenameButton()->click();
      dialog->NewNameBox()->setText(QStringLiteral(""));
      dialog->OverwriteButton()->click();
      EXPECT_TRUE(dialog->OkButton()->isEnabled());
      EXPECT_EQ(dialog->NewNameBox()->text(), QStringLiteral("Cats"));
      QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    // Choice numbers the answer: 0 is overwrite here, 1 was rename and 2 was cancel in the blocks
    // above.
    EXPECT_EQ(dialog->Choice, 0);
    EXPECT_EQ(dialog->NewName, "");
  }
}

TEST_F(SmallDialogsTest, TheRestoreQuestionWorksByKeyboardAlone) {
  // Down arrow to Rename, Tab into the name, type it, Enter.
  {
    auto dialog = MakeForm<TdlgRestoreProject>();
    dialog->ProjectName = "Cats";
    QTimer::singleShot(0, dialog.get(), [&dialog] {
      // hasFocus is true only in the active window, so the focus checks below need the dialog to
      // be active first.
      dialog->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
      dialog->OverwriteButton()->setFocus();
      // In a group of radio buttons an arrow key moves both the check and the focus, so this one
      // key chooses rename.
      QTest::keyClick(dialog->OverwriteButton(), Qt::Key_Down);
      EXPECT_TRUE(dialog->RenameButton()->isChecked());
      EXPECT_TRUE(dialog->RenameButton()->hasFocus());
      QTest::keyClick(dialog->RenameButton(), Qt::Key_Tab);
      EXPECT_TRUE(dialog->NewNameBox()->hasFocus());
      // Selecting everything first lets the typed text replace "Cats" instead of being added to
      // it.
      QTest::keyClick(dialog->NewNameBox(), Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(dialog->NewNameBox(), QStringLiteral("Dogs"));
      QTest::keyClick(dialog->NewNameBox(), Qt::Key_Return);
      // Never leave the test waiting on a dialog the keys failed to close.
      if (dialog->isVisible()) dialog->SetModalResult(mrAbort);
    });
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_EQ(dialog->Choice, 1);
    EXPECT_EQ(dialog->NewName, "Dogs");
  }
  // Enter with an empty name does nothing; Escape cancels.
  {
    auto dialog = MakeForm<TdlgRestoreProject>();
    dialog->ProjectName = "Cats";
    QTimer::singleShot(0, dialog.get(), [&dialog] {
      dialog->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
      dialog->OverwriteButton()->setFocus();
      QTest::keyClick(dialog->OverwriteButton(), Qt::Key_Down);
      QTest::keyClick(dialog->RenameButton(), Qt::Key_Tab);
      QTest::keyClick(dialog->NewNameBox(), Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(dialog->NewNameBox(), Qt::Key_Delete);
      // The box is empty and OK is off, so Return must leave the dialog open; the next line checks
      // that before Escape closes it.
      QTest::keyClick(dialog->NewNameBox(), Qt::Key_Return);
      EXPECT_TRUE(dialog->isVisible());
      QTest::keyClick(dialog->NewNameBox(), Qt::Key_Escape);
      // If Escape did not close the dialog, mrAbort does, and the mrCancel check below then fails
      // instead of the test hanging.
      if (dialog->isVisible()) dialog->SetModalResult(mrAbort);
    });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    EXPECT_EQ(dialog->Choice, 2);
  }
}

}  // namespace
}  // namespace vt::ui
