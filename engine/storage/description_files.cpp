#include "engine/storage/description_files.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

#include "engine/model/engine_locks.h"
#include "foundation/files/byte_path_files.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_stamp.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace vt::engine {
namespace {

constexpr size_t kCacheSize = 4;

// One cached description file: its bytes as last read or written, the file's
// stamp when they matched it, and, when every record of the bytes is sound,
// where each name's first record lies. Saving a thousand files into a folder
// then costs a thousand lookups, not a thousand walks over a growing file.
struct TCachedFile {
  std::string Path;
  std::string Bytes;
  platform::TFileStamp Stamp;
  // Filled only when the walk over Bytes met no damage and ended exactly at
  // their end; otherwise every lookup walks the bytes.
  bool Indexed = false;
  std::unordered_map<std::string, size_t> Names;
  // The read of the file failed: Bytes are not its content, and nothing is
  // written into it on their strength.
  bool Unread = false;
  // The file as the last write left it open: the next write into the same
  // folder, once the path still leads to this unchanged file, goes straight
  // to it. Every write reaches the file itself at once, so nothing written
  // waits in this process for a kill to lose it.
  foundation::TFileHandle Handle;
};

// Most recently used first. Touched only under the description-file lock.
// Never destroyed: its open files must not close after the open-file
// registry has gone at the process's exit.
std::list<TCachedFile>& Cache() {
  static auto* cache = new std::list<TCachedFile>();
  return *cache;
}

std::list<TCachedFile>::iterator FindCached(const std::string& path) {
  auto& cache = Cache();
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->Path == path) return it;
  }
  return cache.end();
}

void DropCached(const std::string& path) {
  if (auto it = FindCached(path); it != Cache().end()) Cache().erase(it);
}

// Whether every record of `file` is sound: a sound header, name, extra data
// and fixed part inside the record's own length, and the last record ending
// exactly at the end of the bytes. Only such a file is patched in place: in
// any other, a record written over the damage or an updated fixed part could
// change what an earlier record reads. `names` (when given) receives where
// each name's first record lies.
bool WalkSound(std::string_view file, std::unordered_map<std::string, size_t>* names) {
  foundation::TDescrHeader header;
  size_t at = 0;
  for (;; at += header.Length) {
    const foundation::TDescrHeaderStep step = foundation::ReadDescrHeader(file, at, header);
    if (step == foundation::TDescrHeaderStep::kEnd) break;
    std::string_view name, extra, fixed;
    if (step == foundation::TDescrHeaderStep::kDamaged || foundation::DescrRecordOverlaps(header) ||
        !foundation::ReadDescrName(file, at, header, name) ||
        !foundation::ReadDescrBody(file, at, header, extra, fixed)) {
      return false;
    }
    if (names != nullptr) names->try_emplace(std::string(name), at);
  }
  // A few stray bytes at the end: a record added there would not be read
  // where it was written.
  return at == file.size();
}

// Builds the name index of `entry` when its bytes are wholly sound.
void IndexNames(TCachedFile& entry) {
  entry.Names.clear();
  entry.Indexed = WalkSound(entry.Bytes, &entry.Names);
  if (!entry.Indexed) entry.Names.clear();
}

// The cache entry of the description file open as `file` (moved to the
// front), read whole into a new entry at the front when missing or when the
// file changed since (another process wrote it, or it was replaced). A new
// entry pushes out the least recently used one beyond four.
TCachedFile& CachedEntry(const std::string& path, platform::TFile* file) {
  auto& cache = Cache();
  platform::TFileStamp stamp;
  const bool stamped = platform::StampOfFile(*file, stamp);
  if (auto it = FindCached(path); it != cache.end()) {
    if (stamped && it->Stamp == stamp) {
      cache.splice(cache.begin(), cache, it);
      return cache.front();
    }
    cache.erase(it);
  }
  while (cache.size() >= kCacheSize) cache.pop_back();
  std::string bytes;
  bool unread = false;
  const int64_t size = stamped ? stamp.size : foundation::FileSizeOfHandle64(file);
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    int64_t read = 0;
    if (!foundation::FileSeek64(file, 0) || !foundation::FileReadCount(file, bytes.data(), size, read)) {
      read = 0;
      unread = true;
    }
    bytes.resize(static_cast<size_t>(read));
  }
  TCachedFile& entry = cache.emplace_front();
  entry.Path = path;
  entry.Bytes = std::move(bytes);
  entry.Unread = unread;
  // A stamp taken before the read: a change made meanwhile shows next time.
  // Without one (or after a failed read) the entry never matches the file
  // and is read again.
  if (stamped && !unread) entry.Stamp = stamp;
  IndexNames(entry);
  return entry;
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
  // A new record goes where the walk stopped: over a damaged header, or over
  // a tail too short to be a header (appended behind those bytes it would be
  // read as part of them and never found).
  scan.At = std::min(at, file.size());
  return scan;
}

// Scan over a cached file: by its name index when it has one.
TScan ScanCached(const TCachedFile& entry, std::string_view name) {
  if (!entry.Indexed) return Scan(entry.Bytes, name);
  TScan scan;
  scan.At = entry.Bytes.size();
  const auto it = entry.Names.find(std::string(name));
  if (it == entry.Names.end()) return scan;
  // Indexed bytes are sound through and through: these reads succeed.
  const std::string_view file = entry.Bytes;
  foundation::TDescrHeader header;
  if (foundation::ReadDescrHeader(file, it->second, header) != foundation::TDescrHeaderStep::kRecord ||
      !foundation::ReadDescrName(file, it->second, header, scan.Name) ||
      !foundation::ReadDescrBody(file, it->second, header, scan.Extra, scan.Fixed)) {
    return Scan(file, name);
  }
  scan.Found = true;
  scan.At = it->second;
  return scan;
}

bool RecordOfScan(const TScan& scan, TDescr3Rec& record) {
  ClearDescription(record);
  if (!scan.Found) return false;
  static_cast<foundation::TDescrFixedPart&>(record) = foundation::DecodeDescrFixed(scan.Fixed);
  record.FileName = std::string(scan.Name);
  record.Extra = std::string(scan.Extra);
  return true;
}

TDescrPatch PatchOfScan(std::string_view file, const TScan& scan, const TDescr3Rec& record) {
  if (scan.Found) {
    return {static_cast<size_t>(scan.Fixed.data() - file.data()), foundation::EncodeDescrFixed(record), false, false};
  }
  return {scan.At, foundation::EncodeDescrRecord(record.FileName, record.Extra, record), true, false};
}

// The whole file rewritten with `record` in it: every record a walk reads
// (up to the first damage), each stored soundly with its own length and its
// bytes as read, the first record of the name with the new fixed part, or a
// new record at the end. Every name a reader found before is found again
// with the same values; only bytes no reader reaches are left out.
TDescrPatch RewriteWhole(std::string_view file, const TDescr3Rec& record) {
  TDescrPatch patch{0, {}, true, true};
  patch.Data.reserve(file.size() + record.FileName.size() + record.Extra.size() + foundation::kDescrRecordOverhead);
  foundation::TDescrHeader header;
  for (size_t at = 0; foundation::ReadDescrHeader(file, at, header) == foundation::TDescrHeaderStep::kRecord;
       at += header.Length) {
    std::string_view name, extra, fixed;
    // A sound header places the name and body inside the file.
    if (!foundation::ReadDescrName(file, at, header, name) ||
        !foundation::ReadDescrBody(file, at, header, extra, fixed)) {
      break;
    }
    std::string replaced;
    if (patch.NewRecord && name == record.FileName) {
      replaced = foundation::EncodeDescrFixed(record);
      fixed = replaced;
      patch.NewRecord = false;
    }
    platform::AppendLittleEndian(patch.Data, name.size() + extra.size() + foundation::kDescrRecordOverhead, 4);
    platform::AppendLittleEndian(patch.Data, name.size(), 4);
    platform::AppendLittleEndian(patch.Data, extra.size(), 4);
    patch.Data.append(name);
    patch.Data.append(extra);
    patch.Data.append(fixed);
  }
  if (patch.NewRecord) patch.Data += foundation::EncodeDescrRecord(record.FileName, record.Extra, record);
  return patch;
}

// Replaces the description file of `folder` by `bytes`: written whole beside
// it, flushed, then renamed over it, so that a process killed meanwhile
// leaves the old file or the new one.
bool ReplaceDescriptionFile(const std::string& folder, const std::string& path, const std::string& bytes) {
  const std::string temp = foundation::IncludeTrailingSlashA(folder) + "%&" + foundation::kDescrQn3FileName;
  {
    auto file = platform::TFile::Open(temp, platform::kGenericWrite, 0, platform::TCreation::kCreateAlways);
    if (file == nullptr) return false;
    if (file->Write(bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()) || !file->Flush()) {
      file.reset();
      platform::DeleteFile(temp);
      return false;
    }
  }
  if (platform::MoveFile(temp, path, true)) return true;
  platform::DeleteFile(temp);
  return false;
}

std::atomic<int32_t> startDay{0};
std::once_flag startDayOnce;

}  // namespace

void ClearDescription(TDescr3Rec& record) {
  record = TDescr3Rec();
}

std::string DescriptionFileOf(const std::string& folder) {
  if (folder.empty()) return {};
  // Asked for on every save: the path is made in one piece.
  const std::string_view name = foundation::kDescrQn3FileName;
  const bool slash = folder.back() == '/' || folder.back() == '\\';
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  if (!slash) path.push_back(platform::kPathDelim);
  path.append(name);
  return path;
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
  return RecordOfScan(Scan(file, fileName), record);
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
  if (!WalkSound(file, nullptr)) return RewriteWhole(file, record);
  return PatchOfScan(file, Scan(file, record.FileName), record);
}

bool ReadDescription(const std::string& folder, const std::string& fileName, TDescr3Rec& record) {
  ClearDescription(record);
  const std::string path = DescriptionFileOf(folder);
  if (path.empty()) return false;
  bool found = false;
  // The file on disk is the truth: the cached bytes serve only while the
  // file is the one they were read from, unchanged since. The disk is asked
  // before the lock is taken (the main thread reads a description for each
  // file it saves, while parsers write theirs): a write of this process in
  // between gives the cache a newer stamp, and the file is then opened and
  // stamped again under the lock.
  platform::TFileStamp stamp;
  const bool stamped = platform::StampOfPath(path, stamp);
  {
    std::lock_guard lock(EngineLocks().DescrFile);
    if (!stamped) {
      DropCached(path);
      return false;
    }
    const TCachedFile* entry = nullptr;
    if (auto it = FindCached(path); it != Cache().end() && it->Stamp == stamp) {
      Cache().splice(Cache().begin(), Cache(), it);
      entry = &Cache().front();
    } else {
      const foundation::TFileHandle file = foundation::OpenFileForRead(path);
      if (!file) return false;
      entry = &CachedEntry(path, file.get());
    }
    found = RecordOfScan(ScanCached(*entry, fileName), record);
  }
  if (found && record.Modf.find_first_of("\r\n") != std::string::npos) record.Modf.clear();
  return found;
}

void WriteDescription(const std::string& folder, TDescr3Rec& record) {
  record.Stamp = EngineStartDay();
  const std::string path = DescriptionFileOf(folder);
  if (path.empty()) return;
  try {
    // The file left open by the last write serves while the path still names
    // it unchanged: a write costs a look at the path, the write and the new
    // stamp, with no open, lock or close. The path is looked at before the
    // lock is taken, as ReadDescription does: a write of this process in
    // between makes the look stale, and the file is opened again.
    platform::TFileStamp stamp;
    const bool stamped = platform::StampOfPath(path, stamp);
    std::lock_guard lock(EngineLocks().DescrFile);
    foundation::TFileHandle file;
    TCachedFile* kept = nullptr;
    if (auto it = FindCached(path); it != Cache().end() && it->Handle != nullptr) {
      if (stamped && stamp == it->Stamp) {
        Cache().splice(Cache().begin(), Cache(), it);
        kept = &Cache().front();
        file = std::move(kept->Handle);
      } else {
        it->Handle.reset();
      }
    }
    if (!file) file = foundation::OpenFileAlways(path);
    if (!file) return;
    TCachedFile& entry = kept != nullptr ? *kept : CachedEntry(path, file.get());
    if (entry.Unread) {
      DropCached(path);
      return;
    }
    if (!entry.Indexed) {
      // Damage, stray bytes or overlapping records: patching could make an
      // earlier record read other values, so the file is written anew.
      const TDescrPatch whole = RewriteWhole(entry.Bytes, record);
      file.reset();
      DropCached(path);
      ReplaceDescriptionFile(folder, path, whole.Data);
      return;
    }
    const TDescrPatch patch = PatchOfScan(entry.Bytes, ScanCached(entry, record.FileName), record);
    const bool written =
        foundation::FileSeek64(file.get(), static_cast<int64_t>(patch.Offset)) &&
        foundation::FileWriteExact(file.get(), patch.Data.data(), static_cast<int64_t>(patch.Data.size()));
    // The cached bytes follow the file: an update in place, or a record added
    // at the sound end of an indexed file. Anything else (a failed write, a
    // record written over damage) leaves them to be read again.
    const bool follows = written && (!patch.NewRecord || (entry.Indexed && patch.Offset == entry.Bytes.size()));
    if (follows && platform::StampOfFile(*file, entry.Stamp)) {
      if (patch.NewRecord) {
        entry.Names.try_emplace(record.FileName, patch.Offset);
        entry.Bytes += patch.Data;
      } else {
        entry.Bytes.replace(patch.Offset, patch.Data.size(), patch.Data);
      }
      entry.Handle = std::move(file);
    } else {
      DropCached(path);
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
