/*
 * Works out the user's and the program's folders from environment variables, user-dirs.dirs and
 * /proc, and measures free disk space. The folders returned lose their trailing separators, except
 * the root, which stays "/". DocumentsFolder has DocumentsFromUserDirs parse the config file and
 * takes an empty answer as "use the home folder". Nothing is cached between calls.
 */
#include "platform/folders.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>

#include "platform/environment.h"
#include "platform/last_error.h"

namespace vt::platform {

namespace {

constexpr const char* kUserDirsFile = "/user-dirs.dirs";
constexpr std::string_view kDocumentsEntry = "XDG_DOCUMENTS_DIR=";
constexpr std::string_view kHomeVariable = "$HOME";

// The size check keeps the root: "/a//" becomes "/a", but "//" stops at "/".
std::string WithoutTrailingDelim(std::string path) {
  while (path.size() > 1 && path.back() == kPathDelim) path.pop_back();
  return path;
}

std::string HomeFolder() {
  return WithoutTrailingDelim(EnvOr("HOME", "/"));
}

// A line of user-dirs.dirs reads XDG_DOCUMENTS_DIR="$HOME/Documents"; the
// value is either absolute or starts with $HOME.
std::string DocumentsFromUserDirs(const std::string& file) {
  // A file that cannot be opened ends the loop at once and gives "", just like a missing entry.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(kDocumentsEntry, 0) != 0) continue;
    std::string value = line.substr(kDocumentsEntry.size());
    // Without the size check a lone quote would count as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind(kHomeVariable, 0) == 0) value = HomeFolder() + value.substr(kHomeVariable.size());
    // An empty or relative value does not end the search; the first absolute one wins.
    if (!value.empty() && value.front() == kPathDelim) return WithoutTrailingDelim(value);
  }
  return "";
}

}  // namespace

std::string TempFolder() {
  const std::string folder = WithoutTrailingDelim(EnvOr("TMPDIR", "/tmp"));
  EnsureFolder(folder);
  return folder;
}

std::string ProgramPath() {
  char buffer[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "";
  return std::string(buffer, static_cast<size_t>(length));
}

std::string ProgramFolder() {
  const std::string path = ProgramPath();
  const auto cut = path.find_last_of(kPathDelim);
  if (cut == std::string::npos) return "";
  // For "/tool" the cut is at 0, and the separator itself is the folder.
  return cut == 0 ? std::string(1, kPathDelim) : path.substr(0, cut);
}

std::string DocumentsFolder() {
  const std::string config = EnvOr("XDG_CONFIG_HOME", HomeFolder() + "/.config");
  const std::string documents = DocumentsFromUserDirs(config + kUserDirsFile);
  return documents.empty() ? HomeFolder() : documents;
}

std::string AppDataFolder() {
  return WithoutTrailingDelim(EnvOr("XDG_DATA_HOME", HomeFolder() + "/.local/share"));
}

int64_t DiskFreeSpace(const std::string& path) {
  if (path.empty()) {
    SetLastError(kErrorPathNotFound);
    return -1;
  }
  std::string probe = path;
  struct stat st {};
  // Climbs one level per failed stat: "/data/new/sub", "/data/new", "/data". A relative "a/b" runs
  // out of separators at "a" and is measured at ".".
  while (stat(probe.c_str(), &st) != 0) {
    const auto cut = probe.find_last_of(kPathDelim);
    if (cut == std::string::npos) {
      probe = ".";
      break;
    }
    probe = cut == 0 ? std::string(1, kPathDelim) : probe.substr(0, cut);
  }
  struct statvfs fs {};
  if (statvfs(probe.c_str(), &fs) != 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000 blocks of
  // 4096 give 4096000 bytes.
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

}  // namespace vt::platform
