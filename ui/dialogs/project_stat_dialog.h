// TdlgProjStat: a project's statistics, shown once after they were counted:
// saved files and size, downloaded files and size, queue length and errors,
// each a bold caption with its value beside it, and OK (also Escape).
// The caller fills the labels; the form has no logic of its own.
//
// Main thread only.
#pragma once

#include "ui/desktop/desktop_form.h"

class QLabel;
class QPushButton;

namespace vt::ui {

class TdlgProjStat : public TDesktopForm {
  Q_OBJECT

 public:
  explicit TdlgProjStat(QWidget* parent = nullptr);

  // The caption labels and their values, by the names the main window's
  // statistics panel uses ("lblSavedFiles" with "lblSavedFilesQ", ...).
  QLabel* Label(const char* name) const;
  QPushButton* OkButton() const { return btnOK_; }

 private:
  QPushButton* btnOK_ = nullptr;
};

}  // namespace vt::ui
