/*
 * Creates the dialogs' widgets and sets an object name on each, so that code elsewhere can look a
 * control up by it. The makers return plain pointers, and a widget made with a parent is deleted
 * by that parent. Row is the exception: its layout starts without a parent, so the caller has to
 * add it to another layout or set it on a widget.
 */
#include "ui/dialogs/dialog_controls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "ui/dialogs/wizard/up_down.h"

namespace vt::ui {

QLabel* MakeLabel(const char* name, const QString& text, QWidget* parent, bool wrap) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(wrap);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLineEdit* MakeEdit(const char* name, const QString& text, QWidget* parent) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(QString::fromLatin1(name));
  return edit;
}

QCheckBox* MakeCheck(const char* name, const QString& text, bool checked, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setChecked(checked);
  return box;
}

QRadioButton* MakeRadio(const char* name, const QString& text, bool checked, QWidget* parent) {
  auto* button = new QRadioButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setChecked(checked);
  return button;
}

QPushButton* MakeButton(const char* name, const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(true);
  return button;
}

TUpDown* MakeUpDown(const char* name, QLineEdit* edit, int64_t min, int64_t max, int64_t position, QWidget* parent) {
  auto* upDown = new TUpDown(QString::fromLatin1(name), parent);
  // The edit is tied first and the range set before the position, so the starting position is
  // given with its limits already in place.
  upDown->SetAssociate(edit);
  upDown->SetRange(min, max);
  upDown->SetPosition(position);
  return upDown;
}

QHBoxLayout* Row(std::initializer_list<QWidget*> widgets) {
  auto* row = new QHBoxLayout;
  for (QWidget* widget : widgets) row->addWidget(widget);
  row->addStretch(1);
  return row;
}

}  // namespace vt::ui
