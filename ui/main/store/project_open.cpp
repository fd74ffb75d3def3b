/*
 * Opens projects from their archives and makes one of them the current project. LoadProject brings
 * back a missing archive from its backup, unpacks it and has the binding create the project;
 * SelectProject then packs the project being left, moves the chosen node to the end of the tree,
 * and loads its document and tables. The tree, the recent list and the one project document are
 * shared by these steps, so their order matters: tables are closed before files are packed, and
 * files are unpacked before they are read. Failed packing and unpacking is reported through
 * Problem and does not leave as an exception.
 */
#include "ui/main/store/project_open.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "engine/model/project.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "foundation/ui/ui_strings.h"
#include "platform/path_parts.h"
#include "ui/desktop/desktop_application.h"
#include "ui/desktop/prompt.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {

namespace {

namespace fs = std::filesystem;

// A flag and not a count: the end of a selection inside another would clear it for both.
bool selecting = false;

constexpr int kTextProjects = 36;
constexpr int kTextOpenProject = 37;
constexpr char kXmlExt[] = ".xml";
constexpr char kQueueExt[] = ".qnq";

// Falls back to the given English text when the string table has no such number; other exceptions
// pass through.
std::string Text(int number, const char* fallback) {
  try {
    return foundation::WideToUtf8(foundation::UIText(number));
  } catch (const std::out_of_range&) {
    return fallback;
  }
}

// A folder of that name, or an error while asking, counts as no file; nothing is thrown.
bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Only the last extension goes: "/p/site.v2.xml" gives "site.v2". Without a "/" the search result
// wraps to 0 and the whole text is the name; without a "." nothing is cut.
std::string BaseNameOf(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  return name.substr(0, name.rfind('.'));
}

// An empty folder stays empty, because a lone "/" would name the file-system root.
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// A statistics element's text, "0" when the XML has none (or an empty one,
// as a project that never ran has).
std::string Statistic(const char* element) {
  const std::string text = ProjectElementText(PDoc(), element).value_or("");
  return text.empty() ? "0" : text;
}

// Clears the flag however SelectProject ends.
struct TSelectingScope {
  // A reference, so the hooks must outlive the scope; here they are the opener's own.
  const TProjectOpenerHooks& Hooks;
  explicit TSelectingScope(const TProjectOpenerHooks& hooks) : Hooks(hooks) {
    // The flag goes up before the hook is called and comes down after it, so SelectingProject() is
    // true during both hook calls.
    selecting = true;
    if (Hooks.SetSelecting) Hooks.SetSelecting(true);
  }
  ~TSelectingScope() {
    if (Hooks.SetSelecting) Hooks.SetSelecting(false);
    selecting = false;
  }
};

}  // namespace

bool SelectingProject() {
  return selecting;
}

// The end of the list is the most recent entry. Entries equal but for ASCII letter case are
// dropped first: "a.xml" moved into {"A.xml", "b.xml"} gives {"b.xml", "a.xml"}. `entry` must not
// refer to an element of `list`, as the erase would shift or destroy it before it is appended.
void MoveRecentToEnd(std::vector<std::string>& list, const std::string& entry) {
  const std::string key = foundation::LowerAscii(entry);
  std::erase_if(list, [&key](const std::string& item) { return foundation::LowerAscii(item) == key; });
  list.push_back(entry);
}

// Joins the entries with ";" in their order, skipping empty ones, so {"a.xml", "", "b.xml"} is
// stored as the Base64 of "a.xml;b.xml".
void WriteRecentList(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& entry : list) {
    if (entry.empty()) continue;
    if (!text.empty()) text += ';';
    text += entry;
  }
  WriteSettingText("RecentList", foundation::Base64Encode(text));
}

// `tables`, `projectsFolder` and each hook may be left empty: every use tests for that first.
TProjectOpener::TProjectOpener(QTreeWidget& projectTree, TProjectBinding& binding, std::vector<std::string>& recentList,
                               TResultsTables* tables, std::function<std::string()> projectsFolder,
                               TProjectOpenerHooks hooks)
    : tree_(projectTree),
      binding_(binding),
      recent_(recentList),
      tables_(tables),
      projectsFolder_(std::move(projectsFolder)),
      hooks_(std::move(hooks)) {}

// The project nodes are the children of the first top-level item; null while the tree is empty.
QTreeWidgetItem* TProjectOpener::Root() const {
  return tree_.topLevelItem(0);
}

std::string TProjectOpener::OpenFilter() const {
  return ProductTitle() + " " + Text(kTextProjects, "Projects") + "|*" + kProjectArchiveExt;
}

// The log gets the text in either case; `interactive` is only passed on to the hook.
void TProjectOpener::Problem(const std::string& text, bool interactive) {
  LogFailure(text);
  if (hooks_.ReportProblem) hooks_.ReportProblem(text, interactive);
}

// True only when this call renamed the backup. False covers an archive that is already there, a
// missing backup and a failed rename alike, so a caller that needs the archive tests for the file
// itself. An existing archive is not replaced.
bool TProjectOpener::RestoreBackup(const std::string& archive, const std::string& context) {
  const std::string backup = ReplaceProjectExt(archive, kProjectBackupExt);
  if (FileExists(archive) || !FileExists(backup)) return false;
  if (!foundation::WideRenameFile(foundation::Utf8ToWide(backup), foundation::Utf8ToWide(archive))) {
    LogFailure(context + backup + " to " + archive);
    return false;
  }
  return true;
}

namespace {

// The loose parts beside `archive` (found in any letter case), by their
// lower-case extension.
std::map<std::string, std::string> LooseParts(const std::string& archive) {
  std::map<std::string, std::string> parts;
  const std::string folder = platform::FolderWithSeparator(archive);
  const std::string base = foundation::LowerAscii(BaseNameOf(archive));
  std::error_code error;
  // An archive named without a folder is looked for in the current one. An error ends the walk,
  // and the parts found so far are returned.
  for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::string lower = foundation::LowerAscii(name);
    for (const char* extension : kProjectMemberExtensions) {
      // The key is the extension as listed, the value the name as spelled on disk, which a rename
      // needs. The listed extensions must be lower-case to match.
      if (lower == base + extension && it->is_regular_file(error)) parts[extension] = name;
    }
  }
  return parts;
}

// Unpacks `archive` where parts of it lie loose already: those are the
// project's working state (a run that ended without packing left them), so
// they stay, and only the parts missing beside the archive come from it.
void UnpackMissingParts(const std::string& archive, const std::map<std::string, std::string>& loose) {
  const std::string folder = platform::FolderWithSeparator(archive);
  // For "/p/site.vtp" this is "/p/.site.unpacking/". Lying beside the archive, it is on the same
  // file system, which the renames below depend on. What an earlier run left there is removed
  // first.
  const std::string work = folder + "." + BaseNameOf(archive) + ".unpacking/";
  std::error_code error;
  fs::remove_all(work, error);
  fs::create_directories(work);
  // Removes the work folder on an exception as well; errors are ignored because a destructor must
  // not throw.
  struct TCleanUp {
    std::string Folder;
    ~TCleanUp() {
      std::error_code ignored;
      fs::remove_all(Folder, ignored);
    }
  } cleanUp{work};
  // Unpacking a copy puts the parts beside the copy, where they cannot overwrite the loose ones.
  const std::string copy = work + archive.substr(folder.size());
  fs::copy_file(archive, copy);
  UnZipProject(copy);
  for (const auto& [extension, name] : LooseParts(copy)) {
    // The copied archive is passed over too, or it would be moved onto the original.
    if (extension == kProjectArchiveExt || loose.contains(extension)) continue;
    fs::rename(work + name, folder + name);
  }
}

}  // namespace

// With no loose parts the archive is unpacked in place; otherwise only the gaps are filled. An
// exception from either way becomes a reported problem and false.
bool TProjectOpener::Unpack(const std::string& archive, bool interactive) {
  try {
    const std::map<std::string, std::string> loose = LooseParts(archive);
    if (loose.empty()) {
      UnZipProject(archive);
    } else {
      Trace("LoadProject:keeping the loose parts of " + archive);
      UnpackMissingParts(archive, loose);
    }
    return true;
  } catch (const std::exception& error) {
    // The archive stays as it is: the user may still save what it holds.
    Problem("Cannot open project " + archive + ": " + error.what(), interactive);
    return false;
  }
}

// Returns true only when the binding has created the project. An empty `requested` asks the user
// for a file, and cancelling is a plain false without a report. A missing archive is reported only
// in an interactive load, while packing, unpacking and creation failures always go to Problem.
bool TProjectOpener::LoadProject(const std::string& requested) {
  TSessionLog* log = SessionLog();
  if (log) log->Enter("LoadProject");
  std::string path = requested;
  if (log) log->Add("LoadProject:Loading " + path + "; Time: " + LogTimeText());
  Trace("LoadProject:Loading " + path);
  bool loaded = false;
  // Decided before the dialog fills `path`, since an empty path is what marks the user's own
  // request.
  const bool interactive = interactive_ || path.empty();
  if (path.empty()) {
    TFileDialogOptions options;
    options.Filter = OpenFilter();
    options.InitialDir = projectsFolder_ ? projectsFolder_() : std::string();
    options.Title = Text(kTextOpenProject, "Open Project");
    std::vector<std::string> files;
    if (!Prompt().OpenFile(options, files) || files.empty()) {
      if (log) log->Exit("LoadProject");
      return false;
    }
    path = files.front();
    // The list holds the projects' XML paths, not their archives.
    MoveRecentToEnd(recent_, ReplaceProjectExt(path, kXmlExt));
  }
  Trace("LoadProject:Searching for:" + path);
  // The result is not needed: the test that follows sees whether the archive is there now.
  RestoreBackup(path, "LoadProject: Cannot rename backup file ");
  if (FileExists(path)) {
    const std::string xml = ReplaceProjectExt(path, kXmlExt);
    const QTreeWidgetItem* selected = tree_.currentItem();
    bool ready = true;
    if (selected != nullptr && foundation::LowerAscii(selected->text(0).toStdString()) == foundation::LowerAscii(xml)) {
      // The current project: its loose files go back in first, so that the
      // archive read below is the newest state.
      Trace("LoadProject:zipping project " + xml);
      // The results are cleared and the database closed before the project's files are packed.
      if (hooks_.ClearResults) hooks_.ClearResults();
      if (tables_ != nullptr) tables_->DeactivateDB();
      try {
        ZipProject(path, true);
      } catch (const std::exception& error) {
        // The loose files are still there and newer than the archive.
        Problem("Cannot pack project " + path + ": " + error.what(), interactive);
        // Stops the unpacking below, so the project is not loaded from an archive that lacks its
        // newest state.
        ready = false;
      }
    }
    if (ready && Unpack(path, interactive)) {
      Trace("LoadProject:Creating :" + xml);
      // A successful unpack does not prove that the archive held the XML, hence the separate
      // messages for a project that cannot be created and for one without a project file.
      if (FileExists(xml) && binding_.CreateNewProject(xml) != nullptr) {
        Trace("LoadProject:Created :" + xml);
        loaded = true;
      } else if (FileExists(xml)) {
        Problem("Cannot open project " + path + ": " + LastPDocError(), interactive);
      } else {
        Problem("Cannot open project " + path + ": the archive holds no project file", interactive);
      }
    }
  } else if (interactive) {
    Problem("Cannot open project " + path + ": the file cannot be found", interactive);
  }
  if (loaded && log) log->Add("LoadProject:Loaded " + path + "; Time: " + LogTimeText());
  if (log) log->Exit("LoadProject");
  return loaded;
}

// Loads the end of the recent list, oldest first, so the most recent project is loaded last.
// Entries whose archive is missing and has no usable backup are skipped without a report.
void TProjectOpener::LoadExProjects() {
  Trace("LoadExProjects:Loading projects. RecentList.Count= " + std::to_string(recent_.size()));
  TSessionLog* log = SessionLog();
  if (log) log->Enter("LoadExProjects");
  // A copy: loading a project does not reorder the list, but a hook might.
  const std::vector<std::string> entries = recent_;
  // Were the limit 5, a list of 12 would start at index 7 and load entries 7 to 11; a shorter list
  // is loaded whole.
  const size_t first = entries.size() > kLoadedRecentProjects ? entries.size() - kLoadedRecentProjects : 0;
  for (size_t i = first; i < entries.size(); ++i) {
    if (entries[i].empty()) continue;
    const std::string archive = ReplaceProjectExt(entries[i], kProjectArchiveExt);
    Trace("LoadExProjects:Loading Project: " + entries[i]);
    RestoreBackup(archive, "LoadExProjects: Cannot rename file ");
    if (!FileExists(archive)) continue;
    if (log) log->Add("LoadExProjects:Loading " + archive + "; Time: " + LogTimeText());
    LoadProject(archive);
  }
  Trace("LoadExProjects:Creating thumbs");
  const std::string page = hooks_.CreateProjectsThumbs ? hooks_.CreateProjectsThumbs() : std::string();
  Trace("LoadExProjects:Thumbs are created. HTMName= " + page);
  if (!page.empty() && FileExists(page) && hooks_.Navigate) hooks_.Navigate(page);
  if (log) log->Exit("LoadExProjects");
}

// `index` counts the root's children; one out of range changes nothing. Packing and unpacking
// happen only when another project node was current. If the node is current already, its files are
// taken to lie loose, as they do right after LoadProject.
void TProjectOpener::SelectProject(int index) {
  Trace("Entering to SelectProject");
  TSessionLog* log = SessionLog();
  if (log) log->Enter("SelectProject");
  QTreeWidgetItem* root = Root();
  if (root == nullptr || index < 0 || index >= root->childCount()) {
    if (log) log->Exit("SelectProject");
    return;
  }
  TSelectingScope scope(hooks_);
  const std::string projectsFolder =
      WithSeparator(ReadSettingText("PDir", projectsFolder_ ? projectsFolder_() : std::string()));
  // Closed before anything is packed or unpacked; ActivateDB below opens the tables of the new
  // project.
  if (tables_ != nullptr) tables_->DeactivateDB();

  QTreeWidgetItem* node = root->child(index);
  // Read before the node is moved, because the move and setCurrentItem change the current item.
  QTreeWidgetItem* previous = tree_.currentItem();
  bool unpack = false;
  // Only a project node has an archive: the root's text is no path.
  if (previous != node && previous != nullptr && previous->parent() == root) {
    const std::string previousArchive = ReplaceProjectExt(previous->text(0).toStdString(), kProjectArchiveExt);
    if (FileExists(previousArchive)) {
      try {
        ZipProject(previousArchive, true);
      } catch (const std::exception& error) {
        Problem("Cannot pack project " + previousArchive + ": " + error.what(), false);
      }
      // Set even when packing failed: the project being entered still needs its own files
      // unpacked.
      unpack = true;
    } else if (RestoreBackup(previousArchive, "SelectProject: Rename from backup failed for ")) {
      unpack = true;
    }
  }

  // The current project is the last child.
  root->removeChild(node);
  root->addChild(node);
  // Taking a node out of the tree can shift the current item, so it is set again.
  tree_.setCurrentItem(node);
  const std::string xml = node->text(0).toStdString();
  MoveRecentToEnd(recent_, xml);
  if (unpack) Unpack(ReplaceProjectExt(xml, kProjectArchiveExt), interactive_);

  Trace("SelectProject:Loading PDoc");
  // Everything below that asks PDoc() depends on this load: the statistics, the project mode and
  // the status.
  LoadPDocFromFile(xml);
  const std::string tableName = BaseNameOf(xml);
  Trace("SelectProject:Activating DB " + tableName);
  // The tables bear the XML's base name and lie in its folder: "/p/site.xml" activates "site" in
  // "/p/".
  if (tables_ != nullptr) tables_->ActivateDB(platform::FolderWithSeparator(xml), tableName, 1);

  TSelectedProject selected;
  selected.XmlPath = xml;
  const engine::TDClass* project = ProjectOfNode(node);
  // Without a project behind the node, the base name of the file stands in for the caption.
  selected.Caption = project != nullptr ? project->Caption : tableName;
  selected.SavedFiles = Statistic("nfiles");
  selected.SavedSize = Statistic("psize");
  selected.DownloadedFiles = Statistic("dfiles");
  selected.DownloadedSize = Statistic("dsize");
  selected.QueueLength = Statistic("queue");
  selected.Errors = Statistic("errors");

  // Reset first, or a project without an "rfilesin" element would keep the mode of the one before
  // it.
  DownloadSession().ProjectMode = kOrdinaryProject;
  if (const auto patterns = ProjectElementText(PDoc(), "rfilesin")) {
    DownloadSession().ProjectMode = ProjectModeOfPatterns(foundation::Base64Decode(*patterns));
  }
  // A missing status element does not equal "0", so the queue file, named after the caption, is
  // looked for only when the status is exactly "0".
  if (ProjectElementText(PDoc(), "status") == std::optional<std::string>("0")) {
    selected.Suspended = FileExists(projectsFolder + selected.Caption + kQueueExt);
  }
  // Called with every field filled and the selecting flag still up.
  if (hooks_.ProjectSelected) hooks_.ProjectSelected(selected);
  Trace("Exiting from SelectProject");
  if (log) log->Exit("SelectProject");
}

// Shows the last child, so the project meant must already stand at the end. Making it current
// before SelectProject means that nothing is packed or unpacked there. The path cache is cleared
// first, before the new tables are activated.
void TProjectOpener::OpenAndShow() {
  QTreeWidgetItem* root = Root();
  if (root == nullptr || root->childCount() == 0) return;
  tree_.setCurrentItem(root->child(root->childCount() - 1));
  if (tables_ != nullptr) tables_->ClearPathCache();
  SelectProject(root->indexOfChild(tree_.currentItem()));
  if (hooks_.HideControlBar) hooks_.HideControlBar();
  if (hooks_.ShowResults) hooks_.ShowResults();
}

void TProjectOpener::Open1Click() {
  TFileDialogOptions options;
  options.Filter = OpenFilter();
  options.InitialDir = projectsFolder_ ? projectsFolder_() : std::string();
  options.Title = Text(kTextOpenProject, "Open Project");
  options.FileName.clear();
  std::vector<std::string> files;
  if (!Prompt().OpenFile(options, files) || files.empty()) return;
  const std::string& file = files.front();
  // The extension is compared in lower case: "/p/Site.VTP" gives ".vtp". Without a dot, min turns
  // the failed search into the text's length, and the extension is empty.
  if (foundation::LowerAscii(file.substr(std::min(file.size(), file.rfind('.')))) == kProjectArchiveExt) {
    // Problems of this load are the user's to see at once.
    interactive_ = true;
    // Lowers the flag on every way out, exceptions included. It stays up through OpenAndShow, so
    // an unpack inside SelectProject is interactive too.
    struct TReset {
      bool& Flag;
      ~TReset() { Flag = false; }
    } reset{interactive_};
    if (LoadProject(file)) OpenAndShow();
    return;
  }
  // A file that is not a project archive is handed on as a page to show.
  if (hooks_.Navigate) hooks_.Navigate(file);
}

}  // namespace vt::ui
