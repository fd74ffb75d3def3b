#include "engine/model/low_disk_notice.h"

#include <mutex>

namespace vt::engine {

namespace {

// Not one of the engine's ten locks: it guards these two strings only and
// is never held while anything else is called.
std::mutex& NoticeLock() {
  static std::mutex lock;
  return lock;
}

TLowDiskNotice& Notice() {
  static TLowDiskNotice notice;
  return notice;
}

}  // namespace

void SetLowDiskPath(const std::string& path) {
  std::lock_guard lock(NoticeLock());
  Notice().Path = path;
}

void SetLowDiskNotice(const std::string& text, const std::string& path) {
  std::lock_guard lock(NoticeLock());
  Notice().Text = text;
  Notice().Path = path;
}

TLowDiskNotice LowDiskNotice() {
  std::lock_guard lock(NoticeLock());
  return Notice();
}

void ClearLowDiskNotice() {
  std::lock_guard lock(NoticeLock());
  Notice() = {};
}

}  // namespace vt::engine
