/*
 * Creates the process-wide pools, lists and lock in a fixed order, frees them in the reverse
 * order, and keeps the Windows 95 flag. A separate mutex guards the pointer to the library lock,
 * while the recursive lock itself is taken and released outside that mutex.
 */
#include "tables/base/engine_base.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "tables/base/language_lists.h"
#include "tables/base/os_files.h"
#include "tables/expr/exp_token.h"
#include "tables/expr/records_bitmap.h"
#include "tables/files/file_list.h"

namespace vt::tables {

namespace {

// Versions are scaled currency values, so 4.0 is matched exactly and 4.10 is not.
constexpr TCurrency kWindows95Version = 4 * kCurrencyScale;
constexpr int32_t kWindows9xPlatform = 1;

std::atomic<bool> windows95{false};

std::mutex libraryLockSlot;
std::unique_ptr<std::recursive_mutex> libraryLock;

// Creates the lock on first use, so it also works before StartEngineBase. The guard must end on
// return: a thread waiting for the library lock while holding libraryLockSlot would block the
// owner, whose LeaveLibraryLock needs that mutex too.
std::recursive_mutex& LibraryLock() {
  std::lock_guard<std::mutex> guard(libraryLockSlot);
  if (!libraryLock) libraryLock = std::make_unique<std::recursive_mutex>();
  return *libraryLock;
}

}  // namespace

bool IsWindows95Version(TCurrency version, int32_t platform) {
  return version == kWindows95Version && platform == kWindows9xPlatform;
}

bool IsWindows95() {
  return windows95;
}

void StartEngineBase() {
  windows95 = IsWindows95Version(GetOSVersion(), GetOSPlatform());
  CreateExpTokenPool();
  CreateRecordsBitmapPool();
  CreateLanguageCharMaps();
  CreateProcessFileList();
  std::lock_guard<std::mutex> guard(libraryLockSlot);
  // Replaces a lock that an earlier first use may have created, so it must not be held now.
  libraryLock = std::make_unique<std::recursive_mutex>();
}

void StopEngineBase() {
  {
    std::lock_guard<std::mutex> guard(libraryLockSlot);
    libraryLock.reset();
  }
  FreeProcessFileList();
  FreeLanguageCharMaps();
  FreeRecordsBitmapPool();
  FreeExpTokenPool();
}

void EnterLibraryLock() {
  LibraryLock().lock();
}

void LeaveLibraryLock() {
  LibraryLock().unlock();
}

bool LibraryLockExists() {
  std::lock_guard<std::mutex> guard(libraryLockSlot);
  return libraryLock != nullptr;
}

}  // namespace vt::tables
