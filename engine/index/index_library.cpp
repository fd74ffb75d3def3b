/*
 * Binds a shared library's functions into one process-wide table of pointers. Loading opens the
 * file and fills the table by name. Only a complete table sets the flag that readers check, and
 * unloading undoes these steps in reverse. Load and unload share a mutex; readers take no lock, so
 * they check the flag before using the table.
 */
#include "engine/index/index_library.h"

#include <atomic>
#include <mutex>

#include "platform/dynamic_library.h"

namespace vt::engine {

namespace {

// The entry points' names, in the order of TIndexEntries.
constexpr const char* kEntryNames[] = {
    "IndexExists",
    "OpenIndexWriter",
    "AddFileDocument",
    "AddTextDocument",
    "AddHTMLDocument",
    "OptimizeIndexWriter",
    "CloseIndexWriter",
    "FindDocuments",
    "FindHTMLDocuments",
    "CloseFind",
    "DeleteSingleDocument",
    "OpenIndexSearcherAndReader",
    "DocumentCanBeAdded",
    "CloseIndexSearcherAndReader",
    "GetDocumentsCount",
    "EnumerateIndexDocuments",
    "EnumerateFoundHTMLDocuments",
    "DeleteOldVersionOfDocument",
};
// Catches a name or pointer added on one side only; a swapped order would still compile and bind
// the wrong functions.
static_assert(sizeof(TIndexEntries) == std::size(kEntryNames) * sizeof(void*));

std::mutex libraryMutex;
void* library = nullptr;
TIndexEntries entries;
std::atomic<bool> loaded{false};

}  // namespace

bool BindIndexEntries(void* handle, TIndexEntries& bound) {
  // TIndexEntries is the 18 pointers in name order and nothing else.
  auto* slots = reinterpret_cast<void**>(&bound);
  for (size_t i = 0; i < std::size(kEntryNames); ++i) {
    slots[i] = platform::DynamicLibrarySymbol(handle, kEntryNames[i]);
    if (slots[i] == nullptr) {
      // Wipes the slots already filled: if the sixth name is missing, the five found before it
      // become null again.
      bound = TIndexEntries{};
      return false;
    }
  }
  return true;
}

bool LoadIndexLibrary(const std::string& path) {
  std::lock_guard lock(libraryMutex);
  if (library != nullptr) return true;
  void* handle = platform::LoadDynamicLibrary(path);
  if (handle == nullptr) return false;
  if (!BindIndexEntries(handle, entries)) {
    // The handle is not stored yet, so a later call can try again.
    platform::FreeDynamicLibrary(handle);
    return false;
  }
  library = handle;
  // Set last, so a thread that reads true also sees the filled table.
  loaded = true;
  return true;
}

void UnloadIndexLibrary() {
  std::lock_guard lock(libraryMutex);
  if (library == nullptr) return;
  loaded = false;
  entries = TIndexEntries{};
  platform::FreeDynamicLibrary(library);
  library = nullptr;
}

bool IndexLibraryLoaded() {
  return loaded;
}

const TIndexEntries& IndexEntries() {
  return entries;
}

}  // namespace vt::engine
