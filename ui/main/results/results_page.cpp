/*
 * Builds the results page and joins its parts: the tree and plain list on the left, the
 * thumbnails, picture viewer and players on the right. The parts reach each other through
 * callbacks that read the page's members when called, which lets objects that need one another be
 * built in turn. Saved files go through a queue into the tree in batches, and from there into the
 * thumbnails when their folder is the one listed. A project's tree is built from the file map, or
 * kept when it already shows the same paths. Node pointers are shared by the tree, preview and
 * thumbnails, so clearing starts with the borrowers and ends with the tree.
 */
#include "ui/main/results/results_page.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "foundation/text/text_helpers.h"
#include "ui/desktop/desktop_application.h"
#include "ui/main/media/media_players.h"
#include "ui/main/results/existing_paths.h"
#include "ui/main/results/map_view.h"
#include "ui/main/results/picture_viewer.h"
#include "ui/main/results/results_commands.h"
#include "ui/main/results/results_files.h"
#include "ui/main/results/results_menu.h"
#include "ui/main/results/results_names.h"
#include "ui/main/results/results_preview.h"
#include "ui/main/results/results_properties.h"
#include "ui/main/results/results_rename.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/results/thumbnail_cache.h"
#include "ui/main/results/thumbnail_list.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_open.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {

namespace {

constexpr char kThumbSizeSetting[] = "ThumbSize";
// Put in place of the project file's own extension, this gives the path of the project's
// thumbnail. LoadProjectMap uses the same rule to keep that picture out of the tree.
constexpr char kProjectThumbExt[] = ".jpg";
// Matches the eight widths SetColumnWidths receives; a larger number would read past the end of
// that array.
constexpr int kListColumns = 8;

// A dot counts when it belongs to the last part of the path. "/a/site.xml" with ".jpg" gives
// "/a/site.jpg", while "/a.b/site" has its dot before the last slash and gives "/a.b/site.jpg".
std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

// The preview's list over the thumbnail list.
class TThumbnailPreviewList : public TPreviewList {
 public:
  // The list is borrowed and must outlive this adapter.
  explicit TThumbnailPreviewList(TThumbnailList& list) : list_(list) {}

  void Clear() override { list_.Clear(); }
  void AddItem(const TPreviewItem& item) override {
    TListItem entry;
    entry.Caption = item.Caption;
    entry.Node = item.Node;
    entry.ImageIndex = item.ImageIndex;
    entry.Columns = item.Columns;
    entry.Size = item.Size;
    list_.AddItem(entry);
  }
  void AddItems(std::vector<TPreviewItem> items) override {
    std::vector<TListItem> entries;
    entries.reserve(items.size());
    for (TPreviewItem& item : items) {
      // The values are matched to TListItem's fields by position, so a change in the order of
      // those fields must be followed here. Captions and columns are moved out, as the vector was
      // passed by value.
      entries.push_back({std::move(item.Caption), item.Node, item.ImageIndex, std::move(item.Columns), item.Size});
    }
    list_.AddItems(std::move(entries));
  }
  int ItemCount() const override { return list_.ItemCount(); }
  bool AutoSort() const override { return list_.AutoSort(); }
  void SetAutoSort(bool on) override { list_.SetAutoSort(on); }
  bool ReportView() const override { return list_.ViewMode() == TListViewMode::Report; }
  void SetReportView(bool report) override {
    list_.SetViewMode(report ? TListViewMode::Report : TListViewMode::Thumbnails);
  }
  // A width of 0 hides the column, a positive one shows it and sets its width, and a negative one
  // shows it at the width it has. Nothing happens while the report view has no model.
  void SetColumnWidths(const std::array<int, 8>& widths) override {
    QTreeView* view = list_.ReportView();
    if (view == nullptr || view->model() == nullptr) return;
    for (int column = 0; column < kListColumns && column < view->model()->columnCount(); ++column) {
      view->setColumnHidden(column, widths[column] == 0);
      if (widths[column] > 0) view->setColumnWidth(column, widths[column]);
    }
  }
  // Falls back to the whole list's width when there is no report view.
  int ClientWidth() const override {
    const QTreeView* view = list_.ReportView();
    return view != nullptr ? view->viewport()->width() : list_.width();
  }
  void SetThumbSizeIndex(int index) override { list_.SetThumbSizeIndex(index); }
  void BeginUpdate() override { list_.BeginUpdate(); }
  void EndUpdate() override { list_.EndUpdate(); }
  void SetThumbDrawEnabled(bool enabled) override { list_.SetThumbDrawEnabled(enabled); }
  // Empty when nothing is selected, so that front() is not called on an empty vector.
  std::string FirstSelectedCaption() const override {
    const std::vector<int32_t> selected = list_.SelectedItems();
    return selected.empty() ? std::string() : list_.Item(selected.front()).Caption;
  }

 private:
  TThumbnailList& list_;
};

// The object name is more than a label: EnableResultCommands finds actions by it. The owner
// deletes the action.
QAction* NewAction(QObject* owner, const char* name, const QString& text, bool checkable) {
  auto* action = new QAction(text, owner);
  action->setObjectName(QString::fromLatin1(name));
  action->setCheckable(checkable);
  return action;
}

}  // namespace

// The order of the build steps matters. The map panel makes the widgets the tree is constructed
// on, the viewer panel makes the tree, preview and commands, and ConnectHosts then uses the
// thumbnail list and viewer that the second step left behind.
TResultsPage::TResultsPage(TResultsPageParts parts, QWidget* parent) : QWidget(parent), parts_(std::move(parts)) {
  setObjectName(QStringLiteral("ResultsPanel"));
  mapPaintTimer_ = new QTimer(this);
  // One shot for each burst of saved files; the next file queued after it fires starts it again.
  mapPaintTimer_->setSingleShot(true);
  mapPaintTimer_->setInterval(kSavedFilesPaintMs);
  // Queued files join before painting is turned on again, so one repaint shows the whole batch.
  // This also ends the pause that AddSavedFile began.
  connect(mapPaintTimer_, &QTimer::timeout, this, [this] {
    FlushSavedFiles();
    projectMap_->setUpdatesEnabled(true);
  });
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("ResultsSplitter"));
  layout->addWidget(splitter);
  auto* mapPanel = new QWidget(splitter);
  mapPanel->setObjectName(QStringLiteral("MapPanel"));
  auto* viewerPanel = new QWidget(splitter);
  viewerPanel->setObjectName(QStringLiteral("ViewerPanel"));
  splitter->addWidget(mapPanel);
  splitter->addWidget(viewerPanel);
  splitter->setStretchFactor(1, 3);
  BuildMapPanel(mapPanel);
  BuildViewerPanel(viewerPanel);
  ConnectHosts();
  // The key filter goes on both sides of the splitter, because Tab moves the focus across it in
  // either direction.
  for (QWidget* widget : std::initializer_list<QWidget*>{projectMap_, plainList_, thumbnails_->ThumbnailView(),
                                                         thumbnails_->ReportView()}) {
    if (widget != nullptr) widget->installEventFilter(this);
  }
}

QListWidget* TResultsPage::PlainList() const {
  return tree_ != nullptr ? &tree_->List() : plainList_;
}

// Tab and Backtab both jump to the other side of the page: from the tree or plain list to the
// visible thumbnail or table view, and from there to the map page being shown. Other keys and
// events take their normal way.
bool TResultsPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) return QWidget::eventFilter(watched, event);
  QWidget* target = nullptr;
  if (watched == projectMap_ || watched == plainList_) {
    QWidget* view = thumbnails_->ViewMode() == TListViewMode::Report ? static_cast<QWidget*>(thumbnails_->ReportView())
                                                                     : thumbnails_->ThumbnailView();
    // While a picture or a player covers the list, its view is not visible. No target is set then,
    // and the key gets Qt's usual handling.
    if (view != nullptr && view->isVisible()) target = view;
  } else {
    target = mapNotebook_->currentWidget();
  }
  if (target == nullptr) return QWidget::eventFilter(watched, event);
  target->setFocus(key->key() == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

TResultsPage::~TResultsPage() {
  // The commands, the preview and the tree go before the widgets they borrow.
  delete viewerMenu_;
  // The viewer's popup hook tests this pointer, so it must not be left pointing at the deleted
  // menu.
  viewerMenu_ = nullptr;
  // Each object goes before those it was constructed on: properties_ before rename_, commands_
  // before preview_, and the tree last.
  files_.reset();
  commands_.reset();
  properties_.reset();
  rename_.reset();
  preview_.reset();
  tree_.reset();
}

void TResultsPage::BuildMapPanel(QWidget* panel) {
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* title = new QToolBar(panel);
  title->setObjectName(QStringLiteral("MapTitlePanel"));
  treeButton_ = NewAction(this, "tbnTree", tr("Tree"), true);
  listButton_ = NewAction(this, "tbnList", tr("Plain list"), true);
  // An action group is exclusive by default, so checking one of the two modes clears the other.
  auto* group = new QActionGroup(this);
  group->addAction(treeButton_);
  group->addAction(listButton_);
  treeButton_->setChecked(true);
  title->addAction(treeButton_);
  title->addAction(listButton_);
  layout->addWidget(title);
  simpleList_ = new QCheckBox(tr("Plain list"), panel);
  simpleList_->setObjectName(QStringLiteral("cbxSimpleList"));
  // The box is never shown to the user. It holds the mode for the tree, which receives it in its
  // constructor; the two buttons set it and then call the tree's click handler.
  simpleList_->hide();
  mapNotebook_ = new QStackedWidget(panel);
  mapNotebook_->setObjectName(QStringLiteral("MapNotebook"));
  plainList_ = new QListWidget(mapNotebook_);
  plainList_->setObjectName(QStringLiteral("lsvProjectMap"));
  projectMap_ = new TMapView(mapNotebook_);
  projectMap_->setObjectName(QStringLiteral("ProjectMap"));
  // The plain list becomes page 0 and the tree page 1, so index 1 below starts with the tree, in
  // step with the button checked above.
  mapNotebook_->addWidget(plainList_);
  mapNotebook_->addWidget(projectMap_);
  mapNotebook_->setCurrentIndex(1);
  layout->addWidget(mapNotebook_, 1);
  // The tree does not exist yet at this point; tree_ is read when a button is clicked. The
  // connections copy setMode, since this local is gone by then.
  const auto setMode = [this](bool plain) {
    simpleList_->setChecked(plain);
    tree_->cbxSimpleListClick();
  };
  connect(treeButton_, &QAction::triggered, this, [setMode] { setMode(false); });
  connect(listButton_, &QAction::triggered, this, [setMode] { setMode(true); });
}

void TResultsPage::BuildViewerPanel(QWidget* panel) {
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Starts with an empty host, which ConnectHosts replaces once the tree and the other objects the
  // callbacks use exist. The list gets its parent when it is added to the layout below.
  thumbnails_ = new TThumbnailList({}, parts_.Tables ? parts_.Tables() : nullptr, nullptr);
  thumbnails_->setObjectName(QStringLiteral("EasyListViewer"));
  // The viewer also starts with an empty host; ConnectHosts fills it in place through Host().
  viewer_ = std::make_unique<TPictureViewer>(TViewerHost{}, parts_.BestFit, parts_.SlideShowMs, panel);
  viewerBar_ = viewer_->ToolBar();
  viewModeButton_ = NewAction(this, "tbnViewMode", tr("View mode"), false);
  auto* viewModes = new QMenu(panel);
  viewModes->setObjectName(QStringLiteral("ViewModePopupMenu"));
  thumbnailsItem_ = NewAction(this, "Thumbnails1", tr("Thumbnails"), true);
  tableItem_ = NewAction(this, "List1", tr("Table"), true);
  auto* group = new QActionGroup(this);
  group->addAction(thumbnailsItem_);
  group->addAction(tableItem_);
  thumbnailsItem_->setChecked(true);
  viewModes->addAction(thumbnailsItem_);
  viewModes->addAction(tableItem_);
  viewModeButton_->setMenu(viewModes);
  viewerBar_->addAction(viewModeButton_);
  if (auto* button = qobject_cast<QToolButton*>(viewerBar_->widgetForAction(viewModeButton_))) {
    // The action has no command of its own, so a click on the button opens its menu at once.
    button->setPopupMode(QToolButton::InstantPopup);
  }
  layout->addWidget(viewerBar_);

  viewerNotebook_ = new QStackedWidget(panel);
  viewerNotebook_->setObjectName(QStringLiteral("ViewerNotebook"));
  auto* listPage = new QWidget(viewerNotebook_);
  listPage->setObjectName(QStringLiteral("ListView"));
  auto* listLayout = new QVBoxLayout(listPage);
  listLayout->setContentsMargins(0, 0, 0, 0);
  // Adding the list to this layout makes listPage its parent, and so its owner.
  listLayout->addWidget(thumbnails_);
  viewerNotebook_->addWidget(listPage);
  viewer_->ImageBox()->setObjectName(QStringLiteral("ImageBox"));
  viewerNotebook_->addWidget(viewer_->ImageBox());
  // The list is page 0 and the image box page 1, so these become pages 2 to 4. Pages are chosen by
  // number through the kPage constants, so a change of order here must be matched there.
  for (const char* name : {"Wmp", "Flash", "FLV"}) {
    auto* page = new QWidget(viewerNotebook_);
    page->setObjectName(QString::fromLatin1(name));
    viewerNotebook_->addWidget(page);
  }
  layout->addWidget(viewerNotebook_, 1);

  TResultsTreeParts treeParts;
  treeParts.Tables = parts_.Tables;
  treeParts.PostShowSelected = [this](const std::string& path) { viewer_->PostStatusLine(path); };
  // preview_ is built further down, on top of this tree, so the hook reads the member when it is
  // called and does not copy the pointer now.
  treeParts.ShowMapNode = [this](TMapNode* node) { preview_->ShowMapNode(node); };
  treeParts.EnablePictureControls = [this](bool enable, bool fullSet) { EnablePictureControls(enable, fullSet); };
  treeParts.ThumbnailsMode = [this] { return preview_->ThumbnailsMode(); };
  treeParts.SlideShowRunning = [this] { return viewer_->SlideShow().Running(); };
  treeParts.BeginListUpdate = [this] { thumbnails_->BeginUpdate(); };
  treeParts.EndListUpdate = [this] {
    thumbnails_->EndUpdate();
    thumbnails_->Invalidate();
  };
  treeParts.ClearFindText = [this] { preview_->SetMapFindText(""); };
  treeParts.SetGoBack = [this](int, int tag) { viewer_->SetGoBackTag(tag); };
  treeParts.ApplyThumbSize = [this] { thumbnails_->SetThumbSizeIndex(ChosenThumbSizeIndex()); };
  treeParts.CurrentProjectFile = parts_.CurrentProjectFile;
  treeParts.CurrentProjectIsFirst = parts_.CurrentProjectIsFirst;
  tree_ = std::make_unique<TResultsTree>(*projectMap_, *plainList_, *mapNotebook_, *simpleList_, std::move(treeParts));

  previewList_ = std::make_unique<TThumbnailPreviewList>(*thumbnails_);
  auto players = std::make_unique<TMediaPlayers>(*viewerNotebook_);
  // players_ takes ownership below, but MediaFile and the volume hooks are reached through this
  // pointer. Moving the unique_ptr leaves the object at the same address, so it stays valid.
  mediaPlayers_ = players.get();
  mediaPlayers_->FlvVolume = parts_.FlvVolume;
  mediaPlayers_->SetFlvVolume = parts_.SetFlvVolume;
  // A file that will not play shows its placeholder and says why.
  // The failure may come while the file is being opened: the placeholder
  // goes up once the preview is done, if the file is still the one shown.
  mediaPlayers_->OnPlayFailed = [this](const std::string& path, const std::string& reason) {
    if (parts_.SetStatusText) parts_.SetStatusText(path + ": " + reason);
    // A delay of 0 runs this once control is back in the event loop. The path is copied because
    // the reference ends with the callback, and passing the page as context drops the call if the
    // page is destroyed first.
    QTimer::singleShot(0, this, [this, path] {
      const int page = viewerNotebook_->currentIndex();
      // The person may have moved to another file meanwhile. The placeholder goes up when the
      // media or FLV page is still current and still holds the file that failed.
      const bool shown = (page == kPageMedia && mediaPlayers_->MediaFile() == path) ||
                         (page == kPageFlv && preview_->CurrentFLVFile() == path);
      if (!shown) return;
      viewer_->ShowBitmap(Placeholder(TPlaceholderKind::Media, 0));
      viewerNotebook_->setCurrentIndex(kPageViewer);
    });
  };
  players_ = std::move(players);
  TPreviewParts previewParts;
  previewParts.Tables = parts_.Tables;
  previewParts.ResultsPageShown = parts_.ResultsPageShown;
  previewParts.ShowPicture = [this](const std::string& path) { viewer_->ShowPicture(path); };
  previewParts.ShowBitmap = [this](const QImage& bitmap) { viewer_->ShowBitmap(bitmap); };
  previewParts.Placeholder = [](const std::string& name) {
    static const std::pair<const char*, TPlaceholderKind> kinds[] = {{"DOCBMP0", TPlaceholderKind::Document},
                                                                     {"ARCHIVEBMP0", TPlaceholderKind::Archive},
                                                                     {"PRGBMP0", TPlaceholderKind::Program},
                                                                     {"SWFBMP0", TPlaceholderKind::Flash}};
    // A name outside this table gets the unknown-file placeholder, so the result is a picture in
    // each case.
    for (const auto& [resource, kind] : kinds) {
      if (name == resource) return Placeholder(kind, 0);
    }
    return Placeholder(TPlaceholderKind::Unknown, 0);
  };
  // An element the project does not have reads as empty text.
  previewParts.ProjectElement = [](const std::string& element) {
    return ProjectElementText(PDoc(), element).value_or("");
  };
  // A mask that is set means files are saved flat, without their folder structure. It is read at
  // each call, so a changed mask takes effect at once.
  previewParts.FlatSaving = [] { return !CurrentMask().empty(); };
  previewParts.ThumbSizeIndex = [] { return ChosenThumbSizeIndex(); };
  previewParts.TempFolder = parts_.TempFolder;
  previewParts.FlvVolume = parts_.FlvVolume;
  previewParts.EnablePictureControls = [this](bool enable) { EnablePictureControls(enable, false); };
  previewParts.ViewerPanel = [this] { return viewerNotebook_; };
  preview_ =
      std::make_unique<TResultsPreview>(*tree_, *viewerNotebook_, *previewList_, *players_, std::move(previewParts));
  TResultsCommandsParts commandParts;
  commandParts.Tables = parts_.Tables;
  commandParts.ProjectRunning = parts_.ProjectRunning;
  commandParts.DownloadFullImage = parts_.DownloadFullImage;
  // Drawing of thumbnails is switched off along with list updates for the length of a command. The
  // matching end hook must run too, or the list would stay frozen.
  commandParts.BeginListUpdate = [this] {
    thumbnails_->BeginUpdate();
    thumbnails_->SetThumbDrawEnabled(false);
  };
  commandParts.EndListUpdate = [this] {
    thumbnails_->EndUpdate();
    thumbnails_->SetThumbDrawEnabled(true);
    thumbnails_->Invalidate();
  };
  commandParts.SetStatusText = parts_.SetStatusText;
  commands_ = std::make_unique<TResultsCommands>(*tree_, *preview_, this, std::move(commandParts));
  // Comes after commands_, preview_ and tree_ are in place, as it builds the remaining objects on
  // the tree and fills the viewer's tool bar.
  BuildCommands();
  // QAction emits triggered for a click but not for setChecked, so code that switches the mode
  // itself must also call the preview, as the viewer's Thumbnails1Click hook does.
  connect(thumbnailsItem_, &QAction::triggered, this, [this] { preview_->Thumbnails1Click(); });
  connect(tableItem_, &QAction::triggered, this, [this] { preview_->List1Click(); });
}

// Builds the rename, properties and file objects, then the pop-up menu and tool bar buttons that
// call them. Menu and buttons run the same handlers, so a command behaves alike from either place.
void TResultsPage::BuildCommands() {
  TRenameHooks rename;
  rename.Tables = parts_.Tables;
  // The players let go of their files while one is renamed.
  rename.ReleasePlayers = [this] { ReleasePlayers(); };
  // Gets both names, so that a player that held the file under its old name can be given the new
  // one.
  rename.ReopenPlayers = [this](const std::string& from, const std::string& to) { ReopenPlayers(from, to); };
  rename.SetThumbDrawEnabled = [this](bool enabled) { thumbnails_->SetThumbDrawEnabled(enabled); };
  rename.ListSelectedNodes = [this] {
    std::vector<TMapNode*> nodes;
    for (TMapNodeRef node : thumbnails_->SelectedNodes()) nodes.push_back(static_cast<TMapNode*>(node));
    return nodes;
  };
  rename.SetListCaption = [this](TMapNode* node, const std::string& caption) {
    thumbnails_->SetItemCaption(thumbnails_->IndexOfNode(node), caption);
  };
  rename.PostShowSelected = [this](const std::string& path) { viewer_->PostStatusLine(path); };
  // The relisting is wrapped in an update pair, so the list is not refreshed at each item added.
  rename.ShowMapNode = [this](TMapNode* node) {
    thumbnails_->BeginUpdate();
    preview_->ShowMapNode(node);
    thumbnails_->EndUpdate();
  };
  rename.ProjectNode = parts_.ProjectNode;
  rename.RecentList = parts_.RecentList;
  rename.ProjectRunning = parts_.ProjectRunning;
  // properties_ is constructed on rename_ a few lines below and so cannot exist yet; the lambda
  // finds it when the command runs.
  rename.Properties = [this] { properties_->Properties3Click(); };
  rename.OpenByDefaultProgram = [this] { commands_->OpenDefault1Click(); };
  rename.ZoomIn = [this] { viewer_->ZoominClick(); };
  rename.ZoomOut = [this] { viewer_->ZoomoutClick(); };
  rename.ZoomInEnabled = [this] { return viewer_->ZoomInButton()->isEnabled(); };
  rename.ZoomOutEnabled = [this] { return viewer_->ZoomOutButton()->isEnabled(); };
  rename_ = std::make_unique<TResultsRename>(*tree_, std::move(rename));
  TPropertiesHooks properties;
  properties.Tables = parts_.Tables;
  properties.ProjectProperties = parts_.ProjectProperties;
  properties.SetThumbDrawEnabled = [this](bool enabled) { thumbnails_->SetThumbDrawEnabled(enabled); };
  properties.RepaintList = [this] { thumbnails_->Invalidate(); };
  properties_ = std::make_unique<TResultsProperties>(*tree_, *rename_, std::move(properties));

  TResultsFilesParts files;
  files.Tables = parts_.Tables;
  files.CurrentProjectFile = parts_.CurrentProjectFile;
  files.FlatSaving = [] { return !CurrentMask().empty(); };
  files.LastUsedFolder = parts_.LastUsedFolder;
  files.Progress = parts_.Progress;
  files.ListSelectedNodes = [this] {
    std::vector<TMapNode*> nodes;
    for (TMapNodeRef node : thumbnails_->SelectedNodes()) nodes.push_back(static_cast<TMapNode*>(node));
    return nodes;
  };
  // Thumbnail drawing stops before the update begins and resumes after it ends, so no thumbnail is
  // drawn from a list that is half changed.
  files.BeginListUpdate = [this] {
    thumbnails_->SetThumbDrawEnabled(false);
    thumbnails_->BeginUpdate();
  };
  files.EndListUpdate = [this] {
    thumbnails_->EndUpdate();
    thumbnails_->SetThumbDrawEnabled(true);
    thumbnails_->Invalidate();
  };
  // The preview must forget its listed node along with the items. Otherwise Refresh would take the
  // folder for still listed and leave the list empty, and FlushSavedFiles would add new files to
  // it without the old ones.
  files.ClearList = [this] {
    thumbnails_->Clear();
    preview_->ForgetListedNode();
  };
  files.ShowMapNode = [this](TMapNode* node) { preview_->ShowMapNode(node); };
  files.MediaStop = [this] { preview_->MediaStop(); };
  files.MoveProject = parts_.MoveProject;
  files.DeleteProject = parts_.DeleteProject;
  files.ResultsEmptied = parts_.ResultsEmptied;
  files.DialogOwner = [this] { return window(); };
  files_ = std::make_unique<TResultsFiles>(*tree_, std::move(files));
  // Set through Hooks() after the rename object took its other hooks, once files_ has been built.
  rename_->Hooks().Delete = [this] { files_->tbnDeleteClick(); };

  TViewerMenuParts menu;
  menu.Commands[kItemExport] = [this] { files_->tbnSave1Click(); };
  menu.Commands[kItemMove] = [this] { files_->tbnMoveClick(); };
  menu.Commands[kItemRename] = [this] { rename_->Rename1Click(); };
  menu.Commands[kItemDelete] = [this] { files_->tbnDeleteClick(); };
  menu.Commands[kItemZoomIn] = [this] { viewer_->ZoominClick(); };
  menu.Commands[kItemZoomOut] = [this] { viewer_->ZoomoutClick(); };
  menu.Commands[kItemRotateLeft] = [this] { viewer_->RotateLeftClick(); };
  menu.Commands[kItemRotateRight] = [this] { viewer_->RotateRightClick(); };
  menu.Commands[kItemOpen] = [this] { commands_->OpenDefault1Click(); };
  menu.Commands[kItemDownloadFull] = parts_.DownloadFullImage;
  menu.Commands[kItemDownloadAllFull] = parts_.DownloadAllFullImages;
  menu.Commands[kItemCopySettings] = parts_.CopySettings;
  menu.Commands[kItemProperties] = [this] { properties_->Properties3Click(); };
  // Gives an empty string without tables or while no file map is active. The menu then finds no
  // "big:" prefix and hides the download items.
  menu.FileUrl = [this](const std::string& path) {
    TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr;
    return tables != nullptr && tables->FileMapActive() ? tables->GetFileMapURL(path) : std::string();
  };
  menu.ProjectRunning = parts_.ProjectRunning;
  // The page is the parent, yet the destructor deletes the menu by hand: child objects would go
  // after tree_, to which the menu holds a reference.
  viewerMenu_ = new TViewerMenu(this, *tree_, std::move(menu));

  // The file commands on the viewer's tool bar.
  const struct {
    const char* name;
    QString text;
    QStyle::StandardPixmap icon;
    std::function<void()> command;
  } buttons[] = {
      {"tbnSave1", tr("Export to"), QStyle::SP_DialogSaveButton, [this] { files_->tbnSave1Click(); }},
      {"tbnMove", tr("Move to"), QStyle::SP_FileDialogToParent, [this] { files_->tbnMoveClick(); }},
      {"tbnDelete", tr("Delete"), QStyle::SP_TrashIcon, [this] { files_->tbnDeleteClick(); }},
  };
  viewerBar_->addSeparator();
  for (const auto& button : buttons) {
    QAction* action = NewAction(this, button.name, button.text, false);
    action->setIcon(style()->standardIcon(button.icon));
    connect(action, &QAction::triggered, this, Shielded(button.command));
    viewerBar_->addAction(action);
  }
}

// This is the current item, which is not the same as the selection: several nodes may be selected
// while one is current. Null when there is none.
TMapNode* TResultsPage::SelectedNode() const {
  return static_cast<TMapNode*>(projectMap_->currentItem());
}

// The best-fit control follows when the full set is asked for; otherwise it keeps its state. The
// preview asks for the zoom controls alone.
void TResultsPage::EnablePictureControls(bool enable, bool fullSet) {
  viewer_->SetZoomControlsEnabled(enable);
  if (fullSet && viewer_->BestFit() != nullptr) viewer_->BestFit()->setEnabled(enable);
}

// Gives the thumbnail list and the picture viewer their callbacks into the rest of the page. The
// list's host is filled here and moved in as a whole, while the viewer's is changed in place.
// Nodes pass to the list as pointers and to the viewer as indexes in the tree.
void TResultsPage::ConnectHosts() {
  // Captured by value in the viewer's callbacks below, since this local ends with the method.
  const auto nodeAt = [this](int index) { return tree_->NodeAt(index); };
  TThumbnailListHost list;
  list.NodePath = [](TMapNodeRef node) { return TResultsTree::GetMapNodePath(static_cast<TMapNode*>(node)); };
  list.NodeIndex = [this](TMapNodeRef node) { return tree_->AbsoluteIndex(static_cast<TMapNode*>(node)); };
  list.SelectedIsRoot = [this] { return SelectedNode() != nullptr && SelectedNode() == tree_->Root(); };
  list.SelectedHasChildren = [this] { return SelectedNode() != nullptr && SelectedNode()->childCount() > 0; };
  list.RootHasChildren = [this] { return tree_->Root() != nullptr && tree_->Root()->childCount() > 0; };
  list.IsSelectedNode = [this](TMapNodeRef node) { return node != nullptr && node == SelectedNode(); };
  list.SelectNode = [this](TMapNodeRef node) { projectMap_->setCurrentItem(static_cast<TMapNode*>(node)); };
  // Looks among the children of the current node; without a match the current node stays.
  list.SelectChildByCaption = [this](const std::string& caption) {
    if (TMapNode* selected = SelectedNode()) {
      if (TMapNode* child = selected->FindChild(QString::fromStdString(caption))) projectMap_->setCurrentItem(child);
    }
  };
  // The root, when there is one, has index 0; -1 stands for no node, here and in
  // ChildIndexByCaption.
  list.RootIndex = [this] { return tree_->Root() != nullptr ? 0 : -1; };
  list.ChildIndexByCaption = [this](const std::string& caption) {
    TMapNode* selected = SelectedNode();
    TMapNode* child = selected != nullptr ? selected->FindChild(QString::fromStdString(caption)) : nullptr;
    return child != nullptr ? tree_->AbsoluteIndex(child) : -1;
  };
  list.IsHostFolder = [](const std::string& caption) { return IsDomainSuffix(caption); };
  list.IsPicture = [](const std::string& caption) { return IsPictureExtension(caption); };
  // Asks the two older tables, so "clip.avi" gives true and "clip.mp4" gives false.
  list.IsAudioOrVideo = [](const std::string& caption) {
    return IsAudioExtension(caption) || IsVideoExtension(caption);
  };
  list.CurrentMask = [] { return CurrentMask(); };
  list.ProjectRunning = parts_.ProjectRunning;
  // With "/p/site.xml" as the project file this gives "/p/site.jpg"; without a project file it is
  // empty.
  list.ProjectThumbnailPath = [this] {
    const std::string xml = parts_.CurrentProjectFile ? parts_.CurrentProjectFile() : std::string();
    return xml.empty() ? std::string() : ReplaceExtension(xml, kProjectThumbExt);
  };
  list.SetMapTargetIndex = [this](int32_t index) { tree_->SetMapTargetIndex(index); };
  list.Rename = [this] { rename_->Rename1Click(); };
  list.Properties = [this] { properties_->Properties3Click(); };
  list.ZoomIn = [this] { viewer_->ZoominClick(); };
  list.ZoomOut = [this] { viewer_->ZoomoutClick(); };
  list.ZoomInEnabled = [this] { return viewer_->ZoomInButton()->isEnabled(); };
  list.ZoomOutEnabled = [this] { return viewer_->ZoomOutButton()->isEnabled(); };
  list.ShowStatusLine = [this](const std::string& path) { viewer_->PostStatusLine(path); };
  list.OpenByDefaultProgram = [this] { commands_->OpenDefault1Click(); };
  list.DownloadFullImage = parts_.DownloadFullImage;
  list.Delete = [this] { files_->tbnDeleteClick(); };
  list.ShowViewerMenu = [this](const TViewerMenuState& state, const QPoint& at) { viewerMenu_->ShowState(state, at); };
  thumbnails_->SetHost(std::move(list));

  TViewerHost& host = viewer_->Host();
  host.NodeCount = [this] { return tree_->NodeCount(); };
  host.NodeText = [nodeAt](int index) {
    const TMapNode* node = nodeAt(index);
    return node != nullptr ? node->Caption() : std::string();
  };
  host.NodePath = [nodeAt](int index) { return TResultsTree::GetMapNodePath(nodeAt(index)); };
  host.NodeHasChildren = [nodeAt](int index) {
    const TMapNode* node = nodeAt(index);
    return node != nullptr && node->childCount() > 0;
  };
  // Index 0 is the root and is not a file even when its caption has an extension. A host folder
  // such as "example.com" is ruled out by the caption test.
  host.NodeIsFile = [nodeAt](int index) {
    const TMapNode* node = nodeAt(index);
    return index > 0 && node != nullptr && CaptionNamesFile(node->Caption());
  };
  host.SelectedNode = [this] { return tree_->AbsoluteIndex(SelectedNode()); };
  host.SelectNode = [this, nodeAt](int index) {
    if (TMapNode* node = nodeAt(index)) projectMap_->setCurrentItem(node);
  };
  host.SelectedNodePaths = [this] {
    std::vector<std::string> paths;
    for (const QTreeWidgetItem* item : projectMap_->selectedItems())
      paths.push_back(TResultsTree::GetMapNodePath(item));
    return paths;
  };
  host.SelectedListPaths = [this] {
    std::vector<std::string> paths;
    for (TMapNodeRef node : thumbnails_->SelectedNodes()) {
      paths.push_back(TResultsTree::GetMapNodePath(static_cast<TMapNode*>(node)));
    }
    return paths;
  };
  host.SetMapTargetIndex = [this](int index) { tree_->SetMapTargetIndex(index); };
  host.IsPictureName = [](const std::string& name) { return IsPictureExtension(name); };
  host.ShowMapNode = [this, nodeAt](int index) { preview_->ShowMapNode(nodeAt(index)); };
  host.Thumbnails1Click = [this] {
    // setChecked moves the mark in the view-mode menu without emitting triggered, so the preview
    // has to be called as well.
    thumbnailsItem_->setChecked(true);
    preview_->Thumbnails1Click();
  };
  host.BeginListUpdate = [this] {
    thumbnails_->SetThumbDrawEnabled(false);
    thumbnails_->BeginUpdate();
  };
  host.EndListUpdate = [this] {
    thumbnails_->EndUpdate();
    thumbnails_->SetThumbDrawEnabled(true);
    thumbnails_->Invalidate();
  };
  host.MapShowsList = [this] { return !tree_->TreePageShown(); };
  host.ResultsPageShown = parts_.ResultsPageShown;
  host.SetViewModeEnabled = [this](bool enabled) { viewModeButton_->setEnabled(enabled); };
  host.ScaledThumbnailSize = [](int width, int height, double scale, double angle, int& outWidth, int& outHeight) {
    const foundation::TMediaSize size = ScaledThumbnailSize({width, height}, scale, angle, 0);
    outWidth = size.width;
    outHeight = size.height;
  };
  host.Tables = parts_.Tables;
  host.ProjectRunning = parts_.ProjectRunning;
  host.SelectingProject = [] { return SelectingProject(); };
  host.SetStatusText = parts_.SetStatusText;
  host.ViewerPopupMenu = [this] { return viewerMenu_ != nullptr ? viewerMenu_->Menu() : nullptr; };
  // A click in the tree or the plain list stops a running slide show.
  viewer_->SlideShow().WatchClicks(projectMap_);
  viewer_->SlideShow().WatchClicks(plainList_);
}

void TResultsPage::ReleasePlayers() {
  preview_->ReleasePlayers();
}

void TResultsPage::ReopenPlayers(const std::string& renamedFrom, const std::string& renamedTo) {
  preview_->ReopenPlayers(renamedFrom, renamedTo);
}

// Reads the setting at each call and gives 0 when it has not been stored.
int TResultsPage::ChosenThumbSizeIndex() {
  return static_cast<int>(ReadSettingDWord(kThumbSizeSetting, 0));
}

void TResultsPage::ClearResults() {
  // Files queued for the tree shown so far go with it (their rows are in
  // the file map).
  queuedFiles_.clear();
  // With no record of the shown project, KeepShownMap refuses and the next load builds the tree
  // anew.
  shownMap_.reset();
  // From here the users of nodes let go first: playback stops, the preview forgets its listed node
  // and the thumbnails drop their items. The tree deletes its nodes last, so none of them is left
  // with a dangling pointer.
  preview_->MediaStop();
  preview_->ForgetListedNode();
  thumbnails_->Clear();
  viewer_->ShowBitmap(QImage());
  tree_->Clear();
}

// Shows a project in the tree. It reads the file map, drops the project's own thumbnail and files
// that are gone, and then keeps the present tree or clears it and adds the paths one by one.
void TResultsPage::LoadProjectMap(const std::string& caption, const std::string& xmlPath,
                                  const std::string& downloadFolder, bool flat) {
  TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr;
  std::vector<std::string> paths;
  // Tells a map that could not be read from one that is empty: both leave no paths, but an empty
  // map is a valid result and an unread one is not.
  bool read = false;
  if (tables != nullptr && tables->FileMapActive()) {
    Trace("SelectProject:Loading map for " + xmlPath);
    try {
      paths = tables->FileMapPaths();
      read = true;
    } catch (const std::exception& error) {
      LogFailure("SelectProject: cannot read the file map of " + xmlPath + ": " + error.what());
    }
  }
  // The files the map lists that exist, in its order, but the project's own
  // thumbnail.
  const std::string thumbnail = foundation::LowerAscii(ReplaceExtension(xmlPath, kProjectThumbExt));
  std::erase_if(paths, [&thumbnail](const std::string& path) { return foundation::LowerAscii(path) == thumbnail; });
  KeepExistingPaths(paths);
  // The project's tree as its run left it (the files saved joined it one
  // batch at a time) is kept when it shows what building it again would:
  // building it drops the thumbnails made and reads every row into new
  // nodes.
  if (read && KeepShownMap(caption, xmlPath, downloadFolder, flat, paths)) {
    // The kept thumbnails still need the tables of the project as it is open now.
    thumbnails_->SetTables(tables);
    EnableResultCommands();
    return;
  }
  ClearResults();
  thumbnails_->SetTables(tables);
  TMapNode* root = tree_->SetRoot(caption, downloadFolder);
  EnableResultCommands();
  // Leaves the bare root and no shownMap_, so a later load tries the map again.
  if (!read) return;
  // Taken from the root after SetRoot, so the paths are split against the same folder the root
  // holds.
  const std::string base = root->Folder();
  // Painting stays off for both views while nodes are added, and comes back after the batch has
  // ended.
  projectMap_->setUpdatesEnabled(false);
  plainList_->setUpdatesEnabled(false);
  tree_->BeginBatch();
  for (const std::string& path : paths) tree_->PathToTree(root, path, base, flat);
  tree_->EndBatch();
  plainList_->setUpdatesEnabled(true);
  projectMap_->setUpdatesEnabled(true);
  // Recorded last, when the tree holds all the paths; KeepShownMap relies on that.
  shownMap_ = TShownMap{xmlPath, flat};
}

void TResultsPage::EnableResultCommands() {
  // A project shown again: the commands an emptied tree turned off.
  for (const char* name : {"tbnSave1", "tbnMove", "tbnDelete", "tbnViewMode", "tbnSlideshow"}) {
    if (auto* action = findChild<QAction*>(QString::fromLatin1(name))) action->setEnabled(true);
  }
}

// Returns true when the tree already shows this project with these paths and was kept, perhaps
// with children in a new order. On false the caller clears and rebuilds, so a tree that was partly
// changed here does no harm.
bool TResultsPage::KeepShownMap(const std::string& caption, const std::string& xmlPath,
                                const std::string& downloadFolder, bool flat, const std::vector<std::string>& paths) {
  const TMapNode* root = tree_->Root();
  std::string folder = downloadFolder;
  // Brought to the form with a closing slash for the comparison: "/data" becomes "/data/", and an
  // empty folder becomes "/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  if (root == nullptr || !shownMap_ || shownMap_->XmlPath != xmlPath || shownMap_->Flat != flat ||
      root->Caption() != caption || root->Folder() != folder) {
    return false;
  }
  // Files saved a moment ago join first: their rows are in the map.
  FlushSavedFiles();
  // The old state is put back instead of simply turning painting on, because AddSavedFile may have
  // paused it until its timer fires.
  const bool paint = projectMap_->updatesEnabled();
  projectMap_->setUpdatesEnabled(false);
  std::vector<TMapNode*> reordered;
  const bool kept = tree_->KeepIfItShows(paths, flat, &reordered);
  projectMap_->setUpdatesEnabled(paint);
  if (!kept) return false;
  // The listed folder's thumbnails follow its children's new order.
  TMapNode* listed = preview_->ListedNode();
  // Other reordered folders need nothing here, as their children are not in the thumbnail list.
  if (listed != nullptr && std::find(reordered.begin(), reordered.end(), listed) != reordered.end()) {
    std::vector<TMapNodeRef> order;
    order.reserve(static_cast<size_t>(listed->childCount()));
    for (int i = 0; i < listed->childCount(); ++i) order.push_back(listed->ChildNode(i));
    thumbnails_->OrderAs(order);
  }
  return true;
}

// Puts the file in the tree at once but holds back painting. The first file of a burst pauses the
// map and starts the timer, the following ones join unseen, and the timer shows them together.
void TResultsPage::AddSavedFile(const std::string& path, const std::string& downloadFolder, bool flat) {
  // Updates are paused here only if they were on and no timer runs, so a pause always comes with a
  // timer that will end it.
  if (!mapPaintTimer_->isActive() && projectMap_->updatesEnabled()) {
    projectMap_->setUpdatesEnabled(false);
    mapPaintTimer_->start();
  }
  QueueSavedFile(path, downloadFolder, flat);
  FlushSavedFiles();
}

// Leaves the file in the queue for the timer or the next flush, where AddSavedFile flushes
// straight away. An empty base stays empty; another gets its closing slash.
void TResultsPage::QueueSavedFile(const std::string& path, const std::string& downloadFolder, bool flat) {
  std::string base = downloadFolder;
  if (!base.empty() && base.back() != '/') base += '/';
  queuedFiles_.push_back({path, std::move(base), flat});
  // A running timer is not restarted, so a steady stream of files cannot put off the flush for
  // ever.
  if (!mapPaintTimer_->isActive()) mapPaintTimer_->start();
}

void TResultsPage::FlushSavedFiles() {
  if (queuedFiles_.empty()) return;
  // Takes the queue and leaves it empty before the tree is touched, so a file queued meanwhile
  // waits for the next flush and none is added twice.
  const std::vector<TQueuedFile> files = std::exchange(queuedFiles_, {});
  // The thumbnails are extended when the folder they list is also the current node. Otherwise
  // listed is null and just the tree grows.
  TMapNode* listed = preview_->ListedNode() == SelectedNode() ? preview_->ListedNode() : nullptr;
  // Marks where the new children begin: with 3 before and 5 after the batch, those at 3 and 4 are
  // added to the list.
  const int listedBefore = listed != nullptr ? listed->childCount() : 0;
  // No paint comes between the batch's steps; the map repaints what the
  // joining rows change (turning its updates off and on would repaint all
  // of it, its frame and bars, at every flush of a crawl).
  tree_->BeginBatch();
  for (const TQueuedFile& file : files) tree_->PathToTree(tree_->Root(), file.Path, file.Base, file.Flat);
  tree_->EndBatch();
  // New nodes (a file or the folder that leads to it) come after the
  // children the listed folder had.
  std::vector<TMapNode*> added;
  for (int i = listedBefore; listed != nullptr && i < listed->childCount(); ++i) added.push_back(listed->ChildNode(i));
  if (!added.empty()) {
    preview_->AddListedChildren(listed, added);
    thumbnails_->Invalidate();
  }
}

void TResultsPage::ResetForProject(const std::string& caption, const std::string& downloadFolder) {
  const TMapNode* root = tree_->Root();
  // The same caption is taken as the same project, and its tree stays for the new files to join.
  if (root != nullptr && root->Caption() == caption) return;
  ClearResults();
  // Paths cached for the previous project must not answer for this one.
  if (TResultsTables* tables = parts_.Tables ? parts_.Tables() : nullptr) tables->ClearPathCache();
  tree_->SetRoot(caption, downloadFolder);
}

// Brings the page up to date with the files saved so far. Queued files join first, so that what is
// shown next includes them.
void TResultsPage::Refresh() {
  FlushSavedFiles();
  TMapNode* root = tree_->Root();
  if (root == nullptr) return;
  thumbnails_->BeginUpdate();
  if (SelectedNode() == nullptr) {
    // With a mask set and at least one child the first child is selected, otherwise the root.
    projectMap_->setCurrentItem(!CurrentMask().empty() && root->childCount() > 0 ? root->ChildNode(0) : root);
  }
  // A folder whose thumbnails are listed is kept up to date by the saved
  // files that join it: listing it again would drop the thumbnails made for
  // it and the person's selection in it every few seconds of a run. The
  // table shows folder sizes, which grow: it is listed again.
  const bool listed =
      preview_->ThumbnailsMode() && SelectedNode() != nullptr && preview_->ListedNode() == SelectedNode();
  // FlushChange stands first so that it runs even when the folder is listed; with the operands
  // swapped, a listed folder would skip it.
  if (!tree_->FlushChange() && !listed) preview_->ShowMapNode(SelectedNode());
  root->setExpanded(true);
  thumbnails_->EndUpdate();
  thumbnails_->Invalidate();
}

std::string TResultsPage::SelectedPath() const {
  return TResultsTree::GetMapNodePath(SelectedNode());
}

// A path that is not in the tree leaves the current node unchanged.
void TResultsPage::SelectPath(const std::string& path) {
  const int index = TResultsTree::FindMapNodeIndex(projectMap_, path);
  if (index >= 0) projectMap_->setCurrentItem(tree_->NodeAt(index));
}

}  // namespace vt::ui
