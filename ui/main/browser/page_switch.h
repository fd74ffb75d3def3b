// The switch between the main window's two pages: the browser page (page 0
// of the notebook) and the project page (page 1: download progress, results
// tree, thumbnails and viewer).
//
// BrowserTabsChange follows every change of the notebook's page: on the
// project page the Download and Image menus and the find box show and the
// Bookmarks menu hides, the caption names the selected project and the
// project commands are enabled; on the browser page the reverse. Save is
// enabled while the address box holds a real address. The page-load
// progress bar ("prStatus") never stays up on the project page.
//
// tbnResultsClick brings up the selected project's results: the project
// page with the results tree, the caption, the project's title (name fitted
// to its label with "..." and the whole name as its tip, icon), a refresh,
// and the thumbnail list where it was scrolled to.
//
// The window's commands are found by their names when the switch runs
// (each may be missing): tbnSave, Save1, Saveas1, Properties4,
// CopySettings2, btnUpdateStat, Backup1, Restore1, the menus Download1,
// Bookmarks1 and Image1, edtFind and prStatus.
//
// Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QAbstractScrollArea;
class QAction;
class QCheckBox;
class QLabel;
class QStackedWidget;
class QTreeWidget;

namespace vt::ui {

// The project's title over the results: icon, name and the "Properties"
// link.
class TProjectTitle : public QWidget {
  Q_OBJECT

 public:
  explicit TProjectTitle(QWidget* parent = nullptr);

  QLabel* ProjectIcon() const { return icon_; }
  QLabel* lblProjectName() const { return name_; }
  QLabel* lblProjectProps() const { return props_; }
  // Lays the labels out and fits `name` into lblProjectName.
  void ShowName(const std::string& name);
  // lblProjectPropsClick (and a click on the name).
  std::function<void()> OnProperties;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Arrange();

  QLabel* icon_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* props_ = nullptr;
  std::string fullName_;
};

// The text lblProjectName shows for `name` in a label `labelWidth` pixels
// wide whose "h" is `hWidth` pixels wide: the name, or, when it has more
// characters than fit, its first (that number - 2) characters and "...".
std::string FitProjectName(const std::string& name, int labelWidth, int hWidth);

struct TPageSwitchParts {
  // The window (its caption and its named commands) and its notebook.
  QWidget* Window = nullptr;
  QStackedWidget* Notebook = nullptr;
  // The address box's text and the placeholder it holds on the start page.
  std::function<std::string()> AddressText;
  std::function<std::string()> Placeholder;
  // Status panel 0.
  std::function<void(const std::string& text)> SetStatusText;
  // The Back and Forward buttons follow their menus.
  std::function<void()> UpdateBackForwardButtons;
  // The selected project's name ("" when no project is selected).
  std::function<std::string()> ProjectName;
  // The project page's parts.
  QStackedWidget* MapNotebook = nullptr;  // page 0 plain list, page 1 tree
  QCheckBox* SimpleList = nullptr;
  QAction* TreeButton = nullptr;
  QAction* ListButton = nullptr;
  QTreeWidget* ProjectMap = nullptr;
  QAbstractScrollArea* ThumbnailView = nullptr;
  TProjectTitle* Title = nullptr;
  std::function<void(bool enabled)> SetThumbDrawEnabled;
  // The project's thumbnail into the title's icon (the web-search seam).
  std::function<void()> LoadProjectIcon;
  // The results refresh timer's handler, run once.
  std::function<void()> RefreshResults;
  // Whether the control bar shows and the download is suspended; with the
  // bar up and no suspension the thumbnail cells take their running size.
  std::function<bool()> ControlBarShown;
  std::function<bool()> DownloadSuspended;
  std::function<void()> SetRunningCellSize;
  // The notebook's page changed (the browser panel goes out of sight on the
  // project page).
  std::function<void(bool browserPageShown)> PageChanged;
};

class TPageSwitch : public QObject {
  Q_OBJECT

 public:
  // Follows the notebook's page changes from now on.
  explicit TPageSwitch(TPageSwitchParts parts);

  void tbnBrowserClick();
  void tbnProgressClick();
  void tbnResultsClick();
  void BrowserTabsChange();

  TPageSwitchParts& Parts() { return parts_; }
  // The window's caption: the project's name, " - " and the product title.
  void SetCaption(const std::string& projectName) const;

 private:
  template <typename T>
  T* Named(const char* name) const;
  void EnableCommands(std::initializer_list<const char*> names, bool enabled) const;
  void ShowMenu(const char* name, bool visible) const;

  TPageSwitchParts parts_;
};

}  // namespace vt::ui
