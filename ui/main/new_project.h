// The Wizard command (tbnWizardClick): a new project made through the
// new-project wizard and started at once.
//
// The wizard opens with the download folder, the address of the page in the
// embedded browser (none while the start page shows) and a name made from
// that page's title (its first 50 characters, made file-name safe). When the
// user finishes it, the project's XML is written in the projects folder
// (SaveProjectSettings), the project is built and selected, packed into its
// archive, its file map opened, its XML put at the end of the recent list
// (also written to the settings), and its download started.
//
// A project that is downloading is not replaced: the user is told to stop it
// first. When the settings cannot be written (the projects folder or the temporary
// folder takes no files) the user is told and nothing is built or started.
//
// A project of the same name (its archive exists) is replaced only after the
// user says Yes to the question; the settings then go into that project's
// own XML, whatever project is selected, and nothing else is touched. No, or
// a cancelled wizard, changes no file.
//
// Main thread only.
#pragma once

#include <QTreeWidgetItem>
#include <functional>
#include <string>
#include <vector>

namespace vt::ui {

class TResultsTables;

// The suggested name's length, in characters, before it is made safe.
inline constexpr size_t kSuggestedNameLength = 50;

// The name the wizard suggests for a page titled `title`.
std::string SuggestedProjectName(const std::string& title);

// What the command needs of the window. Each may be empty.
struct TNewProjectParts {
  // The window the wizard is centred on and stays above (null: none).
  QWidget* Owner = nullptr;
  std::function<std::string()> DefaultDownloadFolder;  // with separator
  std::function<std::string()> DefaultProjectsFolder;  // with separator
  std::function<std::string()> TempFolder;             // with separator
  // The page in the embedded browser: its address and title; false while
  // the start page shows (the wizard then starts without an address).
  std::function<bool()> BrowserShowsPage;
  std::function<std::string()> BrowserURL;
  std::function<std::string()> BrowserTitle;
  std::function<void()> HideBrowserPanel;
  std::function<int()> ProjectIcon;
  std::function<TResultsTables*()> Tables;
  // Builds the project of an XML file into the tree and selects its node;
  // null when it cannot.
  std::function<QTreeWidgetItem*(const std::string& xml)> CreateNewProject;
  std::function<std::vector<std::string>*()> RecentList;
  // Whether the project of an XML file (compared without regard to case)
  // is downloading: such a project is not replaced.
  std::function<bool(const std::string& xml)> ProjectDownloading;
  // Starts the selected project (the Start command).
  std::function<void()> StartDownload;
};

// Runs the command (see the file comment).
void tbnWizardClick(const TNewProjectParts& parts);

}  // namespace vt::ui
