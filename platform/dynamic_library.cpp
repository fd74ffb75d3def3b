#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace vt::platform {

void* LoadDynamicLibrary(const std::string& path) {
  if (path.empty()) return nullptr;
  // A bare name would make the loader search its library path; the caller
  // means a file, so a name without a folder is one in the current folder.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_LOCAL: a user library's symbols must not satisfy later loads of
  // other libraries.
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* DynamicLibrarySymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

void FreeDynamicLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

}  // namespace vt::platform
