// The file commands of the results: "Export to" copies the selected saved
// files and folders into a folder the user picks, "Move to" moves them there,
// "Delete" deletes them; on the project node they act on the project itself
// (export copies its archive, move and delete are the projects menu's).
//
// The targets: the thumbnail list's selected items when a command started
// there (MapTargetIndex names a node and the tree page is shown), else the
// results tree's selected nodes.
//
// Moves and deletes touch nothing outside the project's download folder: a
// node whose path lies elsewhere (a file map row of an imported archive may
// point anywhere) is logged and left, with its row. A name from the tree
// never reaches outside the chosen folder: a caption that is empty, "." or
// "..", or holds a separator, is refused. A move deletes a source file only
// once its copy is there with the same size; a file whose copy failed stays
// where it was, with its node and its row, and is logged.
//
// After a move the moved files' rows name their new places, the plain list
// loses them and a new top-level node shows them; the node before the moved
// one (or after it, or its parent) is selected. After a delete the rows, the
// plain-list items and the nodes of the deleted files are gone and the
// emptied folders removed, up to the deleted folder itself.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace vt::ui {

class TMapNode;
class TResultsTables;
class TResultsTree;

// The save dialog's filter for exporting the file `caption` (the project's
// archive when `projectNode`): "JPG Files|*jpg" for a ".jpg" file.
std::string ExportFilter(const std::string& caption, bool projectNode);
// Whether `caption` may name a file or folder inside a chosen folder.
bool SafeCaption(const std::string& caption);

struct TResultsFilesParts {
  std::function<TResultsTables*()> Tables;
  // The current project's XML path ("" for none) and whether it saves flat
  // (its mask is not empty).
  std::function<std::string()> CurrentProjectFile;
  std::function<bool()> FlatSaving;
  // The folder the destination dialogs start in ("LastUsedDir").
  std::function<std::string*()> LastUsedFolder;
  // The status progress bar at `position` (0..100); negative hides it.
  std::function<void(int position)> Progress;
  // The nodes of the thumbnail list's selected items, in list order.
  std::function<std::vector<TMapNode*>()> ListSelectedNodes;
  // The thumbnail list's update bracket (drawing off, then on and redrawn).
  std::function<void()> BeginListUpdate;
  std::function<void()> EndListUpdate;
  // Empties the thumbnail list (before nodes its items show go).
  std::function<void()> ClearList;
  // Refills the preview for a node.
  std::function<void(TMapNode* node)> ShowMapNode;
  // Stops the media players (they may hold a file about to go).
  std::function<void()> MediaStop;
  // The project node's commands: its move into `folder`, its deletion
  // (which asks by "ConfirmDel" itself).
  std::function<void(const std::string& folder)> MoveProject;
  std::function<void()> DeleteProject;
  // The results tree became empty.
  std::function<void()> ResultsEmptied;
  // Owner of the dialogs.
  std::function<QWidget*()> DialogOwner;
};

class TResultsFiles {
 public:
  // Borrows the tree, which must outlive the commands.
  TResultsFiles(TResultsTree& tree, TResultsFilesParts parts);
  TResultsFiles(const TResultsFiles&) = delete;
  TResultsFiles& operator=(const TResultsFiles&) = delete;

  // "Export to", "Move to" and "Delete".
  void tbnSave1Click();
  void tbnMoveClick();
  void tbnDeleteClick();

  // The command targets (see above); `fromList` tells whether they came
  // from the thumbnail list.
  std::vector<TMapNode*> Targets(bool* fromList = nullptr) const;

 private:
  bool IsProjectNode(const TMapNode* node) const;
  // The project's download folder (the root's folder), "" for none.
  std::string DownloadFolder() const;
  // Whether `path` may be moved or deleted; logs why not.
  bool MayChange(const std::string& routine, const std::string& path) const;
  void Progress(int position) const;
  TResultsTables* Tables() const;
  // Asks for a folder (root kind `rootKind`); "" when cancelled. The
  // chosen folder becomes LastUsedFolder; a cancel keeps it.
  std::string ChooseFolder(int rootKind) const;
  void ExportProject(const std::string& destination);
  // Moves the files of `node` into `destination`; false when the node
  // stays (nothing could be moved).
  void MoveNode(TMapNode* node, const std::string& destination);
  // Deletes the files of `node`; the node to show next comes back in
  // `next` (left as it is for a top-level node).
  void DeleteNode(TMapNode* node, TMapNode*& next);
  // Drops the plain-list item of the file `path`.
  void DropListItem(const std::string& path);
  // The node to show once `node` goes: its previous sibling, else its next
  // one, else its parent; the tree's first node for a top-level node.
  TMapNode* NextAfter(TMapNode* node) const;
  void ShowNode(TMapNode* node);
  // Deletes a node with its children; the thumbnail list lets go of it
  // first and shows the selected node again at the command's end.
  void DeleteMapNode(TMapNode* node);
  // Shows the selected node again when the list was emptied and nothing
  // else was shown since.
  void ShowAgain();

  TResultsTree& tree_;
  TResultsFilesParts parts_;
  bool listCleared_ = false;
};

}  // namespace vt::ui
