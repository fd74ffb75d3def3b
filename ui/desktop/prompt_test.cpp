/*
 * Checks both prompts and the two conversions they rest on, QtFileFilter and MailArguments. A call
 * to the Qt prompt blocks until its dialog closes, so a test first arms OnNextDialog and then
 * asks; the handler runs inside the dialog's own event loop, notes what the dialog shows and
 * closes it. The scripted prompt needs no handler: it is asked directly, and its answers, records
 * and failure texts are compared. The filter and mail tests use no fixture, since they only
 * compare strings.
 */
#include "ui/desktop/prompt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include "tests/support/ui/desktop_fixture.h"
#include "ui/desktop/desktop_form.h"
#include "ui/desktop/qt_prompt.h"
#include "ui/desktop/scripted_prompt.h"

namespace vt::ui {
namespace {

class PromptTest : public vt::testing::TDesktopTest {
 protected:
  // Runs `act` on the modal dialog Qt shows next, from Qt's loop.
  template <typename TDialog>
  void OnNextDialog(std::function<void(TDialog&)> act) {
    // Must be armed before the blocking prompt call, because the timer fires in the nested event
    // loop of the dialog's exec(). The lambda holds its own copy of `act`, but whatever `act`
    // captures by reference has to live until the dialog has closed.
    auto* poll = new QTimer(QApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
      auto* dialog = qobject_cast<TDialog*>(QApplication::activeModalWidget());
      // Keeps polling until a visible modal widget of type TDialog turns up; a dialog of another
      // type is left alone.
      if (dialog == nullptr || !dialog->isVisible()) return;
      // Stopped before `act` runs, so one call handles one dialog. deleteLater() is used because
      // the timer is still emitting the signal handled here.
      poll->stop();
      poll->deleteLater();
      act(*dialog);
    });
    poll->start(5);
  }
};

TEST_F(PromptTest, TheQtPromptShowsAMessageBoxWithTheProductTitle) {
  struct TCase {
    uint32_t Flags;
    QMessageBox::StandardButton Click;  // NoButton: close with Escape
    int Answer;
  };
  // The two NoButton rows check closing without a click: OK/Cancel has to answer IDCANCEL, while
  // Yes/No, which has no Cancel, has to answer IDNO.
  const TCase cases[] = {
      {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO},
      {MB_YESNOCANCEL, QMessageBox::Yes, IDYES},
      {MB_OKCANCEL | MB_DEFBUTTON2, QMessageBox::NoButton, IDCANCEL},
      {MB_YESNO, QMessageBox::NoButton, IDNO},
      {MB_RETRYCANCEL | MB_ICONWARNING, QMessageBox::Retry, IDRETRY},
  };
  for (const TCase& c : cases) {
    QString title;
    QString text;
    int buttons = 0;
    OnNextDialog<QMessageBox>([&](QMessageBox& box) {
      title = box.windowTitle();
      text = box.text();
      buttons = static_cast<int>(box.buttons().size());
      if (c.Click == QMessageBox::NoButton) {
        // Ends the box without clicking a button, so the answer has to come from the escape button
        // the prompt chose.
        box.reject();
      } else {
        box.button(c.Click)->click();
      }
    });
    TQtPrompt prompt;
    EXPECT_EQ(prompt.MessageBox("Delete this file?", c.Flags), c.Answer) << c.Flags;
    EXPECT_EQ(title, QStringLiteral("Quorvane Vistrel"));
    EXPECT_EQ(text, QStringLiteral("Delete this file?"));
    // Each button set in the table has two or three buttons.
    EXPECT_GE(buttons, 2);
  }
}

TEST_F(PromptTest, ABoxOverAWindowBelongsToItAndCarriesItsCaption) {
  auto owner = MakeForm<TDesktopForm>(QStringLiteral("TOwnerForm"));
  owner->show();
  QWidget* parent = nullptr;
  QString title;
  OnNextDialog<QMessageBox>([&](QMessageBox& box) {
    parent = box.parentWidget();
    title = box.windowTitle();
    box.button(QMessageBox::Ok)->click();
  });
  TQtPrompt prompt;
  EXPECT_EQ(prompt.MessageBoxOver(owner.get(), "Check for new version", "Done.", MB_OK), IDOK);
  EXPECT_EQ(parent, owner.get());
  EXPECT_EQ(title, QStringLiteral("Check for new version"));
  // The scripted prompt records both.
  TScriptedPrompt script;
  // A fragment only has to occur in the text: "Done" is found in "Done.".
  script.ExpectMessage("Done", IDOK);
  EXPECT_EQ(script.MessageBoxOver(owner.get(), "Caption", "Done.", MB_OK), IDOK);
  ASSERT_EQ(script.Records().size(), 1u);
  EXPECT_EQ(script.Records()[0].Owner, "TOwnerForm");
  EXPECT_EQ(script.Records()[0].Caption, "Caption");
  EXPECT_TRUE(script.Verify());
}

TEST_F(PromptTest, TheQtPromptsInputBoxGivesTheTypedTextOrKeepsTheOldOne) {
  TQtPrompt prompt;
  std::string value = "old";
  OnNextDialog<QInputDialog>([](QInputDialog& dialog) {
    dialog.setTextValue(QStringLiteral("new name"));
    dialog.accept();
  });
  EXPECT_TRUE(prompt.InputBox("Rename", "New name:", value));
  EXPECT_EQ(value, "new name");
  OnNextDialog<QInputDialog>([](QInputDialog& dialog) { dialog.reject(); });
  // Starts from the "new name" accepted above, and rejecting has to leave that value in place.
  EXPECT_FALSE(prompt.InputBox("Rename", "New name:", value));
  EXPECT_EQ(value, "new name");
}

TEST_F(PromptTest, TheScriptedPromptAnswersInOrderAndNamesWhatItDidNotExpect) {
  std::vector<std::string> failures;
  TScriptedPrompt script([&](const std::string& failure) { failures.push_back(failure); });
  TPromptAnswer open;
  open.Files = {"/tmp/a.vtp", "/tmp/b.vtp"};
  TPromptAnswer input;
  input.Text = "Holiday";
  script.ExpectMessage("Delete", IDYES)
      .Expect(TPromptKind::kOpenFile, "Open project", open)
      .Expect(TPromptKind::kInput, "New name", input)
      .ExpectMessage("exit", IDNO);

  EXPECT_EQ(script.MessageBox("Delete this file?", MB_YESNO), IDYES);
  TFileDialogOptions options;
  options.Title = "Open project";
  std::vector<std::string> files;
  EXPECT_TRUE(script.OpenFile(options, files));
  EXPECT_EQ(files, std::vector<std::string>{"/tmp/a.vtp"});  // one file without MultiSelect
  EXPECT_TRUE(failures.empty());
  // Out of order: a message box while the script waits for the input box.
  EXPECT_EQ(script.MessageBox("Are you sure to exit?", MB_YESNO), IDNO);
  // The IDNO above is the cancel answer of a Yes/No box. It does not come from the script's "exit"
  // line, which still waits behind the input box.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "unexpected message box \"Are you sure to exit?\"; expected a input box with \"New name\"");
  EXPECT_FALSE(script.Verify());
  // One failure from the stray box and two from Verify(): an unexpected question does not move the
  // script on, so both remaining lines were still open.
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[1], "unanswered input box with \"New name\"");
  EXPECT_EQ(failures[2], "unanswered message box with \"exit\"");
  // Used up: anything more is unexpected.
  EXPECT_FALSE(script.ShellOpen("/tmp/a.vtp"));
  EXPECT_EQ(failures.back(), "unexpected shell open \"/tmp/a.vtp\"; the script has no question left");
  // Records hold unexpected questions too: the delete box, the open dialog, the exit box (index 2)
  // and the shell open.
  ASSERT_EQ(script.Records().size(), 4u);
  EXPECT_FALSE(script.Records()[2].Expected);
}

TEST_F(PromptTest, TheScriptedPromptFillsAProgramDialogAndGivesItsResult) {
  auto dialog = MakeForm<TDesktopForm>(QStringLiteral("RenameDialog"));
  auto* edit = new QLineEdit(dialog.get());
  TPromptAnswer answer;
  answer.ModalResult = mrOk;
  // Captures the edit by pointer, so the form that owns it has to outlive the ShowDialog call.
  answer.Fill = [edit](TDesktopForm&) { edit->setText(QStringLiteral("typed")); };
  Script().Expect(TPromptKind::kDialog, "RenameDialog", answer);
  EXPECT_EQ(Prompt().ShowDialog(*dialog), mrOk);
  EXPECT_EQ(edit->text(), QStringLiteral("typed"));
}

TEST(QtFileFilterTest, ProgramFiltersBecomeQtFilters) {
  // Beyond the plain pairs: an empty filter stays empty, a pattern list in the description is
  // replaced by the real one, a description without patterns gets "*", and a missing description
  // is filled with the pattern itself.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"Projects|*.vtp", "Projects (*.vtp)"},
      {"Pictures|*.jpg;*.png|All files|*.*", "Pictures (*.jpg *.png);;All files (*.*)"},
      {"Pictures (*.jpg)|*.jpg;*.jpeg", "Pictures (*.jpg *.jpeg)"},
      {"Odd one", "Odd one (*)"},
      {"|*.txt", "*.txt (*.txt)"},
  };
  for (const auto& [filter, qt] : cases) EXPECT_EQ(QtFileFilter(filter), qt) << filter;
}

TEST(MailArgumentsTest, TheMessageGoesToXdgEmailAsArgumentsWithAnAddressThatCannotBeAnOption) {
  TMailMessage message;
  message.To = "-x@example.org";
  message.Subject = "Problem report";
  message.Body = "--body inside";
  message.Attachments = {"/tmp/vt.log"};
  // Each value stays an element of its own, so a body that looks like an option still follows
  // "--body" as its value.
  EXPECT_EQ(MailArguments(message), (std::vector<std::string>{"--subject", "Problem report", "--body", "--body inside",
                                                              "--attach", "/tmp/vt.log", "mailto:-x@example.org"}));
  // Empty fields add no option, but the address argument is there even without an address.
  EXPECT_EQ(MailArguments(TMailMessage{}), std::vector<std::string>{"mailto:"});
}

}  // namespace
}  // namespace vt::ui
