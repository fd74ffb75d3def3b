// The problem report: the mail it hands over and the report viewer.
#include "ui/dialogs/problem_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/forwarding_prompt.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// Keeps the mails handed over; every other question goes to the script.
class TMailCatcher final : public vt::testing::TForwardingPrompt {
 public:
  using TForwardingPrompt::TForwardingPrompt;
  // Checks the files at the moment of the hand-over, because the copies are gone once the dialog
  // is. Returning true keeps btnSendClick() from showing its warning.
  bool SendMail(const TMailMessage& message) override {
    Mails.push_back(message);
    for (const std::string& file : message.Attachments) Present.push_back(fs::exists(file));
    return true;
  }
  std::vector<TMailMessage> Mails;
  // One entry per attachment, in order, across all mails caught by this object.
  std::vector<bool> Present;
};

// Installs the catcher as the prompt for each test, built over the script.
class ProblemDialogTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    catcher_ = std::make_unique<TMailCatcher>(Script());
    previous_ = SetPrompt(catcher_.get());
  }
  void TearDown() override {
    // The former prompt is put back while the catcher still exists, so the global prompt never
    // points to a destroyed object.
    SetPrompt(previous_);
    TDesktopTest::TearDown();
  }
  // Gives a dialog with a fixed subject and report. TempDir ends with a slash because Send appends
  // the file names directly, and the folder is created so that copying can succeed.
  TFormPtr<TdlgProblem> Dialog() {
    auto dialog = MakeForm<TdlgProblem>();
    dialog->Subject = "VT 1.8.717  Crash";
    dialog->ReportText = " StreamError \r\nErrorCode: 2\r\n";
    dialog->TempDir = Path("tmp") + "/";
    fs::create_directories(Path("tmp"));
    return dialog;
  }
  std::unique_ptr<TMailCatcher> catcher_;
  TPrompt* previous_ = nullptr;
};

// Compares whole bodies, so line ends count. Without a log the report's own CR LF is kept and
// nothing is added; with one, "(Log attached)" follows and gets its own CR LF before the user's
// message.
TEST_F(ProblemDialogTest, TheMailCarriesTheReportTheUsersLinesAndOnlyLogsThatExist) {
  struct TCase {
    const char* Address;
    const char* History;
    bool WithLog;
    const char* Body;
  };
  const TCase cases[] = {
      {"", "", false, " StreamError \r\nErrorCode: 2\r\n"},
      {"me@example.org", "", false, " StreamError \r\nErrorCode: 2\r\n\r\nUser: me@example.org"},
      {"", "clicked Start\nthen Stop", true,
       " StreamError \r\nErrorCode: 2\r\n\n(Log attached)\r\n\r\nUser message: "
       "clicked Start\nthen Stop"},
  };
  WriteFile("logs/vt.log", "line\r\n");
  for (const TCase& c : cases) {
    // The catcher is shared by the cases, so without clearing, the count of one mail would fail
    // from the second case on.
    catcher_->Mails.clear();
    auto dialog = Dialog();
    if (c.WithLog) dialog->LogFileName = Path("logs/vt.log");
    // This file is never written, so every case also covers a log that cannot be copied: it must
    // add no attachment.
    dialog->QuickLogFileName = Path("logs/missing.log");
    dialog->EMail()->setText(QString::fromLatin1(c.Address));
    dialog->History()->setPlainText(QString::fromLatin1(c.History));
    // A real click also tests the button's connection to btnSendClick().
    QTest::mouseClick(dialog->SendButton(), Qt::LeftButton);
    ASSERT_EQ(catcher_->Mails.size(), 1u);
    const TMailMessage& mail = catcher_->Mails[0];
    EXPECT_EQ(mail.To, kSupportMailbox);
    EXPECT_EQ(mail.Subject, "VT 1.8.717  Crash");
    EXPECT_EQ(mail.Body, c.Body);
    EXPECT_EQ(mail.Attachments.size(), c.WithLog ? 1u : 0u);
    if (c.WithLog) {
      EXPECT_EQ(mail.Attachments[0], Path("tmp/log.txt"));
      // Present is not cleared between cases; its last entry belongs to this mail's one
      // attachment.
      EXPECT_TRUE(catcher_->Present.back());
    }
    dialog.reset();
    // The copy goes with the dialog.
    EXPECT_FALSE(fs::exists(Path("tmp/log.txt")));
  }
}

// The checks sit in the answer's Fill, which receives the viewer. The expectation has to be
// registered before the click handler asks for the dialog.
TEST_F(ProblemDialogTest, TheReportViewerShowsTheReportLineByLine) {
  auto dialog = Dialog();
  TPromptAnswer answer;
  answer.Fill = [](TDesktopForm& viewer) {
    auto* memo = viewer.Component<QPlainTextEdit>(QStringLiteral("mmRep"));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral(" StreamError \nErrorCode: 2\n"));
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("Problem Report"));
  };
  Script().Expect(TPromptKind::kDialog, "dlgShowRep", answer);
  dialog->lblSeeRepClick();
}

}  // namespace
}  // namespace vt::ui
