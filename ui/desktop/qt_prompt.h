// TQtPrompt: the prompt that shows real Qt dialogs. The only place of the
// program that opens one.
#pragma once

#include "ui/desktop/prompt.h"

namespace vt::ui {

class TQtPrompt final : public TPrompt {
 public:
  int MessageBox(const std::string& text, uint32_t flags) override;
  int MessageBoxOver(QWidget* owner, const std::string& caption, const std::string& text, uint32_t flags) override;
  bool OpenFile(const TFileDialogOptions& options, std::vector<std::string>& files) override;
  bool SaveFile(const TFileDialogOptions& options, std::string& file) override;
  bool BrowseFolder(const TFileDialogOptions& options, std::string& folder) override;
  bool InputBox(const std::string& caption, const std::string& label, std::string& value) override;
  int ShowDialog(TDesktopForm& dialog) override;
  // Through platform/shell.h ("xdg-open").
  bool ShellOpen(const std::string& target) override;
  // Through "xdg-email", started without waiting for it.
  bool SendMail(const TMailMessage& message) override;
};

// The arguments given to "xdg-email" for `message`.
std::vector<std::string> MailArguments(const TMailMessage& message);

}  // namespace vt::ui
