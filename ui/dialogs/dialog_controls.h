// The controls of the program's dialogs, made with their names: a name is
// how the language file's section of a form and the tests find a control.
//
// Main thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <initializer_list>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace vt::ui {

class TUpDown;

// A label showing `text` as plain text (help texts hold "<filename><i>").
QLabel* MakeLabel(const char* name, const QString& text, QWidget* parent, bool wrap = false);
QLineEdit* MakeEdit(const char* name, const QString& text, QWidget* parent);
QCheckBox* MakeCheck(const char* name, const QString& text, bool checked, QWidget* parent);
QRadioButton* MakeRadio(const char* name, const QString& text, bool checked, QWidget* parent);
// A button that Enter presses while it has the focus.
QPushButton* MakeButton(const char* name, const QString& text, QWidget* parent);
// A spin button tied to `edit`, within min..max, at `position`.
TUpDown* MakeUpDown(const char* name, QLineEdit* edit, int64_t min, int64_t max, int64_t position, QWidget* parent);
// The widgets side by side, the rest of the row empty.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets);

}  // namespace vt::ui
