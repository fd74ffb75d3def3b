// Language files and desktop forms: applying the loaded language to a form
// (foundation/ui/form_translation.h decides which text goes where; the
// adapters here put it into the Qt widgets), and writing a form's texts out
// as a language-file section, which is how the English file is made.
//
// A form's components are the objects below it with an objectName (names
// beginning with "qt_", and the few other names Qt gives the parts of its own
// widgets, do not count). Their kind comes
// from their Qt class, or from a "vtKind" property naming a TComponentKind
// without its "k" ("SkinButton", "BarManager"):
//
//   QLabel                     Label           text, tip, font
//   QPushButton                Button          text, tip
//   QToolButton                ToolButton      text, tip
//   QCheckBox / QRadioButton   CheckBox / RadioButton
//   QGroupBox                  GroupBox        title, tip
//     with vtKind RadioGroup   RadioGroup      title; items: its radio buttons
//   QComboBox                  ComboBox        current text, tip; items: entries
//   QAction on a QToolBar      BarItem         text, tip (the text without "&" and "...")
//   other QAction              MenuItem        text, tip and status tip
//   QMenu                      MenuItem        title
//     with vtKind BarPopupMenu BarPopupMenu    font
//   page of a QTabWidget       TabSheet        tab text, tab tip
//   QTabWidget                 SkinPageControl items: tab texts
//   QTabBar                    TabSet          items: tab texts
//   QStackedWidget             Notebook        items: the pages' window titles
//   QTreeWidget                TreeView        tip; items: every node, depth first
//     with vtKind ListView     ListView        tip; items: column headers
//   QTableWidget               ListView        tip; items: column headers
//   QListWidget                ListBox         items: entries
//   vtKind BarManager          BarManager      items: the titles of its QToolBars and
//                                              QMenuBars; fonts: its own and theirs
//   TDialogComponent           its kind        title, filter (open, save); caption
//                                              and title (folder)
//
// Fonts follow the language from the font each widget was designed with (noted
// the first time a language reaches it), so every language starts from the
// same fonts and English brings them back. The font name "Tahoma", the system
// font of the platform language files were first written for and the name a
// file that names no font stands for, means the design font.
//
// Main thread only.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "platform/form_model.h"

class QObject;

namespace vt::ui {

class TDesktopForm;

// The kind a component is translated as (see the table above); kOther for
// objects that translation leaves alone.
platform::TComponentKind ComponentKindOf(const QObject* object);

// Applies the loaded language file to `form`: the global font settings, the
// UI texts and the form's own section. A line of that section that is not a
// setting, or that names no component of the form, changes nothing and is
// logged (desktop_log.h). Nothing happens while no language is loaded.
void TranslateDesktopForm(TDesktopForm& form);

// The form's section as lines of a language file: "[Name]", "Caption=" with
// the form's caption, then for each component the keys that reach its kind
// (Caption, Hint, Filter, and numbered items), in the order of the form's
// components. Empty texts are written too, so that applying the section
// brings back every text; a text with a line break cannot be written in a
// language file, so it is left out and logged.
std::vector<std::string> LanguageSectionOf(TDesktopForm& form);

// Writes a language file: the header naming `language`, the UTF-8 marker,
// no font (so the design fonts apply), the sections of `forms` in order, and the "Strings" section with the UI
// texts in use (foundation/ui/ui_strings.h). The file is written beside its
// place and renamed over it, so a failure leaves the old file whole. False
// when it cannot be written.
bool DumpLanguageSections(const QString& path, const std::vector<TDesktopForm*>& forms,
                          const std::string& language = "English");

}  // namespace vt::ui
