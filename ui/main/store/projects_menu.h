// The projects pop-up menu of the gallery start page: Save, Move, Backup,
// Delete (Project, Only files, All), Update Project statistics and
// Properties, each acting on the project whose index (among the project
// tree's projects) the menu's Tag holds.
//
// A right click on the start page opens it for the project under the
// pointer: a project's picture (its thumbnail, the XML's path with ".jpg"),
// a link whose target is the project's number in the temporary folder, or a
// project's block (a table whose id is "recproj:" and the number). A picture
// or link with a class of its own (the page's decoration), the background
// and anything else open no menu.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace vt::ui {

// The element a right click on the start page chose (see TBrowserClick).
struct TStartPageClick {
  std::string Tag;  // lower case: "img", "a", "table", "html"
  std::string Id;
  std::string ClassName;
  std::string Src;
  std::string Href;
};

// The index of the project `click` is for among `projectXmls` (the project
// tree's XML paths, in order); -1 for none. `tempFolder` holds the start
// page (with its trailing separator).
int StartPageProject(const TStartPageClick& click, const std::vector<std::string>& projectXmls,
                     const std::string& tempFolder);

// The commands, each given the menu's Tag. Each may be empty.
struct TProjectsMenuParts {
  std::function<void(int index)> Save;
  std::function<void(int index)> Move;
  std::function<void(int index)> Backup;
  std::function<void(int index)> DeleteProject;
  std::function<void(int index)> DeleteOnlyFiles;
  std::function<void(int index)> DeleteAll;
  std::function<void(int index)> UpdateStatistics;
  std::function<void(int index)> Properties;
};

class TProjectsMenu : public QObject {
  Q_OBJECT

 public:
  // The menu is a child of `owner` ("ProjectsPopupMenu"; its items carry
  // the names Save2, Move1, Backup2, DelProject1, DelOnlyFiles1, DelAll1,
  // UpdateStat, Properties1).
  TProjectsMenu(QWidget* owner, TProjectsMenuParts parts);
  ~TProjectsMenu() override;

  QMenu* Menu() const { return menu_; }
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }
  // Shows every item and pops the menu up at `globalPos` for the project
  // `index`.
  void Popup(int index, const QPoint& globalPos);
  // A right click on the start page: pops the menu up for its project
  // (none when the click is for none). True when it opened.
  bool StartPageContextMenu(const TStartPageClick& click, const std::vector<std::string>& projectXmls,
                            const std::string& tempFolder, const QPoint& globalPos);

 private:
  QAction* Add(QMenu* menu, const char* name, const QString& text, const std::function<void(int index)>& command);

  QMenu* menu_ = nullptr;
  int tag_ = -1;
};

}  // namespace vt::ui
