/*
 * Carries a project's filter library from load to unload, with the project holding the handle, the
 * routine pointers and FilterData between calls. A start line expands its parameter, loads a
 * library if the project has none, and initialises it; bodies are then put to AllowFile until the
 * unload calls Shutdown. The handle serves as the test for a usable library, because it is stored
 * only after all three routines were found.
 */
#include "engine/project/dll_filter.h"

#include <algorithm>
#include <array>
#include <climits>

#include "engine/macros/url_macros.h"
#include "engine/model/project.h"
#include "engine/project/dll_filter_abi.h"
#include "engine/scheduler/queue_manager.h"
#include "foundation/files/byte_path_files.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"

namespace vt::engine {
namespace {

constexpr char kDllInitPrefix[] = "DLL Init: ";
constexpr int32_t kStatusLibraryLoaded = 3;

// "filter.so" becomes the program's folder, a delimiter and "filter.so", while "/opt/filter.so"
// stays as it is.
std::string LibraryFileName(std::string_view name) {
  if (!name.empty() && name.front() == platform::kPathDelim) return std::string(name);
  return foundation::GetProgramFolder() + platform::kPathDelim + std::string(name);
}

// Loads the library and takes its routines into the project; a library
// without all three is unloaded again.
void LoadInto(TDClass& project, const std::string& fileName) {
  if (!foundation::PathExists(fileName)) return;
  void* library = platform::LoadDynamicLibrary(fileName);
  if (library == nullptr) return;
  // Sent before the routines are looked up, so a library that lacks one is reported too, although
  // it is unloaded again below.
  if (QueueManager != nullptr && QueueManager->OnStatus) {
    QueueManager->OnStatus(QueueManager, kDllInitPrefix + fileName, 0, kStatusLibraryLoaded);
  }
  void* initialize = platform::DynamicLibrarySymbol(library, VT_DLL_FILTER_INITIALIZE);
  void* allowFile = platform::DynamicLibrarySymbol(library, VT_DLL_FILTER_ALLOW_FILE);
  void* shutdown = platform::DynamicLibrarySymbol(library, VT_DLL_FILTER_SHUTDOWN);
  if (initialize == nullptr || allowFile == nullptr || shutdown == nullptr) {
    platform::FreeDynamicLibrary(library);
    return;
  }
  project.FilterLibrary = library;
  project.FilterInitialize = initialize;
  project.FilterAllowFile = allowFile;
  project.FilterShutdown = shutdown;
}

}  // namespace

void ApplyDllFilterLine(TDClass& project, std::string_view value) {
  // Only the first comma splits the value: "a.so,x,y" names the library "a.so" and gives it the
  // parameter "x,y".
  const size_t comma = value.find(',');
  if (comma == std::string_view::npos) return;
  std::string parameter;
  ExpandUrlMacros(&project, value.substr(comma + 1), false, parameter, {}, project.LastStart, 0, nullptr);
  if (project.FilterLibrary == nullptr) LoadInto(project, LibraryFileName(value.substr(0, comma)));
  if (project.FilterLibrary == nullptr) return;
  reinterpret_cast<TDllFilterInitialize>(project.FilterInitialize)(parameter.c_str(), 0, &project.FilterData);
}

void UnloadDllFilter(TDClass& project) {
  if (project.FilterLibrary == nullptr) return;
  // Shutdown has to run while the library is still loaded, since its code lives there. The
  // pointers are cleared afterwards because they would lead into unloaded code.
  if (project.FilterShutdown != nullptr) reinterpret_cast<TDllFilterShutdown>(project.FilterShutdown)();
  platform::FreeDynamicLibrary(project.FilterLibrary);
  project.FilterLibrary = nullptr;
  project.FilterInitialize = nullptr;
  project.FilterAllowFile = nullptr;
  project.FilterShutdown = nullptr;
}

bool DllFilterDiscards(TDClass& project, std::string_view body, const std::string& contentType, std::string& message) {
  // Cleared before the early return, so a caller reusing its string never sees the text of an
  // earlier body.
  message.clear();
  if (project.FilterLibrary == nullptr || project.FilterAllowFile == nullptr) return false;
  // The library reads a 32-bit length: a larger body is shown only up to it.
  const auto length = static_cast<int32_t>(std::min<size_t>(body.size(), INT32_MAX));
  std::array<char, VT_DLL_FILTER_MESSAGE_SIZE + 1> buffer{};
  const int32_t result = reinterpret_cast<TDllFilterAllowFile>(project.FilterAllowFile)(
      body.data(), length, contentType.c_str(), project.FilterData, buffer.data());
  // One byte beyond what the library was promised stays 0, so a library
  // that fills the whole buffer cannot make us read past it.
  message.assign(buffer.data());
  return result == VT_DLL_FILTER_DISCARD;
}

}  // namespace vt::engine
