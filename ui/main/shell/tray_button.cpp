/*
 * Makes a system tray icon behave like a button with normal, selected and pressed looks. Tray
 * activations are turned into mouse handlers that set the shared hot_ and pressed_ flags, choose
 * an icon through Show and call the owner's callbacks. No event tells that the pointer has left,
 * so a timer compares its position with the last one noted and drops back to the normal icon.
 */
#include "ui/main/shell/tray_button.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "ui/desktop/desktop_application.h"
#include "ui/desktop/desktop_form.h"

namespace vt::ui {

namespace {

constexpr char kDefaultCaption[] = "Tray button";

}  // namespace

// A null or disabled window is left alone. With `restore`, only a visible window is taken out of
// the minimized state.
void BringWindowToFront(QWidget* window, bool restore) {
  if (window == nullptr || !window->isEnabled()) return;
  if (restore && window->isVisible()) {
    // Clears just the minimized bit, so a maximized window comes back maximized.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->setFocus(Qt::ActiveWindowFocusReason);
  }
  window->raise();
  window->activateWindow();
}

TTrayBtn98::TTrayBtn98(QObject* owner)
    : QObject(owner), tray_(std::make_unique<QSystemTrayIcon>()), caption_(QString::fromLatin1(kDefaultCaption)) {
  setObjectName(QStringLiteral("TrayBtn"));
  tray_->setToolTip(ToolTip());
  connect(tray_.get(), &QSystemTrayIcon::activated, this, Shielded([this](QSystemTrayIcon::ActivationReason reason) {
            const QPoint at = QCursor::pos();
            switch (reason) {
              case QSystemTrayIcon::Trigger:
                // Trigger reports a finished click, so press and release are played one after the
                // other.
                LeftButtonDown(at);
                LeftButtonUp(at);
                break;
              case QSystemTrayIcon::DoubleClick:
                LeftButtonDoubleClick();
                break;
              case QSystemTrayIcon::Context:
                RightButtonUp(at);
                break;
              default:
                MouseMove(at);
                break;
            }
          }));
  timer_ = new QTimer(this);
  timer_->setInterval(kTrayHoverTickMs);
  connect(timer_, &QTimer::timeout, this, [this] { HoverTick(QCursor::pos()); });
  timer_->start();
}

TTrayBtn98::~TTrayBtn98() {
  timer_->stop();
  // A disabled button has no icon on show, so there is nothing to hide.
  if (enabled_) tray_->hide();
}

const QIcon& TTrayBtn98::IconOf(TShownIcon icon) const {
  // A state without an icon of its own shows the normal one.
  if (icon == TShownIcon::kPressed && !pressedIcon_.isNull()) return pressedIcon_;
  if (icon == TShownIcon::kSelected && !selectedIcon_.isNull()) return selectedIcon_;
  return icon_;
}

void TTrayBtn98::Show(TShownIcon icon) {
  // Noted even while disabled, though the tray itself is then left untouched.
  showing_ = icon;
  if (!enabled_) return;
  tray_->setIcon(IconOf(icon));
  if (!shown_) tray_->show();
  shown_ = true;
}

void TTrayBtn98::UpdateIcon() {
  if (!enabled_) {
    tray_->hide();
    shown_ = false;
    return;
  }
  Show(hot_ ? (pressed_ ? TShownIcon::kPressed : TShownIcon::kSelected) : TShownIcon::kNormal);
}

void TTrayBtn98::RefreshIcon(bool onlyWhenEnabled) {
  if (onlyWhenEnabled && !enabled_) return;
  UpdateIcon();
}

void TTrayBtn98::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateIcon();
}

void TTrayBtn98::SetCaption(const QString& caption) {
  caption_ = caption;
  tray_->setToolTip(ToolTip());
  UpdateIcon();
}

QString TTrayBtn98::ToolTip() const {
  // Only the tip is cut to length; caption_ keeps the full text.
  return caption_.left(kTrayTipLength);
}

void TTrayBtn98::SetIcon(const QIcon& icon) {
  icon_ = icon;
  if (!hot_) UpdateIcon();
}

void TTrayBtn98::SetSelectedIcon(const QIcon& icon) {
  selectedIcon_ = icon;
  if (hot_ && !pressed_) UpdateIcon();
}

void TTrayBtn98::SetPressedIcon(const QIcon& icon) {
  pressedIcon_ = icon;
  if (pressed_) UpdateIcon();
}

void TTrayBtn98::MouseMove(QPoint at) {
  hot_ = true;
  if (!pressed_) Show(TShownIcon::kSelected);
  lastPlace_ = at;
}

void TTrayBtn98::LeftButtonDown(QPoint at) {
  hot_ = true;
  Show(TShownIcon::kPressed);
  pressed_ = true;
  lastPlace_ = at;
}

void TTrayBtn98::LeftButtonUp(QPoint at) {
  hot_ = true;
  Show(TShownIcon::kSelected);
  lastPlace_ = at;
  pressed_ = false;
  // Called last, so the handler finds the button already released.
  if (OnClick) OnClick();
}

void TTrayBtn98::LeftButtonDoubleClick() {
  if (OnDblClick) OnDblClick();
}

void TTrayBtn98::RightButtonUp(QPoint at) {
  hot_ = true;
  // A popup menu takes the place of OnRightClick, which is called only when no menu is set.
  if (popupMenu_ != nullptr) {
    // The program's window comes forward, so that the menu closes when the
    // user clicks elsewhere, and again once the menu is gone.
    QWidget* window = QApplication::activeWindow();
    if (window == nullptr && TDesktopApplication::Instance() != nullptr) {
      window = TDesktopApplication::Instance()->MainForm();
    }
    BringWindowToFront(window, false);
    // The window may be destroyed while the menu is open. The pointer then becomes null, and
    // BringWindowToFront ignores null.
    QPointer<QWidget> target(window);
    connect(
        popupMenu_, &QMenu::aboutToHide, this, [target] { BringWindowToFront(target, false); },
        Qt::SingleShotConnection);
    // popup() returns at once, so the work for after the menu has to hang on aboutToHide. The
    // connection is single-shot, or each right click would add another.
    popupMenu_->popup(at);
    return;
  }
  Show(TShownIcon::kSelected);
  lastPlace_ = at;
  pressed_ = false;
  if (OnRightClick) OnRightClick();
}

void TTrayBtn98::HoverTick(QPoint pointer) {
  // Any move from the last noted place counts as leaving, since the icon's own bounds are not
  // consulted.
  if (!shown_ || !hot_ || pointer == lastPlace_) return;
  Show(TShownIcon::kNormal);
  pressed_ = false;
  hot_ = false;
}

}  // namespace vt::ui
