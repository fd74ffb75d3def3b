/*
 * Keeps a tray button and its popup menu for the main window and passes their commands to the
 * callbacks in TWindowTrayParts. The constructor wires button events and menu items to the
 * handlers, and SwitchIcon must have turned the button on before Minimize will hide the window.
 * Commands other than Exit go through Show1Click first, so the window is back before they run. An
 * unset callback is skipped.
 */
#include "ui/main/shell/window_tray.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QStyle>
#include <QTimer>

#include "ui/desktop/desktop_application.h"
#include "ui/main/settings.h"
#include "ui/main/shell/tray_button.h"

namespace vt::ui {

namespace {

constexpr char kTraySetting[] = "RunSysTray";

}  // namespace

TWindowTray::TWindowTray(TWindowTrayParts parts) : QObject(parts.Window), parts_(std::move(parts)) {
  trayBtn_ = new TTrayBtn98(this);
  QStyle* style = QApplication::style();
  trayBtn_->SetIcon(style->standardIcon(QStyle::SP_ComputerIcon));
  trayBtn_->SetSelectedIcon(style->standardIcon(QStyle::SP_DriveNetIcon));
  trayBtn_->SetPressedIcon(style->standardIcon(QStyle::SP_DialogApplyButton));
  trayBtn_->OnClick = [this] { TrayBtnClick(); };
  trayBtn_->OnDblClick = [this] { TrayBtnDblClick(); };
  trayBtn_->OnRightClick = [this] { TrayBtnRightClick(); };

  menu_ = new QMenu(parts_.Window);
  menu_->setObjectName(QStringLiteral("TrayPopupMenu"));
  AddItem("Show1", tr("&Show"), &TWindowTray::Show1Click);
  menu_->addSeparator();
  // Kept in a member because each right click sets its enabled state anew.
  stopItem_ = AddItem("Stopdownloading1", tr("S&top downloading"), &TWindowTray::Stopdownloading1Click);
  AddItem("OpenProject1", tr("&Open Project..."), &TWindowTray::OpenProject1Click);
  AddItem("NewProject1", tr("&New Project"), &TWindowTray::NewProject1Click);
  menu_->addSeparator();
  AddItem("Exit2", tr("E&xit"), &TWindowTray::Exit2Click);
}

TWindowTray::~TWindowTray() = default;

// The connection uses this object as its context, so it ends with the tray object even though the
// window owns the item.
QAction* TWindowTray::AddItem(const char* name, const QString& text, void (TWindowTray::*handler)()) {
  // Owned by the window, so that its language file reaches the items.
  auto* item = new QAction(text, parts_.Window);
  item->setObjectName(QString::fromLatin1(name));
  menu_->addAction(item);
  connect(item, &QAction::triggered, this, Shielded([this, handler] { (this->*handler)(); }));
  return item;
}

void TWindowTray::SwitchIcon(bool on) {
  if (on) trayBtn_->SetCaption(QString::fromStdString(ProductTitle()));
  trayBtn_->SetEnabled(on);
  trayBtn_->UpdateIcon();
}

// The setting is read at each minimise, so a change applies without a restart; a missing value
// reads as 0 and leaves an ordinary minimise.
bool TWindowTray::Minimize() {
  if (!trayBtn_->Enabled() || ReadSettingDWord(kTraySetting, 0) != 1) return false;
  trayBtn_->UpdateIcon();
  if (parts_.HiddenToTray) parts_.HiddenToTray(true);
  // Hidden once the minimise is over; the window comes back as it was
  // before it.
  QWidget* window = parts_.Window;
  // With the window as context, the timer's call is dropped if the window is destroyed first. Only
  // the minimised flag is cleared, so a maximised window stays maximised.
  QTimer::singleShot(0, window, [window] {
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->hide();
  });
  return true;
}

void TWindowTray::TrayBtnClick() {
  Show1Click();
}

void TWindowTray::TrayBtnDblClick() {
  Show1Click();
}

void TWindowTray::TrayBtnRightClick() {
  // Without a StopEnabled callback the item is disabled.
  stopItem_->setEnabled(parts_.StopEnabled && parts_.StopEnabled());
  menu_->popup(QCursor::pos());
}

// Also runs when the window was never hidden, so HiddenToTray(false) may come without an earlier
// true.
void TWindowTray::Show1Click() {
  if (parts_.HiddenToTray) parts_.HiddenToTray(false);
  QWidget* window = parts_.Window;
  window->show();
  BringWindowToFront(window, true);
}

void TWindowTray::Stopdownloading1Click() {
  Show1Click();
  if (parts_.StopDownload) parts_.StopDownload();
}

void TWindowTray::OpenProject1Click() {
  Show1Click();
  if (parts_.OpenProject) parts_.OpenProject();
}

void TWindowTray::NewProject1Click() {
  Show1Click();
  if (parts_.NewProject) parts_.NewProject();
}

void TWindowTray::Exit2Click() {
  if (parts_.Exit) parts_.Exit();
}

}  // namespace vt::ui
