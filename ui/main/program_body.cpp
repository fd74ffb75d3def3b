#include "ui/main/program_body.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/desktop/desktop_application.h"
#include "ui/dialogs/splash_form.h"
#include "ui/main/main_form.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_archive.h"

namespace vt::ui {

namespace {

// How long a second copy waits for the first copy's window to answer.
constexpr int kFrontRequestTimeoutMs = 5000;

std::string ExecutableOf(const std::string& procEntry) {
  char target[4096];
  const ssize_t n = readlink((procEntry + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  return std::string(target, static_cast<size_t>(n));
}

}  // namespace

bool IsOwnProgramProcess(pid_t pid) {
  const std::string entry = "/proc/" + std::to_string(pid);
  struct stat info {};
  if (stat(entry.c_str(), &info) != 0 || info.st_uid != getuid()) return false;
  const std::string theirs = ExecutableOf(entry);
  return !theirs.empty() && theirs == ExecutableOf("/proc/self");
}

TOneCopyCheck CheckOneCopy() {
  TOneCopyCheck check;
  check.Mutex = platform::TNamedMutex::Create(kOneCopyMutex, false);
  // The lookup comes before the wait whatever its outcome, so a first copy
  // that is still starting has simply no window to bring forward.
  check.Windows = platform::FindNamedWindows(kMainWindowClass);
  if (check.Mutex != nullptr) check.First = check.Mutex->Wait(0) != platform::TMutexWait::kTimeout;
  return check;
}

bool BringOwnWindowForward(const std::vector<platform::TFoundWindow>& windows) {
  for (const platform::TFoundWindow& window : windows) {
    if (!IsOwnProgramProcess(window.Pid)) continue;
    return platform::BringNamedWindowToFront(window, kFrontRequestTimeoutMs);
  }
  return false;
}

TSplashBox& SplashBox() {
  static TSplashBox box;
  return box;
}

void ShowSplashWhenWanted() {
  if (ReadSettingDWord("SplashScreen", 1) != 1 || !SplashBox()) return;
  SplashBox()(std::string("Version ") + std::string(kSplashVersion).substr(0, 3));
}

TMainForm& StartMainWindow(TDesktopApplication& app, const std::vector<std::string>& arguments) {
  SplashBox() = ShowSplashForm;
  ShowSplashWhenWanted();
  TMainFormSeams seams;
  // At the end every recent project goes back into its archive.
  seams.ZipProject = [](const std::string& archive) { ZipProject(archive, true); };
  // The start page's news banner.
  seams.StartNewsLoader = [](TMainForm& form) { form.StartNews(); };
  auto* form = app.CreateMainForm<TMainForm>(std::move(seams), arguments);
  form->show();
  return *form;
}

}  // namespace vt::ui
