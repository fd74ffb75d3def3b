// TUpDown: the spin button beside an edit box. It holds a position within
// its range and writes it into the edit it is tied to when its arrows are
// clicked (or Up and Down are pressed in the edit); the edit may still hold
// any text the user typed, which the arrows read back as their start when it
// is a number.
//
// Main thread only.
#pragma once

#include <QWidget>
#include <cstdint>

class QLineEdit;
class QToolButton;

namespace vt::ui {

class TUpDown : public QWidget {
  Q_OBJECT

 public:
  TUpDown(const QString& name, QWidget* parent);

  // Ties the spin button to `edit` (borrowed; it must outlive the button).
  void SetAssociate(QLineEdit* edit);
  QLineEdit* Associate() const { return associate_; }

  void SetRange(int64_t min, int64_t max);
  int64_t Min() const { return min_; }
  int64_t Max() const { return max_; }
  // The position, clamped to the range; the tied edit shows it.
  void SetPosition(int64_t position);
  int64_t Position() const { return position_; }

  // One step up (+1) or down (-1) from the edit's number (the position when
  // the edit holds none), clamped; the edit shows the result.
  void Step(int delta);

 signals:
  // The user stepped the position.
  void Changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* associate_ = nullptr;
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
  int64_t min_ = 0;
  int64_t max_ = 100;
  int64_t position_ = 0;
};

}  // namespace vt::ui
