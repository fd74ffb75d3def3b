// The main window in the notification area: its tray button and the button's
// menu (Show, Stop downloading, Open Project..., New Project, Exit), and the
// minimise that hides the window there.
//
// With the setting "RunSysTray" 1 and the tray button on, minimising hides
// the window instead (it leaves the task bar); a click or double click on
// the icon shows it again. A right click pops the menu up, Stop downloading
// enabled exactly while the download's Stop button is.
//
// Main thread only.
#pragma once

#include <QObject>
#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace vt::ui {

class TTrayBtn98;

struct TWindowTrayParts {
  QWidget* Window = nullptr;
  // Whether the download's Stop button is enabled, and its command.
  std::function<bool()> StopEnabled;
  std::function<void()> StopDownload;
  // Asks for a project archive and opens it; false when nothing was opened.
  std::function<bool()> OpenProject;
  // File > New Project.
  std::function<void()> NewProject;
  // Ends the program at once.
  std::function<void()> Exit;
  // The window went into the tray (true) or came back (false).
  std::function<void(bool hidden)> HiddenToTray;
};

class TWindowTray : public QObject {
  Q_OBJECT

 public:
  explicit TWindowTray(TWindowTrayParts parts);
  ~TWindowTray() override;

  TTrayBtn98& TrayBtn() const { return *trayBtn_; }
  QMenu& TrayPopupMenu() const { return *menu_; }

  // Switches the icon on (tooltip the product title) or off.
  void SwitchIcon(bool on);
  // The window was minimised: hides it in the tray when the icon is on and
  // "RunSysTray" reads 1 now. True when it did.
  bool Minimize();

  // --- handlers
  void TrayBtnClick();
  void TrayBtnDblClick();
  void TrayBtnRightClick();
  void Show1Click();
  void Stopdownloading1Click();
  void OpenProject1Click();
  void NewProject1Click();
  void Exit2Click();

 private:
  QAction* AddItem(const char* name, const QString& text, void (TWindowTray::*handler)());

  TWindowTrayParts parts_;
  TTrayBtn98* trayBtn_ = nullptr;  // a child of this object
  QMenu* menu_ = nullptr;          // a child of the window
  QAction* stopItem_ = nullptr;
};

}  // namespace vt::ui
