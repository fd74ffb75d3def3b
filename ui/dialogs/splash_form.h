// TdlgSplash: the picture shown while the main window is being made. Without
// border, black, above other windows, 362 x 227 pixels, centred across the
// screen a quarter of the way down; the version under the picture. A click,
// any key or five seconds close it.
//
// Main thread only.
#pragma once

#include <QPoint>
#include <QSize>
#include <string>

#include "ui/desktop/desktop_form.h"

class QLabel;
class QTimer;

namespace vt::ui {

inline constexpr QSize kSplashSize{362, 227};
inline constexpr int kSplashTimeoutMs = 5000;

// Where the splash stands on a screen of `screen` pixels: left (width −
// 362) / 2, top (height − 227) / 4.
QPoint SplashPlace(QSize screen);

class TdlgSplash : public TDesktopForm {
  Q_OBJECT

 public:
  explicit TdlgSplash(QWidget* parent = nullptr);

  // The form frees itself once closed (the program's splash has no owner).
  bool FreeOnClose = false;

  QLabel* Image1() const { return image_; }
  QLabel* Label3() const { return version_; }
  QTimer* Timer1() const { return timer_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QLabel* image_ = nullptr;
  QLabel* version_ = nullptr;
  QTimer* timer_ = nullptr;
};

// The program's splash: a TdlgSplash without owner with `label` as its
// version text, shown and painted at once; it frees itself once closed.
void ShowSplashForm(const std::string& label);

}  // namespace vt::ui
