// TScriptedPrompt: a prompt that answers from a script instead of a person.
//
// The script is a list of expected questions, each a kind and a fragment of
// its text, with the answer to give. Questions must come in that order. Every
// question is recorded. A question the script does not expect next (wrong
// kind, or its text lacks the fragment, or the script is used up) is
// answered as cancelled and reported as a failure naming it; Verify()
// reports every expected question still unanswered.
//
// The text a question is matched by: a message box's text; an open, save or
// folder dialog's title; an input box's caption and label; a program
// dialog's form name and caption; a shell open's target; a mail's address
// and subject (each pair joined by a line break).
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/desktop/prompt.h"

namespace vt::ui {

struct TPromptAnswer {
  int Button = IDOK;               // message box
  bool Accepted = true;            // dialogs, input box, shell open, mail
  std::vector<std::string> Files;  // open: the files; save: the first; folder: the first
  std::string Text;                // input box
  int ModalResult = 1;             // program dialog (mrOk)
  // Program dialog: runs on the form before its result is returned, so a
  // script can fill in what the user would have typed.
  std::function<void(TDesktopForm&)> Fill;
};

struct TPromptRecord {
  TPromptKind Kind;
  std::string Text;
  bool Expected;
  // A message box asked over a window: that window's object name, and the
  // box's caption.
  std::string Owner;
  std::string Caption;
};

class TScriptedPrompt final : public TPrompt {
 public:
  using TFailureSink = std::function<void(const std::string& failure)>;

  // Failures go to `onFailure` (a test's ADD_FAILURE) as they happen, and
  // are kept in Failures().
  explicit TScriptedPrompt(TFailureSink onFailure = {}) : onFailure_(std::move(onFailure)) {}

  // Adds an expected question and its answer at the end of the script.
  TScriptedPrompt& Expect(TPromptKind kind, std::string fragment, TPromptAnswer answer = {});
  TScriptedPrompt& ExpectMessage(std::string fragment, int button);

  // Reports each expected question not asked yet; true when there is none.
  // The script is emptied.
  bool Verify();

  const std::vector<TPromptRecord>& Records() const { return records_; }
  const std::vector<std::string>& Failures() const { return failures_; }

  int MessageBox(const std::string& text, uint32_t flags) override;
  int MessageBoxOver(QWidget* owner, const std::string& caption, const std::string& text, uint32_t flags) override;
  bool OpenFile(const TFileDialogOptions& options, std::vector<std::string>& files) override;
  bool SaveFile(const TFileDialogOptions& options, std::string& file) override;
  bool BrowseFolder(const TFileDialogOptions& options, std::string& folder) override;
  bool InputBox(const std::string& caption, const std::string& label, std::string& value) override;
  int ShowDialog(TDesktopForm& dialog) override;
  bool ShellOpen(const std::string& target) override;
  bool SendMail(const TMailMessage& message) override;

 private:
  struct TExpectation {
    TPromptKind Kind;
    std::string Fragment;
    TPromptAnswer Answer;
  };
  // Records the question and returns the answer to give, or null when it
  // was not expected.
  const TPromptAnswer* Ask(TPromptKind kind, const std::string& text);
  void Fail(const std::string& failure);

  TFailureSink onFailure_;
  std::vector<TExpectation> script_;
  size_t next_ = 0;
  TPromptAnswer current_;
  std::vector<TPromptRecord> records_;
  std::vector<std::string> failures_;
};

}  // namespace vt::ui
