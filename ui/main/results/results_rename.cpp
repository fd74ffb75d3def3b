/*
 * Renames results nodes so that the disk, the file map, the path cache and the tree go on
 * agreeing. Label edits, the name prompt and the properties dialog all lead to RenameNode, which
 * sends the root to RenameProject and other nodes to RenameFileOrFolder. Both check the name
 * before they touch anything, then stop thumbnail drawing, release the players, change the disk,
 * and bring tables and widgets into line. Every return after that point starts drawing and players
 * again. Nodes are kept as handles wherever the event loop may run in between, since a pointer
 * could go stale.
 */
#include "ui/main/results/results_rename.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <filesystem>
#include <system_error>

#include "engine/model/project.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "foundation/ui/ui_strings.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/path_parts.h"
#include "ui/desktop/cell_pictures.h"
#include "ui/desktop/prompt.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/main/results/results_names.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/session_log.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_names.h"
#include "ui/main/store/project_open.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {

namespace {

namespace fs = std::filesystem;

constexpr char kSeparator = '/';
constexpr char kXmlExt[] = ".xml";

// UI texts of the name prompt.
constexpr int kTextNewName = 38;
constexpr int kTextNewFileName = 39;
constexpr int kTextNewProjectName = 135;
constexpr int kTextNewFolderName = 136;

constexpr char kBadNameText[] = "\"%s\" cannot be a name: a name must not be empty, \".\" or \"..\", nor hold \"/\".";
constexpr char kTakenNameText[] = "\"%s\" is taken: another file or folder beside it has this name.";
constexpr char kMissingText[] = "%s is no longer on the disk.";
constexpr char kRenameFailedText[] = "%s could not be renamed to %s: %s.";
constexpr char kBadProjectNameText[] =
    "\"%s\" cannot name a project: the name must not be empty, \".\" or \"..\", nor hold any of : * ? \" > < | \\ "
    "/ @.";
constexpr char kTakenProjectText[] = "A project named \"%s\" exists already.";
constexpr char kProjectRunningText[] = "The project cannot be renamed while it downloads.";

std::string UIText(int number, const char* fallback) {
  return foundation::UITextOr(number, fallback);
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// QString folds case for all of Unicode, not only for ASCII, so "Ä.jpg" and "ä.jpg" count as the
// same name.
bool SameText(const std::string& a, const std::string& b) {
  return Q(a).compare(Q(b), Qt::CaseInsensitive) == 0;
}

// Looks at the entry itself and does not follow links: a link whose target is gone still occupies
// its name. A path that cannot be examined counts as absent.
bool Exists(const std::string& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// A link to a folder is not a folder here, because the link itself is what a rename moves.
bool IsFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

// True when both paths reach one file (a name differing in letter case only
// on a file system that ignores case).
bool SameFile(const std::string& a, const std::string& b) {
  // A path that cannot be examined makes the two count as different files; nothing is thrown.
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// A name with no place in a path: it would name the folder itself, its
// parent, or reach into another folder.
bool NameHasNoPlace(const std::string& name) {
  // A zero character would end the path early once it is passed on as a C string, so the name on
  // disk would differ from the one in the tree.
  return name.empty() || name == "." || name == ".." || name.find(kSeparator) != std::string::npos ||
         name.find('\0') != std::string::npos;
}

// Gives the closing words of the failure message. It reads the error of the latest platform call,
// so it has to run before another call can replace that error.
std::string ReasonOfLastError() {
  switch (platform::GetLastError()) {
    case platform::kErrorAccessDenied:
      return "access denied";
    case platform::kErrorAlreadyExists:
    case platform::kErrorFileExists:
      return "the new name is taken";
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound:
      return "it is missing";
    case platform::kErrorFilenameExcedRange:
    case platform::kErrorInvalidName:
      return "the file system does not take the name";
    case platform::kErrorSharingViolation:
    case platform::kErrorBusy:
      return "it is in use";
    default:
      return "error " + std::to_string(platform::GetLastError());
  }
}

// Renames on disk without replacing anything; a change of letter case on a
// file system that ignores case renames the one file in place.
bool RenameOnDisk(const std::string& from, const std::string& to) {
  // Renaming "a.jpg" to "A.JPG" on a file system that ignores case finds the target present, but
  // it is the source itself; only then may the move go onto an existing name. Any other present
  // target leaves the flag false.
  const bool sameFile = Exists(to) && SameFile(from, to);
  return platform::MoveFile(from, to, sameFile);
}

// The editor of a label: an edit that starts clears MapEditIdle; a finished
// one hands its text to the renamer after the editor has closed (so a
// message about a refused name never shows while the editor still holds the
// focus); the model is never written directly. Cells are painted from kept
// pictures: a crawl adds rows to the map several times a second.
class TLabelEditDelegate : public TCellPictureDelegate {
 public:
  // One class serves both views; the flag tells whether an index is a row of the list or an item
  // of the tree.
  TLabelEditDelegate(TResultsRename& rename, TResultsTree& tree, bool list)
      : TCellPictureDelegate(&rename), rename_(rename), tree_(tree), list_(list) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Without an editor the view starts no edit. The test comes before ProjectMapEditing, so the
    // idle flag is cleared only when an editor is about to open and destroyEditor can set it
    // again.
    if (SelectingProject()) return nullptr;
    rename_.ProjectMapEditing();
    return QStyledItemDelegate::createEditor(parent, option, index);
  }
  // The model parameter goes unused on purpose: the label keeps its old text until the rename has
  // succeeded, so a refused name needs no undoing in the view.
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    const auto* line = qobject_cast<QLineEdit*>(editor);
    if (line == nullptr) return;
    const std::string text = line->text().toStdString();
    // Items are found again by their node's handle: the rename may run
    // after the views changed.
    TMapNode* node = nullptr;
    if (list_) {
      node = tree_.NodeOfItem(tree_.List().item(index.row()));
    } else {
      node = static_cast<TMapNode*>(tree_.Tree().itemFromIndex(index));
    }
    if (node == nullptr) return;
    // The handle, row and text are copied by value, since neither the editor nor the index can be
    // relied on when the queued call runs.
    const int64_t handle = node->Handle();
    const int row = index.row();
    // Turns null if the renamer is destroyed before the call runs; the plain pointers are used
    // only after that test.
    QPointer<QObject> guard(&rename_);
    TResultsRename* rename = &rename_;
    TResultsTree* tree = &tree_;
    const bool list = list_;
    // Queued although it stays on one thread: a direct call would rename, and perhaps show a
    // message, while the view is still closing the editor.
    QMetaObject::invokeMethod(
        &rename_,
        [guard, rename, tree, list, handle, row, text] {
          if (guard.isNull()) return;
          TMapNode* edited = tree->NodeByHandle(handle);
          if (edited == nullptr) return;
          if (list) {
            QListWidgetItem* item = tree->List().item(row);
            // The list may have been filled anew since the edit. If the row now holds another
            // node, the edit is dropped so that the text never lands on the wrong file.
            if (item == nullptr || tree->NodeOfItem(item) != edited) return;
            rename->lsvProjectMapEdited(item, text);
          } else {
            rename->ProjectMapEdited(edited, text);
          }
        },
        Qt::QueuedConnection);
  }
  // Runs for a cancelled edit as well, which never reaches setModelData, so the idle flag is set
  // again however the edit ends.
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    QStyledItemDelegate::destroyEditor(editor, index);
    rename_.EditClosed();
  }

 private:
  TResultsRename& rename_;
  TResultsTree& tree_;
  bool list_;
};

}  // namespace

// ----------------------------------------------------------------------------
// The name checks.

std::string NewNameProblem(const TMapNode& node, const std::string& newName) {
  if (NameHasNoPlace(newName)) return foundation::FillText(kBadNameText, {newName});
  // A sibling in the same folder with the name in any letter case would make
  // the tree's look-ups (which ignore case) find the wrong node. (A project
  // that saves flat hangs files of several folders under the root.)
  if (const auto* parent = node.ParentNode()) {
    for (int i = 0; i < parent->childCount(); ++i) {
      const TMapNode* sibling = parent->ChildNode(i);
      // The node itself is left out, so "a.jpg" may become "A.jpg". With "B.jpg" beside it in the
      // same folder, "b.jpg" is refused; a "B.jpg" of another folder under the same parent does
      // not stand in the way.
      if (sibling != &node && sibling->Folder() == node.Folder() && SameText(sibling->Caption(), newName)) {
        return foundation::FillText(kTakenNameText, {newName});
      }
    }
  }
  const std::string oldPath = TResultsTree::GetMapNodePath(&node);
  const std::string newPath = platform::FolderWithSeparator(oldPath) + newName;
  // The disk can hold entries the tree does not show, so it is asked as well. SameFile lets a
  // change of case through where the new spelling reaches the node's own file.
  if (newPath != oldPath && Exists(newPath) && !SameFile(oldPath, newPath))
    return foundation::FillText(kTakenNameText, {newName});
  return {};
}

std::string NewProjectNameProblem(const std::string& xmlPath, const std::string& newName) {
  // The returned text serves only as a yes or no here; the user sees this file's own message,
  // which lists the characters that are refused.
  if (!ProjectNameProblem(newName).empty()) return foundation::FillText(kBadProjectNameText, {newName});
  // Projects are told apart without regard to case (the recent list is),
  // so another project's archive (or its backup, which stands in for a
  // missing archive) or XML in any letter case takes the name.
  std::error_code error;
  // With an error code passed in, a folder that cannot be opened gives an empty range and no
  // exception.
  for (const auto& entry : fs::directory_iterator(platform::FolderWithSeparator(xmlPath), error)) {
    const std::string name = entry.path().filename().string();
    for (const char* extension : {kProjectArchiveExt, kProjectBackupExt, kXmlExt}) {
      const std::string own = ReplaceProjectExt(xmlPath, extension);
      // The project's own files match when only the case changes: renaming "Cats" to "cats" meets
      // "Cats.xml", which SameFile recognises as its own, so it does not count as taken.
      if (SameText(name, newName + extension) && !SameFile(own, entry.path().string())) {
        return foundation::FillText(kTakenProjectText, {newName});
      }
    }
  }
  return {};
}

// Gives everything below the node its new folder, from the top down. The node's own caption must
// be right before the call: once "/p/x" has become "/p/y", its children get "/p/y/", and those of
// "sub" get "/p/y/sub/". A child's folder is set before the descent because the next level's path
// is built on it.
void RenameTreeFolders(TMapNode* node) {
  if (node == nullptr) return;
  const std::string folder = TResultsTree::GetMapNodePath(node) + kSeparator;
  for (int i = 0; i < node->childCount(); ++i) {
    TMapNode* child = node->ChildNode(i);
    child->SetFolder(folder);
    RenameTreeFolders(child);
  }
}

// ----------------------------------------------------------------------------
// The renamer.

TResultsRename::TResultsRename(TResultsTree& tree, TRenameHooks hooks) : tree_(tree), hooks_(std::move(hooks)) {
  // A click on the selected item edits its label; F2 is the Rename command.
  tree_.Tree().setEditTriggers(QAbstractItemView::SelectedClicked);
  tree_.List().setEditTriggers(QAbstractItemView::SelectedClicked);
  tree_.Tree().setItemDelegate(new TLabelEditDelegate(*this, tree_, false));
  tree_.List().setItemDelegate(new TLabelEditDelegate(*this, tree_, true));
  // A filter sees the key before the view does, so a command key is taken before the view's own
  // handling of it.
  tree_.Tree().installEventFilter(this);
  tree_.List().installEventFilter(this);
}

// Reaches into both views, so the tree must still be alive when the renamer is destroyed.
TResultsRename::~TResultsRename() {
  tree_.Tree().removeEventFilter(this);
  tree_.List().removeEventFilter(this);
}

void TResultsRename::Refuse(const std::string& text) {
  LogFailure("Rename: " + text);
  Prompt().MessageBox(text, MB_OK | MB_ICONWARNING);
}

// Renames the selected nodes one after another, with a prompt for each; cancelling one prompt
// skips that node and goes on with the next.
void TResultsRename::Rename1Click() {
  TCommandLog log("Rename1Click");
  // Targets by handle: the pending messages run between them may change the
  // tree.
  std::vector<int64_t> targets;
  // The list's selection counts only when the map target is valid and the tree page is shown;
  // otherwise the tree's selection is taken.
  const bool fromList = tree_.NodeAt(tree_.MapTargetIndex()) != nullptr && tree_.TreePageShown();
  if (fromList) {
    if (hooks_.ListSelectedNodes) {
      for (TMapNode* node : hooks_.ListSelectedNodes()) {
        if (node != nullptr) targets.push_back(node->Handle());
      }
    }
  } else {
    for (QTreeWidgetItem* item : tree_.Tree().selectedItems())
      targets.push_back(static_cast<TMapNode*>(item)->Handle());
  }
  for (const int64_t handle : targets) {
    // Lets waiting messages run before each prompt. They may remove nodes, so the handle is
    // resolved after this call and not before it.
    QCoreApplication::processEvents();
    TMapNode* node = tree_.NodeByHandle(handle);
    if (node == nullptr) continue;
    const std::string caption = node->Caption();
    int label = kTextNewFolderName;
    const char* fallback = "Type new foldername into box";
    // The root is tested first, so a project whose caption looks like a file name is still asked
    // for a project name.
    if (node == tree_.Root()) {
      label = kTextNewProjectName;
      fallback = "Type new projectname into box";
    } else if (CaptionNamesFile(caption)) {
      label = kTextNewFileName;
      fallback = "Type new filename into box";
    }
    std::string value = caption;
    // The value goes in as the old caption, which fills the box, and comes back as the typed text.
    if (!Prompt().InputBox(UIText(kTextNewName, "New name"), UIText(label, fallback), value)) continue;
    // The tree may have changed while the prompt was open, so the node from before it is not used
    // again.
    node = tree_.NodeByHandle(handle);
    if (node != nullptr) RenameNode(node, value);
  }
}

// Returns true only when something was renamed. The comparison is exact, so a change of letter
// case goes through here, unlike in the properties dialog, which filters it out beforehand.
bool TResultsRename::RenameNode(TMapNode* node, const std::string& newName) {
  if (node == nullptr || newName == node->Caption()) return false;
  if (node == tree_.Root()) return RenameProject(newName);
  return RenameFileOrFolder(node, newName);
}

bool TResultsRename::RenameFileOrFolder(TMapNode* node, const std::string& newName) {
  if (const std::string problem = NewNameProblem(*node, newName); !problem.empty()) {
    Refuse(problem);
    return false;
  }
  const std::string oldPath = TResultsTree::GetMapNodePath(node);
  const std::string newPath = platform::FolderWithSeparator(oldPath) + newName;
  // The tree can show a file that has since left the disk. Nothing has been stopped or released
  // yet, so this return has nothing to restore.
  if (!Exists(oldPath)) {
    Refuse(foundation::FillText(kMissingText, {oldPath}));
    return false;
  }
  // Asked before the move, because afterwards the old path no longer leads to the entry.
  const bool folder = IsFolder(oldPath);
  if (hooks_.SetThumbDrawEnabled) hooks_.SetThumbDrawEnabled(false);
  // A player may hold the file open, and an open file can make the move fail, so the players let
  // go first.
  if (hooks_.ReleasePlayers) hooks_.ReleasePlayers();
  const bool renamed = RenameOnDisk(oldPath, newPath);
  // The reason is saved at once: the hooks and the log below may make system calls that replace
  // the last error.
  const std::string reason = renamed ? std::string() : ReasonOfLastError();
  if (!renamed) {
    // Two empty paths tell the players that nothing moved. They and the drawing are back before
    // the message box appears.
    if (hooks_.ReopenPlayers) hooks_.ReopenPlayers({}, {});
    if (hooks_.SetThumbDrawEnabled) hooks_.SetThumbDrawEnabled(true);
    Trace("Rename1Click: Rename " + oldPath + " to " + newPath + " failed");
    Refuse(foundation::FillText(kRenameFailedText, {oldPath, newName, reason}));
    return false;
  }

  // The file map's rows follow the disk; should they fail, the disk goes
  // back, so rows, tree and disk still agree.
  TResultsTables* tables = hooks_.Tables ? hooks_.Tables() : nullptr;
  if (tables != nullptr && tables->FileMapActive()) {
    try {
      tables->RenameFileMapPaths(oldPath, newPath);
    } catch (const std::exception& error) {
      std::string undo;
      // The failed call may have changed some rows already, so it is run in the opposite
      // direction. If that fails too, its text is added to the message and the disk is still moved
      // back.
      try {
        tables->RenameFileMapPaths(newPath, oldPath);
      } catch (const std::exception& again) {
        undo = std::string("; the file map keeps some new names: ") + again.what();
      }
      const bool back = RenameOnDisk(newPath, oldPath);
      // If the disk went back, the players get two empty paths. If it did not, the file is still
      // at the new path and they are told of the move.
      if (hooks_.ReopenPlayers) hooks_.ReopenPlayers(back ? std::string() : oldPath, back ? std::string() : newPath);
      if (hooks_.SetThumbDrawEnabled) hooks_.SetThumbDrawEnabled(true);
      Refuse(foundation::FillText(
          kRenameFailedText,
          {oldPath, newName, std::string("the file map could not be changed: ") + error.what() + undo}));
      return false;
    }
  }

  // The path cache rows of the folder and of every folder below it: each
  // names its node by handle, and the handles stay.
  std::vector<std::pair<TMapNode*, std::string>> folders;  // node, its old path
  if (folder) {
    // Old paths are put together from captions, so this walk must come before the node gets its
    // new text. It is a std::function so that it can call itself. Only nodes with children are
    // kept, as files have no path cache row of their own to change.
    std::function<void(TMapNode*, const std::string&)> collect = [&](TMapNode* at, const std::string& path) {
      if (at->childCount() > 0) folders.emplace_back(at, path);
      for (int i = 0; i < at->childCount(); ++i) {
        collect(at->ChildNode(i), path + kSeparator + at->ChildNode(i)->Caption());
      }
    };
    collect(node, oldPath);
  }

  // The caption changes before RenameTreeFolders runs, because the folders below are derived from
  // this node's path.
  node->setText(0, Q(newName));
  RenameTreeFolders(node);
  if (tables != nullptr) {
    for (const auto& [at, oldFolder] : folders) {
      // Swaps the front of the path: with "/p/x" renamed to "/p/y", the old folder "/p/x/sub"
      // keeps "/sub" and becomes "/p/y/sub". For the renamed folder itself the rest is empty,
      // which leaves the new path alone.
      const std::string newFolder = newPath + oldFolder.substr(oldPath.size());
      tables->UpdatePathCache(oldFolder + kSeparator, newFolder + kSeparator, at->Handle(), at->Caption());
    }
  }
  if (node->childCount() == 0) {
    QListWidget& list = tree_.List();
    // The loop does not stop at the first match, so several items that stand for the same node all
    // get the new name.
    for (int i = 0; i < list.count(); ++i) {
      if (tree_.NodeOfItem(list.item(i)) == node) list.item(i)->setText(Q(newName));
    }
  }
  if (hooks_.SetListCaption) hooks_.SetListCaption(node, newName);
  if (hooks_.ReopenPlayers) hooks_.ReopenPlayers(oldPath, newPath);
  if (hooks_.SetThumbDrawEnabled) hooks_.SetThumbDrawEnabled(true);
  if (hooks_.PostShowSelected) hooks_.PostShowSelected(newPath);
  return true;
}

// Moves a project to a new name: the archive first, then the captions, the XML's project name and
// the recent list. A failed archive move ends the work before any of these is changed.
bool TResultsRename::RenameProject(const std::string& newName) {
  QTreeWidgetItem* projectNode = hooks_.ProjectNode ? hooks_.ProjectNode() : nullptr;
  TMapNode* root = tree_.Root();
  // A project node always has a parent item here; a node at the top level is turned away, as is a
  // missing root.
  if (projectNode == nullptr || projectNode->parent() == nullptr || root == nullptr) return false;
  const std::string xml = projectNode->text(0).toStdString();
  const std::string oldBase = ReplaceProjectExt(xml, "");
  const std::string folder = platform::FolderWithSeparator(xml);
  // Compares with the name taken from the path on disk, which decides what has to move, rather
  // than with the root's caption.
  if (newName == platform::NameOf(oldBase)) return false;
  if (const std::string problem = NewProjectNameProblem(xml, newName); !problem.empty()) {
    Refuse(problem);
    return false;
  }
  if (hooks_.ProjectRunning && hooks_.ProjectRunning()) {
    Refuse(kProjectRunningText);
    return false;
  }
  const std::string newXml = folder + newName + kXmlExt;
  const std::string oldArchive = oldBase + kProjectArchiveExt;
  const std::string newArchive = folder + newName + kProjectArchiveExt;
  TResultsTables* tables = hooks_.Tables ? hooks_.Tables() : nullptr;
  const std::string tableName = platform::NameOf(oldBase);
  // Takes folder and name as arguments because it serves both outcomes: the old name after a
  // failed move, the new one after a good one. If the file map does not open, that is logged and
  // the outcome of the rename stands.
  const auto reopen = [&](const std::string& tableFolder, const std::string& name) {
    if (tables != nullptr && !tables->ActivateDB(tableFolder, name, 1)) {
      LogFailure("Rename1Click: the file map " + name + " could not be opened again: " + tables->LastError());
    }
  };

  if (hooks_.SetThumbDrawEnabled) hooks_.SetThumbDrawEnabled(false);
  if (hooks_.ReleasePlayers) hooks_.ReleasePlayers();
  // The common way out once drawing has stopped and the players are released. It hands its
  // argument back, so a return can restore and report in one step.
  const auto finish = [&](bool renamed) {
    if (hooks_.ReopenPlayers) hooks_.ReopenPlayers({}, {});
    if (hooks_.SetThumbDrawEnabled) hooks_.SetThumbDrawEnabled(true);
    return renamed;
  };
  // The file map is closed before the archive moves, so that it does not hold the file during the
  // move, and is opened again under the name the archive then has.
  if (tables != nullptr) tables->DeactivateDB();
  try {
    RenameProjectArchive(oldArchive, newArchive);
  } catch (const std::exception& error) {
    reopen(folder, tableName);
    Refuse(foundation::FillText(kRenameFailedText, {oldArchive, newName, error.what()}));
    return finish(false);
  }
  reopen(folder, newName);

  root->setText(0, Q(newName));
  if (engine::TDClass* project = ProjectOfNode(projectNode)) project->Caption = newName;
  projectNode->setText(0, Q(newXml));
  // The XML carries the project name as well. By now the archive has moved, so a failure to load
  // or save the XML does not undo the rename.
  if (LoadPDocFromFile(newXml)) {
    SetProjectElementText(PDoc(), "projectname", newName);
    if (!SavePDocToFile(newXml)) LogFailure("Rename1Click: saving " + newXml + " failed");
  }
  if (std::vector<std::string>* recent = hooks_.RecentList ? hooks_.RecentList() : nullptr) {
    for (std::string& entry : *recent) {
      // Each entry for the old path is replaced in place, which keeps the order of the list. Case
      // is ignored because entries may spell the path differently.
      if (SameText(entry, xml)) entry = newXml;
    }
  }
  if (hooks_.PostShowSelected) hooks_.PostShowSelected(newArchive);
  return finish(true);
}

// ----------------------------------------------------------------------------
// In-place edits and keys.

void TResultsRename::ProjectMapEditing() {
  if (!SelectingProject()) mapEditIdle_ = false;
}

void TResultsRename::EditClosed() {
  mapEditIdle_ = true;
}

// Called from the event loop, where an exception must not travel through Qt, so it is caught and
// logged here. The page is refreshed from the current item even after a refused name, and the idle
// flag is set on every path.
void TResultsRename::ProjectMapEdited(TMapNode* node, const std::string& text) {
  Trace("ProjectMapEdited: Enter");
  if (node != nullptr && !SelectingProject()) {
    try {
      RenameNode(node, text);
    } catch (const std::exception& error) {
      LogFailure("ProjectMapEdited: Edit node " + TResultsTree::GetMapNodePath(node) + " text failed: " + error.what());
    }
    if (auto* selected = static_cast<TMapNode*>(tree_.Tree().currentItem())) tree_.ProjectMapChange(selected);
  }
  mapEditIdle_ = true;
  Trace("ProjectMapChange: Exit");
}

void TResultsRename::lsvProjectMapEdited(QListWidgetItem* item, const std::string& text) {
  TMapNode* node = tree_.NodeOfItem(item);
  if (node == nullptr) {
    mapEditIdle_ = true;
    return;
  }
  // The rename can show messages and change the list, so the item is not touched after it; the
  // handle tells whether the node still exists.
  const int64_t handle = node->Handle();
  ProjectMapEdited(node, text);
  if (TMapNode* again = tree_.NodeByHandle(handle); again != nullptr && hooks_.ShowMapNode) hooks_.ShowMapNode(again);
}

// Returns true when the key is used up and must not reach the view. Plus and minus count only from
// the keypad; the same characters from the main keys go on to the view.
bool TResultsRename::ProjectMapKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  // A hook that is not set still uses up the key, so the view does not act on it instead.
  const auto run = [](const std::function<void()>& command) {
    if (command) command();
    return true;
  };
  const bool keypad = modifiers & Qt::KeypadModifier;
  const bool command = key == Qt::Key_F2 || key == Qt::Key_Delete || key == Qt::Key_Return || key == Qt::Key_Enter ||
                       (keypad && (key == Qt::Key_Plus || key == Qt::Key_Minus));
  if (!command) return false;
  // While a project is being selected or a label edited, the keys start
  // nothing.
  if (SelectingProject() || !mapEditIdle_) return key == Qt::Key_F2;
  switch (key) {
    case Qt::Key_F2:
      Rename1Click();
      return true;
    case Qt::Key_Delete:
      return run(hooks_.Delete);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Alt with Return or Enter opens the properties; without Alt the file is opened by its
      // default program.
      return run(modifiers & Qt::AltModifier ? hooks_.Properties : hooks_.OpenByDefaultProgram);
    case Qt::Key_Plus:
      // A zoom that is switched off still uses up the key. Without the enabling hook, zooming
      // counts as allowed.
      if (hooks_.ZoomInEnabled && !hooks_.ZoomInEnabled()) return true;
      return run(hooks_.ZoomIn);
    // Only the keypad's minus gets here, since the command test above let no other key through.
    default:
      if (hooks_.ZoomOutEnabled && !hooks_.ZoomOutEnabled()) return true;
      return run(hooks_.ZoomOut);
  }
}

bool TResultsRename::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == &tree_.Tree() || watched == &tree_.List())) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Returning true ends the event here; a key that is no command goes on to the base class and
    // then to the view.
    if (ProjectMapKeyDown(key->key(), key->modifiers())) return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vt::ui
