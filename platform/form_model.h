// A plain model of a form and the named components it owns.
//
// Until the desktop widgets exist, this is what language files are applied
// to: each component keeps the texts a translation can set (caption, hint,
// dialog title and filter, items) and its font. The widget layer later maps
// its own controls onto the same kinds. Not thread-safe: forms belong to the
// main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vt::platform {

// The component kinds that translation tells apart. "Skin" kinds are the
// skinned variants of the plain ones.
enum class TComponentKind {
  kOther,
  kLabel,
  kButton,
  kBitmapButton,
  kGroupBox,
  kRadioButton,
  kRadioGroup,
  kCheckBox,
  kComboBox,
  kToolButton,
  kSkinButton,
  kSkinRadioButton,
  kSkinCheckBox,
  kSkinComboBox,
  kMenuItem,
  kTabSheet,
  kBarItem,  // a menu or toolbar command of the bar manager
  kOpenDialog,
  kSaveDialog,
  kFolderDialog,  // the folder-browse dialog
  kTreeView,
  kSkinTreeView,
  kListView,
  kSkinListView,
  kNotebook,
  kTabSet,
  kBarManager,
  kSkinPageControl,
  kListBox,
  kBarPopupMenu,  // a popup menu of the bar kind
};

struct TFontSettings {
  int32_t charset = 1;
  std::string name;
  int32_t size = 8;  // points
};

// One named component. Items are its choices, entries, nodes, pages,
// columns, tabs or bars, as its kind has them.
struct TComponentModel {
  std::string Name;
  TComponentKind Kind = TComponentKind::kOther;
  std::string Caption;
  std::string Hint;
  std::string Title;   // of an open, save or folder dialog
  std::string Filter;  // of an open or save dialog
  std::vector<std::string> Items;
  TFontSettings Font;
};

class TFormModel {
 public:
  explicit TFormModel(std::string name) : Name(std::move(name)) {}
  TFormModel(const TFormModel&) = delete;
  TFormModel& operator=(const TFormModel&) = delete;

  // Adds a component with `itemCount` empty items; the form owns it and the
  // reference stays valid for the form's life.
  TComponentModel& Add(const std::string& name, TComponentKind kind, int itemCount = 0);
  // The component of exactly this name, or null.
  TComponentModel* Find(const std::string& name);

  std::string Name;
  std::string Caption;
  TFontSettings Font;
  std::vector<std::unique_ptr<TComponentModel>> Components;
};

}  // namespace vt::platform
