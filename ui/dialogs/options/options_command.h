// The Options command: shows the Options dialog and, after OK, applies at
// once what takes effect at once: the thumbnail size, the slide-show pause,
// the tray icon, the folders, the pictures of the embedded browser, the
// connection count and the speed. Cancel changes nothing, stored or shown.
//
// While the dialog is open it is OptionsDialogWindow(), so that a result
// arriving meanwhile (the new-version check's) is shown over it.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace vt::ui {

class TOptionDlg;

// What the command reads and changes of the main window. Empty hooks skip
// their step.
struct TOptionsCommandParts {
  // The window the dialog is centred on.
  QWidget* Owner = nullptr;
  // The main window's folders, shown by the dialog when the settings lack them.
  std::string TempFolder;
  std::string DefaultDownloadFolder;
  std::string DefaultProjectsFolder;
  // "Check now".
  std::function<void()> CheckNow;
  // Thumbnail size index: 0 = 150, 1 = 100, 2 = 50 pixels.
  std::function<void(int32_t index)> SetThumbSize;
  std::function<void(int32_t milliseconds)> SetSlideShowInterval;
  // The tray icon on (with the product title as its tooltip) or off.
  std::function<void(bool on)> SetTrayIcon;
  // Each with a trailing separator.
  std::function<void(const std::string& temp, const std::string& download, const std::string& projects)> SetFolders;
  // The embedded browser's download-control flags.
  std::function<void(int32_t flags)> SetBrowserFlags;
  // Called with the dialog before it is shown (a test drives it from here).
  std::function<void(TOptionDlg& dialog)> BeforeShow;
};

// The open Options dialog, or null.
QWidget* OptionsDialogWindow();

// Shows the dialog modally and applies the values after OK. True after OK.
bool Options1Click(const TOptionsCommandParts& parts);

// The browser's download-control flags: videos and background sounds, and
// pictures when they are shown.
int32_t BrowserFlagsFor(bool showPictures);

}  // namespace vt::ui
