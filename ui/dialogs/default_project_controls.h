// The controls of the "Default*" values of new projects, as the new-project
// wizard and the Options dialog both show them: the file-name mask, where
// to load from, the link depth, the file kinds and the size and dimension
// limits. One reader puts the stored values into either form's controls;
// the Options dialog also writes them back.
//
// Main thread only.
#pragma once

#include <cstdint>

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace vt::ui {

class TSettingsBatch;
class TUpDown;

// A limit's check box, its edit and the edit's spin button (null when it
// has none).
struct TDefaultLimitControls {
  QCheckBox* Box = nullptr;
  QLineEdit* Edit = nullptr;
  TUpDown* UpDown = nullptr;
};

// Every control is borrowed and must be set.
struct TDefaultProjectControls {
  QRadioButton* Mask = nullptr;
  QLineEdit* MaskEdit = nullptr;
  QRadioButton* Structure = nullptr;
  QRadioButton* StartURL = nullptr;
  QRadioButton* StartServer = nullptr;
  QCheckBox* Depth = nullptr;
  QLineEdit* DepthEdit = nullptr;
  TUpDown* DepthUpDown = nullptr;
  QCheckBox* SubDir = nullptr;
  QCheckBox* Graphics = nullptr;
  QCheckBox* Video = nullptr;
  QCheckBox* Audio = nullptr;
  QCheckBox* Other = nullptr;
  QLineEdit* OtherEdit = nullptr;
  QCheckBox* Banners = nullptr;
  // Smallest and largest size (kilobytes), then minimum and maximum height
  // and width (pixels).
  TDefaultLimitControls MinSize, MaxSize, MinHeight, MaxHeight, MinWidth, MaxWidth;
};

// The mask a missing "DefaultMask" reads as.
inline constexpr char kDefaultProjectMask[] = "<filename><i>";

// Puts the stored "Default*" values into the controls: a mask (trimmed)
// checks Mask, none checks Structure with an empty box; "DefaultLoadFrom" 0
// and 1 check StartServer, 2 StartURL, any other leaves the form's choice;
// "DefaultDepth" -1 unchecks Depth (shown 0), missing checks it with 0; a
// size or dimension below 1 unchecks its box and shows the form's value
// (20, 500, 100, 1024, 100, 1280).
void ReadDefaultProjectValues(const TDefaultProjectControls& controls);

// Writes the controls back (into `batch`): the mask only while Mask is checked; StartServer
// 1, else 2; the depth (0 when the text is no integer) or -1 unchecked; the
// other kinds' text only while checked; a limit (0 when no integer) while
// its box is checked, else 0.
void StoreDefaultProjectValues(const TDefaultProjectControls& controls, TSettingsBatch& batch);

}  // namespace vt::ui
