/*
 * Answers each question from the script instead of showing a dialog. Every override builds the
 * text its question is matched by and passes it to Ask, which records it, compares it with the
 * line at `next_` and either hands out that line's answer and advances, or reports a failure and
 * returns null. The override then turns the answer, or null, into its own result, with null
 * treated as a cancel. Verify() closes a script by reporting what was never asked.
 */
#include "ui/desktop/scripted_prompt.h"

#include "ui/desktop/desktop_form.h"
#include "ui/desktop/desktop_log.h"

namespace vt::ui {

namespace {

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The answer to a box asked without a fitting script line: its cancel.
int CancelAnswer(uint32_t flags) {
  // Gives what closing the real box gives: OK for a lone OK button, No for Yes/No, Abort for
  // Abort/Retry/Ignore. The other MB_ sets all have a Cancel button.
  switch (flags & 0xF) {
    case MB_OK:
      return IDOK;
    case MB_YESNO:
      return IDNO;
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    default:
      return IDCANCEL;
  }
}

}  // namespace

TScriptedPrompt& TScriptedPrompt::Expect(TPromptKind kind, std::string fragment, TPromptAnswer answer) {
  script_.push_back(TExpectation{kind, std::move(fragment), std::move(answer)});
  return *this;
}

TScriptedPrompt& TScriptedPrompt::ExpectMessage(std::string fragment, int button) {
  TPromptAnswer answer;
  answer.Button = button;
  return Expect(TPromptKind::kMessage, std::move(fragment), std::move(answer));
}

// Stored and logged before the sink is called, so the failure is kept even when no sink was given.
void TScriptedPrompt::Fail(const std::string& failure) {
  failures_.push_back(failure);
  DesktopLog("Scripted prompt: " + failure);
  if (onFailure_) onFailure_(failure);
}

const TPromptAnswer* TScriptedPrompt::Ask(TPromptKind kind, const std::string& text) {
  RequireMainThread("TScriptedPrompt");
  // The bounds test has to come first, as it guards script_[next_]. The match is case-sensitive,
  // and an empty fragment fits any text.
  const bool expected =
      next_ < script_.size() && script_[next_].Kind == kind && text.find(script_[next_].Fragment) != std::string::npos;
  // Recorded before the verdict is acted on, so unexpected questions appear in Records() too.
  records_.push_back(TPromptRecord{kind, text, expected, {}, {}});
  if (!expected) {
    std::string failure = std::string("unexpected ") + PromptKindName(kind) + " " + Quoted(text);
    if (next_ < script_.size()) {
      failure += "; expected a " + std::string(PromptKindName(script_[next_].Kind)) + " with " +
                 Quoted(script_[next_].Fragment);
    } else {
      failure += "; the script has no question left";
    }
    Fail(failure);
    // `next_` stays where it is, so the same script line is still awaited by the next question.
    return nullptr;
  }
  // Copied out, so a Fill that asks again cannot pull the answer from under us.
  current_ = script_[next_++].Answer;
  // Points into `current_`, so it holds only until the next expected question overwrites it.
  return &current_;
}

bool TScriptedPrompt::Verify() {
  const bool clean = next_ >= script_.size();
  for (size_t i = next_; i < script_.size(); ++i) {
    Fail(std::string("unanswered ") + PromptKindName(script_[i].Kind) + " with " + Quoted(script_[i].Fragment));
  }
  // Emptied together with `next_`, so new expectations start a fresh script. Records and failures
  // are kept.
  script_.clear();
  next_ = 0;
  return clean;
}

int TScriptedPrompt::MessageBox(const std::string& text, uint32_t flags) {
  const TPromptAnswer* answer = Ask(TPromptKind::kMessage, text);
  return answer != nullptr ? answer->Button : CancelAnswer(flags);
}

int TScriptedPrompt::MessageBoxOver(QWidget* owner, const std::string& caption, const std::string& text,
                                    uint32_t flags) {
  const TPromptAnswer* answer = Ask(TPromptKind::kMessage, text);
  // Ask adds a record whether or not the question was expected, so back() is the one for this box.
  records_.back().Owner = owner != nullptr ? owner->objectName().toStdString() : std::string();
  records_.back().Caption = caption;
  return answer != nullptr ? answer->Button : CancelAnswer(flags);
}

bool TScriptedPrompt::OpenFile(const TFileDialogOptions& options, std::vector<std::string>& files) {
  files.clear();
  const TPromptAnswer* answer = Ask(TPromptKind::kOpenFile, options.Title);
  // An accepted answer without files counts as a cancel, which also means resize(1) below can only
  // shorten the list.
  if (answer == nullptr || !answer->Accepted || answer->Files.empty()) return false;
  files = answer->Files;
  if (!options.MultiSelect) files.resize(1);
  return true;
}

bool TScriptedPrompt::SaveFile(const TFileDialogOptions& options, std::string& file) {
  const TPromptAnswer* answer = Ask(TPromptKind::kSaveFile, options.Title);
  if (answer == nullptr || !answer->Accepted || answer->Files.empty()) return false;
  file = answer->Files.front();
  return true;
}

bool TScriptedPrompt::BrowseFolder(const TFileDialogOptions& options, std::string& folder) {
  // Uses Caption when Title is empty, as the real folder dialog does for its window title.
  const TPromptAnswer* answer = Ask(TPromptKind::kFolder, options.Title.empty() ? options.Caption : options.Title);
  if (answer == nullptr || !answer->Accepted || answer->Files.empty()) return false;
  folder = answer->Files.front();
  return true;
}

bool TScriptedPrompt::InputBox(const std::string& caption, const std::string& label, std::string& value) {
  // One fragment can match either part: "New name" is found in "Rename\nNew name:".
  const TPromptAnswer* answer = Ask(TPromptKind::kInput, caption + "\n" + label);
  if (answer == nullptr || !answer->Accepted) return false;
  value = answer->Text;
  return true;
}

int TScriptedPrompt::ShowDialog(TDesktopForm& dialog) {
  const TPromptAnswer* answer = Ask(TPromptKind::kDialog, dialog.Name() + "\n" + dialog.windowTitle().toStdString());
  if (answer == nullptr) return mrCancel;
  // Copied because Fill may ask another question. Ask would then overwrite `current_`, and with it
  // the function being run and the modal result still to be returned.
  const TPromptAnswer given = *answer;
  if (given.Fill) given.Fill(dialog);
  return given.ModalResult;
}

bool TScriptedPrompt::ShellOpen(const std::string& target) {
  const TPromptAnswer* answer = Ask(TPromptKind::kShellOpen, target);
  return answer != nullptr && answer->Accepted;
}

bool TScriptedPrompt::SendMail(const TMailMessage& message) {
  // Only the address and subject are matched and recorded; body and attachments are not looked at.
  const TPromptAnswer* answer = Ask(TPromptKind::kMail, message.To + "\n" + message.Subject);
  return answer != nullptr && answer->Accepted;
}

}  // namespace vt::ui
