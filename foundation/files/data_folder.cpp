/*
 * Picks the data folder from the environment at each call and makes sure it exists before
 * returning it.
 */
#include "foundation/files/data_folder.h"

#include "platform/environment.h"
#include "platform/folders.h"

namespace vt::foundation {

namespace {

constexpr const char* kHomeVariable = "VISTREL_HOME";
constexpr const char* kHomeSubfolder = "/data";
constexpr const char* kAppSubfolder = "/vistrel";

}  // namespace

std::string DataFolder() {
  // An empty variable counts as unset. Trailing separators are dropped, so "/srv/x/" gives
  // "/srv/x/data".
  std::string home = platform::EnvOr(kHomeVariable, "");
  while (home.size() > 1 && home.back() == platform::kPathDelim) home.pop_back();
  const std::string folder = !home.empty() ? home + kHomeSubfolder : platform::AppDataFolder() + kAppSubfolder;
  platform::EnsureFolder(folder);
  return folder;
}

}  // namespace vt::foundation
