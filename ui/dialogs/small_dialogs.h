// Two small dialogs of the main window:
//
// TdlgInfo: the note shown once a download has completed, with a box that
// asks not to show it again (NotShowAgain follows the box).
//
// TdlgRestoreProject: asked when a restored project's name is taken:
// overwrite the project, or restore it under a new name. Choice is 2 until
// OK is clicked (cancel), then 0 (overwrite) or 1 (rename, NewName the new
// name). OK stays disabled while a new name is empty, holds a character a
// project name cannot have, or equals the old name without regard to case.
//
// Main thread only.
#pragma once

#include <string>

#include "ui/desktop/desktop_form.h"
#include "ui/main/store/project_names.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace vt::ui {

class TdlgInfo : public TDesktopForm {
  Q_OBJECT

 public:
  explicit TdlgInfo(QWidget* parent = nullptr);

  bool NotShowAgain = false;

  QLabel* Info1() const { return lblInfo1_; }
  QLabel* Info2() const { return lblInfo2_; }
  QCheckBox* NotShowAgainBox() const { return cbxNotShowAgain_; }
  QPushButton* OkButton() const { return btnOK_; }

 private:
  // Width from the first label, the rest centred.
  void Arrange();

  QLabel* lblInfo1_ = nullptr;
  QLabel* lblInfo2_ = nullptr;
  QCheckBox* cbxNotShowAgain_ = nullptr;
  QPushButton* btnOK_ = nullptr;
};

// True when `name` may name a project beside `oldName`: it passes the
// project name check (ui/main/store/project_names.h) and is not `oldName` in
// any letter case.
bool ProjectNameAcceptable(const std::string& name, const std::string& oldName);

class TdlgRestoreProject : public TDesktopForm {
  Q_OBJECT

 public:
  explicit TdlgRestoreProject(QWidget* parent = nullptr);

  // In: the existing project's name without extension (also the start of
  // the new-name box).
  std::string ProjectName;
  // Out: 2 cancelled, 0 overwrite, 1 rename.
  int Choice = 2;
  // Out: the new name after a rename; after an overwrite empty.
  std::string NewName;

  // Fills the question's "%s" with `fileName`.
  void SetQuestion(const std::string& fileName);

  QLabel* Question() const { return lblQuestion_; }
  QRadioButton* OverwriteButton() const { return rbtOverwrite_; }
  QRadioButton* RenameButton() const { return rbtRename_; }
  QWidget* NamePanel() const { return namePanel_; }
  QLineEdit* NewNameBox() const { return edtNewName_; }
  QPushButton* OkButton() const { return btnOk_; }
  QPushButton* CancelButton() const { return btnCancel_; }

 private:
  void Arrange();
  void CheckName();
  void OkClick();

  QLabel* lblQuestion_ = nullptr;
  QRadioButton* rbtOverwrite_ = nullptr;
  QRadioButton* rbtRename_ = nullptr;
  QWidget* namePanel_ = nullptr;
  QLineEdit* edtNewName_ = nullptr;
  QPushButton* btnOk_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};

}  // namespace vt::ui
