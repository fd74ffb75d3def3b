// Small commands of the results page: the Find box that filters the shown
// folder by name, "Open by default program", and double-clicks in the
// results tree and the plain list.
//
// Find: entering the box empties it; each key but Enter restarts a
// one-second timer, and Enter or the timer's end lists the selected folder
// (a selected file's folder) again with only the names that contain the
// text, case ignored. Escape and Tab leave the box for the map.
//
// A double-click on a file opens it with the user's program, except a
// web-search thumbnail (its URL begins with "big:") while its project is
// idle: that starts the download of the full-size picture. The project's
// root, folders and host names are not opened.
//
// Main thread only.
#pragma once

#include <QObject>
#include <functional>
#include <string>

class QLineEdit;
class QListWidgetItem;
class QTimer;
class QTreeWidgetItem;

namespace vt::ui {

class TMapNode;
class TResultsPreview;
class TResultsTables;
class TResultsTree;

// What a double-click on a file does.
enum class TDblClickAction { kNothing, kOpen, kDownloadFullImage };
// The choice for a file whose stored URL is `url`, its project running or
// not.
TDblClickAction DblClickActionOf(const std::string& path, const std::string& url, bool projectRunning);

struct TResultsCommandsParts {
  std::function<TResultsTables*()> Tables;
  std::function<bool()> ProjectRunning;
  // The full-size download of the selected web-search thumbnail.
  std::function<void()> DownloadFullImage;
  // The thumbnail list's update bracket (drawing off, then on and repainted).
  std::function<void()> BeginListUpdate;
  std::function<void()> EndListUpdate;
  std::function<void(const std::string& text)> SetStatusText;
};

class TResultsCommands : public QObject {
  Q_OBJECT

 public:
  // The search waits this long after the last key.
  static constexpr int kSearchDelayMs = 1000;
  static constexpr int kFindMaxLength = 150;

  // Borrows the tree and the preview; makes the Find box (owned by
  // `findParent`, which places it).
  TResultsCommands(TResultsTree& tree, TResultsPreview& preview, QWidget* findParent, TResultsCommandsParts parts);
  ~TResultsCommands() override;

  QLineEdit* FindBox() const { return findBox_; }
  QTimer* SearchTimer() const { return searchTimer_; }

  // Lists the selected folder (or the selected file's folder) filtered by
  // the box's text.
  void RunFind();
  void OpenDefault1Click();
  void ProjectMapDblClick(QTreeWidgetItem* item);
  void lsvProjectMapDblClick(QListWidgetItem* item);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The choice for a file node: open it or fetch its full-size picture.
  void OpenOrDownload(TMapNode* node);
  bool SelectingProject() const;

  TResultsTree& tree_;
  TResultsPreview& preview_;
  TResultsCommandsParts parts_;
  QLineEdit* findBox_ = nullptr;
  QTimer* searchTimer_ = nullptr;
};

}  // namespace vt::ui
