// Renaming from the results: a saved file, a download folder or the project
// itself, by the Rename command (F2), by editing a label in place in the
// results tree or the plain list, or from the file properties dialog.
//
// Every new name passes one check (NewNameProblem) before anything moves:
// it may not be empty, "." or "..", nor hold "/" or NUL, and no other file
// or folder beside it (on disk or in the tree) may have it; a change of
// letter case alone is allowed. The disk comes first: the file or folder is
// renamed without replacing anything, and only when that worked do the
// node, its descendants' folders, the list captions, the path cache rows
// and the file map rows follow. A refused name or a failed disk rename
// shows a message, is logged, and leaves everything as it was.
//
// Renaming the root renames the project: its archive (or the ".bak" when
// the archive is missing) and its loose parts take the new name, the file
// map is opened under it, the project's caption, its project-tree node, the
// XML's "projectname" and the recent list follow.
//
// While a label is being edited in place (MapEditIdle false) the keys of
// the tree and the plain list do nothing.
//
// Main thread only.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QListWidgetItem;
class QTreeWidgetItem;

namespace vt::ui {

class TMapNode;
class TResultsTables;
class TResultsTree;

// Why `newName` cannot be given to `node` ("" when it can). `node` is a file
// or folder node (not the root).
std::string NewNameProblem(const TMapNode& node, const std::string& newName);
// Why `newName` cannot name the project of the XML file `xmlPath` ("" when
// it can).
std::string NewProjectNameProblem(const std::string& xmlPath, const std::string& newName);

// What the renamer needs of the window. Each may be empty.
struct TRenameHooks {
  std::function<TResultsTables*()> Tables;
  // Around a disk rename the players let go of their files, and take them
  // back afterwards: a file that was `renamedFrom` (or lay in it) under
  // `renamedTo` (both empty when nothing was renamed).
  std::function<void()> ReleasePlayers;
  std::function<void(const std::string& renamedFrom, const std::string& renamedTo)> ReopenPlayers;
  // ThumbDrawEnabled of the thumbnail list.
  std::function<void(bool enabled)> SetThumbDrawEnabled;
  // The nodes of the thumbnail list's selected items, in list order.
  std::function<std::vector<TMapNode*>()> ListSelectedNodes;
  // The thumbnail list's item of `node` (if shown) takes `caption`.
  std::function<void(TMapNode* node, const std::string& caption)> SetListCaption;
  // Posts the status line of a path (WM_SHOW_SELECTED).
  std::function<void(const std::string& path)> PostShowSelected;
  // Refills the preview for a node inside a list update.
  std::function<void(TMapNode* node)> ShowMapNode;
  // The project tree's selected node (its text the project's XML path).
  std::function<QTreeWidgetItem*()> ProjectNode;
  // The recent list (XML paths), or null.
  std::function<std::vector<std::string>*()> RecentList;
  std::function<bool()> ProjectRunning;
  // The commands the keys of the tree and the plain list start.
  std::function<void()> Delete;
  std::function<void()> Properties;
  std::function<void()> OpenByDefaultProgram;
  std::function<void()> ZoomIn;
  std::function<void()> ZoomOut;
  std::function<bool()> ZoomInEnabled;
  std::function<bool()> ZoomOutEnabled;
};

class TResultsRename : public QObject {
  Q_OBJECT

 public:
  // Borrows the tree (and its two views), which must outlive the renamer.
  // Makes the tree's and the plain list's labels editable by a click on the
  // selected item, and watches their keys.
  TResultsRename(TResultsTree& tree, TRenameHooks hooks);
  ~TResultsRename() override;
  TResultsRename(const TResultsRename&) = delete;
  TResultsRename& operator=(const TResultsRename&) = delete;

  TRenameHooks& Hooks() { return hooks_; }

  // The Rename command: asks for each target's new name (the thumbnail
  // list's selected items when a command started there, else the tree's
  // selected nodes) and renames it.
  void Rename1Click();
  // Renames `node` (the root: the project) to `newName`. True when it was
  // renamed; false when the name was refused or the rename failed (the user
  // was told, nothing changed) or the name is the same.
  bool RenameNode(TMapNode* node, const std::string& newName);
  bool RenameProject(const std::string& newName);

  // --- in-place edits --------------------------------------------------------
  bool MapEditIdle() const { return mapEditIdle_; }
  // An edit of a label starts (unless a project is being selected).
  void ProjectMapEditing();
  // An edit of a node's label ended with `text`; then the preview of the
  // selected node is refilled.
  void ProjectMapEdited(TMapNode* node, const std::string& text);
  void lsvProjectMapEdited(QListWidgetItem* item, const std::string& text);
  // The editor closed (committed or not).
  void EditClosed();

  // The keys of the tree and the plain list; true when the key ran (or was
  // swallowed for) a command.
  bool ProjectMapKeyDown(int key, Qt::KeyboardModifiers modifiers);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool RenameFileOrFolder(TMapNode* node, const std::string& newName);
  void Refuse(const std::string& text);

  TResultsTree& tree_;
  TRenameHooks hooks_;
  bool mapEditIdle_ = true;
};

// Sets every descendant's folder of `node` from the node's full path, so a
// renamed folder's whole subtree names the new folder.
void RenameTreeFolders(TMapNode* node);

}  // namespace vt::ui
