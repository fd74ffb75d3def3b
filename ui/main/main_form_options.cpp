// The main window's Options command and its new-version check.
#include <QStatusBar>
#include <QTimer>

#include "foundation/files/file_version.h"
#include "foundation/text/encoding.h"
#include "platform/folders.h"
#include "ui/dialogs/options/options_command.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/main_form.h"
#include "ui/main/results/picture_viewer.h"
#include "ui/main/results/results_page.h"
#include "ui/main/results/slide_show.h"
#include "ui/main/results/thumbnail_list.h"
#include "ui/main/shell/window_tray.h"
#include "ui/main/update/version_check.h"

namespace vt::ui {

// Runs the main window's Options command and the new-version check its dialog can start.
// Options1Click fills a parts structure with the window's folders and with callbacks that write
// each choice back to the window, its settings and its pages, then hands it to the free function
// of the same name. The check object is made on first use and kept for later ones, unless a
// StartVersionCheck seam takes its place.
void TMainForm::StartVersionCheckNow() {
  if (seams_.StartVersionCheck) {
    seams_.StartVersionCheck();
    return;
  }
  if (versionCheck_ == nullptr) {
    TVersionCheck::THooks hooks;
    // With no timeout the message stays until another one replaces or clears it.
    hooks.SetStatus = [this](const std::string& text) { statusBar_->showMessage(QString::fromStdString(text)); };
    hooks.MainWindow = [this] { return static_cast<QWidget*>(this); };
    versionCheck_ = std::make_shared<TVersionCheck>(std::move(hooks));
    versionCheck_->ProgramBuild = BuildOfVersion(
        foundation::WideToUtf8(foundation::ReadFileVersion(foundation::Utf8ToWide(platform::ProgramPath()))));
  }
  versionCheck_->StartVersionCheck(CurrentDateDayNumber());
}

void TMainForm::Options1Click() {
  TOptionsCommandParts parts;
  parts.Owner = this;
  parts.TempFolder = tempFolder_;
  parts.DefaultDownloadFolder = defaultDownloadFolder_;
  parts.DefaultProjectsFolder = defaultProjectsFolder_;
  parts.CheckNow = [this] { StartVersionCheckNow(); };
  parts.SetThumbSize = [this](int32_t index) {
    TThumbnailList& list = resultsPage_->ThumbnailList();
    // Drawing stays off while the size changes, and the repaint is asked for only once it is on
    // again.
    list.SetThumbDrawEnabled(false);
    list.SetThumbSizeIndex(index);
    list.SetThumbDrawEnabled(true);
    list.Invalidate();
    settings_.Viewer.ThumbPixels = ThumbPixelsOf(index);
  };
  parts.SetSlideShowInterval = [this](int32_t milliseconds) {
    // A running timer takes the new interval without being restarted.
    resultsPage_->Viewer().SlideShow().Timer()->setInterval(milliseconds);
    settings_.Viewer.SlideShowMs = milliseconds;
  };
  parts.SetTrayIcon = [this](bool on) {
    settings_.Engine.RunSysTray = on;
    tray_->SwitchIcon(on);
  };
  // An empty box leaves its folder as it was.
  parts.SetFolders = [this](const std::string& temp, const std::string& download, const std::string& projects) {
    if (!temp.empty()) tempFolder_ = temp;
    if (!download.empty()) defaultDownloadFolder_ = download;
    if (!projects.empty()) defaultProjectsFolder_ = projects;
  };
  parts.SetBrowserFlags = [this](int32_t flags) {
    settings_.BrowserFlags = static_cast<uint32_t>(flags);
    browserPage_->SetDownloadControl(flags);
  };
  // The full name is needed: inside this method the bare name finds the method itself, which takes
  // no argument.
  vt::ui::Options1Click(parts);
}

}  // namespace vt::ui
