// Applying the loaded language file to forms.
//
// A form and the components it owns are seen through the small interfaces
// below, which the widget layer implements for its own kinds; translation
// only decides which text goes where. Every text is set as 8-bit (UTF-8) text.
// Main thread only; the font state is process-wide.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/form_model.h"

namespace vt::foundation {

// The component kinds and font settings are the platform form model's.
using TComponentKind = platform::TComponentKind;
using TFontSettings = platform::TFontSettings;

class TTranslatableComponent {
 public:
  virtual ~TTranslatableComponent() = default;
  virtual std::string Name() const = 0;
  virtual TComponentKind Kind() const = 0;
  // The caption or text of a control, the caption of a menu item, tab sheet,
  // bar item or folder dialog.
  virtual void SetCaption(const std::string& /*text*/) {}
  virtual void SetHint(const std::string& /*text*/) {}
  // The title of an open, save or folder dialog.
  virtual void SetTitle(const std::string& /*text*/) {}
  // The file-type filter of an open or save dialog.
  virtual void SetFilter(const std::string& /*text*/) {}
  // Items: choices, entries, nodes (all, in order), pages, columns, tabs or
  // bars, as the kind has them. SetItem is called only for an index below ItemCount().
  virtual int ItemCount() const { return 0; }
  virtual void SetItem(int /*index*/, const std::string& /*text*/) {}
  // The fonts that follow the language's font settings: a label's, a bar
  // popup menu's, a bar manager's and each of its bars'. Empty for others.
  virtual std::vector<TFontSettings*> Fonts() { return {}; }
};

class TTranslatableForm {
 public:
  virtual ~TTranslatableForm() = default;
  // The form's name; a suffix from the first "_" on does not count.
  virtual std::string Name() const = 0;
  virtual void SetCaption(const std::string& text) = 0;
  virtual TFontSettings& Font() = 0;
  // The components the form owns, looked up by exact name.
  virtual std::vector<TTranslatableComponent*> Components() = 0;
};

// Applies LanguageLines(): the global font settings, the "Strings" section
// (line j of it replaces UI text j, or is appended), and, when `form` is
// given, the section named after the form. Does nothing while no language
// is loaded; a failure ends it silently with what was applied so far.
void TranslateForm(TTranslatableForm* form);

// Which keys of a form's section reach a component of a kind: what a
// language file written from the form holds for it. "Caption" sets the
// title of an open or save dialog; "Hint" the title of a folder dialog.
struct TTranslatedKeys {
  bool Caption = false;
  bool Hint = false;
  bool Filter = false;
  bool Items = false;
};
TTranslatedKeys TranslatedKeysOf(TComponentKind kind);

// TranslateForm applied to a form of the platform's form model.
void TranslateForm(platform::TFormModel& form);

// Font settings gathered from the language file.
int32_t LanguageCharset();
const std::string& LanguageFontName();
int32_t LanguageFontSize();  // 0 leaves font sizes alone

// Whether this system takes the Vista font rules ("Segoe UI" 9 points, and a
// "Font=Tahoma" line ignored). Set once at start-up from the system facts;
// false unless set.
void SetWinVista(bool isWinVista);
bool IsWinVista();

}  // namespace vt::foundation
