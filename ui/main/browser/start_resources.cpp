#include "ui/main/browser/start_resources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "ui/main/session_log.h"

namespace vt::ui {

std::string StartPageFolderFault(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return "it cannot be read";
  if (S_ISLNK(info.st_mode)) return "it is a link";
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  if (info.st_uid != ::getuid()) return "it belongs to another user";
  if ((info.st_mode & 077) != 0) return "other users have access to it";
  return {};
}

bool StartPageFolderUsable(const std::string& folder) {
  const std::string fault = StartPageFolderFault(folder);
  if (fault.empty()) return true;
  static std::set<std::string> reported;
  if (reported.insert(folder).second) {
    LogFailure("Start page: the temporary folder " + folder + " is not used (" + fault + ")");
  }
  return false;
}

}  // namespace vt::ui
