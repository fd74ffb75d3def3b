/*
 * Keeps list thumbnails under lower-cased paths, works out their display sizes, sorts file names
 * into kinds by extension and draws the placeholder pictures in code. The size functions first set
 * the cell bounds held by the foundation code and then fit a size into them, so the bounds outlast
 * the call and serve a later one whose size index has no preset. Placeholder draws a 24-bit
 * picture once for a kind and side; CellPlaceholder keeps 32-bit conversions of those pictures in
 * a map of its own.
 */
#include "ui/main/results/thumbnail_cache.h"

#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>

#include "foundation/media/thumbnail.h"

namespace vt::ui {
namespace {

using foundation::TMediaSize;

// The position is the size index, and the first entry is also the side Placeholder falls back to.
constexpr int32_t kPresets[] = {150, 100, 50};
// Any mode but the stored one fits into the cell bounds.
constexpr int kListMode = foundation::kStoredThumbnailMode + 1;

// Entries in these lists must be lower case and without a dot, the form KindExtension returns. The
// lists overlap: the archive extensions are all program extensions too, and "flv" is also a flash
// one, so code that tells them apart must test the narrower kind first.
constexpr std::string_view kDocumentList[] = {"doc", "wri", "xls", "ppt", "txt", "rtf", "pdf", "odt", "odp"};
constexpr std::string_view kProgramList[] = {"exe", "rar", "zip", "cab", "jar", "com", "arj", "7z"};
constexpr std::string_view kArchiveList[] = {"rar", "zip", "cab", "jar", "arj", "7z"};
constexpr std::string_view kFlashList[] = {"swf", "flv"};
constexpr std::string_view kFlvList[] = {"flv"};

// Whether the name's extension is one of the list's, whole.
bool ExtensionInList(const std::string& name, std::span<const std::string_view> list) {
  const std::string extension = KindExtension(name);
  return std::find(list.begin(), list.end(), extension) != list.end();
}

TMediaSize AtLeastOnePixel(TMediaSize size) {
  // One empty side makes both sides 1: 0 x 200 gives 1 x 1, not 1 x 200.
  if (size.width <= 0 || size.height <= 0) return {1, 1};
  return size;
}

bool QuarterTurn(double angle) {
  // The sign is dropped, so -270 counts as a quarter turn. The comparison is exact and does not
  // reduce full turns: 450 is none.
  const double turn = std::fabs(angle);
  return turn == 90 || turn == 270;
}

// The look of each placeholder: its name, the colour of its sign and the
// sign drawn on a light card.
struct TPlaceholderLook {
  TPlaceholderKind Kind;
  const char* Name;
  QRgb Colour;
};
constexpr TPlaceholderLook kLooks[] = {
    {TPlaceholderKind::Picture, "IMGBMP", 0xFF8A94A6},     {TPlaceholderKind::Media, "MPBMP", 0xFF6A4FA3},
    {TPlaceholderKind::Flash, "SWFBMP", 0xFFB8322B},       {TPlaceholderKind::Document, "DOCBMP", 0xFF2F67B5},
    {TPlaceholderKind::Archive, "ARCHIVEBMP", 0xFF8C5A2B}, {TPlaceholderKind::Program, "PRGBMP", 0xFF3A3F47},
    {TPlaceholderKind::Unknown, "UNKNOWNBMP", 0xFFA0A0A0}, {TPlaceholderKind::Folder, "FOLDERBMP", 0xFFE3B23C},
};

// Searches by kind, so the table's order need not follow the enum. A kind without an entry gets
// the picture look.
const TPlaceholderLook& Look(TPlaceholderKind kind) {
  for (const TPlaceholderLook& look : kLooks) {
    if (look.Kind == kind) return look;
  }
  return kLooks[0];
}

// Draws the sign of `kind` into a side x side square (coordinates in a
// 100-unit box, scaled).
void DrawSign(QPainter& painter, TPlaceholderKind kind, QColor colour) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  const QColor light(Qt::white);
  switch (kind) {
    case TPlaceholderKind::Folder: {
      QPainterPath tab;
      tab.addRoundedRect(QRectF(12, 22, 32, 14), 3, 3);
      painter.drawPath(tab);
      painter.drawRoundedRect(QRectF(12, 30, 76, 52), 4, 4);
      break;
    }
    case TPlaceholderKind::Picture: {
      painter.drawRoundedRect(QRectF(14, 20, 72, 60), 4, 4);
      painter.setBrush(light);
      painter.drawEllipse(QPointF(34, 38), 7, 7);
      const QPointF hills[] = {{18, 76}, {42, 48}, {56, 64}, {66, 54}, {82, 76}};
      painter.drawPolygon(hills, static_cast<int>(std::size(hills)));
      break;
    }
    case TPlaceholderKind::Media: {
      painter.drawRoundedRect(QRectF(14, 22, 72, 56), 4, 4);
      painter.setBrush(light);
      // Two rows of film holes: x runs 18, 32, 46, 60, 74, and the last hole ends at 82, inside
      // the card's edge at 86.
      for (int i = 0; i < 5; ++i) {
        painter.drawRect(QRectF(18 + i * 14, 25, 8, 6));
        painter.drawRect(QRectF(18 + i * 14, 69, 8, 6));
      }
      const QPointF play[] = {{42, 38}, {42, 62}, {62, 50}};
      painter.drawPolygon(play, 3);
      break;
    }
    case TPlaceholderKind::Flash: {
      painter.drawRoundedRect(QRectF(18, 18, 64, 64), 10, 10);
      painter.setBrush(light);
      const QPointF bolt[] = {{56, 24}, {36, 54}, {50, 54}, {42, 78}, {66, 44}, {52, 44}};
      painter.drawPolygon(bolt, static_cast<int>(std::size(bolt)));
      break;
    }
    case TPlaceholderKind::Document:
    case TPlaceholderKind::Unknown: {
      // Both kinds share this page with its upper right corner cut off; only the light marks on it
      // differ.
      const QPointF page[] = {{24, 12}, {62, 12}, {78, 28}, {78, 88}, {24, 88}};
      painter.drawPolygon(page, static_cast<int>(std::size(page)));
      painter.setBrush(light);
      if (kind == TPlaceholderKind::Document) {
        // The text lines start at y 36 to 76, the last ending at 80, above the page's bottom at
        // 88.
        for (int i = 0; i < 5; ++i) painter.drawRect(QRectF(32, 36 + i * 10, 38, 4));
      } else {
        painter.drawEllipse(QPointF(51, 72), 4, 4);
        painter.drawRect(QRectF(48, 50, 6, 14));
        painter.drawRect(QRectF(40, 34, 22, 6));
        painter.drawRect(QRectF(56, 34, 6, 20));
      }
      break;
    }
    case TPlaceholderKind::Archive: {
      painter.drawRoundedRect(QRectF(16, 24, 68, 58), 3, 3);
      painter.setBrush(light);
      // Zip teeth, shifted left and right by turns; the last ends at y 70, clear of the pull at
      // 74.
      for (int i = 0; i < 6; ++i) painter.drawRect(QRectF(i % 2 == 0 ? 46 : 50, 26 + i * 8, 4, 4));
      painter.drawRect(QRectF(42, 74, 16, 6));
      break;
    }
    case TPlaceholderKind::Program: {
      painter.drawRoundedRect(QRectF(12, 20, 76, 62), 4, 4);
      painter.setBrush(light);
      // The light area begins 12 units below the card's top, leaving a title bar in the sign's
      // colour.
      painter.drawRect(QRectF(17, 32, 66, 45));
      painter.setBrush(colour);
      const QPointF prompt[] = {{24, 40}, {36, 48}, {24, 56}};
      painter.drawPolygon(prompt, 3);
      painter.drawRect(QRectF(40, 54, 16, 4));
      break;
    }
  }
}

QImage DrawPlaceholder(TPlaceholderKind kind, int32_t side) {
  // 24-bit pictures, as the resources were.
  QImage image(side, side, QImage::Format_RGB888);
  // A new QImage holds undefined pixels, so it is filled before anything is drawn.
  image.fill(QColor(250, 250, 250));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Maps the 100-unit box onto the picture: a side of 50 gives a factor of 0.5.
  painter.scale(side / 100.0, side / 100.0);
  DrawSign(painter, kind, QColor::fromRgb(Look(kind).Colour));
  // Detaches the painter from the image before the image is handed out.
  painter.end();
  return image;
}

}  // namespace

// The pointer leads into the map's own entry. It survives later calls to Add, even when the table
// grows, but not Clear.
const QImage* TThumbnailCache::Find(const std::string& path) const {
  const auto found = entries_.find(ThumbnailKey(path));
  if (found == entries_.end() || found->second.isNull()) return nullptr;
  return &found->second;
}

// A null picture takes its key as well: Find then returns null, yet a later picture for the same
// path is refused until Clear.
bool TThumbnailCache::Add(const std::string& path, QImage picture) {
  // A key already present keeps its picture: repeated requests for one file
  // must not pile up entries.
  return entries_.try_emplace(ThumbnailKey(path), std::move(picture)).second;
}

void TThumbnailCache::Clear() {
  entries_.clear();
}

std::string ThumbnailKey(const std::string& path) {
  // Plain ASCII (most paths) is lowered here, in one copy; any other text
  // as Qt lowers it.
  if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string key = path;
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }
  return QString::fromStdString(path).toLower().toStdString();
}

int32_t ThumbSizePreset(int32_t thumbSizeIndex) {
  if (thumbSizeIndex < 0 || thumbSizeIndex >= static_cast<int32_t>(std::size(kPresets))) return 0;
  return kPresets[thumbSizeIndex];
}

TMediaSize ListThumbnailSize(TMediaSize source, int32_t thumbSizeIndex) {
  const int32_t preset = ThumbSizePreset(thumbSizeIndex);
  // The bounds must be set before the fit, which reads them. At index 1 a 3000 x 2000 source gives
  // 100 x 67.
  if (preset > 0) foundation::SetThumbnailCellBounds({preset, preset});
  return AtLeastOnePixel(foundation::FitThumbnailSize(source, kListMode));
}

TMediaSize ScaledThumbnailSize(TMediaSize source, double scale, double angle, int32_t thumbSizeIndex) {
  const int32_t preset = ThumbSizePreset(thumbSizeIndex);
  TMediaSize bounds = preset > 0 ? TMediaSize{preset, preset} : foundation::ThumbnailCellBounds();
  TMediaSize scaled{static_cast<int32_t>(std::trunc(source.width * scale)),
                    static_cast<int32_t>(std::trunc(source.height * scale))};
  // Each side is raised on its own: a scaled size of 200 x 100 turns bounds of 150 x 150 into 200
  // x 150. The scaled size then fits without shrinking.
  bounds.width = std::max(bounds.width, scaled.width);
  bounds.height = std::max(bounds.height, scaled.height);
  if (QuarterTurn(angle)) {
    // Both are turned together, or a wide picture would be fitted into bounds of the wrong shape.
    // 800 x 600 at 0.5 and 90 degrees gives 300 x 400 for both.
    std::swap(scaled.width, scaled.height);
    std::swap(bounds.width, bounds.height);
  }
  foundation::SetThumbnailCellBounds(bounds);
  return AtLeastOnePixel(foundation::FitThumbnailSize(scaled, kListMode));
}

std::string PlaceholderName(TPlaceholderKind kind, int32_t thumbSizeIndex) {
  return std::string(Look(kind).Name) + std::to_string(thumbSizeIndex);
}

QImage Placeholder(TPlaceholderKind kind, int32_t thumbSizeIndex) {
  static std::mutex mutex;
  static std::map<std::pair<TPlaceholderKind, int32_t>, QImage> drawn;
  const int32_t preset = ThumbSizePreset(thumbSizeIndex);
  const int32_t side = preset > 0 ? preset : kPresets[0];
  const std::lock_guard lock(mutex);
  // Keyed by side rather than index, so indexes 0 and 7 share one picture. The lock covers the
  // lookup, the drawing and the returned copy, which shares its pixels.
  QImage& image = drawn[{kind, side}];
  if (image.isNull()) image = DrawPlaceholder(kind, side);
  return image;
}

QImage CellPlaceholder(TPlaceholderKind kind, int32_t thumbSizeIndex) {
  static std::mutex mutex;
  static std::map<std::pair<TPlaceholderKind, int32_t>, QImage> converted;
  const std::lock_guard lock(mutex);
  QImage& image = converted[{kind, thumbSizeIndex}];
  // Placeholder takes its own mutex while this one is held; it must not call back into this
  // function, or the lock would be taken twice.
  if (image.isNull()) image = Placeholder(kind, thumbSizeIndex).convertToFormat(QImage::Format_RGB32);
  return image;
}

std::string KindExtension(const std::string& name) {
  const size_t separator = name.find_last_of("/\\:");
  const size_t dot = name.rfind('.');
  // A dot before the last separator belongs to a folder: "/a.zip/inside" has no extension.
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
  // The text still starts with its dot here, so ".PDF " becomes ".pdf", and the next step leaves
  // "pdf". A name ending in a dot yields an empty string.
  QString extension = QString::fromStdString(name.substr(dot)).trimmed().toLower();
  if (extension.startsWith('.')) extension.remove(0, 1);
  return extension.toStdString();
}

bool IsDocumentFile(const std::string& name) {
  return ExtensionInList(name, kDocumentList);
}
bool IsProgramFile(const std::string& name) {
  return ExtensionInList(name, kProgramList);
}
bool IsArchiveFile(const std::string& name) {
  return ExtensionInList(name, kArchiveList);
}
bool IsFlashFile(const std::string& name) {
  return ExtensionInList(name, kFlashList);
}
bool IsFLVFile(const std::string& name) {
  return ExtensionInList(name, kFlvList);
}

}  // namespace vt::ui
