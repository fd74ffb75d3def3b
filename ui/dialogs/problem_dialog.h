// TdlgProblem: the problem report shown when an error reaches the program
// unhandled. The user may describe what they were doing, give an address,
// look at the report (TdlgShowRep) and send it, with the trace log and the
// session log attached, through their mail program.
//
// The attachments are copies in the temporary folder ("log.txt" and
// "QuickLog.txt"); both are deleted when the dialog is closed, after the
// mail program has been handed them.
//
// Main thread only.
#pragma once

#include <string>

#include "ui/desktop/desktop_form.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vt::ui {

// The maker's support mailbox.
inline constexpr char kSupportMailbox[] = "support@quorvane.com";

class TdlgProblem : public TDesktopForm {
  Q_OBJECT

 public:
  explicit TdlgProblem(QWidget* parent = nullptr);
  ~TdlgProblem() override;

  std::string LogFileName;       // "vt.log"
  std::string QuickLogFileName;  // "VTQuick.log"
  std::string ReportText;
  std::string Subject;
  std::string TempDir;  // with trailing separator

  // Send: copies the logs, hands the mail to the mail program. The dialog
  // stays open. False when the mail program could not be started.
  bool btnSendClick();
  // Shows the report text in a TdlgShowRep.
  void lblSeeRepClick();

  QPlainTextEdit* History() const { return mmHistory_; }
  QLineEdit* EMail() const { return edtEMail_; }
  QPushButton* SendButton() const { return btnSend_; }
  QPushButton* DontSendButton() const { return btnDontSend_; }

 private:
  // Deletes the attachment copies made by Send.
  void DeleteCopies();

  QPlainTextEdit* mmHistory_ = nullptr;
  QLineEdit* edtEMail_ = nullptr;
  QPushButton* btnSend_ = nullptr;
  QPushButton* btnDontSend_ = nullptr;
  std::vector<std::string> copies_;
};

class TdlgShowRep : public TDesktopForm {
  Q_OBJECT

 public:
  explicit TdlgShowRep(QWidget* parent = nullptr);
  QPlainTextEdit* Memo() const { return mmRep_; }

 private:
  QPlainTextEdit* mmRep_ = nullptr;
};

// What the report says about the system.
std::string GetModuleListText();      // "<base hex 8> <path>" CR LF per mapped file
                                      // of the process
std::string GetProcessorText();       // "Processor= n Architecture= ..." CR LF
std::string GetWindowsVersionText();  // the system's name and release
std::string GetIEVersionText();       // the toolkit's version

}  // namespace vt::ui
