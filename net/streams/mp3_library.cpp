#include "net/streams/mp3_library.h"

#include <dlfcn.h>

#include <mutex>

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
  static auto* loaded = new TLoaded;
  return *loaded;
}

}  // namespace

const TMp3Library* LoadMp3Library() {
  TLoaded& loaded = Loaded();
  std::lock_guard lock(loaded.Lock);
  if (loaded.Handle != nullptr) return &loaded.Entries;
  const std::string folder = loaded.Folder.empty() ? platform::ProgramFolder() : loaded.Folder;
  void* handle = dlopen((folder + "/" + VT_MP3_LIBRARY_FILE_NAME).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  TMp3Library entries;
  entries.InitMFile = reinterpret_cast<VtInitMFile>(dlsym(handle, "InitMFile"));
  entries.OpenMFile = reinterpret_cast<VtOpenMFile>(dlsym(handle, "OpenMFile"));
  entries.CloseMFile = reinterpret_cast<VtCloseMFile>(dlsym(handle, "CloseMFile"));
  if (entries.InitMFile == nullptr || entries.OpenMFile == nullptr || entries.CloseMFile == nullptr) {
    dlclose(handle);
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
  if (loaded.Handle != nullptr) dlclose(loaded.Handle);
  loaded.Handle = nullptr;
  loaded.Entries = TMp3Library{};
}

void SetMp3LibraryFolder(const std::string& folder) {
  TLoaded& loaded = Loaded();
  std::lock_guard lock(loaded.Lock);
  loaded.Folder = folder;
}

}  // namespace vt::net
