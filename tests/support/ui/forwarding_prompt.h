// A prompt that hands every question to another one, for tests that answer
// one kind of question themselves (mail, say) and leave the rest to the
// fixture's script: derive and override that one.
#pragma once

#include <string>
#include <vector>

#include "ui/desktop/prompt.h"

namespace vt::testing {

class TForwardingPrompt : public vt::ui::TPrompt {
 public:
  explicit TForwardingPrompt(vt::ui::TPrompt& next) : next_(next) {}

  int MessageBox(const std::string& text, uint32_t flags) override { return next_.MessageBox(text, flags); }
  int MessageBoxOver(QWidget* owner, const std::string& caption, const std::string& text, uint32_t flags) override {
    return next_.MessageBoxOver(owner, caption, text, flags);
  }
  bool OpenFile(const vt::ui::TFileDialogOptions& options, std::vector<std::string>& files) override {
    return next_.OpenFile(options, files);
  }
  bool SaveFile(const vt::ui::TFileDialogOptions& options, std::string& file) override {
    return next_.SaveFile(options, file);
  }
  bool BrowseFolder(const vt::ui::TFileDialogOptions& options, std::string& folder) override {
    return next_.BrowseFolder(options, folder);
  }
  bool InputBox(const std::string& caption, const std::string& label, std::string& value) override {
    return next_.InputBox(caption, label, value);
  }
  int ShowDialog(vt::ui::TDesktopForm& dialog) override { return next_.ShowDialog(dialog); }
  bool ShellOpen(const std::string& target) override { return next_.ShellOpen(target); }
  bool SendMail(const vt::ui::TMailMessage& message) override { return next_.SendMail(message); }

 private:
  vt::ui::TPrompt& next_;
};

}  // namespace vt::testing
