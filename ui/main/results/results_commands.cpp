/*
 * Turns input on the results page into folder listings and file openings. Keys typed in the Find
 * box pass through an event filter that restarts a delay timer or searches at once; the search
 * hands the text to the preview and relists a folder of the tree. Double-clicks in the tree and
 * the plain list share one path: the node is checked and recorded as the tree's map target, then
 * its path and stored URL decide between opening and downloading. The target must be set before
 * that decision, because the open command finds its node through it.
 */
#include "ui/main/results/results_commands.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>

#include "ui/desktop/prompt.h"
#include "ui/main/results/results_names.h"
#include "ui/main/results/results_preview.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/session_log.h"
#include "ui/main/store/project_open.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {

namespace {

constexpr char kFullImagePrefix[] = "big:";

// Whether a node names a file that can be opened: not the root, a caption
// with an extension, not a host name.
bool IsOpenableFile(const TResultsTree& tree, const TMapNode* node) {
  if (node == nullptr || node == tree.Root()) return false;
  const std::string caption = node->Caption();
  return CaptionNamesFile(caption) && !IsDomainSuffix(caption);
}

}  // namespace

TDblClickAction DblClickActionOf(const std::string& path, const std::string& url, bool projectRunning) {
  if (path.empty()) return TDblClickAction::kNothing;
  if (url.starts_with(kFullImagePrefix) && !projectRunning) return TDblClickAction::kDownloadFullImage;
  return TDblClickAction::kOpen;
}

TResultsCommands::TResultsCommands(TResultsTree& tree, TResultsPreview& preview, QWidget* findParent,
                                   TResultsCommandsParts parts)
    : tree_(tree), preview_(preview), parts_(std::move(parts)) {
  findBox_ = new QLineEdit(findParent);
  findBox_->setObjectName(QStringLiteral("edtFind"));
  findBox_->setPlaceholderText(tr("Find"));
  findBox_->setToolTip(tr("Find"));
  findBox_->setMaxLength(kFindMaxLength);
  findBox_->installEventFilter(this);
  searchTimer_ = new QTimer(this);
  searchTimer_->setObjectName(QStringLiteral("SearchTimer"));
  searchTimer_->setSingleShot(true);
  searchTimer_->setInterval(kSearchDelayMs);
  connect(searchTimer_, &QTimer::timeout, this, [this] { RunFind(); });
  connect(&tree_.Tree(), &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { ProjectMapDblClick(item); });
  connect(&tree_.List(), &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { lsvProjectMapDblClick(item); });
}

TResultsCommands::~TResultsCommands() = default;

bool TResultsCommands::SelectingProject() const {
  // The qualified name picks the namespace function; unqualified, the member would find and call
  // itself without end.
  return vt::ui::SelectingProject();
}

bool TResultsCommands::eventFilter(QObject* watched, QEvent* event) {
  if (watched != findBox_) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::FocusIn) {
    // Entering the box starts a new search text.
    findBox_->clear();
    return false;
  }
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  searchTimer_->stop();
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      RunFind();
      return true;
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      // Leave the box for the map.
      if (QWidget* map = tree_.TreePageShown() ? static_cast<QWidget*>(&tree_.Tree()) : &tree_.List()) {
        map->setFocus(Qt::OtherFocusReason);
      }
      return true;
    default:
      // The timer restarts before the box has taken the key, but RunFind reads the text only on
      // timeout, so the key is included. Returning false lets the box insert it.
      searchTimer_->start();
      return false;
  }
}

void TResultsCommands::RunFind() {
  searchTimer_->stop();
  // Set before ShowMapNode, whose listing it filters, and even when no node is selected.
  preview_.SetMapFindText(findBox_->text().toStdString());
  auto* node = static_cast<TMapNode*>(tree_.Tree().currentItem());
  if (node == nullptr) return;
  if (parts_.BeginListUpdate) parts_.BeginListUpdate();
  // A node with children is listed itself; a childless one stands for its parent. With neither,
  // nothing is relisted, yet the update bracket still closes.
  if (node->childCount() > 0) {
    preview_.ShowMapNode(node);
  } else if (auto* parent = static_cast<TMapNode*>(node->parent())) {
    {
      // Selecting the folder must not run the tree's change handler, which
      // would empty the filter and list the folder unfiltered.
      const QSignalBlocker blocker(&tree_.Tree());
      const QSignalBlocker selection(tree_.Tree().selectionModel());
      tree_.Tree().setCurrentItem(parent);
    }
    // The blocked selection model could not tell the view about the new current row, so the
    // repaint is asked for here.
    tree_.Tree().viewport()->update();
    preview_.ShowMapNode(parent);
  }
  if (parts_.EndListUpdate) parts_.EndListUpdate();
}

void TResultsCommands::OpenDefault1Click() {
  // A target outside 0 to NodeCount() - 1 falls back to the current item: with 5 nodes, both -1
  // and 5 do, while 4 is used.
  const int target = tree_.MapTargetIndex();
  TMapNode* node = target >= 0 && target < tree_.NodeCount() ? tree_.NodeAt(target)
                                                             : static_cast<TMapNode*>(tree_.Tree().currentItem());
  if (node == nullptr || node == tree_.Root()) return;
  const std::string path = TResultsTree::GetMapNodePath(node);
  if (path.empty()) return;
  if (!Prompt().ShellOpen(path)) {
    LogFailure("OpenDefault1Click: cannot open " + path);
    if (parts_.SetStatusText) parts_.SetStatusText("Cannot open " + path);
  }
}

void TResultsCommands::OpenOrDownload(TMapNode* node) {
  const std::string path = TResultsTree::GetMapNodePath(node);
  std::string url;
  TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr;
  if (tables != nullptr && tables->FileMapActive() && !path.empty()) {
    // A failed lookup is only logged; the URL stays empty, so DblClickActionOf chooses kOpen and
    // the file is still opened.
    try {
      url = tables->GetFileMapURL(path);
    } catch (const std::exception& error) {
      LogFailure(std::string("ProjectMapDblClick: file map: ") + error.what());
    }
  }
  // Without the callback the project counts as idle, which lets a "big:" URL start a download.
  const bool running = parts_.ProjectRunning && parts_.ProjectRunning();
  switch (DblClickActionOf(path, url, running)) {
    case TDblClickAction::kOpen:
      OpenDefault1Click();
      break;
    case TDblClickAction::kDownloadFullImage:
      if (parts_.DownloadFullImage) parts_.DownloadFullImage();
      break;
    case TDblClickAction::kNothing:
      break;
  }
}

void TResultsCommands::ProjectMapDblClick(QTreeWidgetItem* item) {
  if (SelectingProject()) return;
  auto* node = static_cast<TMapNode*>(item);
  if (!IsOpenableFile(tree_, node)) return;
  // The command acts on the node clicked, whichever is selected.
  tree_.SetMapTargetIndex(tree_.AbsoluteIndex(node));
  OpenOrDownload(node);
}

void TResultsCommands::lsvProjectMapDblClick(QListWidgetItem* item) {
  if (SelectingProject() || item == nullptr) return;
  TMapNode* node = tree_.NodeOfItem(item);
  if (!IsOpenableFile(tree_, node)) return;
  tree_.SetMapTargetIndex(tree_.AbsoluteIndex(node));
  OpenOrDownload(node);
}

}  // namespace vt::ui
