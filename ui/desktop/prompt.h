// TPrompt: every question the program asks the user, and every hand-off to
// another program, behind one interface.
//
// Forms never open a Qt dialog themselves: they ask Prompt(). The program
// runs with TQtPrompt (qt_prompt.h), which shows real dialogs; tests install
// a TScriptedPrompt (scripted_prompt.h), which answers the questions a test
// expects and fails on any other, so no test ever waits on a dialog.
//
// Message boxes take the flags and give the answers of the original system
// (MB_*, ID*), with `ProductTitle` as their caption.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/desktop/dialog_component.h"

class QWidget;

namespace vt::ui {

class TDesktopForm;

// Buttons of a message box (low four bits).
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
// Icon.
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONWARNING = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
// The default button: the first unless one of these.
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x200;

// Answers of a message box.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

enum class TPromptKind { kMessage, kOpenFile, kSaveFile, kFolder, kInput, kDialog, kShellOpen, kMail };

// "message box", "open dialog" ...: for failure texts.
const char* PromptKindName(TPromptKind kind);

struct TMailMessage {
  std::string To;  // one address; may be empty
  std::string Subject;
  std::string Body;
  std::vector<std::string> Attachments;  // paths of files
};

class TPrompt {
 public:
  virtual ~TPrompt() = default;

  // Shows `text` with the buttons and icon of `flags` and returns the answer
  // (ID*). Closing the box without a button answers IDCANCEL when the box
  // has a Cancel button, else its only or "No" button.
  virtual int MessageBox(const std::string& text, uint32_t flags) = 0;
  // The same box over `owner` (null: the active window) under `caption`
  // (empty: ProductTitle), for a box that belongs to one window.
  virtual int MessageBoxOver(QWidget* owner, const std::string& caption, const std::string& text, uint32_t flags) {
    (void)owner;
    (void)caption;
    return MessageBox(text, flags);
  }
  // Asks for one file to open (several with options.MultiSelect). False, with
  // `files` empty, when the user cancels.
  virtual bool OpenFile(const TFileDialogOptions& options, std::vector<std::string>& files) = 0;
  // Asks for a file to save to. False when the user cancels.
  virtual bool SaveFile(const TFileDialogOptions& options, std::string& file) = 0;
  // Asks for a folder, starting at `folder` (options.InitialDir when empty).
  // False, with `folder` unchanged, when the user cancels.
  virtual bool BrowseFolder(const TFileDialogOptions& options, std::string& folder) = 0;
  // Asks for a line of text under `caption` and `label`, starting as `value`.
  // False, with `value` unchanged, when the user cancels.
  virtual bool InputBox(const std::string& caption, const std::string& label, std::string& value) = 0;
  // Shows one of the program's own dialogs modally; its modal result.
  virtual int ShowDialog(TDesktopForm& dialog) = 0;
  // Opens a file, folder or URL with the user's program. False on failure.
  virtual bool ShellOpen(const std::string& target) = 0;
  // Hands a message to the user's mail program, which shows it for sending.
  // False when no mail program could be started.
  virtual bool SendMail(const TMailMessage& message) = 0;
};

// The prompt in use: the one installed last, else a process-wide TQtPrompt.
TPrompt& Prompt();
// Installs `prompt` (null: back to the default) and returns the one it
// replaces (null for the default). The caller keeps ownership.
TPrompt* SetPrompt(TPrompt* prompt);

// A filter as the program writes it ("Pictures|*.jpg;*.png|All|*.*") in
// the form Qt's file dialogs take ("Pictures (*.jpg *.png);;All (*.*)").
// A pattern list the description ends in gives way to the real patterns.
std::string QtFileFilter(const std::string& filter);

}  // namespace vt::ui
