// A form with a component of every kind translation tells apart, laid out
// in Designer (control_kinds_form.ui) with the bars and dialog components
// added in code. Window tests drive it; language tests translate it.
#pragma once

#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QToolBar>
#include <memory>

#include "ui/desktop/desktop_form.h"
#include "ui/desktop/dialog_component.h"

namespace Ui {
class ControlKindsForm;
}

namespace vt::testing {

class TControlKindsForm : public vt::ui::TDesktopForm {
  Q_OBJECT

 public:
  explicit TControlKindsForm(QWidget* parent = nullptr);
  ~TControlKindsForm() override;

  Ui::ControlKindsForm& Ui() { return *ui_; }
  QMenuBar* MenuBar = nullptr;                       // "mnbMain"
  QMenu* FileMenu = nullptr;                         // "mnuFile", with "actOpen" and "actExit"
  QToolBar* ToolBar = nullptr;                       // "tbrMain", with "actStart"
  QWidget* Bars = nullptr;                           // "bmgBars": a bar manager holding both bars
  QMenu* PopupMenu = nullptr;                        // "pmnFiles": a bar popup menu with "actCopy"
  QTabBar* ViewTabs = nullptr;                       // "tbsView": "Map", "List"
  vt::ui::TDialogComponent* OpenDialog = nullptr;    // "dlgOpen"
  vt::ui::TDialogComponent* FolderDialog = nullptr;  // "dlgFolder"

 private:
  std::unique_ptr<Ui::ControlKindsForm> ui_;
};

}  // namespace vt::testing
