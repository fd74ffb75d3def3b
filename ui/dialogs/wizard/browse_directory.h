// BrowseDirectory: the one folder-browse routine of the program (the
// wizard, the options dialog and the project commands ask through it). It
// asks through the prompt's folder dialog (ui/desktop/prompt.h).
//
// Main thread only.
#pragma once

#include <string>

class QWidget;

namespace vt::ui {

// Where the folder tree starts: the computer's drives (1 and 3), the
// desktop (2); any other kind leaves the dialog's own root.
inline constexpr int kBrowseRootDrives = 1;
inline constexpr int kBrowseRootDesktop = 2;
inline constexpr int kBrowseRootDrivesToo = 3;

// Asks for a folder under `title`, with `folderLabel` above the tree,
// starting at `initialFolder`. Returns Ok: true when the user chose a folder
// that exists; `path` is then that folder. A cancel, or a chosen folder that
// does not exist (a warning, UI text 184, is shown over `owner`), returns
// false with `path` the initial folder. Either way `path` ends with a
// separator.
bool BrowseDirectory(QWidget* owner, const std::string& folderLabel, const std::string& title, std::string& path,
                     int rootKind, const std::string& initialFolder);

}  // namespace vt::ui
