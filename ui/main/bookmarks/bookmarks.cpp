#include "ui/main/bookmarks/bookmarks.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

namespace vt::ui {

namespace {

// The menu bar's height the items are measured by, and the screen's usable height.
int MenuBarHeight(const QMenu& menu) {
  if (const auto* bar = qobject_cast<const QMenuBar*>(menu.parentWidget())) return bar->sizeHint().height();
  return menu.fontMetrics().height() + 6;
}

int ScreenHeight(const QMenu& menu) {
  const QScreen* screen = menu.screen() != nullptr ? menu.screen() : QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry().height() : 0;
}

}  // namespace

TBookmarks::TBookmarks(QObject* owner) : QObject(owner) {}

void TBookmarks::SetMenu(QMenu* menu) {
  menu_ = menu;
  if (enabled_) Rebuild();
}

void TBookmarks::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (enabled_) Rebuild();
}

void TBookmarks::Rebuild() {
  if (menu_ == nullptr) return;
  // The sub-menus are children of the menu, not of its actions: clear() alone would keep them.
  for (QMenu* sub : menu_->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) delete sub;
  menu_->clear();
  options_.Shape.MaxItemsPerMenu =
      MaxItemsOverride >= 0 ? MaxItemsOverride : ComputeMaxItemsPerMenu(MenuBarHeight(*menu_), ScreenHeight(*menu_));
  const std::unique_ptr<TBookmarkNode> tree = BuildBookmarkTree(options_);
  menu_->setToolTipsVisible(true);
  Fill(*menu_, *tree);
}

void TBookmarks::Fill(QMenu& menu, const TBookmarkNode& node) {
  for (const auto& child : node.Children) {
    if (child->SeparatorBefore) menu.addSeparator();
    const QString caption = QString::fromStdString(child->Caption);
    if (child->IsSubMenu) {
      QMenu* sub = menu.addMenu(caption);
      sub->setToolTipsVisible(true);
      Fill(*sub, *child);
      continue;
    }
    QAction* item = menu.addAction(caption);
    // The address kept apart from the tool tip: an item without one shows its caption as its tip.
    const QString url = QString::fromStdString(child->Url);
    item->setData(url);
    item->setToolTip(url);
    item->setStatusTip(url);
    connect(item, &QAction::triggered, this, [this, item] { ItemClick(*item); });
  }
}

void TBookmarks::ItemClick(QAction& item) {
  const std::string url = item.data().toString().toStdString();
  if (url.empty() || !OnURL) return;
  OnURL(*this, item.text().toStdString(), url);
}

}  // namespace vt::ui
