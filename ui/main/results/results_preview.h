// The preview of what the results tree or the plain list has selected
// (ShowMapNode): the project root as one "Project" item, a folder as its
// children in the thumbnail list (filtered by the Find text, with the
// table's columns in the report view), a file on the viewer page that suits
// its kind: the picture viewer for pictures and the placeholders of
// documents, archives, programs and unknown files; the media player for
// audio and video; the Flash and FLV players for movies. Every change of
// the preview begins by stopping whatever media plays.
//
// The viewer notebook's pages are, by index: 0 the thumbnail list, 1 the
// picture viewer, 2 the media player, 3 the Flash viewer, 4 the FLV player.
//
// A movie's size comes from the file map or, when it is not known, from
// the file itself; a size still unknown counts as aspect 1.0 (never a
// division by 0).
//
// Main thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QStackedWidget;
class QWidget;

namespace vt::ui {

class TMapNode;
class TResultsTables;
class TResultsTree;

inline constexpr int kPageList = 0;
inline constexpr int kPageViewer = 1;
inline constexpr int kPageMedia = 2;
inline constexpr int kPageFlash = 3;
inline constexpr int kPageFlv = 4;

// One entry the preview puts into the thumbnail list.
struct TPreviewItem {
  std::string Caption;
  TMapNode* Node = nullptr;
  int ImageIndex = -1;
  // The report view's columns 1 to 6 (index 0 is column 1): size text, type,
  // date, attribute letters, dimensions, the creation time's sort key.
  std::array<std::string, 6> Columns;
  int64_t Size = 0;
};

// The thumbnail list as the preview fills it.
class TPreviewList {
 public:
  virtual ~TPreviewList() = default;
  virtual void Clear() = 0;
  virtual void AddItem(const TPreviewItem& item) = 0;
  // The items in their order, as AddItem one by one.
  virtual void AddItems(std::vector<TPreviewItem> items) {
    for (const TPreviewItem& item : items) AddItem(item);
  }
  virtual int ItemCount() const = 0;
  virtual bool AutoSort() const = 0;
  virtual void SetAutoSort(bool on) = 0;
  // The report view (Table) rather than thumbnails.
  virtual bool ReportView() const = 0;
  virtual void SetReportView(bool report) = 0;
  // Columns 0 to 7 of the report view; a width of 0 hides a column.
  virtual void SetColumnWidths(const std::array<int, 8>& widths) = 0;
  virtual int ClientWidth() const = 0;
  // The cell bounds of a thumbnail size index (0: 150, 1: 100, 2: 50).
  virtual void SetThumbSizeIndex(int index) = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void SetThumbDrawEnabled(bool enabled) = 0;
  // The caption of the first selected item ("" for none).
  virtual std::string FirstSelectedCaption() const = 0;
};

// The media players, each of which may be missing (players are made at
// start-up when the system has them).
class TPreviewPlayers {
 public:
  virtual ~TPreviewPlayers() = default;
  virtual bool MediaPlayerAvailable() const { return false; }
  virtual void CloseMedia() {}
  // The file the media player holds ("" when closed).
  virtual std::string MediaFile() const { return {}; }
  // The media player's address := path; it is made visible.
  virtual void PlayMedia(const std::string& /*path*/) {}
  virtual bool FlashAvailable() const { return false; }
  virtual bool FlashPlaying() const { return false; }
  virtual void StopFlash() {}
  virtual void ShowFlashMovie(const std::string& /*path*/) {}
  // The movie the Flash viewer holds ("" for none).
  virtual std::string FlashMovie() const { return {}; }
  // Whether FLV files can be played (by default with the Flash viewer).
  virtual bool FlvAvailable() const { return FlashAvailable(); }
  virtual bool HasFlvPlayer() const { return false; }
  virtual void FreeFlvPlayer() {}
  // A new FLV player on the FLV page, playing `path` with the player and
  // skin movies at `volume`; empty movie paths (they are missing) leave it
  // empty.
  virtual void PlayFlv(const std::string& /*path*/, const std::string& /*playerMovie*/,
                       const std::string& /*skinMovie*/, int /*volume*/) {}
  // The size of the movie shown (1 x 1 for the media player's files).
  virtual void SetMediaSize(int /*width*/, int /*height*/, double /*aspect*/) {}
  // Lays the players out for the media size.
  virtual void ViewerPanelResize() {}
};

// The rest of the window the preview reaches. Each may be empty.
struct TPreviewParts {
  std::function<TResultsTables*()> Tables;
  // Whether the main notebook shows the results page (empty: shown).
  std::function<bool()> ResultsPageShown;
  // The picture viewer: a picture file at its stored zoom and rotation (best
  // fit applied by the viewer), and a bitmap (a placeholder).
  std::function<void(const std::string& path)> ShowPicture;
  std::function<void(const QImage& bitmap)> ShowBitmap;
  // The placeholder bitmap of a resource name ("DOCBMP0" ...).
  std::function<QImage(const std::string& name)> Placeholder;
  // The project XML's "psize" and "date" texts (empty: none).
  std::function<std::string(const std::string& element)> ProjectElement;
  // Whether the project saves flat (CurrentMask is not empty).
  std::function<bool()> FlatSaving;
  // ThumbSizeIndex.
  std::function<int()> ThumbSizeIndex;
  // The temporary folder (with separator), home of the FLV player movies.
  std::function<std::string()> TempFolder;
  std::function<int()> FlvVolume;
  // The picture controls (the nine without the Image menu and Best fit).
  std::function<void(bool enable)> EnablePictureControls;
  // Shown while a folder is listed; the widget it sits over.
  std::function<QWidget*()> ViewerPanel;
};

class TResultsPreview : public QObject {
  Q_OBJECT

 public:
  // Borrows the tree, the viewer notebook, the list and the players.
  TResultsPreview(TResultsTree& tree, QStackedWidget& viewerNotebook, TPreviewList& list, TPreviewPlayers& players,
                  TPreviewParts parts);
  ~TResultsPreview() override;

  // Refills the preview for `node`; nothing unless the results page shows.
  void ShowMapNode(TMapNode* node);
  // The folder whose children the thumbnail list shows (null: it shows
  // something else), and forgetting it when the list is emptied elsewhere.
  TMapNode* ListedNode() const { return listedNode_; }
  void ForgetListedNode() { listedNode_ = nullptr; }
  // New children of the listed folder join the list as ShowMapNode would
  // list them (the Find text filters them); nothing for another node.
  void AddListedChildren(TMapNode* node, const std::vector<TMapNode*>& children);
  // Stops the media player and the Flash viewer and frees the FLV player.
  void MediaStop();
  // Shows an FLV file on the FLV page: its size from the file map (read
  // from the file and stored when not known), a new FLV player playing it.
  void OpenFLVPlayer(const std::string& path);
  // Around a rename: ReleasePlayers closes the files the players hold and
  // remembers them; ReopenPlayers shows them again, a remembered file that
  // is `renamedFrom` or lies inside it (a folder) under `renamedTo` (both
  // empty after a rename that did not happen). A file that no longer exists
  // is not shown; a player failing to open its file is logged and the next
  // one still tried.
  void ReleasePlayers();
  void ReopenPlayers(const std::string& renamedFrom = {}, const std::string& renamedTo = {});
  // The view-mode items: thumbnails and the table.
  void Thumbnails1Click();
  void List1Click();
  bool ThumbnailsMode() const { return thumbnailsMode_; }

  // The Find box's text, which filters a folder's listing.
  const std::string& MapFindText() const { return mapFindText_; }
  void SetMapFindText(std::string text) { mapFindText_ = std::move(text); }

  // The media size the players are laid out for.
  int MediaWidth() const { return mediaWidth_; }
  int MediaHeight() const { return mediaHeight_; }
  double MediaAspect() const { return mediaAspect_; }
  const std::string& CurrentFLVFile() const { return currentFlvFile_; }
  // The resource name of the placeholder shown last ("" before any).
  const std::string& LastPlaceholder() const { return lastPlaceholder_; }

  // The report view's columns 1 to 6 of a child node.
  TPreviewItem ListItemOf(TMapNode* child, bool reportView);

 private:
  void ShowRoot(TMapNode* root);
  void ShowChildren(TMapNode* node);
  // Whether a child's caption holds the Find text (any child when it is empty).
  bool PassesFind(const TMapNode* child) const;
  void ShowFile(TMapNode* node);
  void PlayMediaFile(const std::string& path);
  void ShowFlashFile(const std::string& path);
  void SetMediaSize(int width, int height);
  void SetReportColumnWidths();
  void ShowPage(int page);

  TResultsTree& tree_;
  QStackedWidget& viewerNotebook_;
  TPreviewList& list_;
  TPreviewPlayers& players_;
  TPreviewParts parts_;
  bool thumbnailsMode_ = true;
  std::string mapFindText_;
  int mediaWidth_ = 0;
  int mediaHeight_ = 0;
  double mediaAspect_ = 1.0;
  std::string currentFlvFile_;
  TMapNode* listedNode_ = nullptr;
  std::string lastPlaceholder_;
  // The files ReleasePlayers took from the players.
  struct TReleasedFiles {
    std::string Media, Flash, Flv;
  } released_;
};

}  // namespace vt::ui
