// TTrayBtn98: the program's icon in the notification area, over
// QSystemTrayIcon.
//
// The icon is there exactly while Enabled is set. It shows one of three
// icons: the pressed icon while the left button is held on it, the selected
// icon while the pointer is over it, the normal icon otherwise. Qt reports
// no hover and no press, only clicks: a click counts as the pointer coming
// onto the icon, pressing and releasing there, and the hover state ends at
// the first 100 ms tick after the pointer has left the place of the last
// report. Clicks fire OnClick, double clicks OnDblClick; a right click pops
// PopupMenu up at the pointer when one is set, else fires OnRightClick.
//
// The tooltip is the first 62 characters of Caption.
//
// Main thread only.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QSystemTrayIcon;
class QWidget;
class QTimer;

namespace vt::ui {

inline constexpr int kTrayTipLength = 62;

// Makes `window` the active window when it is enabled; with `restore`, and
// when it is visible, also brings it back from minimised (a maximised
// window stays maximised) and gives it the focus.
void BringWindowToFront(QWidget* window, bool restore);
inline constexpr int kTrayHoverTickMs = 100;

class TTrayBtn98 : public QObject {
  Q_OBJECT

 public:
  enum class TShownIcon { kNormal, kSelected, kPressed };

  explicit TTrayBtn98(QObject* owner = nullptr);
  ~TTrayBtn98() override;
  TTrayBtn98(const TTrayBtn98&) = delete;
  TTrayBtn98& operator=(const TTrayBtn98&) = delete;

  // --- properties
  void SetIcon(const QIcon& icon);
  void SetSelectedIcon(const QIcon& icon);
  void SetPressedIcon(const QIcon& icon);
  bool Enabled() const { return enabled_; }
  // Adds the icon to the notification area or removes it, at once.
  void SetEnabled(bool enabled);
  const QString& Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  QString ToolTip() const;
  void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }
  QMenu* PopupMenu() const { return popupMenu_; }

  std::function<void()> OnClick, OnDblClick, OnRightClick;

  // Shows the icon of the current state, or removes it while not Enabled.
  void UpdateIcon();
  // UpdateIcon, except when `onlyWhenEnabled` is set and the icon is off.
  void RefreshIcon(bool onlyWhenEnabled);

  // --- what the notification area reports, with the pointer's place
  void MouseMove(QPoint at);
  void LeftButtonDown(QPoint at);
  void LeftButtonUp(QPoint at);
  void LeftButtonDoubleClick();
  void RightButtonUp(QPoint at);
  // The hover tick, with the pointer's place now.
  void HoverTick(QPoint pointer);

  // --- state
  bool Shown() const { return shown_; }
  bool Hot() const { return hot_; }
  bool Pressed() const { return pressed_; }
  TShownIcon ShownIcon() const { return showing_; }
  QSystemTrayIcon* TrayIcon() const { return tray_.get(); }
  QTimer* HoverTimer() const { return timer_; }

 private:
  void Show(TShownIcon icon);
  const QIcon& IconOf(TShownIcon icon) const;

  std::unique_ptr<QSystemTrayIcon> tray_;
  QTimer* timer_ = nullptr;
  QIcon icon_, selectedIcon_, pressedIcon_;
  QString caption_;
  QPointer<QMenu> popupMenu_;
  bool enabled_ = false;
  bool shown_ = false;
  bool hot_ = false;
  bool pressed_ = false;
  TShownIcon showing_ = TShownIcon::kNormal;
  QPoint lastPlace_;
};

}  // namespace vt::ui
