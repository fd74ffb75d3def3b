/*
 * Walks the loaded language lines once per call and hands each text to the place it belongs: the
 * UI string table, the process-wide font settings, or a form and its components. The walk
 * remembers which section it is in; a section header switches that, and the lines after it are
 * routed accordingly. Font settings reach a form at the moment its section header is met, so they
 * must stand earlier in the lines. Forms are seen through the translation interfaces, and the
 * adapters at the end put the platform's form model behind them.
 */
#include "foundation/ui/form_translation.h"

#include <algorithm>
#include <initializer_list>

#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "foundation/ui/language_file.h"
#include "foundation/ui/ui_strings.h"

namespace vt::foundation {

namespace {

using K = TComponentKind;

// Left without a closing bracket so that a header matches whatever follows the prefix, as in
// "[Intl File 4.0]".
constexpr char16_t kHeaderPrefix[] = u"[Intl File";
constexpr char16_t kStringsSection[] = u"Strings";
constexpr char kCaption[] = "Caption";
constexpr char kHint[] = "Hint";
constexpr char kFilter[] = "Filter";
constexpr char kVistaFont[] = "Segoe UI";
constexpr int32_t kVistaFontSize = 9;
constexpr char kDefaultFont[] = "Tahoma";
constexpr int32_t kResizedFontSize = 8;  // only fonts of this size follow FontSize

int32_t gCharset = 1;
// The name and the size start from defaults in every TranslateForm run that has lines, so they
// describe the latest run.
std::string gFontName;
int32_t gFontSize = 0;
bool gIsWinVista = false;

bool IsOneOf(K kind, std::initializer_list<K> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A decimal number with an optional sign and nothing else; false otherwise.
bool ParseDecimal(const std::string& text, int32_t& value) {
  size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Refuses an empty text, a bare sign and more than 10 digits. Ten digits reach at most
  // 9999999999, which fits the 64-bit sum, so the range test below sees the true number:
  // 2147483648 gets that far and fails there. On failure value is left untouched, and the callers
  // supply their own fallback.
  if (i == text.size() || text.size() - i > 10) return false;
  int64_t number = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + (text[i] - '0');
  }
  if (text[0] == '-') number = -number;
  if (number < INT32_MIN || number > INT32_MAX) return false;
  value = static_cast<int32_t>(number);
  return true;
}

// Works on its own copy and searches from the start after each cut, so "&Save as..." becomes "Save
// as" and a doubled "&" disappears entirely.
std::string WithoutAccelerators(std::string text) {
  for (const std::string& cut : {std::string("..."), std::string("&")}) {
    for (size_t at; (at = text.find(cut)) != std::string::npos;) text.erase(at, cut.size());
  }
  return text;
}

// name[.property]=value, split at the first "="; nothing trimmed.
struct TSetting {
  std::string name;
  std::string property;
  bool hasProperty = false;
  std::string value;
};

bool ParseSetting(const std::string& line, TSetting& setting) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  const size_t dot = line.find('.');
  // With no dot the position is npos, which is never below equals, so that case needs no test of
  // its own. A dot inside the value does not count either: "Caption=Save as..." has no property.
  // In "lblName.Caption=Name:" the dot is at 7 and the equals sign at 15, which leaves 7
  // characters for the property.
  setting.hasProperty = dot < equals;
  setting.name = line.substr(0, setting.hasProperty ? dot : equals);
  setting.property = setting.hasProperty ? line.substr(dot + 1, equals - dot - 1) : "";
  setting.value = line.substr(equals + 1);
  return true;
}

// Receives the settings found outside the translated form's section, including those in other
// forms' sections. Lines with a property address a component there and are dropped.
void ApplyGlobalSetting(const TSetting& setting) {
  if (setting.hasProperty) return;
  if (setting.name == "Charset") {
    if (!ParseDecimal(setting.value, gCharset)) gCharset = 1;
  } else if (setting.name == "Font") {
    if (!(gIsWinVista && setting.value == kDefaultFont)) gFontName = setting.value;
  } else if (setting.name == "FontSize") {
    if (!ParseDecimal(setting.value, gFontSize)) gFontSize = 0;
  }
}

void ApplyFont(TFontSettings& font) {
  font.charset = gCharset;
  font.name = gFontName;
  // A font that has been resized no longer has size 8, so translating the same form again leaves
  // it as it is, unless FontSize is 8 itself.
  if (gFontSize > 0 && font.size == kResizedFontSize) font.size = gFontSize;
}

void ApplyFonts(TTranslatableForm& form) {
  ApplyFont(form.Font());
  for (TTranslatableComponent* component : form.Components()) {
    // The kind decides here, not whether Fonts() is empty: the model adapter returns a font for
    // every component, and a button's must stay as it is.
    if (!IsOneOf(component->Kind(), {K::kLabel, K::kBarManager, K::kBarPopupMenu})) continue;
    for (TFontSettings* font : component->Fonts()) ApplyFont(*font);
  }
}

// The kinds whose caption a "Caption" key sets as it stands.
constexpr std::initializer_list<K> kPlainCaptionKinds = {
    K::kLabel,           K::kButton,       K::kBitmapButton, K::kGroupBox,   K::kRadioButton,
    K::kRadioGroup,      K::kCheckBox,     K::kComboBox,     K::kToolButton, K::kSkinButton,
    K::kSkinRadioButton, K::kSkinCheckBox, K::kSkinComboBox, K::kMenuItem,   K::kFolderDialog};
// The kinds whose hint a "Hint" key sets.
constexpr std::initializer_list<K> kHintKinds = {
    K::kLabel,      K::kMenuItem, K::kBarItem,     K::kTabSheet,        K::kBitmapButton, K::kButton,
    K::kToolButton, K::kGroupBox, K::kRadioButton, K::kCheckBox,        K::kRadioGroup,   K::kComboBox,
    K::kTreeView,   K::kListView, K::kSkinButton,  K::kSkinRadioButton, K::kSkinCheckBox, K::kSkinComboBox};
// The kinds with items that numbered keys set.
constexpr std::initializer_list<K> kItemKinds = {
    K::kRadioGroup,   K::kComboBox, K::kTreeView,   K::kSkinTreeView,    K::kNotebook,     K::kListView,
    K::kSkinListView, K::kTabSet,   K::kBarManager, K::kSkinPageControl, K::kSkinComboBox, K::kListBox};

void ApplyCaption(TTranslatableComponent& component, const std::string& text) {
  const K kind = component.Kind();
  if (IsOneOf(kind, kPlainCaptionKinds)) {
    component.SetCaption(text);
  } else if (kind == K::kTabSheet) {
    // The tab gets exactly one blank on each side, however the file pads it: "  General " becomes
    // " General ".
    component.SetCaption(" " + std::string(TrimBlanks(text)) + " ");
  } else if (kind == K::kBarItem) {
    component.SetCaption(text);
    // The hint is derived from the caption, so a "Hint" line for the bar item has to come after
    // its "Caption" line to last.
    component.SetHint(WithoutAccelerators(text));
  } else if (IsOneOf(kind, {K::kOpenDialog, K::kSaveDialog})) {
    component.SetTitle(text);
  }
}

void ApplyHint(TTranslatableComponent& component, const std::string& text) {
  const K kind = component.Kind();
  if (IsOneOf(kind, kHintKinds)) {
    component.SetHint(text);
  } else if (kind == K::kFolderDialog) {
    component.SetTitle(text);
  }
}

// Shared by ApplyFormSetting and TranslatedKeysOf, so both agree on which kinds take numbered
// keys.
bool HasItems(K kind) {
  return IsOneOf(kind, kItemKinds);
}

void ApplyFormSetting(TTranslatableForm& form, const TSetting& setting) {
  const std::string text = setting.value;
  // In the form's own section a name without a property can only be the form's caption; a "Font"
  // line there is dropped and does not become a global setting.
  if (!setting.hasProperty) {
    if (setting.name == kCaption) form.SetCaption(text);
    return;
  }
  TTranslatableComponent* component = nullptr;
  // The first component with the name wins; later ones with the same name are not reached.
  for (TTranslatableComponent* candidate : form.Components()) {
    if (candidate->Name() == setting.name) {
      component = candidate;
      break;
    }
  }
  if (component == nullptr) return;
  int32_t index = 0;
  if (setting.property == kCaption) {
    ApplyCaption(*component, text);
  } else if (setting.property == kHint) {
    ApplyHint(*component, text);
  } else if (setting.property == kFilter) {
    if (IsOneOf(component->Kind(), {K::kOpenDialog, K::kSaveDialog})) component->SetFilter(text);
  } else if (ParseDecimal(setting.property, index) && index >= 0 && HasItems(component->Kind()) &&
             index < component->ItemCount()) {
    // The index counts from 0, so "lsvFiles.1" sets the second column. Negative indexes and those
    // at or past ItemCount() have been turned away above, as SetItem relies on that.
    component->SetItem(index, text);
  }
}

std::string SectionNameOf(const std::string& formName) {
  return formName.substr(0, formName.find('_'));
}

}  // namespace

// Answers from the same kind lists that ApplyCaption and ApplyHint use. The extra kinds named here
// mirror their special branches, so a change to one side needs the same change on the other.
TTranslatedKeys TranslatedKeysOf(TComponentKind kind) {
  TTranslatedKeys keys;
  keys.Caption =
      IsOneOf(kind, kPlainCaptionKinds) || IsOneOf(kind, {K::kTabSheet, K::kBarItem, K::kOpenDialog, K::kSaveDialog});
  keys.Hint = IsOneOf(kind, kHintKinds) || kind == K::kFolderDialog;
  keys.Filter = IsOneOf(kind, {K::kOpenDialog, K::kSaveDialog});
  keys.Items = HasItems(kind);
  return keys;
}

int32_t LanguageCharset() {
  return gCharset;
}
const std::string& LanguageFontName() {
  return gFontName;
}
int32_t LanguageFontSize() {
  return gFontSize;
}
void SetWinVista(bool isWinVista) {
  gIsWinVista = isWinVista;
}
bool IsWinVista() {
  return gIsWinVista;
}

void TranslateForm(TTranslatableForm* form) {
  const std::vector<std::u16string>& lines = LanguageLines();
  // Returns before the font defaults are set, so without lines the font state also stays as it
  // was.
  if (lines.empty()) return;
  try {
    gFontName = gIsWinVista ? kVistaFont : kDefaultFont;
    gFontSize = gIsWinVista ? kVistaFontSize : 0;
    const std::string sectionName = form != nullptr ? SectionNameOf(form->Name()) : std::string();
    TTranslatableForm* current = nullptr;
    bool inStrings = false;
    size_t textNumber = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::u16string& wideLine = lines[i];
      // Lines are 8-bit texts from here on; the conversion is lossless here.
      const std::string line = WideToUtf8(wideLine);
      // Skipping happens before the section logic, so blank lines and comments take no number in
      // "Strings". A line that passes the blank test is not empty, which makes line[0] valid.
      if (TrimBlanks(line).empty() || line[0] == '#' || line[0] == ';') continue;
      // Must come before the "[" test below, which would otherwise take the header for a section
      // and end the current one.
      if (wideLine.rfind(kHeaderPrefix, 0) == 0) {
        ++i;  // the header's next line goes with it
        continue;
      }
      if (line[0] == '[') {
        const size_t close = line.find(']');
        // Without a closing bracket the rest of the line is the name. In "[TMainForm]" the bracket
        // is at 10, which gives 9 characters.
        const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        current = form != nullptr && name == sectionName ? form : nullptr;
        if (current != nullptr) ApplyFonts(*current);
        inStrings = name == WideToUtf8(kStringsSection);
        if (inStrings) textNumber = 0;
        continue;
      }
      // Comes before the "=" split, because a UI text may contain an equals sign. The wide line is
      // stored whole, with its outer blanks.
      if (inStrings) {
        std::vector<std::u16string>& texts = UIStrings();
        if (textNumber < texts.size()) {
          texts[textNumber] = wideLine;
        } else {
          texts.push_back(wideLine);
        }
        ++textNumber;
        continue;
      }
      TSetting setting;
      if (!ParseSetting(line, setting)) continue;
      if (current != nullptr) {
        ApplyFormSetting(*current, setting);
      } else {
        ApplyGlobalSetting(setting);
      }
    }
  } catch (...) {
    // What was applied stays; the rest of the file is left out.
  }
}

namespace {

// The platform form model seen through the translation interfaces.
class TModelComponent : public TTranslatableComponent {
 public:
  // Keeps only a reference, so the model must outlive the adapter.
  explicit TModelComponent(platform::TComponentModel& model) : model_(model) {}
  std::string Name() const override { return model_.Name; }
  TComponentKind Kind() const override { return model_.Kind; }
  void SetCaption(const std::string& text) override { model_.Caption = text; }
  void SetHint(const std::string& text) override { model_.Hint = text; }
  void SetTitle(const std::string& text) override { model_.Title = text; }
  void SetFilter(const std::string& text) override { model_.Filter = text; }
  int ItemCount() const override { return static_cast<int>(model_.Items.size()); }
  void SetItem(int index, const std::string& text) override { model_.Items[static_cast<size_t>(index)] = text; }
  std::vector<TFontSettings*> Fonts() override { return {&model_.Font}; }

 private:
  platform::TComponentModel& model_;
};

class TModelForm : public TTranslatableForm {
 public:
  explicit TModelForm(platform::TFormModel& model) : model_(model) {
    for (auto& component : model_.Components) components_.emplace_back(*component);
  }
  std::string Name() const override { return model_.Name; }
  void SetCaption(const std::string& text) override { model_.Caption = text; }
  TFontSettings& Font() override { return model_.Font; }
  // The pointers lead into components_, which is filled in the constructor and not changed
  // afterwards; they are good for as long as the adapter lives.
  std::vector<TTranslatableComponent*> Components() override {
    std::vector<TTranslatableComponent*> list;
    for (auto& component : components_) list.push_back(&component);
    return list;
  }

 private:
  platform::TFormModel& model_;
  std::vector<TModelComponent> components_;
};

}  // namespace

void TranslateForm(platform::TFormModel& form) {
  TModelForm adapter(form);
  // The pointer selects the interface overload, so this is no recursion. The adapter is needed
  // only during the call, since its setters write straight into the form model.
  TranslateForm(&adapter);
}

}  // namespace vt::foundation
