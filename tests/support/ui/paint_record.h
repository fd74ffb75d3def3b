// The paints a widget gets, as they come: how many, and the area they
// cover.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

namespace vt::testing {

class TPaints : public QObject {
 public:
  explicit TPaints(QWidget& widget) : QObject(&widget) { widget.installEventFilter(this); }
  int Count() const { return count_; }
  const QRegion& Area() const { return area_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++count_;
      area_ += static_cast<QPaintEvent*>(event)->region();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  int count_ = 0;
  QRegion area_;
};

}  // namespace vt::testing
