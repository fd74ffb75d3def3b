/*
 * Keeps one pop-up menu that the results tree, the plain list and the thumbnail list share. An
 * event filter turns a context-menu event into the node or row it is meant for, and the matching
 * popup method then shows, hides and enables actions before the menu opens; the thumbnail list
 * hands over a ready state instead. As the actions are shared, what one opening sets stays in
 * force until another changes it. A chosen action runs the command stored at its position.
 */
#include "ui/main/results/results_menu.h"

#include <QContextMenuEvent>
#include <QListWidget>
#include <QMenu>
#include <QTreeWidget>

#include "ui/desktop/desktop_application.h"
#include "ui/main/results/results_names.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/results/thumbnail_list.h"
#include "ui/main/store/project_open.h"

namespace vt::ui {

namespace {

constexpr char kFullImagePrefix[] = "big:";

struct TItemText {
  const char* Name;
  const char* Text;
  // True puts a separator before the item.
  bool GroupStart;
};

// The order is that of TViewerMenuItem: an entry's index picks its action, its command and its
// visibility, so a new entry goes to the same place in both.
constexpr TItemText kItems[kViewerMenuItemCount] = {
    {"Saveas2", QT_TRANSLATE_NOOP("TViewerMenu", "Export to ..."), false},
    {"Move2", QT_TRANSLATE_NOOP("TViewerMenu", "Move to ..."), false},
    {"Rename1", QT_TRANSLATE_NOOP("TViewerMenu", "Rename"), false},
    {"Delete2", QT_TRANSLATE_NOOP("TViewerMenu", "Delete"), false},
    {"Zoomin1", QT_TRANSLATE_NOOP("TViewerMenu", "Zoom in"), true},
    {"Zoomout1", QT_TRANSLATE_NOOP("TViewerMenu", "Zoom out"), false},
    {"RotateLeft1", QT_TRANSLATE_NOOP("TViewerMenu", "Rotate left"), false},
    {"RotatRight1", QT_TRANSLATE_NOOP("TViewerMenu", "Rotate right"), false},
    {"OpenDefault1", QT_TRANSLATE_NOOP("TViewerMenu", "Open by default program"), true},
    {"DownloadFull1", QT_TRANSLATE_NOOP("TViewerMenu", "Download full image"), true},
    {"DownloadAllFull1", QT_TRANSLATE_NOOP("TViewerMenu", "Download all full images"), false},
    {"CopySettings1", QT_TRANSLATE_NOOP("TViewerMenu", "Copy settings to clipboard"), true},
    {"Properties3", QT_TRANSLATE_NOOP("TViewerMenu", "Properties"), true},
};

// The thumbnail list's links follow the menu's positions.
static_assert(static_cast<int>(kViewerMenuLinkCount) == static_cast<int>(kViewerMenuItemCount));

}  // namespace

TViewerMenu::TViewerMenu(QWidget* owner, TResultsTree& tree, TViewerMenuParts parts)
    : QObject(owner), tree_(tree), parts_(std::move(parts)) {
  menu_ = new QMenu(owner);
  menu_->setObjectName(QStringLiteral("ViewerPopupMenu"));
  for (int position = 0; position < kViewerMenuItemCount; ++position) {
    if (kItems[position].GroupStart) menu_->addSeparator();
    QAction* action = menu_->addAction(tr(kItems[position].Text));
    action->setObjectName(QString::fromLatin1(kItems[position].Name));
    // The command is looked up when the item is chosen, and an empty one does nothing.
    connect(action, &QAction::triggered, this, Shielded([this, position] {
              if (parts_.Commands[position]) parts_.Commands[position]();
            }));
    items_[position] = action;
  }
  // The views and their viewports are both watched, as the event may be delivered to either.
  for (QWidget* widget : {static_cast<QWidget*>(&tree_.Tree()), tree_.Tree().viewport(),
                          static_cast<QWidget*>(&tree_.List()), tree_.List().viewport()}) {
    widget->installEventFilter(this);
  }
}

TViewerMenu::~TViewerMenu() = default;

// Gives null for a position outside the menu, which makes Show ignore such a position.
QAction* TViewerMenu::Item(int position) const {
  return position >= 0 && position < kViewerMenuItemCount ? items_[position] : nullptr;
}

void TViewerMenu::Show(int position, bool visible) {
  if (QAction* action = Item(position)) action->setVisible(visible);
}

// Both ends are included: kItemZoomIn to kItemOpen covers the five items at positions 4 to 8.
// Nothing happens when first is greater than last.
void TViewerMenu::Show(int first, int last, bool visible) {
  for (int position = first; position <= last; ++position) Show(position, visible);
}

// Without a ProjectRunning hook the project counts as not running, so the items are enabled.
void TViewerMenu::EnableDownloads() {
  const bool running = parts_.ProjectRunning && parts_.ProjectRunning();
  items_[kItemDownloadFull]->setEnabled(!running);
  items_[kItemDownloadAllFull]->setEnabled(!running);
}

bool TViewerMenu::FullImage(const std::string& path) const {
  // rfind with position 0 can match at the start alone, so this is a prefix test. An empty path or
  // a missing FileUrl hook gives false.
  return !path.empty() && parts_.FileUrl && parts_.FileUrl(path).rfind(kFullImagePrefix, 0) == 0;
}

void TViewerMenu::ProjectMapContextPopup(TMapNode* node, bool shift, const QPoint& globalPos) {
  if (SelectingProject() || node == nullptr) return;
  // The command acts on the tree's selection: the node under the pointer
  // joins it when it is not part of it.
  tree_.SetMapTargetIndex(-1);
  // A node already in the selection leaves it as it is, so a command can act on several nodes.
  if (!node->isSelected()) tree_.Tree().setCurrentItem(node);
  const bool first = tree_.AbsoluteIndex(node) == 0;
  Show(kItemCopySettings, first && shift);
  const std::string caption = node->Caption();
  // The root is left out whatever its caption looks like. For a child, "photo.jpg" gets zoom,
  // rotation and open, "notes.txt" gets open alone, and "example.com" counts as a folder and gets
  // none of them.
  if (!first && CaptionNamesFile(caption)) {
    if (IsPictureExtension(caption)) {
      const bool full = FullImage(TResultsTree::GetMapNodePath(node));
      Show(kItemDownloadFull, kItemDownloadAllFull, full);
      Show(kItemZoomIn, kItemOpen, true);
      EnableDownloads();
    } else {
      Show(kItemZoomIn, kItemRotateRight, false);
      Show(kItemOpen, true);
      Show(kItemDownloadFull, kItemDownloadAllFull, false);
    }
  } else {
    Show(kItemZoomIn, kItemOpen, false);
    Show(kItemDownloadFull, kItemDownloadAllFull, false);
  }
  Show(kItemProperties, true);
  menu_->popup(globalPos);
}

void TViewerMenu::lsvProjectMapContextPopup(QListWidgetItem* item, const QPoint& globalPos) {
  if (SelectingProject() || item == nullptr) return;
  // Stays empty when the row has no node; FullImage then gives false and the download items are
  // hidden.
  std::string path;
  if (TMapNode* node = tree_.NodeOfItem(item)) {
    tree_.List().setCurrentItem(item);
    // The target is the row's own node here, where the tree's menu sets -1 and relies on the
    // selection.
    tree_.SetMapTargetIndex(tree_.AbsoluteIndex(node));
    path = TResultsTree::GetMapNodePath(node);
  }
  Show(kItemDownloadFull, kItemDownloadAllFull, FullImage(path));
  Show(kItemZoomIn, kItemOpen, true);
  Show(kItemCopySettings, false);
  Show(kItemProperties, true);
  EnableDownloads();
  menu_->popup(globalPos);
}

void TViewerMenu::ShowState(const TViewerMenuState& state, const QPoint& globalPos) {
  for (int position = 0; position < kViewerMenuItemCount; ++position) {
    // An item not marked as changed keeps the visibility the previous opening gave it.
    if (state.Changed[static_cast<size_t>(position)]) Show(position, state.Visible[static_cast<size_t>(position)]);
  }
  items_[kItemDownloadFull]->setEnabled(state.DownloadsEnabled);
  items_[kItemDownloadAllFull]->setEnabled(state.DownloadsEnabled);
  menu_->popup(globalPos);
}

bool TViewerMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ContextMenu) return QObject::eventFilter(watched, event);
  auto* menuEvent = static_cast<QContextMenuEvent*>(event);
  const bool keyboard = menuEvent->reason() == QContextMenuEvent::Keyboard;
  QTreeWidget& tree = tree_.Tree();
  QListWidget& list = tree_.List();
  if (watched == &tree || watched == tree.viewport()) {
    // The menu key opens the menu on the current node, the mouse on the
    // node under the pointer.
    auto* node = static_cast<TMapNode*>(keyboard ? tree.currentItem() : tree.itemAt(menuEvent->pos()));
    // A menu-key event seen at the viewport is consumed without a menu; the one seen at the tree
    // itself opens it. The list below does the same.
    if (keyboard && watched == tree.viewport()) return true;
    // With the menu key the menu opens at the middle of the current node, since the pointer may be
    // elsewhere.
    const QPoint at = keyboard && node != nullptr ? tree.viewport()->mapToGlobal(tree.visualItemRect(node).center())
                                                  : menuEvent->globalPos();
    ProjectMapContextPopup(node, menuEvent->modifiers() & Qt::ShiftModifier, at);
    return true;
  }
  if (watched == &list || watched == list.viewport()) {
    QListWidgetItem* item = keyboard ? list.currentItem() : list.itemAt(menuEvent->pos());
    if (keyboard && watched == list.viewport()) return true;
    const QPoint at = keyboard && item != nullptr ? list.viewport()->mapToGlobal(list.visualItemRect(item).center())
                                                  : menuEvent->globalPos();
    lsvProjectMapContextPopup(item, at);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vt::ui
