/*
 * Steps a whole number up and down on behalf of an edit box. Arrow clicks and the edit's Up and
 * Down keys, caught by an event filter, both go through Step, which reads the edit, moves by one
 * and writes back through SetPosition. Changed is emitted by Step alone, so a position set by code
 * is not reported as the user's.
 */
#include "ui/dialogs/wizard/up_down.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vt::ui {

TUpDown::TUpDown(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  up_ = new QToolButton(this);
  down_ = new QToolButton(this);
  for (auto [button, arrow] : {std::pair{up_, Qt::UpArrow}, std::pair{down_, Qt::DownArrow}}) {
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    // The edit takes the keys; the arrows are for the mouse.
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    button->setFixedWidth(16);
    layout->addWidget(button);
  }
  connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
  setFixedWidth(16);
}

void TUpDown::SetAssociate(QLineEdit* edit) {
  // The filter leaves the former edit first; otherwise its arrow keys would still reach this
  // object.
  if (associate_ != nullptr) associate_->removeEventFilter(this);
  associate_ = edit;
  if (associate_ != nullptr) associate_->installEventFilter(this);
}

void TUpDown::SetRange(int64_t min, int64_t max) {
  min_ = std::min(min, max);
  max_ = std::max(min, max);
  // Bounds given the wrong way round are swapped above. The position is pulled into the new range,
  // but the edit's text is left as it is until the next SetPosition.
  position_ = std::clamp(position_, min_, max_);
}

void TUpDown::SetPosition(int64_t position) {
  position_ = std::clamp(position, min_, max_);
  if (associate_ != nullptr) associate_->setText(QString::number(position_));
}

void TUpDown::Step(int delta) {
  int64_t from = position_;
  if (associate_ != nullptr) {
    bool number = false;
    const qlonglong typed = associate_->text().trimmed().toLongLong(&number);
    if (number) from = typed;
  }
  // Clamped before the step as well as after it: with the range 0 to 100 and 250 typed, Down gives
  // 99, where stepping from 250 would only give 100.
  SetPosition(std::clamp(from, min_, max_) + delta);
  emit Changed();
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
  if (watched == associate_ && event->type() == QEvent::KeyPress && isEnabled()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Step(key == Qt::Key_Up ? +1 : -1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace vt::ui
