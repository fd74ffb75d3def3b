#include "ui/main/results/thumbnail_cache.h"

namespace vt::ui {

const QImage* TThumbnailCache::Find(const std::string&) const {
  return nullptr;
}
bool TThumbnailCache::Add(const std::string&, QImage) {
  return false;
}
void TThumbnailCache::Clear() {
  entries_.clear();
}
std::string ThumbnailKey(const std::string& path) {
  return path;
}
int32_t ThumbSizePreset(int32_t) {
  return 150;
}
foundation::TMediaSize ListThumbnailSize(foundation::TMediaSize source, int32_t) {
  return source;
}
foundation::TMediaSize ScaledThumbnailSize(foundation::TMediaSize source, double, double, int32_t) {
  return source;
}
std::string PlaceholderName(TPlaceholderKind, int32_t) {
  return {};
}
QImage Placeholder(TPlaceholderKind, int32_t) {
  return {};
}
bool IsDocumentFile(const std::string&) {
  return false;
}
bool IsProgramFile(const std::string&) {
  return false;
}
bool IsArchiveFile(const std::string&) {
  return false;
}
bool IsFlashFile(const std::string&) {
  return false;
}
bool IsFLVFile(const std::string&) {
  return false;
}
std::string KindExtension(const std::string&) {
  return {};
}

}  // namespace vt::ui
