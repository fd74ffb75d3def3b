#include "engine/storage/description_files.h"

#include <atomic>
#include <cmath>
#include <list>
#include <mutex>

#include "engine/model/engine_locks.h"
#include "foundation/files/byte_path_files.h"
#include "platform/clock.h"
#include "platform/environment.h"

namespace vt::engine {
namespace {

constexpr size_t kCacheSize = 4;

// One cached description file: its path and its bytes as last read or written.
struct TCachedFile {
  std::string Path;
  std::string Bytes;
};

// Most recently used first. Touched only under the description-file lock.
std::list<TCachedFile>& Cache() {
  static std::list<TCachedFile> cache;
  return cache;
}

std::list<TCachedFile>::iterator FindCached(const std::string& path) {
  auto& cache = Cache();
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->Path == path) return it;
  }
  return cache.end();
}

// The bytes of the description file open as `file`: from the cache (moved to
// the front) or read whole into a new entry at the front, which pushes out
// the least recently used one beyond four.
std::string& CachedBytes(const std::string& path, platform::TFile* file) {
  auto& cache = Cache();
  if (auto it = FindCached(path); it != cache.end()) {
    cache.splice(cache.begin(), cache, it);
    return cache.front().Bytes;
  }
  while (cache.size() >= kCacheSize) cache.pop_back();
  std::string bytes;
  const int64_t size = foundation::FileSizeOfHandle64(file);
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    int64_t read = 0;
    if (!foundation::FileSeek64(file, 0) || !foundation::FileReadCount(file, bytes.data(), size, read)) read = 0;
    bytes.resize(static_cast<size_t>(read));
  }
  cache.push_front({path, std::move(bytes)});
  return cache.front().Bytes;
}

// Where the walk over the records of `file` found `name`, or where it stopped.
struct TScan {
  bool Found = false;
  size_t At = 0;         // the found record, or where the walk stopped
  bool Stopped = false;  // a damaged header or a record reaching past the end
  std::string_view Name, Extra, Fixed;
};

TScan Scan(std::string_view file, std::string_view name) {
  TScan scan;
  foundation::TDescrHeader header;
  size_t at = 0;
  for (;;) {
    const foundation::TDescrHeaderStep step = foundation::ReadDescrHeader(file, at, header);
    if (step == foundation::TDescrHeaderStep::kEnd) break;
    if (step == foundation::TDescrHeaderStep::kDamaged) {
      scan.Stopped = true;
      break;
    }
    if (header.NameLength == name.size()) {
      std::string_view stored, extra, fixed;
      if (!foundation::ReadDescrName(file, at, header, stored) ||
          !foundation::ReadDescrBody(file, at, header, extra, fixed)) {
        scan.Stopped = true;
        break;
      }
      if (stored == name) {
        scan.Found = true;
        scan.At = at;
        scan.Name = stored;
        scan.Extra = extra;
        scan.Fixed = fixed;
        return scan;
      }
    }
    at += header.Length;
  }
  scan.At = scan.Stopped ? at : file.size();
  return scan;
}

std::atomic<int32_t> startDay{0};
std::once_flag startDayOnce;

}  // namespace

void ClearDescription(TDescr3Rec& record) {
  record = TDescr3Rec();
}

std::string DescriptionFileOf(const std::string& folder) {
  if (folder.empty()) return {};
  return foundation::IncludeTrailingSlashA(folder) + foundation::kDescrQn3FileName;
}

int32_t EngineStartDay() {
  std::call_once(startDayOnce, [] {
    if (startDay.load() == 0) startDay = static_cast<int32_t>(std::lround(platform::Now()));
  });
  return startDay.load();
}

void SetEngineStartDay(int32_t day) {
  std::call_once(startDayOnce, [] {});
  startDay = day;
}

bool FindDescriptionInBuffer(std::string_view file, std::string_view fileName, TDescr3Rec& record) {
  ClearDescription(record);
  const TScan scan = Scan(file, fileName);
  if (!scan.Found) return false;
  static_cast<foundation::TDescrFixedPart&>(record) = foundation::DecodeDescrFixed(scan.Fixed);
  record.FileName = std::string(scan.Name);
  record.Extra = std::string(scan.Extra);
  return true;
}

bool ListDescriptionsInBuffer(std::string_view file, std::vector<TDescr3Rec>& records, size_t& end) {
  foundation::TDescrHeader header;
  size_t at = 0;
  for (;; at += header.Length) {
    const foundation::TDescrHeaderStep step = foundation::ReadDescrHeader(file, at, header);
    std::string_view name, extra, fixed;
    if (step != foundation::TDescrHeaderStep::kRecord || !foundation::ReadDescrName(file, at, header, name) ||
        !foundation::ReadDescrBody(file, at, header, extra, fixed)) {
      end = at;
      return step == foundation::TDescrHeaderStep::kEnd && at >= file.size();
    }
    TDescr3Rec& record = records.emplace_back();
    static_cast<foundation::TDescrFixedPart&>(record) = foundation::DecodeDescrFixed(fixed);
    record.FileName = std::string(name);
    record.Extra = std::string(extra);
  }
}

TDescrPatch PlanDescriptionWrite(std::string_view file, const TDescr3Rec& record) {
  const TScan scan = Scan(file, record.FileName);
  if (scan.Found) {
    return {static_cast<size_t>(scan.Fixed.data() - file.data()), foundation::EncodeDescrFixed(record), false};
  }
  return {scan.At, foundation::EncodeDescrRecord(record.FileName, record.Extra, record), true};
}

bool ReadDescription(const std::string& folder, const std::string& fileName, TDescr3Rec& record) {
  ClearDescription(record);
  const std::string path = DescriptionFileOf(folder);
  if (path.empty()) return false;
  bool found = false;
  {
    std::lock_guard lock(EngineLocks().DescrFile);
    std::string* bytes = nullptr;
    if (auto it = FindCached(path); it != Cache().end()) {
      Cache().splice(Cache().begin(), Cache(), it);
      bytes = &Cache().front().Bytes;
    } else {
      const foundation::TFileHandle file = foundation::OpenFileForRead(path);
      if (!file) return false;
      bytes = &CachedBytes(path, file.get());
    }
    found = FindDescriptionInBuffer(*bytes, fileName, record);
  }
  if (found && record.Modf.find_first_of("\r\n") != std::string::npos) record.Modf.clear();
  return found;
}

void WriteDescription(const std::string& folder, TDescr3Rec& record) {
  record.Stamp = EngineStartDay();
  const std::string path = DescriptionFileOf(folder);
  if (path.empty()) return;
  try {
    std::lock_guard lock(EngineLocks().DescrFile);
    const foundation::TFileHandle file = foundation::OpenFileAlways(path);
    if (!file) return;
    std::string empty;
    std::string& bytes = foundation::FileSizeOfHandle64(file.get()) > 0 ? CachedBytes(path, file.get()) : empty;
    const TDescrPatch patch = PlanDescriptionWrite(bytes, record);
    if (!foundation::FileSeek64(file.get(), static_cast<int64_t>(patch.Offset))) return;
    foundation::FileWriteExact(file.get(), patch.Data.data(), static_cast<int64_t>(patch.Data.size()));
    if (patch.NewRecord) {
      // The cached bytes no longer match the file; the next use reads it again.
      if (auto it = FindCached(path); it != Cache().end()) Cache().erase(it);
    } else {
      bytes.replace(patch.Offset, patch.Data.size(), patch.Data);
    }
  } catch (...) {
    // A failed description write must never fail the save it describes.
  }
}

bool ReadDescriptionOfPath(const std::string& path, TDescr3Rec& record) {
  static constexpr std::pair<std::string_view, char> kEscapes[] = {
      {"%20", ' '}, {"%28", '('}, {"%29", ')'}, {"%5B", '['}, {"%5D", ']'}};
  std::string folded;
  folded.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    bool escaped = false;
    for (const auto& [escape, c] : kEscapes) {
      if (path.compare(i, escape.size(), escape) == 0) {
        folded.push_back(c);
        i += escape.size();
        escaped = true;
        break;
      }
    }
    if (!escaped) folded.push_back(path[i++]);
  }
  const size_t cut = folded.rfind(platform::kPathDelim);
  if (cut == std::string::npos) {
    ClearDescription(record);
    return false;
  }
  return ReadDescription(folded.substr(0, cut + 1), folded.substr(cut + 1), record);
}

void FreeDescriptionCache() {
  std::lock_guard lock(EngineLocks().DescrFile);
  Cache().clear();
}

size_t DescriptionCacheCount() {
  std::lock_guard lock(EngineLocks().DescrFile);
  return Cache().size();
}

bool DescriptionCached(const std::string& descriptionFile) {
  std::lock_guard lock(EngineLocks().DescrFile);
  return FindCached(descriptionFile) != Cache().end();
}

}  // namespace vt::engine
