// The window's commands that make a project or change one: the quick
// project of the browser panel (btnAllClick) and the project properties
// (Properties2Click, Properties1Click) with their apply step, which also
// renames the project.
//
// The quick project is made from the page in the address box and the kinds
// the panel has ticked (see quick_project.h): its XML is saved in the
// projects folder, the project built, packed and its file map opened, it
// goes to the end of the recent list, the results page is shown and the
// download starts. An address without a name is refused with a message and
// nothing is written; an existing project of that name is replaced only
// when the user says so, and never while it downloads.
//
// The properties show the selected project in the wizard form in its
// properties mode. Accepted, the settings are written into the project's
// XML and the project is opened again under the name the form shows: a new
// name moves the archive, its backup and its loose parts to that name (no
// file stays under the old one), the XML's "projectname", the project
// object, its tree node, the recent list, the results tree's root and the
// window's caption follow. A name another project has is refused with a
// message and the form shows again; so is a new name while the project
// downloads. Cancelled, nothing is written.
//
// Main thread only.
#pragma once

#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/xml_document.h"
#include "ui/main/store/quick_project.h"

namespace vt::engine {
class TDClass;
}  // namespace vt::engine

namespace vt::ui {

class TProjectBinding;
class TResultsTables;
class TWizardForm;

// Fills the wizard's controls from the project XML `project` and the
// project's `name` (as its project object holds it).
void FillPropertiesForm(TWizardForm& form, const platform::TXmlDocument& project, const std::string& name);
// Asks whether the existing project `name` is to be made anew ("Are you
// sure to owerwrite Project named <name>?", UI text 4): true on Yes.
bool AskReplaceProject(const std::string& name);
// Puts the wizard in its properties mode: OK and Apply (disabled), no Back
// and Next, "Download later".
void SetPropertiesMode(TWizardForm& form);

// What the commands need of the window. Each may be empty.
struct TProjectCommandParts {
  std::function<TProjectBinding*()> Binding;
  std::function<TResultsTables*()> Tables;
  std::function<std::vector<std::string>*()> RecentList;
  // The window's folders, each with its trailing separator: the default
  // projects and download folders ("PDir" and "DDir" win when set) and the
  // program's temporary folder.
  std::function<std::string()> DefaultProjectsFolder;
  std::function<std::string()> DefaultDownloadFolder;
  std::function<std::string()> TempFolder;

  // --- the quick project
  std::function<std::string()> AddressText;
  // Whether the address box holds an address (not its placeholder).
  std::function<bool()> AddressUsable;
  std::function<TQuickKinds()> Kinds;
  std::function<void()> HidePanel;
  // The main page to the results view, and the download's start.
  std::function<void()> ShowResults;
  std::function<void()> StartDownload;

  // --- the properties
  // Makes the root's index-th child the current project (unpacking it when
  // it is at rest).
  std::function<void(int index)> SelectProject;
  // Which page of the main notebook is shown.
  std::function<bool()> BrowserPageShown;
  std::function<bool()> ResultsPageShown;
  // The results tree's root caption (empty: no root), and setting it.
  std::function<std::string()> ResultsRootText;
  std::function<void(const std::string& text)> SetResultsRootText;
  // ThumbDrawEnabled of the thumbnail list, and showing the results tree's
  // selected node again inside one update of the list.
  std::function<void(bool enabled)> SetThumbDrawEnabled;
  std::function<void()> ShowSelectedMapNode;
  // The window's caption for the project `name`.
  std::function<void(const std::string& name)> SetCaption;
  // Reloads the start page (or the page shown) on the browser page.
  std::function<void()> RefreshBrowserPage;
  // The project icon's number (the XML's "imageindex").
  std::function<int()> ProjectIcon;
  // Whether the project of `node` downloads.
  std::function<bool(QTreeWidgetItem* node)> ProjectRunning;

  // --- deleting a project or its files
  // The window's Stop command.
  std::function<void()> StopDownload;
  // The status progress bar at `position` (0..100); a negative position
  // hides it.
  std::function<void(int position)> Progress;
  // Empties the results tree, the plain list and the thumbnail list.
  std::function<void()> ClearResults;
  // The folder the folder dialogs start in ("LastUsedDir").
  std::function<std::string*()> LastUsedFolder;
};

class TProjectCommands {
 public:
  // Borrows the project tree (its first top-level node is the root).
  TProjectCommands(QTreeWidget& projectTree, TProjectCommandParts parts);
  TProjectCommands(const TProjectCommands&) = delete;
  TProjectCommands& operator=(const TProjectCommands&) = delete;

  // The browser panel's Quick Download.
  void btnAllClick();
  // The properties of the selected project node.
  void Properties2Click();
  // The projects menu's Save and Move on the root's `index`-th child: ask
  // for a folder, then copy (Save) or move (Move) the project's XML and
  // archive there. A same-named project there is replaced only when the
  // user says so (UI text 4); the project's own folder changes nothing.
  // Move packs the project's loose parts first, unpacks them in the new
  // folder, re-opens its file map there and takes its node and the recent
  // list along; it is refused while the project downloads. Saved files
  // stay where they are.
  void Save2Click(int index);
  void Move1Click(int index);
  // Move's work once the folder `destination` is chosen (the results'
  // "Move to" on the project node).
  void MoveProject(int index, const std::string& destination);

  // The projects menu's Delete commands on the root's `index`-th child (the
  // menu's Tag); nothing when there is no such project. A running project
  // is stopped first.
  // "Only files": asks (when "ConfirmDelPFiles" is 1), deletes the saved
  // files its file map lists below its download folder (paths elsewhere are
  // logged and kept, with their rows), removes the folders they leave
  // empty (the download folder itself stays) and empties the results.
  void DelOnlyFiles1Click(int index);
  // "Project": asks (when "ConfirmDel" is 1), deletes the project's own
  // files in the projects folder (XML, thumbnail, file map, queue, archive:
  // progress 20, 40, 60, 80 after the first four), drops it from the recent
  // list and the tree and opens the last remaining project. Saved files
  // stay.
  void DelProject1Click(int index);
  // "All": the two above, each asking by its own switch.
  void DelAll1Click(int index);

  // The properties of the root's `index`-th child (the projects menu's Tag):
  // makes it the current project (a project at rest is unpacked) and runs
  // Properties2Click; nothing when there is no such project.
  void Properties1Click(int index);

  // The end of making a project whose XML `xmlPath` was just written (the
  // Wizard command's end too): builds it (its node becomes the selected
  // one), packs it keeping its loose files, opens its file map, moves it to
  // the end of the recent list (also written to the settings), shows the
  // results page when `showResults`, and starts it as a new project (the
  // window's saved-file counters not counting). `routine` names the command
  // in the trace lines. False, with a message and nothing done after the
  // build, when the project could not be built.
  bool StartNewProject(const std::string& xmlPath, const std::string& routine, bool showResults);

  // Whether the project of the XML `xmlPath` (any letter case) is loaded
  // and downloads: such a project is not made anew.
  bool ProjectDownloading(const std::string& xmlPath) const;

  // Whether a quick project can be made of the address box's text.
  bool AddressUsable() const;

  // The projects folder of new projects: "PDir" when it names a folder,
  // else the default one; with its trailing separator.
  std::string ProjectsFolder() const;

 private:
  std::string DownloadFolder() const;
  // The root's `index`-th child when it carries a project, else null.
  QTreeWidgetItem* ProjectChild(int index) const;
  void Progress(int position) const;
  void StopWhenRunning(QTreeWidgetItem* node);
  // Asks for the destination folder of Save or Move (root kind `rootKind`);
  // empty when cancelled.
  std::string DestinationFolder(int rootKind) const;
  // The root's child of the project `xmlPath` (any letter case), or null.
  QTreeWidgetItem* ProjectNode(const std::string& xmlPath) const;
  void QuickProject();
  // Why the project of `node` cannot take `newName` ("" when it can, or
  // keeps its name).
  std::string RenameProblem(QTreeWidgetItem* node, const std::string& newName) const;
  // Writes the form's settings into the project of `node` and opens it
  // again under the form's name.
  void ApplyProperties(QTreeWidgetItem* node, TWizardForm& form);

  QTreeWidget& tree_;
  TProjectCommandParts parts_;
  // The project "All" stopped (null outside it).
  const engine::TDClass* stoppedInCommand_ = nullptr;
  bool inDeleteAll_ = false;
};

}  // namespace vt::ui
