/*
 * Opens files through the desktop's opener and tells a file's type name and icon from its name.
 * ShellExecuteOpen starts the opener, waits for it and maps its exit code to a shell result.
 * ShellFileTypeOfName looks the extension up in a table built from the MIME database on first use,
 * then fetches the type's readable name and registers its icon. The table does not change once
 * built; the name cache and the icon list do, and each has its own mutex.
 */
#include "platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/ascii.h"
#include "platform/environment.h"

extern char** environ;

namespace vt::platform {

namespace {

constexpr char kOpener[] = "xdg-open";
constexpr char kUnknownType[] = "application/octet-stream";

// xdg-open's exit codes.
constexpr int kOpenerSucceeded = 0;
constexpr int kOpenerFileNotFound = 2;
constexpr int kOpenerToolNotFound = 3;
constexpr int kOpenerActionFailed = 4;
// The exit code posix_spawn gives a child whose exec failed after the spawn itself had reported
// success.
constexpr int kExecFailed = 127;

// The shared MIME database, read once.
//   globs2:        weight ":" media type ":" glob [":" flags]   ("50:image/jpeg:*.jpg")
//   <type>.xml:    <comment>Type name</comment> (the first one without xml:lang)
struct TMimeDatabase {
  struct TGlob {
    // Below any weight in the database, so that even a pattern of weight 0 replaces a fresh entry.
    int weight = -1;
    std::string type;
  };
  std::map<std::string, TGlob> byExtension;  // lower-case ".jpg"
  std::map<std::string, std::string> typeNames;
  std::vector<std::string> dataFolders;
};

std::vector<std::string> MimeFolders() {
  std::vector<std::string> folders;
  std::stringstream dirs(EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"));
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty()) folders.push_back(dir + "/mime/");
  }
  return folders;
}

TMimeDatabase LoadMimeDatabase() {
  TMimeDatabase db;
  db.dataFolders = MimeFolders();
  for (const std::string& folder : db.dataFolders) {
    std::ifstream globs(folder + "globs2");
    std::string line;
    while (std::getline(globs, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t first = line.find(':');
      // When the first colon is missing, second becomes npos too, so the one check below covers
      // both.
      const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const size_t third = line.find(':', second + 1);
      const std::string glob =
          line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
      // Only plain "*.ext" patterns can be told from a name's extension.
      if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.' || glob.find_first_of("*?[", 1) != std::string::npos) {
        continue;
      }
      const int weight = std::atoi(line.substr(0, first).c_str());
      // For "50:image/jpeg:*.jpg" the colons are at 2 and 13: the glob is "*.jpg", the key ".jpg"
      // and the type the 10 characters from position 3.
      TMimeDatabase::TGlob& entry = db.byExtension[LowerAscii(glob.substr(1))];
      // On equal weights the entry read first stays, so earlier folders and earlier lines win.
      if (weight > entry.weight) entry = {weight, line.substr(first + 1, second - first - 1)};
    }
  }
  return db;
}

const TMimeDatabase& MimeDatabase() {
  static const TMimeDatabase db = LoadMimeDatabase();
  return db;
}

std::string TypeNameOf(const std::string& type) {
  static std::mutex lock;
  static std::map<std::string, std::string> cache;
  // Held while the type files are read as well, so two threads asking for the same type do not
  // both search the folders.
  std::lock_guard<std::mutex> guard(lock);
  const auto found = cache.find(type);
  if (found != cache.end()) return found->second;
  std::string name;
  for (const std::string& folder : MimeDatabase().dataFolders) {
    std::ifstream file(folder + type + ".xml");
    std::string line;
    while (name.empty() && std::getline(file, line)) {
      // A tag with xml:lang does not contain the exact text "<comment>", so translated names are
      // passed over. The 9 below is the length of that tag.
      const size_t open = line.find("<comment>");
      const size_t close = line.find("</comment>");
      if (open != std::string::npos && close != std::string::npos && close > open) {
        name = line.substr(open + 9, close - open - 9);
      }
    }
    if (!name.empty()) break;
  }
  // An empty name is cached too, so a type without a description is searched for only once.
  cache[type] = name;
  return name;
}

std::mutex& ImageListLock() {
  static std::mutex lock;
  return lock;
}
// Callers hold ImageListLock() for as long as they use the reference.
std::vector<std::string>& ImageList() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

int ShellExecuteOpen(const std::string& path) {
  // A name beginning with "-" would read as an option of the opener.
  const std::string argument = !path.empty() && path[0] == '-' ? "./" + path : path;
  std::vector<char*> argv = {const_cast<char*>(kOpener), const_cast<char*>(argument.c_str()), nullptr};
  pid_t child = 0;
  // posix_spawnp returns the error number itself and finds the opener on PATH; any failure to
  // start it counts as having no opener.
  if (posix_spawnp(&child, kOpener, nullptr, nullptr, argv.data(), environ) != 0) return kShellNoAssociation;
  int status = 0;
  // A signal can interrupt the wait while the opener is still running, so EINTR means waiting
  // again.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return kShellGeneralFailure;
  }
  // An opener ended by a signal has no exit code to map.
  if (!WIFEXITED(status)) return kShellGeneralFailure;
  switch (WEXITSTATUS(status)) {
    case kOpenerSucceeded:
      return kShellOpened;
    case kOpenerFileNotFound:
      return kShellFileNotFound;
    case kOpenerToolNotFound:
    case kOpenerActionFailed:
    case kExecFailed:
      return kShellNoAssociation;
    default:
      return kShellGeneralFailure;
  }
}

TShellFileType ShellFileTypeOfName(const std::string& fileName) {
  const TMimeDatabase& db = MimeDatabase();
  // Without a folder part find_last_of gives npos, and adding 1 wraps it to 0, which keeps the
  // whole name.
  const std::string base = LowerAscii(fileName.substr(fileName.find_last_of("/\\") + 1));
  std::string type = kUnknownType;
  // The longest known suffix wins: ".tar.gz" before ".gz".
  for (size_t dot = base.find('.'); dot != std::string::npos; dot = base.find('.', dot + 1)) {
    const auto found = db.byExtension.find(base.substr(dot));
    if (found != db.byExtension.end()) {
      type = found->second.type;
      break;
    }
  }
  // Icon names use "-" where media types have "/": "image/jpeg" becomes "image-jpeg".
  std::string iconName = type;
  for (char& c : iconName) {
    if (c == '/') c = '-';
  }
  return {TypeNameOf(type), AddToSystemImageList(iconName)};
}

std::vector<std::string> SystemImageList() {
  std::lock_guard<std::mutex> guard(ImageListLock());
  // The copy is made under the lock, so the caller can read it while other threads add icons.
  return ImageList();
}

int AddToSystemImageList(const std::string& iconName) {
  std::lock_guard<std::mutex> guard(ImageListLock());
  std::vector<std::string>& list = ImageList();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == iconName) return static_cast<int>(i);
  }
  // Entries are only ever appended, never moved or removed; indexes handed out earlier depend on
  // this.
  list.push_back(iconName);
  return static_cast<int>(list.size() - 1);
}

}  // namespace vt::platform
