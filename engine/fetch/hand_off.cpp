/*
 * Collects hand-offs in one process-wide list, which a reader drains as a whole batch.
 */
#include "engine/fetch/hand_off.h"

#include <mutex>
#include <utility>

#include "engine/model/engine_locks.h"

namespace vt::engine {

namespace {

// Callers must hold the HandOff lock while they use the returned reference.
std::vector<THandOffRequest>& HandOffList() {
  static std::vector<THandOffRequest> list;
  return list;
}

}  // namespace

void HandOffToDownloadManager(const std::string& url, const std::string& referer, const std::string& path,
                              int32_t projectID, platform::TWindowHandle backWindow, const std::string& postData,
                              const std::string& backFile) {
  std::lock_guard lock(EngineLocks().HandOff);
  // Values are matched to THandOffRequest's fields by position, so both orders must agree.
  HandOffList().push_back({url, referer, path, projectID, backWindow, postData, backFile});
}

std::vector<THandOffRequest> TakeHandOffs() {
  std::lock_guard lock(EngineLocks().HandOff);
  // Swapping under the lock puts a concurrent request in this batch or the next, never both.
  return std::exchange(HandOffList(), {});
}

}  // namespace vt::engine
