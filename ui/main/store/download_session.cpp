/*
 * Holds the program's one download state and its list lock, both created on first use, and derives
 * a project's mode from its URL patterns.
 */
#include "ui/main/store/download_session.h"

namespace vt::ui {

int32_t ProjectModeOfPatterns(std::string_view decodedRFilesIn) {
  if (decodedRFilesIn.find(kThumbnailSearchPattern) != std::string_view::npos) return kThumbnailSearchProject;
  if (decodedRFilesIn.find(kFullSizeSearchPattern) != std::string_view::npos) return kFullSizeSearchProject;
  return kOrdinaryProject;
}

TDownloadSession& DownloadSession() {
  static TDownloadSession session;
  return session;
}

void ResetDownloadSession() {
  // The assignment also empties SearchLinkList, hence the lock; a caller must not already hold it.
  std::lock_guard lock(SearchLinkListLock());
  DownloadSession() = TDownloadSession{};
}

std::mutex& SearchLinkListLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace vt::ui
