// The project engine binding: where a project XML file becomes a project
// object of the crawl engine, hung on the window's hidden project tree and
// put into the engine's default project folder.
//
// The project tree's first top-level node is the root; every project is a
// child of it whose text is the full path of the project's XML file, and
// which carries the project object (ProjectOfNode) and its icon number
// (ImageIndexOfNode). The default project folder owns the project objects.
//
// Main thread only, except the event forwarding noted below.
#pragma once

#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"

namespace vt::engine {
class TDClass;
class TDContainer;
class TGetRec;
}  // namespace vt::engine

namespace vt::ui {

// The window's handlers of the events every project is bound to. Each may
// be empty (the event is then ignored). They are the window's download
// parts; "MakeLocalFileName" and "CollectImageSearchLink" are called on the
// thread that admits or finds the link (a parser thread or the main thread),
// the others on the main thread.
struct TProjectEventHandlers {
  // kind 1 counters changed, 2 the project ended, 4 bytes received.
  std::function<void(engine::TDClass& project, int32_t kind, int32_t value)> StateChange;
  // The local-name hook: may replace the file name the engine chose.
  std::function<void(engine::TDClass& project, engine::TGetRec& record, std::string& fileName)> MakeLocalFileName;
  // A start URL was redirected; the record holds the new URL.
  std::function<void(engine::TDClass& project, engine::TGetRec& record)> URLMoveBlocked;
  // A link found in a page, before admission.
  std::function<void(engine::TDClass& project, engine::TGetRec& record, const std::string& link)>
      CollectImageSearchLink;
  // The response headers of a record arrived.
  std::function<void(engine::TDClass& project, engine::TGetRec& record, const std::string& headers)> ImageSearchHeaders;
};

// Puts `handlers` in force for every project, those built before included.
// Any thread; a call in progress on another thread finishes with the
// handlers it started with.
void InstallProjectEventHandlers(TProjectEventHandlers handlers);

// The project object a node of the project tree carries (null for the root
// and for a node whose project was taken away), and its icon number.
engine::TDClass* ProjectOfNode(const QTreeWidgetItem* node);
int ImageIndexOfNode(const QTreeWidgetItem* node);

class TProjectBinding {
 public:
  // `projectTree` (its first top-level node is the root) and `rootFolder`
  // (the engine's default project folder "Default", which owns every
  // project built here) are borrowed and must outlive the binding.
  // `projectIcon` is the icon number of a project whose "imageindex" is no
  // number.
  TProjectBinding(QTreeWidget& projectTree, engine::TDContainer& rootFolder, int projectIcon);
  ~TProjectBinding();
  TProjectBinding(const TProjectBinding&) = delete;
  TProjectBinding& operator=(const TProjectBinding&) = delete;

  // Builds the project of the XML file `fileName` (a full path): loads it
  // into PDoc, replaces a node of the same path (compared without regard to
  // case) by a new child of the root that carries the new project and is
  // selected, binds the window's event handlers, copies the settings from
  // the XML, gives the project the next project id and appends it to the
  // default folder. DownloadSession().ProjectMode tells the project's kind.
  // The project is not started.
  //
  // Null when the file does not exist, or when it cannot be read or is no
  // project XML (LastPDocError() names the reason; the failure is logged):
  // then no node, no project and no file is touched, and PDoc is empty.
  //
  // The project of a replaced node is freed at once when it is idle, else
  // once it has ended.
  engine::TDClass* CreateNewProject(const std::string& fileName);

  // The part of CreateNewProject that needs no XML: a new project with the
  // caption, the engine's default settings and then `settings`' own, the
  // window's event handlers, the next project id, in the default folder, on
  // a new selected child of the root with the text `nodeText` and the icon
  // `imageIndex`.
  engine::TDClass& AddProject(const std::string& nodeText, int imageIndex, const std::string& caption,
                              const std::function<void(engine::TDClass& project)>& settings);

  // Deletes the project node `node` (a child of the root); its project is
  // freed at once when it is idle, else once it has ended.
  void RemoveProject(QTreeWidgetItem* node);

  // Projects of replaced nodes that were still running and wait for their
  // end to be freed.
  size_t WaitingToBeFreed() const { return waiting_.size(); }

 private:
  void Retire(engine::TDClass& project);
  void FreeEndedProjects();
  void HandleMessage(platform::TMessage& message);

  QTreeWidget& tree_;
  engine::TDContainer& root_;
  int projectIcon_;
  std::vector<engine::TDClass*> waiting_;
  platform::TWindowHandle window_ = platform::kNoWindow;
};

}  // namespace vt::ui
