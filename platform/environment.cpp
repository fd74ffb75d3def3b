/*
 * Works out the per-user folders from environment variables and creates them on the way. Both
 * folder functions look at VISTREL_HOME first, fall back to the XDG variables and then to a fixed
 * scheme, and pass the result to EnsureFolder before returning it.
 */
#include "platform/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vt::platform {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? std::string(value) : fallback;
}

bool EnsureFolder(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const auto cut = path.find_last_of(kPathDelim);
  // Parents come first, since mkdir makes one level only. The test for cut > 0 ends the recursion
  // at the root: "/a" has its separator at 0.
  if (cut != std::string::npos && cut > 0 && !EnsureFolder(path.substr(0, cut))) return false;
  // EEXIST is no failure: another process may have made the folder since the first stat. The
  // second stat then rejects anything that is not a folder.
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

std::string ConfigFolder() {
  std::string folder = EnvOr("VISTREL_HOME", "");
  if (folder.empty()) {
    const std::string config = EnvOr("XDG_CONFIG_HOME", EnvOr("HOME", "/tmp") + "/.config");
    folder = config + "/vistrel";
  }
  EnsureFolder(folder);
  return folder;
}

std::string RuntimeFolder() {
  std::string folder;
  const std::string home = EnvOr("VISTREL_HOME", "");
  if (!home.empty()) {
    folder = home + "/run";
  } else {
    const std::string runtime = EnvOr("XDG_RUNTIME_DIR", "");
    folder = runtime.empty() ? "/tmp/vistrel-" + std::to_string(getuid()) : runtime + "/vistrel";
  }
  EnsureFolder(folder);
  return folder;
}

}  // namespace vt::platform
