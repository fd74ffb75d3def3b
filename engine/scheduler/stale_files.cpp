#include "engine/scheduler/stale_files.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/params.h"
#include "engine/scheduler/engine_temp_files.h"
#include "foundation/files/data_folder.h"
#include "foundation/text/string_scan.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/process_alive.h"

namespace vt::engine {

namespace {

constexpr std::string_view kTempExt = ".tmp";
constexpr double kSwapFileMaxAgeDays = 2.0;
constexpr int64_t kNanosPerFileTimeUnit = 100;

// The prefix of `prefixes` that `name` begins with (any case), or nothing.
std::optional<std::string> PrefixOf(std::string_view name, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (foundation::StrStartsWithNoCase(name, prefix)) return prefix;
  }
  return std::nullopt;
}

// True when the file belongs to another process that still runs: deleting
// it would pull a live queue or download from under that process.
bool OwnedByAnotherLiveProcess(const std::string& name, const std::string& prefix) {
  const std::optional<int32_t> owner = EngineTempFileOwner(name, prefix);
  return owner.has_value() && *owner != platform::CurrentProcessId() && platform::ProcessIsAlive(*owner);
}

// True when the last write, taken as local time, lies more than two days
// back, or cannot be read as a date at all.
bool OldEnough(const platform::TFileInfo& info, platform::TDateTime now) {
  if (info.lastWriteUnixNanos < 0) return true;
  const platform::TFileTime written =
      platform::kUnixEpochFileTime + static_cast<platform::TFileTime>(info.lastWriteUnixNanos / kNanosPerFileTimeUnit);
  const platform::TDateTime local = platform::FileTimeToDateTime(written);
  platform::TDateTimeParts parts;
  if (!platform::DecodeDateTime(local, parts)) return true;
  return now - local > kSwapFileMaxAgeDays;
}

// Deletes each plain file of `folder` named prefix + ... + ".tmp" (any case)
// for one of `prefixes` that another live process does not own and that
// `stale` judges so.
template <typename TStale>
void RemoveTempFiles(const std::string& folder, std::initializer_list<const char*> prefixes, TStale stale) {
  std::vector<platform::TFileInfo> entries;
  if (folder.empty() || !platform::ListFolder(folder, &entries)) return;
  for (const platform::TFileInfo& entry : entries) {
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0) continue;
    if (!foundation::StrEndsWithNoCase(entry.name, kTempExt)) continue;
    const std::optional<std::string> prefix = PrefixOf(entry.name, prefixes);
    if (!prefix || OwnedByAnotherLiveProcess(entry.name, *prefix) || !stale(entry)) continue;
    platform::DeleteFile(folder + "/" + entry.name);
  }
}

std::string WithoutTrailingSeparator(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

void RemoveStaleFiles() {
  RemoveTempFiles(WithoutTrailingSeparator(Params().TempDir), {kDownloadTempPrefix},
                  [](const platform::TFileInfo&) { return true; });
  const platform::TDateTime now = platform::Now();
  RemoveTempFiles(foundation::DataFolder() + "/" + kQueueFolderName, {kQueueSwapPrefix, kParseSwapPrefix},
                  [now](const platform::TFileInfo& entry) { return OldEnough(entry, now); });
}

}  // namespace vt::engine
