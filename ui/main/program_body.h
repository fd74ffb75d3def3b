// The program body's single-instance start: one copy of the program per
// user runs at a time. The first copy owns the named mutex "OneCopyMutex"
// until it ends (a killed copy gives it up at once); a later copy brings the
// first copy's main window forward and ends.
//
// Only a "TMainForm" window of this program (the same program file, run by
// the same user) is brought forward: other programs may announce windows of
// that class too.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/named_mutex.h"
#include "platform/named_windows.h"

namespace vt::ui {

class TDesktopApplication;
class TMainForm;

inline constexpr char kOneCopyMutex[] = "OneCopyMutex";
inline constexpr char kMainWindowClass[] = "TMainForm";

struct TOneCopyCheck {
  // Held for the rest of the process by the first copy.
  std::unique_ptr<platform::TNamedMutex> Mutex;
  // False when another copy owns the mutex.
  bool First = true;
  // The "TMainForm" windows announced when the check was made.
  std::vector<platform::TFoundWindow> Windows;
};

// Creates or opens the mutex, looks the windows up, then tries the mutex
// without waiting. A mutex that cannot be created lets the start go on as
// the first copy.
TOneCopyCheck CheckOneCopy();

// True when process `pid` runs this program's file as this user.
bool IsOwnProgramProcess(pid_t pid);

// Asks the first of `windows` that belongs to this program to come to the
// front. False when none does or it did not answer.
bool BringOwnWindowForward(const std::vector<platform::TFoundWindow>& windows);

// The version text the splash box shows the start of.
inline constexpr char kSplashVersion[] = "1.8.717";

// The splash box: shown non-modally with its label text ("Version " and the
// first three characters of the version) when the switch "SplashScreen" is
// exactly 1 (or missing). Empty until the dialogs install it.
using TSplashBox = std::function<void(const std::string& label)>;
TSplashBox& SplashBox();
// Shows the splash box when it is wanted and installed.
void ShowSplashWhenWanted();

// The program's start once it knows it is the first copy: the splash box
// when wanted, then the main window made by `app` from the command line's
// `arguments` (the program's name left out) and shown. At the end every
// recent project goes back into its archive. The application owns the form.
TMainForm& StartMainWindow(TDesktopApplication& app, const std::vector<std::string>& arguments);

}  // namespace vt::ui
