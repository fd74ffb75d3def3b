/*
 * Keeps a process-wide log folder and log switch, and appends single lines to the trace log under
 * that folder. The folder is set first, since TraceLogPath() builds the log's name from it at each
 * call. AppendLogLine() does not look at the switch and turns a failed open or write into
 * EInOutError. CheckFolderWritable() reports its own failures through that same append, so it also
 * has to catch what the append raises.
 */
#include "foundation/files/trace_log.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "foundation/files/wide_files.h"
#include "foundation/files/wide_paths.h"
#include "foundation/system/registry_routines.h"
#include "foundation/system/shell_routines.h"
#include "foundation/text/encoding.h"
#include "platform/files.h"
#include "platform/last_error.h"

namespace vt::foundation {

namespace {

constexpr char16_t kProbeFileName[] = u"check.txt";
constexpr char kLineBreak[] = "\r\n";
constexpr char16_t kLogSwitchValue[] = u"WriteLog";

std::u16string gLogFolder;
bool gLogSwitch = false;

[[noreturn]] void RaiseInOutError(const std::string& action, const std::string& path) {
  // Read before the message is built, so that no later platform call can replace the number.
  const uint32_t error = platform::GetLastError();
  throw EInOutError(action + " " + path + " failed, error " + std::to_string(error), error);
}

// Can raise, as AppendLogLine() does; the callers in CheckFolderWritable() catch it.
void WriteProbeFailureLine(const std::u16string& folder, uint32_t error) {
  AppendLogLine(TraceLogPath(), "Cannot create file in " + WideToUtf8(folder) + " Error: " + std::to_string(error));
}

}  // namespace

std::u16string DefaultLogFolder() {
  if (IsAdminUser()) return IncludeTrailingBackslashW(WideExtractFilePath(WideGetModuleFileName()));
  // The temporary folder in its actual form, as a link to it would not be.
  const std::u16string temp = WideGetTempFolder();
  // With an error code passed in, a failed lookup gives an empty path instead of throwing, and the
  // folder is then used as it was reported.
  std::error_code ignored;
  const std::string actual = std::filesystem::weakly_canonical(WideToUtf8(temp), ignored).string();
  return IncludeTrailingBackslashW(actual.empty() ? temp : Utf8ToWide(actual));
}

void SetLogFolder(const std::u16string& folder) {
  gLogFolder = folder;
}
const std::u16string& LogFolder() {
  return gLogFolder;
}
void SetLogSwitch(bool on) {
  gLogSwitch = on;
}
bool LogSwitch() {
  return gLogSwitch;
}

void LoadLogSwitch() {
  // A missing value reads as the default 0, so the switch goes off; so does a stored 2.
  SetLogSwitch(RegReadDWordW(TRegRoot::kCurrentUser, Utf8ToWide(kSettingsKey), kLogSwitchValue, 0) == 1);
}

std::u16string TraceLogPath() {
  // Plain joining: the folder must already end in its separator, as "/tmp" would give
  // "/tmpvt.log". While no folder is set, the result is the bare file name.
  return gLogFolder + kTraceLogName;
}

void DeleteTraceLog() {
  WideDeleteFile(TraceLogPath());
}

bool AppendLogLine(const std::u16string& fileName, const std::string& text) {
  const std::string path = WideToUtf8(fileName);
  // A folder that cannot be made shows up as a failed open.
  WideForceDirectories(WideExtractFilePath(fileName));
  const auto file =
      WideCreateFile(fileName, platform::kGenericWrite, platform::kFileShareRead | platform::kFileShareWrite,
                     platform::TCreation::kOpenAlways);
  if (file == nullptr) RaiseInOutError("Opening", path);
  // One write of the whole line, so a reader never sees half of it.
  const std::string line = text + kLineBreak;
  // An existing file opens at its start, so without the seek a new line would overwrite the oldest
  // ones. A failed seek skips the write, which leaves the seek's error number for the exception.
  if (file->Seek(0, platform::TSeekOrigin::kEnd) < 0 || file->Write(line.data(), line.size()) < 0) {
    RaiseInOutError("Writing", path);
  }
  return true;
}

bool CheckFolderWritable(const std::u16string& folder) {
  try {
    if (!WideDirectoryExists(folder)) return false;
    const std::u16string probePath = folder + kProbeFileName;
    // Creating always, rather than only when new, lets a probe file left from an earlier run be
    // replaced instead of counting as a failure.
    auto probe =
        WideCreateFile(probePath, platform::kGenericRead | platform::kGenericWrite,
                       platform::kFileShareRead | platform::kFileShareWrite, platform::TCreation::kCreateAlways,
                       platform::kFileFlagSequentialScan | platform::kFileAttributeArchive);
    if (probe == nullptr) {
      // If this append raises, the handler below tries the line once more and then gives up
      // quietly.
      WriteProbeFailureLine(folder, platform::GetLastError());
      return false;
    }
    // Closes the file before the delete, which could otherwise meet an open handle.
    probe.reset();
    WideDeleteFile(probePath);
    return true;
  } catch (...) {
    // The log may sit in the very folder that cannot be written; the probe still
    // answers false instead of failing its caller.
    try {
      WriteProbeFailureLine(folder, platform::GetLastError());
    } catch (...) {
    }
    return false;
  }
}

}  // namespace vt::foundation
