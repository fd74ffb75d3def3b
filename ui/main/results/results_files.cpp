/*
 * Exports, moves and deletes the files behind the selected results nodes, keeping disk, tree,
 * thumbnail list and file map tables in step. A command collects its targets, turns them into
 * handles and looks each node up again after letting events run, since a node may be gone by then.
 * Moves and deletes pass the download folder check, work on the disk first, and only then change
 * list items, rows and nodes to match what really happened. Deleting a node empties the thumbnail
 * list, and listCleared_ remembers that until some node is shown again. The host's callbacks are
 * optional, so each one is tested before it is called.
 */
#include "ui/main/results/results_files.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "engine/scheduler/record_paths.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "platform/ascii.h"
#include "platform/path_parts.h"
#include "ui/desktop/desktop_application.h"
#include "ui/desktop/dialog_component.h"
#include "ui/desktop/prompt.h"
#include "ui/dialogs/wizard/browse_directory.h"
#include "ui/main/results/results_names.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_files.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {

namespace {

namespace fs = std::filesystem;

// These ids go to UITextOr together with an English text to fall back on; the export title below
// is used as it stands.
constexpr int kTextProjects = 36;
constexpr int kTextFiles = 105;
constexpr int kTextDestinationLabel = 15;
constexpr int kTextDestinationTitle = 16;
constexpr int kTextDeleteFile = 8;
constexpr int kTextDeleteFiles = 137;
constexpr char kExportTitle[] = "Export to";

// Looks at the entry itself and does not follow links, so a symbolic link to a file does not count
// as a file. A path that cannot be examined gives false instead of an exception.
bool IsFile(const std::string& path) {
  std::error_code code;
  return !path.empty() && fs::is_regular_file(fs::symlink_status(path, code));
}

bool IsFolder(const std::string& path) {
  std::error_code code;
  return !path.empty() && fs::is_directory(fs::symlink_status(path, code));
}

// A link whose target is missing still exists here, because the entry itself is what a delete has
// to remove.
bool Exists(const std::string& path) {
  std::error_code code;
  return fs::exists(fs::symlink_status(path, code));
}

// Returns -1 when the size cannot be read, a value no real file size takes.
int64_t SizeOf(const std::string& path) {
  std::error_code code;
  const auto size = fs::file_size(path, code);
  return code ? -1 : static_cast<int64_t>(size);
}

// Compares the files on disk, not the spelling of the paths. An error gives false, so a target
// that does not exist yet counts as different and the copy goes ahead.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code code;
  return fs::equivalent(a, b, code);
}

bool SameText(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Stops at one character so that "/" stays the root: "/a//" becomes "/a", while "/" is unchanged.
std::string WithoutSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Names the service files that MoveTree leaves in the source folder; the case of ASCII letters
// does not matter.
bool Skipped(const std::string& name) {
  const std::string lower = platform::LowerAscii(name);
  return lower == "descr.qn3" || lower == "thumbs.db";
}

// The thumbnail caches a file manager leaves behind keep no folder alive.
void DeleteThumbsDb(const std::string& folder) {
  for (const char* name : {"Thumbs.db", "thumbs.db"}) {
    const std::string path = WithSlash(folder) + name;
    if (Exists(path)) foundation::WideDeleteFile(foundation::Utf8ToWide(path));
  }
}

// Brackets a batch of list changes by scope, so EndListUpdate also runs on an early return or an
// exception. It keeps a reference, so the parts must outlive it.
struct TListUpdate {
  const TResultsFilesParts& parts;
  explicit TListUpdate(const TResultsFilesParts& p) : parts(p) {
    if (parts.BeginListUpdate) parts.BeginListUpdate();
  }
  ~TListUpdate() {
    if (parts.EndListUpdate) parts.EndListUpdate();
  }
  TListUpdate(const TListUpdate&) = delete;
  TListUpdate& operator=(const TListUpdate&) = delete;
};

// The files of a move: each file moved (old and new path), and whether any
// stayed behind.
struct TMoveResult {
  std::vector<std::pair<std::string, std::string>> Moved;
  // Source folders that were walked, with the trailing "/", each parent before its subfolders.
  std::vector<std::string> Folders;
  // Source folders where something failed to move. Only the folder directly concerned is entered,
  // not its parents; their thumbnail caches are left alone.
  std::set<std::string> FoldersKept;
  bool Failed = false;
};

// Moves one file: copied, the copy checked, the source deleted. A file that
// cannot be copied, or whose copy differs in size, stays.
bool MoveOneFile(const std::string& from, const std::string& to) {
  if (!foundation::WideCopyFile(foundation::Utf8ToWide(from), foundation::Utf8ToWide(to), false)) {
    LogFailure("tbnMoveClick: Cannot copy file " + from + " to " + to + "; it stays where it is");
    return false;
  }
  if (SizeOf(to) != SizeOf(from)) {
    LogFailure("tbnMoveClick: the copy " + to + " differs from " + from + "; the file stays where it is");
    return false;
  }
  // When only this delete fails, both copies exist. The result is still false, so the caller goes
  // on treating the source as the file's place and leaves its row and node alone.
  if (!foundation::WideDeleteFile(foundation::Utf8ToWide(from))) {
    LogFailure("tbnMoveClick: Cannot delete file " + from);
    return false;
  }
  return true;
}

// Moves the tree `from` into `to` (both with "/"), file by file; symlinked
// folders are not followed, service files stay.
void MoveTree(const std::string& from, const std::string& to, TMoveResult& result, TWalkCount& count) {
  // The target folder must exist before anything is copied into it. If it cannot be made, this
  // whole subtree stays, and the caller carries on with its other entries.
  if (!foundation::WideForceDirectories(foundation::Utf8ToWide(WithoutSlash(to)))) {
    LogFailure("tbnMoveClick: Cannot create folder " + to);
    result.Failed = true;
    result.FoldersKept.insert(from);
    return;
  }
  result.Folders.push_back(from);
  // The entries are collected before the first move, because moving deletes from the folder being
  // listed and an iterator need not cope with that. Sorting makes the order the same on every run.
  std::vector<fs::directory_entry> entries;
  std::error_code code;
  for (fs::directory_iterator it(from, code), end; !code && it != end; it.increment(code)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (Skipped(name)) continue;
    // Total counts only the direct children of the moved node, while Count grows with the entries
    // of subfolders too, so the result can pass 100 and is capped. With a Total of 4, the third
    // entry reports 2 * 100 / 4 = 50.
    if (count.Progress && count.Total > 0) count.Progress(std::min(100, count.Count * 100 / count.Total));
    ++count.Count;
    std::error_code kind;
    if (entry.is_directory(kind) && !entry.is_symlink(kind)) {
      MoveTree(from + name + "/", to + name + "/", result, count);
    } else if (MoveOneFile(from + name, to + name)) {
      result.Moved.emplace_back(from + name, to + name);
    } else {
      result.Failed = true;
      result.FoldersKept.insert(from);
    }
  }
}

}  // namespace

std::string ExportFilter(const std::string& caption, bool projectNode) {
  if (projectNode) {
    return ProductTitle() + " " + foundation::UITextOr(kTextProjects, "Projects") + "|*" + kProjectArchiveExt;
  }
  const std::string extension = NameExtension(caption);
  return QString::fromStdString(extension).toUpper().toStdString() + " " + foundation::UITextOr(kTextFiles, "Files") +
         "|*" + extension;
}

// Captions are appended to a folder path unchanged, so "..", or a name with "/", would lead out of
// it. A zero character is refused because system calls taking C strings would cut the name there.
bool SafeCaption(const std::string& caption) {
  return !caption.empty() && caption != "." && caption != ".." && caption.find('/') == std::string::npos &&
         caption.find('\0') == std::string::npos;
}

TResultsFiles::TResultsFiles(TResultsTree& tree, TResultsFilesParts parts) : tree_(tree), parts_(std::move(parts)) {}

// Gives null unless a file map is open, so callers need one test before touching rows.
// ExportProject asks parts_ directly instead, because it still needs the object after closing the
// map.
TResultsTables* TResultsFiles::Tables() const {
  TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr;
  return tables != nullptr && tables->FileMapActive() ? tables : nullptr;
}

void TResultsFiles::Progress(int position) const {
  if (parts_.Progress) parts_.Progress(position);
}

// The pointers hold only until nodes are next deleted; the commands turn them into handles before
// they start work. List items count only if the map target is a valid node index, the tree page is
// shown and the list callback is set.
std::vector<TMapNode*> TResultsFiles::Targets(bool* fromList) const {
  std::vector<TMapNode*> nodes;
  const int target = tree_.MapTargetIndex();
  const bool list = target >= 0 && target < tree_.NodeCount() && tree_.TreePageShown() && parts_.ListSelectedNodes;
  if (fromList != nullptr) *fromList = list;
  if (list) return parts_.ListSelectedNodes();
  for (QTreeWidgetItem* item : tree_.Tree().selectedItems()) nodes.push_back(static_cast<TMapNode*>(item));
  return nodes;
}

// The root stands for the project only while a project file is set; otherwise it is an ordinary
// node and is handled like the others.
bool TResultsFiles::IsProjectNode(const TMapNode* node) const {
  const std::string project = parts_.CurrentProjectFile ? parts_.CurrentProjectFile() : std::string();
  return node != nullptr && node == tree_.Root() && !project.empty();
}

std::string TResultsFiles::DownloadFolder() const {
  const TMapNode* root = tree_.Root();
  return root != nullptr ? root->Folder() : std::string();
}

bool TResultsFiles::MayChange(const std::string& routine, const std::string& path) const {
  const std::string folder = WithoutSlash(DownloadFolder());
  // Containment is tested both ways, so the path must lie strictly below the download folder. With
  // "/d/site", the path "/d/site/a.jpg" passes, while "/d/site" and "/d" are refused. An empty
  // folder or "/" refuses everything, as it would set no real limit.
  if (!folder.empty() && folder != "/" && engine::PathWithinFolder(path, folder) &&
      !(engine::PathWithinFolder(folder, path))) {
    return true;
  }
  LogFailure(routine + ": " + path + " lies outside the download folder " + folder + "; it is left as it is");
  return false;
}

// The result ends in "/", so callers can append a caption directly. An empty result means there is
// nothing to do, and callers return on it.
std::string TResultsFiles::ChooseFolder(int rootKind) const {
  std::string* last = parts_.LastUsedFolder ? parts_.LastUsedFolder() : nullptr;
  std::string folder;
  const bool ok = BrowseDirectory(parts_.DialogOwner ? parts_.DialogOwner() : nullptr,
                                  foundation::UITextOr(kTextDestinationLabel, "Destination folder"),
                                  foundation::UITextOr(kTextDestinationTitle, "Select destination folder"), folder,
                                  rootKind, last != nullptr ? *last : std::string());
  if (!ok) return {};
  if (last != nullptr) *last = WithSlash(folder);
  return WithSlash(folder);
}

void TResultsFiles::DropListItem(const std::string& path) {
  QListWidget& list = tree_.List();
  const QString name = QString::fromStdString(platform::NameOf(path));
  // Rows are visited from the last to the first, so taking one out does not shift those still to
  // come. The name is compared first, and the full path then tells apart files of the same name in
  // different folders.
  for (int row = list.count() - 1; row >= 0; --row) {
    QListWidgetItem* item = list.item(row);
    if (item->text().compare(name, Qt::CaseInsensitive) != 0) continue;
    const TMapNode* node = tree_.NodeOfItem(item);
    // takeItem hands the item over to the caller, so it must be deleted here. The match goes
    // through the item's node, which is why callers drop list items before they delete nodes.
    if (node != nullptr && SameText(TResultsTree::GetMapNodePath(node), path)) delete list.takeItem(row);
  }
}

// Must be asked while the node is still in the tree. Among children a, b, c, the node b gives a,
// and a gives b; an only child gives its parent. A top-level node gives null, and MoveNode then
// falls back to the root.
TMapNode* TResultsFiles::NextAfter(TMapNode* node) const {
  TMapNode* parent = node->ParentNode();
  if (parent == nullptr) return nullptr;
  const int index = parent->indexOfChild(node);
  if (index > 0) return parent->ChildNode(index - 1);
  if (index + 1 < parent->childCount()) return parent->ChildNode(index + 1);
  return parent;
}

// Null is accepted and changes nothing. Resetting the flag tells ShowAgain that the list has been
// filled again.
void TResultsFiles::ShowNode(TMapNode* node) {
  if (node == nullptr) return;
  tree_.Tree().setCurrentItem(node);
  tree_.FlushChange();
  if (parts_.ShowMapNode) parts_.ShowMapNode(node);
  listCleared_ = false;
}

void TResultsFiles::DeleteMapNode(TMapNode* node) {
  // The list is emptied before the first deletion only; until something is shown again, further
  // deletions find the flag set. The clearing has to come first, because list items refer to
  // nodes.
  if (!listCleared_ && parts_.ClearList) parts_.ClearList();
  listCleared_ = true;
  // Deleting a tree item also takes it out of the tree and deletes its children, so pointers into
  // its subtree end here as well.
  delete node;
}

// Closes a run of deletions. It does nothing if ShowNode has already refilled the list, and the
// list stays empty if the tree has no current item.
void TResultsFiles::ShowAgain() {
  if (!listCleared_) return;
  listCleared_ = false;
  if (auto* node = static_cast<TMapNode*>(tree_.Tree().currentItem())) ShowNode(node);
}

// ----------------------------------------------------------------------------
// Export.

void TResultsFiles::tbnSave1Click() {
  TCommandLog log("tbnSave1Click");
  const std::vector<TMapNode*> targets = Targets();
  if (targets.empty()) return;
  std::string destination;
  // Only a single regular file gets the save dialog; several targets, or a folder, get the folder
  // dialog.
  const std::string single = targets.size() == 1 ? TResultsTree::GetMapNodePath(targets.front()) : std::string();
  if (IsFile(single)) {
    std::string* last = parts_.LastUsedFolder ? parts_.LastUsedFolder() : nullptr;
    TFileDialogOptions options;
    options.Title = kExportTitle;
    options.InitialDir = last != nullptr ? *last : std::string();
    options.FileName = targets.front()->Caption();
    options.Filter = ExportFilter(targets.front()->Caption(), IsProjectNode(targets.front()));
    options.OverwritePrompt = false;
    std::string file;
    // A cancel keeps the folder the dialogs start in.
    if (!Prompt().SaveFile(options, file) || file.empty()) return;
    // Only the folder of the picked path is used; the file itself is written under its caption.
    destination = platform::FolderWithSeparator(file);
    if (last != nullptr) *last = destination;
  } else {
    destination = ChooseFolder(kBrowseRootDesktop);
    if (destination.empty()) return;
  }
  // Handles outlive the nodes they name. Events run between targets and may remove nodes, which
  // would leave stored pointers dangling; a handle that no longer resolves is skipped.
  std::vector<int64_t> handles;
  for (const TMapNode* node : targets) handles.push_back(node->Handle());
  Progress(0);
  TWalkCount count;
  count.Progress = [this](int position) { Progress(position); };
  for (size_t index = 0; index < handles.size(); ++index) {
    // Lets the progress bar repaint during a long run while clicks and keys stay queued, so no
    // second command starts in the middle of this one.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    TMapNode* node = tree_.NodeByHandle(handles[index]);
    if (node == nullptr) continue;
    if (IsProjectNode(node)) {
      ExportProject(destination);
      continue;
    }
    const std::string caption = node->Caption();
    const std::string path = TResultsTree::GetMapNodePath(node);
    if (!SafeCaption(caption)) {
      LogFailure("tbnSave1Click: the name \"" + caption + "\" cannot be written into " + destination);
      continue;
    }
    if (IsFolder(path)) {
      // The progress is a share of this total, so it is at least 1 even for a folder node without
      // children.
      count.Total = std::max(1, node->childCount());
      CopyDir(path + "/", destination + caption + "/", count, "*");
    } else if (IsFile(path)) {
      const std::string target = destination + caption;
      // Exporting into the file's own folder would copy it onto itself.
      if (SameFile(path, target)) continue;
      if (!foundation::WideCopyFile(foundation::Utf8ToWide(path), foundation::Utf8ToWide(target), false)) {
        LogFailure("tbnSave1Click: Cannot copy file " + path + " to " + target);
      }
      // The division comes first and rounds down: with three targets the step is 33, and the bar
      // shows 0, 33 and 66.
      Progress(static_cast<int>(100 / handles.size() * index));
    }
  }
  Progress(-1);
}

void TResultsFiles::ExportProject(const std::string& destination) {
  const std::string xml = parts_.CurrentProjectFile ? parts_.CurrentProjectFile() : std::string();
  const std::string archive = ReplaceProjectExt(xml, kProjectArchiveExt);
  const std::string target = destination + platform::NameOf(archive);
  TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr;
  const bool active = tables != nullptr && tables->FileMapActive();
  // Folder and name are read before DeactivateDB, because reopening the map at the end needs them.
  const std::string mapFolder = active ? tables->FileMapFolder() : "";
  const std::string mapName = active ? tables->FileMapName() : "";
  if (active) tables->DeactivateDB();
  // Packing errors are caught here so that the code below still runs and reopens the file map. A
  // project whose map is not loose is not packed again; its existing archive is copied.
  try {
    // The archive takes the project as it stands now; its loose parts stay.
    if (ProjectMapIsLoose(xml)) ZipProject(archive, false);
  } catch (const std::exception& error) {
    LogFailure("tbnSave1Click: the project " + xml + " cannot be packed: " + error.what());
  }
  // When the destination is the project's own folder, the archive is already in place and no copy
  // is needed.
  if (IsFile(archive) && !SameFile(archive, target) &&
      !foundation::WideCopyFile(foundation::Utf8ToWide(archive), foundation::Utf8ToWide(target), false)) {
    LogFailure("tbnSave1Click: Cannot copy file " + archive + " to " + target);
  }
  Progress(100);
  if (active && !tables->ActivateDB(mapFolder, mapName, 1)) {
    LogFailure("tbnSave1Click: the file map of " + xml + " cannot be opened: " + tables->LastError());
  }
  Progress(-1);
}

// ----------------------------------------------------------------------------
// Move.

void TResultsFiles::tbnMoveClick() {
  TCommandLog log("tbnMoveClick");
  listCleared_ = false;
  // The folder is asked for before the targets are read, so no node pointer is held while the
  // dialog is open.
  const std::string destination = ChooseFolder(kBrowseRootDrives);
  if (destination.empty()) return;
  std::vector<int64_t> handles;
  for (const TMapNode* node : Targets()) handles.push_back(node->Handle());
  {
    // The inner scope ends the list update before the progress bar is hidden. ShowAgain runs
    // inside it, so the list is already refilled when drawing resumes.
    TListUpdate update(parts_);
    for (const int64_t handle : handles) {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      TMapNode* node = tree_.NodeByHandle(handle);
      if (node == nullptr) continue;
      if (IsProjectNode(node)) {
        // The project's own files move; later targets are not handled.
        if (parts_.MoveProject) parts_.MoveProject(destination);
        break;
      }
      MoveNode(node, destination);
    }
    ShowAgain();
  }
  Progress(-1);
}

void TResultsFiles::MoveNode(TMapNode* node, const std::string& destination) {
  const std::string caption = node->Caption();
  const std::string path = TResultsTree::GetMapNodePath(node);
  if (!SafeCaption(caption)) {
    LogFailure("tbnMoveClick: the name \"" + caption + "\" cannot be written into " + destination);
    return;
  }
  const bool folder = IsFolder(path);
  // Links end here too, as neither test follows them.
  if (!folder && !IsFile(path)) return;  // gone already
  if (!MayChange("tbnMoveClick", path)) return;
  // A folder gets its own subfolder, while a file goes straight into the chosen one: moving to
  // "/out/", the folder "img" has the target "/out/img/" and the file "a.jpg" has "/out/".
  const std::string target = folder ? destination + caption + "/" : destination;
  // Refuses two moves: one to the place where the node already is, and one of a folder into itself
  // or its subtree, where the walk would be filling the tree it is emptying. For "/d/a", these are
  // the destinations "/d/" and "/d/a/b/".
  if (SameFile(folder ? path : platform::FolderOf(path), WithoutSlash(target)) ||
      (folder && engine::PathWithinFolder(destination, path))) {
    LogFailure("tbnMoveClick: " + path + " cannot be moved into " + destination);
    return;
  }
  Progress(0);
  TMoveResult result;
  TWalkCount count;
  count.Total = folder ? std::max(1, node->childCount()) : 1;
  count.Progress = [this](int position) { Progress(position); };
  if (folder) {
    MoveTree(path + "/", target, result, count);
  } else if (!foundation::WideForceDirectories(foundation::Utf8ToWide(WithoutSlash(target)))) {
    LogFailure("tbnMoveClick: Cannot create folder " + target);
    result.Failed = true;
  } else if (MoveOneFile(path, target + caption)) {
    result.Moved.emplace_back(path, target + caption);
  } else {
    result.Failed = true;
  }
  // With no file moved, the node, its rows and its list items still describe the source, so none
  // of them is touched.
  if (result.Moved.empty()) return;
  if (folder) {
    // Thumbnail caches go only from folders where every move succeeded.
    for (const std::string& visited : result.Folders) {
      if (!result.FoldersKept.contains(visited)) DeleteThumbsDb(visited);
    }
    // The emptied folders go, the moved folder itself included.
    RemoveEmptyFolders(result.Folders, platform::FolderOf(path));
  }
  TResultsTables* tables = Tables();
  // Only files in Moved get new rows and lose their list items; files that stayed keep both. The
  // list items are dropped while the old nodes still exist.
  for (const auto& [from, to] : result.Moved) {
    DropListItem(from);
    if (tables != nullptr) tables->SetFileMapPath(from, to);
  }
  // Stays null for a single file, and PathToTree then gets no parent node.
  TMapNode* top = nullptr;
  if (folder) {
    top = tree_.AddTopLevelNode(caption, destination);
    if (tables != nullptr) {
      tables->DeleteFromPathCache(path + "/");
      tables->AddToPathCache(destination, caption, 0);
    }
  }
  const bool flat = parts_.FlatSaving && parts_.FlatSaving();
  for (const auto& [from, to] : result.Moved) {
    // Description files stay out of the tree.
    if (platform::LowerAscii(to).find("qn3") != std::string::npos) continue;
    tree_.PathToTree(top, to, target, flat);
  }
  // The neighbour is chosen while the node still has its place among its siblings, and kept as a
  // handle to be looked up after the deletion. Zero stands for a top-level node.
  const int64_t nextHandle = [&] {
    const TMapNode* next = node->ParentNode() != nullptr ? NextAfter(node) : nullptr;
    return next != nullptr ? next->Handle() : int64_t{0};
  }();
  if (result.Failed) {
    // What stayed keeps its nodes; the moved files' nodes go.
    for (const auto& [from, to] : result.Moved) {
      // The index is looked up anew for each file, because each deletion shifts the positions of
      // later nodes. The new top-level node is never deleted here. The selection is left alone,
      // and the caller's ShowAgain refills the list.
      const int index = TResultsTree::FindMapNodeIndex(&tree_.Tree(), from);
      if (TMapNode* moved = index >= 0 ? tree_.NodeAt(index) : nullptr; moved != nullptr && moved != top) {
        DeleteMapNode(moved);
      }
    }
    return;
  }
  DeleteMapNode(node);
  TMapNode* next = nextHandle != 0 ? tree_.NodeByHandle(nextHandle) : tree_.Root();
  ShowNode(next);
}

// ----------------------------------------------------------------------------
// Delete.

void TResultsFiles::tbnDeleteClick() {
  TCommandLog log("tbnDeleteClick");
  if (parts_.MediaStop) parts_.MediaStop();
  bool fromList = false;
  const std::vector<TMapNode*> targets = Targets(&fromList);
  if (targets.empty()) return;
  // Opened before the question, so answering no also closes the bracket on return.
  TListUpdate update(parts_);
  listCleared_ = false;
  QTreeWidget& tree = tree_.Tree();
  // The project's own deletion asks for itself, so a second question is left out when the project
  // node is the only target.
  const bool onlyProject =
      !fromList && tree.selectedItems().size() == 1 && IsProjectNode(static_cast<TMapNode*>(tree.selectedItems()[0]));
  if (!onlyProject && ReadSettingDWord("ConfirmDelPFiles", 1) == 1) {
    const std::string question = targets.size() > 1 ? foundation::UITextOr(kTextDeleteFiles, "Delete this files?")
                                                    : foundation::UITextOr(kTextDeleteFile, "Delete this file?");
    if (Prompt().MessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  }
  std::vector<int64_t> handles;
  for (const TMapNode* node : targets) handles.push_back(node->Handle());
  int64_t nextHandle = 0;
  for (const int64_t handle : handles) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    TMapNode* node = tree_.NodeByHandle(handle);
    if (node == nullptr) continue;
    // Deleting the project ends the command; targets after it are not handled.
    if (IsProjectNode(node)) {
      if (parts_.DeleteProject) parts_.DeleteProject();
      if (tree_.NodeCount() == 0 && parts_.ResultsEmptied) parts_.ResultsEmptied();
      return;
    }
    // The choice made for one target is passed on to the next, so a refused or top-level node
    // keeps the earlier one. With children a, b, c, deleting a chooses b; deleting b then finds it
    // first among b, c and chooses c.
    TMapNode* next = nextHandle != 0 ? tree_.NodeByHandle(nextHandle) : nullptr;
    DeleteNode(node, next);
    nextHandle = next != nullptr ? next->Handle() : 0;
  }
  Progress(-1);
  // When the command came from the thumbnail list, the tree's current node is shown again rather
  // than a neighbour of the deleted one.
  if (fromList) {
    ShowNode(static_cast<TMapNode*>(tree.currentItem()));
  } else if (TMapNode* next = nextHandle != 0 ? tree_.NodeByHandle(nextHandle) : nullptr) {
    ShowNode(next);
  }
  ShowAgain();
  if (tree_.NodeCount() == 0 && parts_.ResultsEmptied) parts_.ResultsEmptied();
}

void TResultsFiles::DeleteNode(TMapNode* node, TMapNode*& next) {
  const std::string path = TResultsTree::GetMapNodePath(node);
  if (!MayChange("tbnDeleteClick", path)) return;
  const bool folder = IsFolder(path);
  std::vector<std::string> files;
  std::vector<std::string> folders;
  Progress(0);
  if (folder) {
    TWalkCount count;
    count.Total = std::max(1, node->childCount());
    count.Progress = [this](int position) { Progress(std::min(100, position)); };
    DeleteFolderFiles(path + "/", "*", files, folders, count);
    // The folder itself joins the list, so it too loses its thumbnail cache and can be removed
    // once empty.
    folders.insert(folders.begin(), path + "/");
  } else if (Exists(path)) {
    files.push_back(path);
    if (!foundation::WideDeleteFile(foundation::Utf8ToWide(path))) {
      LogFailure("tbnDeleteClick: Cannot remove " + path);
    }
    // The engine's companion of the file goes with it.
    const std::string primary = path + ".primary";
    // The companion goes only after the main file is really gone; if "a.jpg" could not be deleted,
    // "a.jpg.primary" stays with it.
    if (!Exists(path) && Exists(primary)) foundation::WideDeleteFile(foundation::Utf8ToWide(primary));
  } else {
    // Gone from the disk already: its rows go with the node (a folder's
    // are its files' below it).
    std::vector<const QTreeWidgetItem*> pending = {node};
    while (!pending.empty()) {
      const QTreeWidgetItem* item = pending.back();
      pending.pop_back();
      if (item->childCount() == 0) files.push_back(TResultsTree::GetMapNodePath(item));
      for (int i = 0; i < item->childCount(); ++i) pending.push_back(item->child(i));
    }
  }
  std::vector<std::string> gone;
  bool kept = false;
  // The disk decides, not the results of the delete calls: a path that still exists keeps its node
  // and row, and one that is missing for whatever reason counts as deleted.
  for (const std::string& file : files) {
    if (Exists(file)) {
      kept = true;
    } else {
      gone.push_back(file);
    }
  }
  TResultsTables* tables = Tables();
  for (const std::string& file : gone) {
    if (tables != nullptr) tables->DeleteFromPathCache(platform::FolderWithSeparator(file));
    DropListItem(file);
  }
  // Chosen before the deletions below, while the node still has its siblings and parent.
  if (node->ParentNode() != nullptr) next = NextAfter(node);
  if (kept) {
    // The files that could not be deleted keep their nodes.
    for (const std::string& file : gone) {
      const int index = TResultsTree::FindMapNodeIndex(&tree_.Tree(), file);
      if (TMapNode* deleted = index >= 0 ? tree_.NodeAt(index) : nullptr) {
        // The node to show next must not be one that is about to go, so the choice moves on to its
        // neighbour first.
        if (deleted == next) next = NextAfter(deleted);
        DeleteMapNode(deleted);
      }
    }
  } else {
    DeleteMapNode(node);
  }
  // Rows go only for the files found missing; those still on disk keep theirs.
  for (const std::string& file : gone) {
    if (tables != nullptr) tables->DeleteFileMapEntry(file);
  }
  if (folder) {
    for (const std::string& visited : folders) DeleteThumbsDb(visited);
    RemoveEmptyFolders(folders, platform::FolderOf(path));
  }
}

}  // namespace vt::ui
