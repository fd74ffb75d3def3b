/*
 * Chooses the prompt that the desktop code talks to and converts file filters to Qt's form. Prompt
 * returns the one installed by SetPrompt, or else a shared Qt prompt; both are restricted to the
 * main thread, so the plain pointer needs no lock.
 */
#include "ui/desktop/prompt.h"

#include "foundation/text/text_helpers.h"
#include "ui/desktop/desktop_log.h"
#include "ui/desktop/qt_prompt.h"

namespace vt::ui {

namespace {

// Not owned: whoever installs a prompt keeps it alive until it is replaced.
TPrompt* gInstalled = nullptr;

// Keeps empty parts, so "a||b" gives three and an empty text gives one.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string TrimBlanks(const std::string& text) {
  return std::string(foundation::TrimChars(text, " "));
}

}  // namespace

const char* PromptKindName(TPromptKind kind) {
  switch (kind) {
    case TPromptKind::kMessage:
      return "message box";
    case TPromptKind::kOpenFile:
      return "open dialog";
    case TPromptKind::kSaveFile:
      return "save dialog";
    case TPromptKind::kFolder:
      return "folder dialog";
    case TPromptKind::kInput:
      return "input box";
    case TPromptKind::kDialog:
      return "program dialog";
    case TPromptKind::kShellOpen:
      return "shell open";
    case TPromptKind::kMail:
      return "mail hand-off";
  }
  return "prompt";
}

TPrompt& Prompt() {
  RequireMainThread("Prompt");
  if (gInstalled != nullptr) return *gInstalled;
  static TQtPrompt qtPrompt;
  return qtPrompt;
}

// Returns the previous prompt so the caller can put it back; null brings back the Qt prompt.
TPrompt* SetPrompt(TPrompt* prompt) {
  RequireMainThread("SetPrompt");
  TPrompt* previous = gInstalled;
  gInstalled = prompt;
  return previous;
}

// "Text (*.txt)|*.txt;*.md|All|*" becomes "Text (*.txt *.md);;All (*)".
std::string QtFileFilter(const std::string& filter) {
  if (filter.empty()) return "";
  const std::vector<std::string> parts = SplitAt(filter, '|');
  std::string result;
  for (size_t i = 0; i < parts.size(); i += 2) {
    std::string description = TrimBlanks(parts[i]);
    // A last description without a pattern part matches everything.
    std::string patterns = i + 1 < parts.size() ? parts[i + 1] : "*";
    for (char& c : patterns) {
      if (c == ';') c = ' ';
    }
    patterns = TrimBlanks(patterns);
    if (patterns.empty()) patterns = "*";
    // Qt reads the patterns from the description's last parentheses.
    if (!description.empty() && description.back() == ')') {
      const size_t open = description.rfind('(');
      if (open != std::string::npos) description = TrimBlanks(description.substr(0, open));
    }
    if (!result.empty()) result += ";;";
    result += (description.empty() ? patterns : description) + " (" + patterns + ")";
  }
  return result;
}

}  // namespace vt::ui
