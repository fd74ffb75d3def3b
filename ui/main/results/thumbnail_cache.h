// The thumbnail list's in-memory cache of list thumbnails, the list's
// thumbnail sizes and the file-kind tests that pick a cell's placeholder.
//
// The cache maps a file's full path in lower case to the picture its cell
// shows. A key is added once: a later thumbnail for a key already present
// is dropped, so repeated requests for one file cannot make the cache grow.
// An entry whose picture is null counts as absent.
//
// Main thread only.
#pragma once

#include <QImage>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "foundation/media/media_size.h"

namespace vt::ui {

class TThumbnailCache {
 public:
  TThumbnailCache() = default;
  TThumbnailCache(const TThumbnailCache&) = delete;
  TThumbnailCache& operator=(const TThumbnailCache&) = delete;

  // The cached picture of `path` (compared without regard to case), or
  // null when the key is absent or its picture is null.
  const QImage* Find(const std::string& path) const;
  // Adds `picture` under `path` unless the key is present; true when added.
  bool Add(const std::string& path, QImage picture);
  // Frees every picture and empties the cache.
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }

 private:
  std::unordered_map<std::string, QImage> entries_;
};

// The lower-cased key of a path.
std::string ThumbnailKey(const std::string& path);

// The preset cell side of a ThumbSizeIndex (150, 100, 50), 0 for another.
int32_t ThumbSizePreset(int32_t thumbSizeIndex);

// Sets both cell bounds to the preset of `thumbSizeIndex` (another index
// leaves them) and fits `source` into them (FitThumbnailSize's list mode);
// a source with a side of 0 or less gives 1 x 1.
foundation::TMediaSize ListThumbnailSize(foundation::TMediaSize source, int32_t thumbSizeIndex);

// The display size of a picture at a zoom factor and turned by `angle`:
// the bounds are set to the preset, raised to the scaled size where it is
// larger (swapped with it for 90 and 270 degrees) and keep those values;
// the scaled size is fitted into them. A side of 0 or less gives 1 x 1.
foundation::TMediaSize ScaledThumbnailSize(foundation::TMediaSize source, double scale, double angle,
                                           int32_t thumbSizeIndex);

// The placeholder pictures, by the kind of entry a cell shows.
enum class TPlaceholderKind { Picture, Media, Flash, Document, Archive, Program, Unknown, Folder };

// The resource-style name of a placeholder: kind and size digit, e.g.
// "IMGBMP2" (IMGBMP, MPBMP, SWFBMP, DOCBMP, ARCHIVEBMP, PRGBMP, UNKNOWNBMP,
// FOLDERBMP).
std::string PlaceholderName(TPlaceholderKind kind, int32_t thumbSizeIndex);
// The placeholder picture of a kind at a size digit (0, 1, 2: 150, 100, 50
// pixels square; another digit draws at 150); drawn once, then shared.
QImage Placeholder(TPlaceholderKind kind, int32_t thumbSizeIndex);
// The placeholder as a cell shows it: the same picture in 32 bits, which a
// window's surface takes without converting it each time it is drawn.
QImage CellPlaceholder(TPlaceholderKind kind, int32_t thumbSizeIndex);

// The file-kind tests: the name's extension, trimmed, lower-cased, without
// its dot, is one of the kind's extensions, whole ("ar" and "oc" are none).
// An empty extension is no kind.
bool IsDocumentFile(const std::string& name);
bool IsProgramFile(const std::string& name);
bool IsArchiveFile(const std::string& name);
bool IsFlashFile(const std::string& name);
bool IsFLVFile(const std::string& name);
// The extension as the kind tests read it ("" when none).
std::string KindExtension(const std::string& name);

}  // namespace vt::ui
