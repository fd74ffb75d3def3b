// The file and folder dialogs a form owns, as components: named, translated
// with the form (title, filter), and opened through the prompt (prompt.h).
#pragma once

#include <QObject>
#include <string>

#include "platform/form_model.h"

namespace vt::ui {

// What an open, save or folder dialog asks. Filters are written as the
// program's language files write them: "Pictures|*.jpg;*.png|All files|*.*".
struct TFileDialogOptions {
  std::string Title;
  std::string Filter;
  int FilterIndex = 1;  // 1 is the first description and pattern pair
  std::string InitialDir;
  std::string FileName;
  std::string DefaultExt;  // without the dot; added to a name typed without one
  bool MultiSelect = false;
  bool OverwritePrompt = true;
  // Folder dialogs: the text shown above the tree.
  std::string Caption;
};

class TDialogComponent : public QObject {
  Q_OBJECT

 public:
  // `kind` is kOpenDialog, kSaveDialog or kFolderDialog.
  TDialogComponent(const QString& name, platform::TComponentKind kind, QObject* parent) : QObject(parent), kind_(kind) {
    setObjectName(name);
  }
  ~TDialogComponent() override;

  platform::TComponentKind Kind() const { return kind_; }
  TFileDialogOptions Options;

 private:
  platform::TComponentKind kind_;
};

}  // namespace vt::ui
