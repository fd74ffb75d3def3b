// TBookmarks: the Bookmarks menu of the main window, filled with the
// bookmarks of the other browsers of the user (bookmark_sources.h) each time
// it is enabled. A sub-menu per browser and profile, folders as sub-menus,
// bookmarks as items whose tool tip is the address; choosing one raises
// OnURL. Lives on the window's thread.
#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "ui/main/bookmarks/bookmark_sources.h"

class QAction;
class QMenu;

namespace vt::ui {

class TBookmarks final : public QObject {
 public:
  // (sender, the item's caption, its address)
  using TURLEvent = std::function<void(TBookmarks& sender, const std::string& caption, const std::string& url)>;

  explicit TBookmarks(QObject* owner = nullptr);

  QMenu* Menu() const { return menu_; }
  // Stores the menu; rebuilds it when enabled.
  void SetMenu(QMenu* menu);
  bool Enabled() const { return enabled_; }
  // Stores the switch; true rebuilds the menu.
  void SetEnabled(bool enabled);

  // Empties the menu and fills it from every selected source. Nothing without a menu.
  void Rebuild();
  // A bookmark item chosen: OnURL with its caption and address, unless the address is empty.
  void ItemClick(QAction& item);

  // Entries per menu level before ">>"; computed by each rebuild from the
  // menu bar's and the screen's height unless MaxItemsOverride is 0 or more.
  int MaxItemsPerMenu() const { return options_.Shape.MaxItemsPerMenu; }

  TBookmarkSourceOptions& Options() { return options_; }
  TURLEvent OnURL;
  int MaxItemsOverride = -1;

 private:
  void Fill(QMenu& menu, const TBookmarkNode& node);

  QMenu* menu_ = nullptr;
  bool enabled_ = false;
  TBookmarkSourceOptions options_;
};

}  // namespace vt::ui
