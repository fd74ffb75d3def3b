// The full-size pictures of a thumbnail search's thumbnails. A thumbnail
// search records each thumbnail in the file map with the URL "big:" and the
// URL of its full-size picture. "Download full image" (the chosen
// thumbnails) and "Download all full images" (every one in the results)
// fetch those pictures through a temporary project "TempDownload" into the
// temporary folder; when it ends, each picture takes the place of the
// thumbnail recorded with its URL (ReplaceSmallFiles).
//
// A thumbnail is replaced only when its file map row holds exactly "big:"
// and the URL the picture was fetched from, and only inside the search
// project's download folder; a file of the same name elsewhere, or one
// recorded with another URL, is left alone. The row loses its "big:" and
// takes the picture's size only once the picture is in place: a failed
// fetch or copy keeps the thumbnail and its "big:", so a later command
// tries again. The list of fetched pictures is emptied after each
// replacement.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace vt::engine {
class TDClass;
}

namespace vt::ui {

class TProjectBinding;
class TResultsTables;

// The temporary project's caption; its tree node's text holds it too.
inline constexpr char kTempDownloadCaption[] = "TempDownload";
inline constexpr char kFullSizeMark[] = "big:";

// What the commands need of the window. Each may be empty.
struct TFullSizeParts {
  std::function<TProjectBinding*()> Binding;
  std::function<TResultsTables*()> Tables;
  std::function<std::string()> TempFolder;             // with separator
  std::function<std::string()> DefaultProjectsFolder;  // with separator
  std::function<std::string()> DefaultDownloadFolder;  // with separator
  // The paths of the thumbnails chosen (the results tree's selection, or
  // the thumbnail list's) and of every node of the results tree.
  std::function<std::vector<std::string>()> ChosenPaths;
  std::function<std::vector<std::string>()> AllPaths;
  // The icon number of the current project (its node's).
  std::function<int()> ImageIndex;
  // The download control: its panel shown, and its running state for a
  // run that cannot be suspended.
  std::function<void()> ShowControlBar;
  std::function<void()> Started;
  // The project is about to start (the local-name hook's snapshot).
  std::function<void(engine::TDClass& project)> BeforeStart;
  // Around the replacement: the thumbnail list's update bracket and the
  // refresh of the results view for the selected node.
  std::function<void()> BeginListUpdate;
  std::function<void()> EndListUpdate;
  // Posts the message that runs ReplaceSmallFiles.
  std::function<void()> PostReplace;
};

class TFullSizeDownload {
 public:
  explicit TFullSizeDownload(QTreeWidget& projectTree, TFullSizeParts parts);

  void DownloadFull1Click();
  void DownloadAllFull1Click();
  // Creates and starts the temporary project over `urls`, downloading into
  // `folder`; false when it could not start.
  bool DownloadBig(const std::string& folder, const std::vector<std::string>& urls);
  // The temporary project ended (the state handler): its node and project
  // go, and the replacement is posted.
  void TempDownloadEnded();
  // Puts the fetched pictures in place of their thumbnails.
  void ReplaceSmallFiles();

  // The "big:" URLs of `paths`' rows, without the mark, in order.
  std::vector<std::string> FullSizeURLs(const std::vector<std::string>& paths) const;

 private:
  void Download(const char* routine, const std::vector<std::string>& paths);
  TResultsTables* Tables() const;

  QTreeWidget& tree_;
  TFullSizeParts parts_;
};

}  // namespace vt::ui
