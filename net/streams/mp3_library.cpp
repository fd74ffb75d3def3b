/*
 * Keeps one process-wide record of the loaded capture library, which each public function reads or
 * changes under its mutex. A load publishes handle and entry points together, and only once all
 * three symbols resolved, so callers never get a partial table. They receive a pointer into the
 * record that an unload clears in place.
 */
#include "net/streams/mp3_library.h"

#include <mutex>

#include "platform/dynamic_library.h"
#include "platform/folders.h"

namespace vt::net {
namespace {

struct TLoaded {
  std::mutex Lock;
  void* Handle = nullptr;
  TMp3Library Entries;
  int Loads = 0;
  std::string Folder;
};

TLoaded& Loaded() {
  // Allocated once and never destroyed, so a thread still running during program exit finds the
  // mutex intact.
  static auto* loaded = new TLoaded;
  return *loaded;
}

}  // namespace

const TMp3Library* LoadMp3Library() {
  TLoaded& loaded = Loaded();
  std::lock_guard lock(loaded.Lock);
  if (loaded.Handle != nullptr) return &loaded.Entries;
  const std::string folder = loaded.Folder.empty() ? platform::ProgramFolder() : loaded.Folder;
  void* handle = platform::LoadDynamicLibrary(folder + "/" + VT_MP3_LIBRARY_FILE_NAME);
  if (handle == nullptr) return nullptr;
  // Resolved into a local first: a missing symbol leaves the shared record untouched, and the next
  // call tries the file again.
  TMp3Library entries;
  entries.InitMFile = reinterpret_cast<VtInitMFile>(platform::DynamicLibrarySymbol(handle, "InitMFile"));
  entries.OpenMFile = reinterpret_cast<VtOpenMFile>(platform::DynamicLibrarySymbol(handle, "OpenMFile"));
  entries.CloseMFile = reinterpret_cast<VtCloseMFile>(platform::DynamicLibrarySymbol(handle, "CloseMFile"));
  if (entries.InitMFile == nullptr || entries.OpenMFile == nullptr || entries.CloseMFile == nullptr) {
    platform::FreeDynamicLibrary(handle);
    return nullptr;
  }
  loaded.Handle = handle;
  loaded.Entries = entries;
  ++loaded.Loads;
  return &loaded.Entries;
}

const TMp3Library* LoadedMp3Library() {
  TLoaded& loaded = Loaded();
  std::lock_guard lock(loaded.Lock);
  return loaded.Handle != nullptr ? &loaded.Entries : nullptr;
}

int Mp3LibraryLoads() {
  TLoaded& loaded = Loaded();
  std::lock_guard lock(loaded.Lock);
  return loaded.Loads;
}

void UnloadMp3Library() {
  TLoaded& loaded = Loaded();
  std::lock_guard lock(loaded.Lock);
  platform::FreeDynamicLibrary(loaded.Handle);
  loaded.Handle = nullptr;
  loaded.Entries = TMp3Library{};
}

void SetMp3LibraryFolder(const std::string& folder) {
  TLoaded& loaded = Loaded();
  std::lock_guard lock(loaded.Lock);
  // Read only by the next actual load; a library already loaded stays in use.
  loaded.Folder = folder;
}

}  // namespace vt::net
