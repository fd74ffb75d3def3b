/*
 * Unpacks built-in files into the start page's folder and loads the hand cursors. ExtractResources
 * has the folder checked first, and a refusal ends the call before any file or cursor is touched.
 * Missing files and cursor pictures are both read through Resource. The cursors go into one shared
 * map, which ScreenCursor reads.
 */
#include "ui/main/browser/start_resources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QPixmap>
#include <map>
#include <set>

#include "platform/whole_file.h"
#include "ui/main/session_log.h"

// The drawn pictures are a resource of the static library: naming it here
// keeps it in the program.
static void InitStartPageResource() {
  // The macro declares an external function, so it has to stand outside any namespace or linking
  // fails.
  Q_INIT_RESOURCE(vt_start_page);
}

namespace vt::ui {

std::string StartPageFolderFault(const std::string& folder) {
  // With a trailing slash lstat would follow a link and describe its target, so "link/" would pass
  // as a folder.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return "it cannot be read";
  if (S_ISLNK(info.st_mode)) return "it is a link";
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  if (info.st_uid != ::getuid()) return "it belongs to another user";
  // Masks the group and other bits: 0700 passes, 0750 leaves 050 and is refused.
  if ((info.st_mode & 077) != 0) return "other users have access to it";
  return {};
}

bool StartPageFolderUsable(const std::string& folder) {
  const std::string fault = StartPageFolderFault(folder);
  if (fault.empty()) return true;
  static std::set<std::string> reported;
  // Only the logging is remembered; the folder is checked anew on each call, so one put right
  // later is accepted.
  if (reported.insert(folder).second) {
    LogFailure("Start page: the temporary folder " + folder + " is not used (" + fault + ")");
  }
  return false;
}

namespace {

std::map<int, QCursor>& ScreenCursors() {
  static std::map<int, QCursor> cursors;
  return cursors;
}

// A resource's bytes; empty when it is missing.
QByteArray Resource(const QString& name) {
  static const bool initialised = (InitStartPageResource(), true);
  (void)initialised;
  QFile file(QStringLiteral(":/start_page/") + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool InstallCursor(int index, const QString& name) {
  QPixmap picture;
  if (!picture.loadFromData(Resource(name), "PNG")) return false;
  // The hot spot: the tip of the hand's second finger.
  ScreenCursors()[index] = QCursor(picture, 15, 4);
  return true;
}

}  // namespace

bool ExtractResources(const std::string& tempFolder) {
  if (tempFolder.empty() || !StartPageFolderUsable(tempFolder)) return false;
  bool ok = true;
  for (const char* name : kStartPageResources) {
    const std::string path = tempFolder + name;
    if (QFile::exists(QString::fromStdString(path))) continue;
    const QByteArray bytes = Resource(QString::fromLatin1(name));
    std::string reason;
    // A missing resource leaves the reason empty, and the trace line then ends at the path.
    if (bytes.isEmpty() || !platform::WriteFileWhole(
                               path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), &reason)) {
      Trace("ExtractResources: Cannot write " + path + (reason.empty() ? "" : ": " + reason));
      ok = false;
    }
  }
  // The call stands left of && so that the cursor is installed even after a file has failed.
  ok = InstallCursor(kHandCursor, QStringLiteral("hand.png")) && ok;
  ok = InstallCursor(kHandMoveCursor, QStringLiteral("hand-move.png")) && ok;
  if (!ok) LogFailure("ExtractResources: Extract resources failed");
  return ok;
}

QCursor ScreenCursor(int index) {
  const auto found = ScreenCursors().find(index);
  return found != ScreenCursors().end() ? found->second : QCursor(Qt::ArrowCursor);
}

}  // namespace vt::ui
