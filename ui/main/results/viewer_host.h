// TViewerHost: what the picture viewer and the slide show need of the rest
// of the results browser (the results tree and plain list, the thumbnail
// list, the preview, the status bar and the project's state). The results
// page fills it in when it builds the viewer; tests fill it with their own
// small model.
//
// Nodes are addressed by their absolute index in the results tree (0 is the
// root, -1 is none). Every member may be empty: a query then answers
// "nothing" (0, -1, empty, false, null) and a command does nothing, except
// where a default is named.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QMenu;

namespace vt::ui {

class TResultsTables;

struct TViewerHost {
  // --- the results tree --------------------------------------------------
  std::function<int()> NodeCount;
  // The node's caption (a file or folder name).
  std::function<std::string(int index)> NodeText;
  // The node's full path (its folder followed by its caption).
  std::function<std::string(int index)> NodePath;
  std::function<bool(int index)> NodeHasChildren;
  // Whether the node's caption names a file (not a folder, host or the root).
  std::function<bool(int index)> NodeIsFile;
  // The tree's selected node (-1 for none) and its selection, which shows the
  // node through the tree's change handler.
  std::function<int()> SelectedNode;
  std::function<void(int index)> SelectNode;
  // Paths of the tree's selected nodes, and of the thumbnail list's selected
  // items (each the full path of the node the item shows).
  std::function<std::vector<std::string>()> SelectedNodePaths;
  std::function<std::vector<std::string>()> SelectedListPaths;
  // Sets the index the next list command applies to (-1: none).
  std::function<void(int index)> SetMapTargetIndex;
  // Whether a name has a picture extension (the results tree's name test).
  std::function<bool(const std::string& name)> IsPictureName;

  // --- the preview ---------------------------------------------------------
  // Shows a node in the viewer pages (folders in the thumbnail list).
  std::function<void(int index)> ShowMapNode;
  // The "Thumbnails" view-mode command.
  std::function<void()> Thumbnails1Click;
  // The thumbnail list's update around a change of many items: Begin stops
  // drawing and begins an update; End ends it, draws again and repaints
  // every item.
  std::function<void()> BeginListUpdate;
  std::function<void()> EndListUpdate;
  // Whether the map notebook shows the plain list, and whether the main
  // notebook shows the results page (empty: shown).
  std::function<bool()> MapShowsList;
  std::function<bool()> ResultsPageShown;
  // The "View mode" control, which the slide show disables while it runs.
  std::function<void(bool enabled)> SetViewModeEnabled;
  // The display size of a w x h picture at `scale` and `angle` (the
  // thumbnail list's sizing). Empty: the scaled size, sides swapped for a
  // quarter turn, at least 1 x 1.
  std::function<void(int width, int height, double scale, double angle, int& outWidth, int& outHeight)>
      ScaledThumbnailSize;
  // The results' pop-up menu, its items addressed by position (separators
  // not counted).
  std::function<QMenu*()> ViewerPopupMenu;

  // --- the project ---------------------------------------------------------
  // The file map and path cache (null: nothing is read or stored).
  std::function<TResultsTables*()> Tables;
  // Whether the current project's download runs.
  std::function<bool()> ProjectRunning;
  // Whether a project is being selected (the results handlers then rest).
  std::function<bool()> SelectingProject;

  // --- the window ----------------------------------------------------------
  // Panel 0 of the status bar.
  std::function<void(const std::string& text)> SetStatusText;
};

}  // namespace vt::ui
