/*
 * Builds a form that mixes controls laid out in Designer with controls made in code. The
 * constructor first fills the form from its generated layout and gives the two buttons their modal
 * results, then adds a bar holder, a popup menu, a tab bar and two dialog components. The added
 * widgets carry object names, so they can be looked up like the Designer ones, and have Qt parents
 * that free them, which is why the class holds plain pointers.
 */
#include "tests/support/ui/control_kinds_form.h"

#include <QAction>
#include <QVBoxLayout>

#include "ui_control_kinds_form.h"

namespace vt::testing {

using vt::platform::TComponentKind;

TControlKindsForm::TControlKindsForm(QWidget* parent)
    : TDesktopForm(QStringLiteral("ControlKindsForm"), parent), ui_(std::make_unique<Ui::ControlKindsForm>()) {
  // Must come first: the buttons used next do not exist until this has run.
  ui_->setupUi(this);
  SetButtonModalResult(ui_->btnOK, vt::ui::mrOk);
  SetButtonModalResult(ui_->btnCancel, vt::ui::mrCancel);

  Bars = new QWidget(this);
  Bars->setObjectName(QStringLiteral("bmgBars"));
  // The property states a kind that the Qt class, here a plain QWidget, does not show.
  Bars->setProperty("vtKind", QStringLiteral("BarManager"));
  auto* barLayout = new QVBoxLayout(Bars);
  barLayout->setContentsMargins(0, 0, 0, 0);
  MenuBar = new QMenuBar(Bars);
  MenuBar->setObjectName(QStringLiteral("mnbMain"));
  MenuBar->setWindowTitle(QStringLiteral("Main menu"));
  FileMenu = MenuBar->addMenu(QStringLiteral("&File"));
  FileMenu->setObjectName(QStringLiteral("mnuFile"));
  QAction* open = FileMenu->addAction(QStringLiteral("&Open..."));
  open->setObjectName(QStringLiteral("actOpen"));
  QAction* exit = FileMenu->addAction(QStringLiteral("E&xit"));
  exit->setObjectName(QStringLiteral("actExit"));
  ToolBar = new QToolBar(QStringLiteral("Commands"), Bars);
  ToolBar->setObjectName(QStringLiteral("tbrMain"));
  QAction* start = ToolBar->addAction(QStringLiteral("&Start"));
  start->setObjectName(QStringLiteral("actStart"));
  barLayout->addWidget(MenuBar);
  barLayout->addWidget(ToolBar);
  // The cast is unchecked, so the form's top layout has to stay a QVBoxLayout.
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, Bars);

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("pmnFiles"));
  PopupMenu->setProperty("vtKind", QStringLiteral("BarPopupMenu"));
  QAction* copy = PopupMenu->addAction(QStringLiteral("&Copy"));
  copy->setObjectName(QStringLiteral("actCopy"));

  ViewTabs = new QTabBar(this);
  ViewTabs->setObjectName(QStringLiteral("tbsView"));
  ViewTabs->addTab(QStringLiteral("Map"));
  ViewTabs->addTab(QStringLiteral("List"));
  // Index 1 puts the tabs directly below the bars inserted at 0.
  static_cast<QVBoxLayout*>(layout())->insertWidget(1, ViewTabs);

  OpenDialog = new vt::ui::TDialogComponent(QStringLiteral("dlgOpen"), TComponentKind::kOpenDialog, this);
  OpenDialog->Options.Title = "Open project";
  OpenDialog->Options.Filter = "Projects|*.vtp|All files|*.*";
  FolderDialog = new vt::ui::TDialogComponent(QStringLiteral("dlgFolder"), TComponentKind::kFolderDialog, this);
  FolderDialog->Options.Caption = "Choose the folder";
  FolderDialog->Options.Title = "Download folder";
}

// Defined here, where the generated header makes Ui::ControlKindsForm complete; the unique_ptr
// could not delete the type that the header only declares.
TControlKindsForm::~TControlKindsForm() = default;

}  // namespace vt::testing
