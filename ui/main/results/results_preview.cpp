/*
 * Shows the selected tree node in the viewer notebook. ShowMapNode is the way in: it stops the
 * players, empties the list and then fills the list with the project or a folder's children, or
 * hands a single file to the picture viewer, a player or a placeholder picture. Details of files
 * come from the file map through a small reader that turns failures into defaults. The listed
 * folder is remembered so that files saved later can join the list. ReleasePlayers and
 * ReopenPlayers are a pair around a rename, sharing the remembered paths.
 */
#include "ui/main/results/results_preview.h"

#include <QStackedWidget>
#include <QTreeWidget>
#include <memory>
#include <utility>

#include "foundation/files/file_info.h"
#include "foundation/files/wide_files.h"
#include "foundation/media/media_file.h"
#include "foundation/system/size_texts.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "ui/desktop/prompt.h"
#include "ui/dialogs/progress_form.h"
#include "ui/main/results/results_names.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/session_log.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {

namespace {

constexpr int kTextNoItemsFound = 138;
constexpr int kTextFolder = 42;
constexpr int kTextProject = 61;
constexpr char kPlayerMovie[] = "player.swf";
constexpr char kSkinMovie[] = "flvskin.swf";
constexpr int kPlaceholderSide = 150;

std::u16string W(const std::string& text) {
  return foundation::Utf8ToWide(text);
}

std::string SizeText(int64_t size) {
  return foundation::WideToUtf8(foundation::FormatSizeText(static_cast<double>(size)));
}

// The file map's answers, with the defaults a failing statement yields.
class TFileMapReader {
 public:
  explicit TFileMapReader(TResultsTables* tables) : tables_(tables) {}

  // Gives the fallback when there are no tables, when the file map is not active, or when the
  // statement throws; the exception is logged and goes no further. Callers therefore need no
  // checks of their own, but cannot tell a failure from a stored value equal to the fallback.
  template <typename T, typename F>
  T Read(F read, T fallback) const {
    if (tables_ == nullptr || !tables_->FileMapActive()) return fallback;
    try {
      return read(*tables_);
    } catch (const std::exception& error) {
      LogFailure(std::string("ShowMapNode: file map: ") + error.what());
      return fallback;
    }
  }
  // Borrows the guards of Read, so a write that fails is logged and dropped, and the caller is not
  // told.
  void Write(const std::function<void(TResultsTables&)>& write) const {
    Read<bool>(
        [&](TResultsTables& tables) {
          write(tables);
          return true;
        },
        false);
  }

  // The stored picture or movie size; one not known yet (a side below 1) is
  // read from the file and stored. (0, 0) when it stays unknown.
  foundation::TMediaSize Dimensions(const std::string& path) const {
    // Starting below 1 makes a read that was skipped or failed look like a size not known yet, so
    // the file itself is probed next.
    foundation::TMediaSize size{-1, -1};
    Read<bool>(
        [&](TResultsTables& tables) {
          tables.GetFileMapDimensions(path, size.width, size.height);
          return true;
        },
        false);
    if (size.width >= 1 && size.height >= 1) return size;
    std::string mime;
    foundation::TMediaSize probed;
    if (!foundation::GetMediaDimensions(W(path), mime, probed)) return {};
    Write([&](TResultsTables& tables) { tables.SetFileMapDimensions(path, probed.width, probed.height); });
    return probed;
  }

 private:
  TResultsTables* tables_;
};

// The busy animation over the viewer while a folder is listed.
class TBusyForm {
 public:
  // The form lives as long as this object, so a local variable keeps it up until the enclosing
  // method returns. Without a panel there is no form.
  explicit TBusyForm(QWidget* panel) {
    if (panel == nullptr) return;
    form_ = std::make_unique<TfrmProgress>(panel);
    form_->ShowCentred();
  }

 private:
  std::unique_ptr<TfrmProgress> form_;
};

}  // namespace

TResultsPreview::TResultsPreview(TResultsTree& tree, QStackedWidget& viewerNotebook, TPreviewList& list,
                                 TPreviewPlayers& players, TPreviewParts parts)
    : tree_(tree), viewerNotebook_(viewerNotebook), list_(list), players_(players), parts_(std::move(parts)) {}

TResultsPreview::~TResultsPreview() = default;

// The FLV player is freed, not just stopped, and its file is forgotten with it. ReleasePlayers
// does similar work but remembers the files first.
void TResultsPreview::MediaStop() {
  if (players_.MediaPlayerAvailable()) players_.CloseMedia();
  if (players_.FlashAvailable() && players_.FlashPlaying()) players_.StopFlash();
  if (players_.HasFlvPlayer()) players_.FreeFlvPlayer();
  currentFlvFile_.clear();
}

void TResultsPreview::ShowPage(int page) {
  viewerNotebook_.setCurrentIndex(page);
}

// The cast keeps the fraction: 640 by 480 gives 1.33, where integer division would give 1.
void TResultsPreview::SetMediaSize(int width, int height) {
  mediaWidth_ = width;
  mediaHeight_ = height;
  // A size that stays unknown lays the players out square.
  mediaAspect_ = width > 0 && height > 0 ? static_cast<double>(width) / height : 1.0;
  players_.SetMediaSize(mediaWidth_, mediaHeight_, mediaAspect_);
}

// The size 1 by 1 sets the aspect to 1.0 without asking the file map, unlike the Flash and FLV
// paths. The resize comes last, once size and page are set.
void TResultsPreview::PlayMediaFile(const std::string& path) {
  if (players_.MediaPlayerAvailable()) players_.PlayMedia(path);
  SetMediaSize(1, 1);
  ShowPage(kPageMedia);
  players_.ViewerPanelResize();
}

// Does not check that a Flash player is available: ShowFile turns such files into placeholders
// beforehand, and ReopenPlayers has a Flash path only if there was a player at the release.
void TResultsPreview::ShowFlashFile(const std::string& path) {
  const foundation::TMediaSize size = TFileMapReader(parts_.Tables ? parts_.Tables() : nullptr).Dimensions(path);
  SetMediaSize(size.width, size.height);
  players_.ShowFlashMovie(path);
  ShowPage(kPageFlash);
  players_.ViewerPanelResize();
}

void TResultsPreview::OpenFLVPlayer(const std::string& path) {
  if (!players_.FlvAvailable()) return;
  const foundation::TMediaSize size = TFileMapReader(parts_.Tables ? parts_.Tables() : nullptr).Dimensions(path);
  SetMediaSize(size.width, size.height);
  // The player movies are handed on when they are there; the player plays
  // without them.
  const std::string temp = parts_.TempFolder ? parts_.TempFolder() : std::string();
  // The names are appended without a separator, so TempFolder must end in one: "/tmp/x/" gives
  // "/tmp/x/player.swf". The two movies are passed on together or not at all.
  const std::string player = temp + kPlayerMovie;
  const std::string skin = temp + kSkinMovie;
  const bool movies = !temp.empty() && foundation::IsExistingFile(W(player)) && foundation::IsExistingFile(W(skin));
  // ReleasePlayers takes the FLV path from here, while it asks the players for the other two.
  currentFlvFile_ = path;
  players_.PlayFlv(path, movies ? player : "", movies ? skin : "", parts_.FlvVolume ? parts_.FlvVolume() : 0);
  ShowPage(kPageFlv);
  players_.ViewerPanelResize();
}

void TResultsPreview::ReleasePlayers() {
  // Drops what an earlier release left behind, so that only files held now can be reopened. Below,
  // each path is read before its player lets go of it.
  released_ = {};
  if (players_.MediaPlayerAvailable()) {
    released_.Media = players_.MediaFile();
    players_.CloseMedia();
  }
  if (players_.FlashAvailable()) {
    released_.Flash = players_.FlashMovie();
    if (players_.FlashPlaying()) players_.StopFlash();
  }
  if (players_.HasFlvPlayer()) {
    released_.Flv = currentFlvFile_;
    players_.FreeFlvPlayer();
    currentFlvFile_.clear();
  }
}

void TResultsPreview::ReopenPlayers(const std::string& renamedFrom, const std::string& renamedTo) {
  // Taking the paths empties the store, so a second call without a new release opens nothing.
  TReleasedFiles files = std::exchange(released_, {});
  // Carries a path over the rename of the file itself or of a folder above it. With "/a/b" renamed
  // to "/a/c", "/a/b/x.flv" becomes "/a/c/x.flv", while "/a/bc.flv" stays, because the character
  // after the prefix must be a slash.
  const auto follow = [&](std::string& path) {
    if (renamedFrom.empty() || path.empty()) return;
    if (path == renamedFrom) {
      path = renamedTo;
    } else if (path.size() > renamedFrom.size() && path.starts_with(renamedFrom) && path[renamedFrom.size()] == '/') {
      path = renamedTo + path.substr(renamedFrom.size());
    }
  };
  follow(files.Media);
  follow(files.Flash);
  follow(files.Flv);
  // A file that is gone is passed over, and a player that throws is logged, so the remaining
  // players still get their turn.
  const auto reopen = [](const std::string& path, const char* player, const std::function<void()>& open) {
    if (path.empty() || !foundation::IsExistingFile(W(path))) return;
    try {
      open();
    } catch (const std::exception& error) {
      LogFailure("Rename1Click: Opening " + path + " in " + player + " failed: " + error.what());
    }
  };
  // Each opening brings its own page to the front, so when several files reopen, the last one
  // stays visible.
  reopen(files.Media, "WMP", [&] { PlayMediaFile(files.Media); });
  reopen(files.Flash, "FlashPlayer", [&] { ShowFlashFile(files.Flash); });
  reopen(files.Flv, "FLVPlayer", [&] { OpenFLVPlayer(files.Flv); });
}

void TResultsPreview::SetReportColumnWidths() {
  // A width of 600 gives 200, 100, 100, 100, 0, 100, 0, 0: the caption takes two sixths and the
  // zero columns take no room.
  const int sixth = list_.ClientWidth() / 6;
  list_.SetColumnWidths({2 * list_.ClientWidth() / 6, sixth, sixth, sixth, 0, sixth, 0, 0});
}

void TResultsPreview::ShowMapNode(TMapNode* node) {
  if (parts_.ResultsPageShown && !parts_.ResultsPageShown()) return;
  if (node == nullptr) return;
  MediaStop();
  // From here until ShowChildren sets it again, AddListedChildren ignores new files, so they
  // cannot slip into a list that shows the project or nothing.
  listedNode_ = nullptr;
  if (list_.ItemCount() > 0) list_.Clear();
  const bool autoSort = list_.AutoSort();
  // Sorting is off while the list is filled and comes back only if it was on before.
  list_.SetAutoSort(false);
  const bool flat = parts_.FlatSaving && parts_.FlatSaving();
  // With flat saving the root is listed like a folder. A node without children is treated as a
  // file.
  if (node == tree_.Root() && !flat) {
    ShowRoot(node);
  } else if (node->childCount() > 0) {
    ShowChildren(node);
  } else {
    ShowFile(node);
  }
  if (autoSort) list_.SetAutoSort(true);
  tree_.SetMapTargetIndex(-1);
}

void TResultsPreview::ShowRoot(TMapNode* root) {
  SetReportColumnWidths();
  TPreviewItem item;
  item.Caption = root->Caption();
  item.Node = root;
  item.ImageIndex = root->ImageIndex();
  if (parts_.ProjectElement) {
    item.Columns[0] = parts_.ProjectElement("psize");
    item.Columns[2] = parts_.ProjectElement("date");
  }
  item.Columns[1] = foundation::UITextOr(kTextProject, "Project");
  list_.AddItem(item);
  ShowPage(kPageList);
}

// Outside the report view only caption, node and image are filled, which spares the disk and the
// file map. In the report view a folder gets its size and type, a file the further columns too.
TPreviewItem TResultsPreview::ListItemOf(TMapNode* child, bool reportView) {
  TPreviewItem item;
  item.Caption = child->Caption();
  item.Node = child;
  item.ImageIndex = child->ImageIndex();
  if (!reportView) return item;
  const std::string path = TResultsTree::GetMapNodePath(child);
  if (foundation::WideDirectoryExists(W(path))) {
    int64_t size = 0;
    foundation::AddFolderSize(W(path + "/"), size);
    item.Size = size;
    item.Columns[0] = SizeText(size);
    item.Columns[1] = foundation::UITextOr(kTextFolder, "Folder");
    return item;
  }
  const TFileMapReader map(parts_.Tables ? parts_.Tables() : nullptr);
  item.Size = map.Read<int64_t>([&](TResultsTables& tables) { return tables.GetFileMapSize(path); }, 0);
  item.Columns[0] = SizeText(item.Size);
  item.Columns[1] = map.Read<std::string>([&](TResultsTables& tables) { return tables.GetFileMapMIME(path); }, "");
  uint64_t created = 0;
  if (foundation::GetFileCreationFileTime(W(path), created)) {
    item.Columns[2] = foundation::FileTimeToText(created);
    // The raw creation time as two decimal numbers, low 32 bits first: 0x100000002 becomes "2 1".
    item.Columns[5] = std::to_string(created & 0xFFFFFFFFu) + " " + std::to_string(created >> 32);
  }
  item.Columns[3] = foundation::WideFileAttrLetters(W(path));
  if (IsPictureExtension(item.Caption)) {
    // May open the picture and store its size in the file map when the size is not known yet.
    const foundation::TMediaSize size = map.Dimensions(path);
    if (size.width >= 1 && size.height >= 1) {
      item.Columns[4] = std::to_string(size.width) + " x " + std::to_string(size.height);
    }
  }
  return item;
}

// An empty find text lets everything through; otherwise it may stand anywhere in the caption, so
// "cat" finds "Concat.JPG".
bool TResultsPreview::PassesFind(const TMapNode* child) const {
  return mapFindText_.empty() || child->text(0).contains(QString::fromStdString(mapFindText_), Qt::CaseInsensitive);
}

void TResultsPreview::AddListedChildren(TMapNode* node, const std::vector<TMapNode*>& children) {
  // The null test matters: with no folder listed, listedNode_ is null too, and the comparison
  // alone would let a null node pass.
  if (node == nullptr || node != listedNode_) return;
  const bool report = list_.ReportView();
  list_.BeginUpdate();
  for (TMapNode* child : children) {
    if (child->parent() == node && PassesFind(child)) list_.AddItem(ListItemOf(child, report));
  }
  list_.EndUpdate();
}

void TResultsPreview::ShowChildren(TMapNode* node) {
  const TBusyForm busy(parts_.ViewerPanel ? parts_.ViewerPanel() : nullptr);
  const bool report = list_.ReportView();
  if (report) SetReportColumnWidths();
  int skipped = 0;
  std::vector<TPreviewItem> items;
  items.reserve(static_cast<size_t>(node->childCount()));
  for (int i = 0; i < node->childCount(); ++i) {
    TMapNode* child = node->ChildNode(i);
    if (!PassesFind(child)) {
      ++skipped;
      continue;
    }
    items.push_back(ListItemOf(child, report));
  }
  // The items are built first and handed over in one call.
  list_.AddItems(std::move(items));
  listedNode_ = node;
  if (parts_.ThumbSizeIndex) list_.SetThumbSizeIndex(parts_.ThumbSizeIndex());
  ShowPage(kPageList);
  // ShowMapNode comes here only for a node with children, so equal counts mean the find text hid
  // them all, not that the folder is empty.
  if (skipped == node->childCount()) {
    Prompt().MessageBox(
        foundation::UITextOr(kTextNoItemsFound, "There are no items found matching") + " \"" + mapFindText_ + "\"",
        MB_OK | MB_ICONWARNING);
  }
}

void TResultsPreview::ShowFile(TMapNode* node) {
  const std::string path = TResultsTree::GetMapNodePath(node);
  const std::string caption = node->Caption();
  TFileKind kind = FileKindOfName(caption);
  // Newer media extensions count as video only when the media player is there; otherwise the file
  // stays unknown and gets a placeholder.
  if (kind == TFileKind::kUnknown && IsNewerMediaExtension(caption) && players_.MediaPlayerAvailable()) {
    kind = TFileKind::kVideo;
  }
  if ((kind == TFileKind::kFlash && !players_.FlashAvailable()) ||
      (kind == TFileKind::kFlv && !players_.FlvAvailable())) {
    // Without its player a movie is shown as the file it is.
    kind = PlaceholderKindOfName(caption);
  }
  switch (kind) {
    case TFileKind::kPicture:
      if (parts_.ShowPicture) parts_.ShowPicture(path);
      ShowPage(kPageViewer);
      return;
    case TFileKind::kAudio:
    case TFileKind::kVideo:
      PlayMediaFile(path);
      return;
    case TFileKind::kFlash:
      ShowFlashFile(path);
      return;
    case TFileKind::kFlv:
      OpenFLVPlayer(path);
      return;
    default:
      break;
  }
  // A Flash movie with no player to show it gets the Flash picture.
  const bool flash = FileKindOfName(caption) == TFileKind::kFlash;
  // The Flash test looks at the name again because kind may have been replaced above. It comes
  // first, so it wins over the replaced kind.
  const char* resource = flash                          ? "SWFBMP0"
                         : kind == TFileKind::kDocument ? "DOCBMP0"
                         : kind == TFileKind::kArchive  ? "ARCHIVEBMP0"
                         : kind == TFileKind::kProgram  ? "PRGBMP0"
                                                        : "UNKNOWNBMP0";
  lastPlaceholder_ = resource;
  QImage bitmap;
  if (parts_.Placeholder) bitmap = parts_.Placeholder(resource);
  // Covers both a missing Placeholder callback and a picture that does not load.
  if (bitmap.isNull()) {
    bitmap = QImage(kPlaceholderSide, kPlaceholderSide, QImage::Format_RGB888);
    bitmap.fill(Qt::lightGray);
  }
  if (parts_.ShowBitmap) parts_.ShowBitmap(bitmap);
  ShowPage(kPageViewer);
}

void TResultsPreview::Thumbnails1Click() {
  MediaStop();
  list_.BeginUpdate();
  list_.SetThumbDrawEnabled(false);
  thumbnailsMode_ = true;
  // The view must be switched before ShowMapNode runs, since ListItemOf fills items according to
  // it.
  list_.SetReportView(false);
  const QTreeWidgetItem* selected = tree_.Tree().currentItem();
  // The list's selection has to be read here, because ShowMapNode empties the list.
  const bool picture = (selected != nullptr && IsPictureExtension(selected->text(0).toStdString())) ||
                       IsPictureExtension(list_.FirstSelectedCaption());
  if (picture && parts_.EnablePictureControls) parts_.EnablePictureControls(true);
  list_.SetThumbDrawEnabled(true);
  ShowMapNode(static_cast<TMapNode*>(tree_.Tree().currentItem()));
  list_.EndUpdate();
}

// The counterpart of Thumbnails1Click: the picture controls go off whatever is selected, and the
// node is shown again so that its items get their report columns.
void TResultsPreview::List1Click() {
  MediaStop();
  list_.BeginUpdate();
  thumbnailsMode_ = false;
  list_.SetReportView(true);
  if (parts_.EnablePictureControls) parts_.EnablePictureControls(false);
  ShowMapNode(static_cast<TMapNode*>(tree_.Tree().currentItem()));
  list_.EndUpdate();
}

}  // namespace vt::ui
