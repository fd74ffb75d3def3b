#include "engine/storage/overflow_folders.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/model/engine_locks.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/storage/file_name_hash.h"
#include "engine/storage/kept_copy_dates.h"
#include "foundation/containers/hash_strings.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/files/descr_layout.h"
#include "foundation/system/checksums.h"
#include "platform/ascii.h"
#include "platform/byte_order.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/folder_kinds.h"
#include "platform/path_parts.h"
#include "platform/thread.h"

namespace vt::engine {
namespace {

constexpr char kPrimarySuffix[] = ".primary";
// One scan of a folder's entries in this many calls of OverflowNeeded.
constexpr int32_t kScanOdds = 20;
constexpr int32_t kScanDraw = 5;
// Dated copies are pruned on every call below this many copies, else in one
// call of kPruneOdds.
constexpr int32_t kPruneAlways = 20;
constexpr int32_t kPruneOdds = 10;
// Block size of a listed folder's name set.
constexpr int64_t kListingBlockSize = 17500;
// Longer paths are taken not to exist, as the system the format comes from
// could not name them.
constexpr size_t kLongestPath = 300;

// ---- random draws

// An installed source (tests) is called under the lock; without one, each
// thread draws from a generator of its own, so that a save takes no lock for
// its draw.
std::mutex randomMutex;
TRandomBelow installedRandom;
std::atomic<bool> randomInstalled{false};

int32_t RandomBelow(int32_t range) {
  if (randomInstalled.load(std::memory_order_acquire)) {
    std::lock_guard lock(randomMutex);
    if (installedRandom) return installedRandom(range);
  }
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(0, range - 1)(generator);
}

// ---- names

using platform::EndsWithNoCase;
using platform::EqualNoCase;
using platform::StartsWithNoCase;

std::string Join(const std::string& folder, std::string_view name) {
  return foundation::IncludeTrailingSlashA(folder) + std::string(name);
}

// Whether an entry of a download folder counts against its limit: the files
// saved there do; the engine's own do not. Those are the description file, the
// ".primary" copies, and every name that starts with "%&" (the marker, files
// being placed and a description file being rewritten). They come and go as
// saving goes on, so a count that took them in depended on the moment it was
// made, and the description file took the place of a picture.
bool IsSavedFileName(std::string_view name) {
  return name != foundation::kDescrQn3FileName && !EndsWithNoCase(name, kPrimarySuffix) &&
         !name.starts_with(kOverflowPrefix);
}

bool IsFolder(const std::string& path) {
  const uint32_t attributes = platform::GetFileAttributes(path);
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) != 0;
}

// Folders seen on the disk lately, with when.
constexpr auto kFolderMemory = std::chrono::seconds(1);
constexpr size_t kMaxSeenFolders = 4096;
std::mutex seenMutex;
std::unordered_map<std::string, std::chrono::steady_clock::time_point>& SeenFolders() {
  static auto* seen = new std::unordered_map<std::string, std::chrono::steady_clock::time_point>();
  return *seen;
}

// Whether `folder` was seen on the disk within the memory.
bool SeenLately(const std::string& folder, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(seenMutex);
  const auto it = SeenFolders().find(folder);
  return it != SeenFolders().end() && now - it->second < kFolderMemory;
}

void RememberSeen(const std::string& folder, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(seenMutex);
  auto& seen = SeenFolders();
  if (seen.size() >= kMaxSeenFolders) seen.clear();
  seen[folder] = now;
}

// Folders found without the overflow marker lately, with when. Each saved
// file asks about its folder's marker two or three times (naming its link,
// starting its fetch, placing it): within a moment the answer stands, as a
// folder's existence does. A marker this process writes is seen at once (its
// folder leaves the memory); one another process writes, within the moment.
constexpr auto kMarkerMemory = std::chrono::seconds(1);
std::mutex unmarkedMutex;
std::unordered_map<std::string, std::chrono::steady_clock::time_point>& UnmarkedFolders() {
  static auto* unmarked = new std::unordered_map<std::string, std::chrono::steady_clock::time_point>();
  return *unmarked;
}

void ForgetUnmarked(const std::string& folder) {
  std::lock_guard lock(unmarkedMutex);
  UnmarkedFolders().erase(folder);
}

// The last count of a folder below its limit, and how many calls of
// OverflowNeeded asked about the folder since. Each file this process saves
// into a folder asks once before it is placed, so the folder holds at most
// the count plus the calls since: while that stays below the limit no count
// can find it full, and none is made. Counting a folder of a thousand files
// one call in twenty cost more than the rest of a file's saving together.
// Files that others add are found at the first count after the memory ends.
struct TFolderCount {
  int64_t Count = 0;
  int64_t CallsSince = 0;
  std::chrono::steady_clock::time_point Made;
};
constexpr auto kCountMemory = std::chrono::seconds(2);
std::mutex countsMutex;
std::unordered_map<std::string, TFolderCount>& FolderCounts() {
  static auto* counts = new std::unordered_map<std::string, TFolderCount>();
  return *counts;
}

// True when the folder's last count shows it cannot be full yet; counts this
// call towards it.
bool CountShowsRoom(const std::string& folder, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(countsMutex);
  const auto it = FolderCounts().find(folder);
  if (it == FolderCounts().end()) return false;
  TFolderCount& known = it->second;
  if (now - known.Made >= kCountMemory) {
    FolderCounts().erase(it);
    return false;
  }
  // The files of the calls since the count (the one that counted included)
  // may all be there by now.
  ++known.CallsSince;
  return known.Count + known.CallsSince < FilesPerFolderLimit;
}

void RememberCount(const std::string& folder, int64_t count, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(countsMutex);
  auto& counts = FolderCounts();
  if (counts.size() >= kMaxSeenFolders) counts.clear();
  counts[folder] = TFolderCount{count, 0, now};
}

void ForgetCount(const std::string& folder) {
  std::lock_guard lock(countsMutex);
  FolderCounts().erase(folder);
}

bool IsFile(const std::string& path) {
  const uint32_t attributes = platform::GetFileAttributes(path);
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) == 0;
}

// The engine's own names ("%&" and a word) other-cased in a folder, from one
// listing of its names. The engine writes these names in their own spelling,
// which the exact lookup finds at once; a listing only answers for a spelling
// someone else made, so it is trusted for a short while and then made anew.
// Without it every lookup of a missing name asked for all of its case
// variants, a hundred queries and more for the marker of every saved file.
constexpr auto kListingLifetime = std::chrono::seconds(2);
constexpr size_t kListedFoldersLimit = 256;

struct TOwnNameListing {
  std::chrono::steady_clock::time_point Made;
  std::vector<std::string> Names;  // the entries starting with "%&"
};

std::mutex ownNamesMutex;
std::map<std::string, TOwnNameListing> ownNames;  // by folder

// The entries of the folder's listing that spell `name` in another case.
// Most lookups find none: nothing of the listing is copied for them.
std::vector<std::string> OtherSpellingsOf(const std::string& folder, std::string_view name) {
  const auto now = std::chrono::steady_clock::now();
  const auto spellings = [name](const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& entry : names) {
      if (entry != name && EqualNoCase(entry, name)) found.push_back(entry);
    }
    return found;
  };
  {
    std::lock_guard lock(ownNamesMutex);
    const auto found = ownNames.find(folder);
    if (found != ownNames.end() && now - found->second.Made < kListingLifetime) return spellings(found->second.Names);
  }
  std::vector<std::string> names;
  TOwnNameListing listing{now, {}};
  if (platform::ListFolderNames(folder, &names)) {
    for (auto& entry : names) {
      if (StartsWithNoCase(entry, kOverflowPrefix)) listing.Names.push_back(std::move(entry));
    }
  }
  std::vector<std::string> found = spellings(listing.Names);
  std::lock_guard lock(ownNamesMutex);
  if (ownNames.size() >= kListedFoldersLimit) ownNames.clear();
  ownNames[folder] = std::move(listing);
  return found;
}

void ForgetOwnNames() {
  std::lock_guard lock(ownNamesMutex);
  ownNames.clear();
}

// The path of the entry of `folder` named `name` in any case (a folder or a
// file as `wantFolder` says), the given spelling first; empty when none
// exists. Only for the engine's own names, which start with "%&".
std::string FindAnyCase(const std::string& folder, std::string_view name, bool wantFolder) {
  const auto matches = [wantFolder](const std::string& path) { return wantFolder ? IsFolder(path) : IsFile(path); };
  std::string path = Join(folder, name);
  if (matches(path)) return path;
  for (const std::string& entry : OtherSpellingsOf(folder, name)) {
    path = Join(folder, entry);
    if (matches(path)) return path;
  }
  return {};
}

// ---- the overflow cache

// A folder's listed names; null while its listing is pending.
struct TFolderSet {
  std::string Path;
  std::unique_ptr<foundation::THashStrings> Names;
};

class TOvrDirThread;

// Touched only under the overflow lock. The cache owns its listing thread:
// the thread clears Listing when it runs out of work, and whoever starts the
// next one or empties the cache joins it.
struct TOverflowCache {
  // By folder path: every save asks for its folder's set and those of the
  // full subfolders before it, so a lookup costs one pass over the path.
  std::unordered_map<std::string, TFolderSet> Sets;
  std::deque<std::string> Queue;            // folders waiting to be listed
  std::unique_ptr<TOvrDirThread> Thread;    // the listing thread, running or ended
  bool Listing = false;                     // the thread still takes folders
  std::condition_variable_any ListingDone;  // signalled when Listing clears
  uint64_t Generation = 0;                  // counts FreeOverflowCache calls
};

TOverflowCache& Cache() {
  static auto* cache = new TOverflowCache;  // lives to the end of the process
  return *cache;
}

platform::TCriticalSection& OverflowLock() {
  return EngineLocks().Overflow;
}

TFolderSet* FindSet(const std::string& folder) {
  const auto found = Cache().Sets.find(folder);
  return found == Cache().Sets.end() ? nullptr : &found->second;
}

class TOvrDirThread : public platform::TThread {
 public:
  ~TOvrDirThread() override {
    Terminate();
    Join();
  }

 protected:
  void Execute() override {
    for (;;) {
      std::string folder;
      uint64_t generation = 0;
      {
        std::lock_guard lock(OverflowLock());
        if (Cache().Queue.empty() || Terminated()) {
          Cache().Listing = false;
          Cache().ListingDone.notify_all();
          return;
        }
        folder = std::move(Cache().Queue.front());
        Cache().Queue.pop_front();
        generation = Cache().Generation;
      }
      auto names = std::make_unique<foundation::THashStrings>(kListingBlockSize);
      std::vector<platform::TFolderEntryKind> entries;
      platform::ListFolderKinds(folder, &entries);
      for (const auto& entry : entries) {
        if (!entry.folder) names->Add(entry.name);
      }
      std::lock_guard lock(OverflowLock());
      if (Cache().Generation != generation) continue;  // the cache was freed meanwhile
      if (TFolderSet* set = FindSet(folder)) {
        set->Names = std::move(names);
      } else {
        Cache().Sets.emplace(folder, TFolderSet{folder, std::move(names)});
      }
    }
  }
};

// Under the overflow lock: starts the listing thread unless one runs. An
// ended one is joined first; it needs the lock no more, so joining under it
// cannot wait long. The join handles no call of another thread meanwhile (the
// listing thread makes none): the caller is in the middle of placing a file,
// and a call run here would come back into these routines and replace the
// thread being joined.
void StartListingThread() {
  if (Cache().Listing || Cache().Queue.empty()) return;
  if (Cache().Thread) Cache().Thread->Join();
  Cache().Thread = std::make_unique<TOvrDirThread>();
  Cache().Listing = Cache().Thread->Start();
  if (!Cache().Listing) Cache().Thread.reset();
}

// Waits until the listing thread takes no more folders and joins it outside
// the overflow lock. With `stop`, the thread ends after its current folder.
void JoinListingThread(bool stop) {
  std::unique_ptr<TOvrDirThread> thread;
  {
    std::unique_lock lock(OverflowLock());
    if (stop && Cache().Thread) Cache().Thread->Terminate();
    Cache().ListingDone.wait(lock, [] { return !Cache().Listing; });
    thread = std::move(Cache().Thread);
  }
  if (thread) thread->Join();
}

// Under the overflow lock: enters `folder` with a pending set and queues it.
TFolderSet& RequestListing(const std::string& folder) {
  if (TFolderSet* set = FindSet(folder)) return *set;
  TFolderSet& set = Cache().Sets.emplace(folder, TFolderSet{folder, nullptr}).first->second;
  Cache().Queue.push_back(folder);
  StartListingThread();
  return set;
}

// Under the overflow lock: the path of overflow subfolder `number` of
// `folder` as OverflowSubfolder finds it, empty when there is none. A
// subfolder in the cache was found full before and stands: the disk is asked
// only about the subfolders after the full ones, so a folder overflowing into
// many costs a lookup a subfolder, not queries.
std::string ExistingSubfolder(const std::string& folder, int32_t number) {
  std::string sub = Join(folder, OverflowFolderName(number));
  // The subfolder that files go to now is asked for by every file saved
  // into its folder: seen in its own spelling, it stands for the moment
  // FolderSeen trusts a folder.
  const auto now = std::chrono::steady_clock::now();
  if (FindSet(sub) != nullptr || SeenLately(sub, now)) return sub;
  std::string found = FindAnyCase(folder, OverflowFolderName(number), true);
  if (found == sub) RememberSeen(sub, now);
  return found;
}

// Whether an entry `name` (a file or a folder) exists in `folder`; `absent`
// (when given) is set when the disk was asked and had none.
bool OnDisk(const std::string& folder, const std::string& name, bool* absent) {
  const std::string path = Join(folder, name);
  if (path.size() >= kLongestPath) return false;
  const bool there = foundation::PathExists(path);
  if (!there && absent != nullptr) *absent = true;
  return there;
}

// FileInFolder under the overflow lock. `known`: the folder is in the cache
// or holds the marker. `absent` as OnDisk sets it.
bool KnownInFolder(const std::string& folder, const std::string& name, bool& known, bool* absent = nullptr) {
  TFolderSet* set = FindSet(folder);
  known = set != nullptr || HasOverflowMarker(folder);
  if (set == nullptr && known) set = &RequestListing(folder);
  if (set != nullptr && set->Names != nullptr) return set->Names->Contains(name);
  if (set != nullptr) StartListingThread();
  return OnDisk(folder, name, absent);
}

// ---- kept copies

std::mutex reportMutex;
TKeptCopyReport keptCopyReport;

void Report(TGetRec& record, const std::string& copy) {
  TKeptCopyReport report;
  {
    std::lock_guard lock(reportMutex);
    report = keptCopyReport;
  }
  if (!report) return;
  const std::string saved = record.FName;
  record.FName = copy;
  report(record, foundation::FileSizeByName64(copy));
  record.FName = saved;
}

bool MoveAside(TGetRec& record, const std::string& from, const std::string& to) {
  if (!platform::MoveFile(from, to, false)) return false;
  Report(record, to);
  return true;
}

std::string CopyNumber(int32_t number, int32_t copies, bool zeros) {
  std::string text = std::to_string(number);
  if (zeros) {
    const size_t width = std::to_string(copies).size();
    if (text.size() < width) text.insert(0, width - text.size(), '0');
  }
  return text;
}

// What a kept copy's name puts before and after its text: form 1 base + "_"
// and the extension, form 2 base + "(" and ")" + extension, any other form the
// whole name + "(" and ")". The extension begins at the last "." of the name
// part (after the last "/" or "\").
void CopyNameParts(const std::string& file, int32_t nameForm, std::string& before, std::string& after) {
  if (nameForm != 1 && nameForm != 2) {
    before = file + "(";
    after = ")";
    return;
  }
  const size_t slash = platform::LastSeparatorOf(file, "/\\");
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = file.rfind('.');
  const size_t extensionAt = dot == std::string::npos || dot < nameAt ? file.size() : dot;
  before = file.substr(0, extensionAt) + (nameForm == 1 ? "_" : "(");
  after = (nameForm == 1 ? "" : ")") + file.substr(extensionAt);
}

// The text inside `name` when it has the shape of a kept copy of the file
// named `fileName` (no folder part); false otherwise.
bool CopyText(const std::string& fileName, const std::string& name, int32_t nameForm, std::string& text) {
  std::string before, after;
  CopyNameParts(fileName, nameForm, before, after);
  if (name.size() < before.size() + after.size() || name.compare(0, before.size(), before) != 0 ||
      name.compare(name.size() - after.size(), after.size(), after) != 0) {
    return false;
  }
  text = name.substr(before.size(), name.size() - before.size() - after.size());
  return true;
}

void KeepDatedCopy(TGetRec& record, int32_t copies, const std::string& file, const std::string& dateFormat,
                   int32_t nameForm) {
  platform::TFileInfo info;
  if (!platform::GetFileInfo(file, &info)) return;
  const platform::TDateTime fileDate = platform::UnixTimeToDateTime(info.lastWriteUnixNanos / 1000000000);
  MoveAside(record, file, KeptCopyName(file, FormatCopyDate(dateFormat, fileDate), nameForm));
  if (copies >= kPruneAlways && RandomBelow(kPruneOdds) != 0) return;

  // Only names this form makes from a date in this format are copies: a user's
  // file of the same length is left alone.
  const size_t slash = platform::LastSeparatorOf(file, "/\\");
  const std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, slash + 1);
  const std::string fileName = slash == std::string::npos ? file : file.substr(slash + 1);
  const size_t textLength = FormatCopyDate(dateFormat, platform::Now()).size();
  std::vector<platform::TFileInfo> entries;
  platform::ListFolder(folder, &entries);
  std::vector<platform::TFileInfo> dated;
  for (auto& entry : entries) {
    std::string text;
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0) continue;
    if (!CopyText(fileName, entry.name, nameForm, text) || text.size() != textLength) continue;
    if (IsCopyDateText(dateFormat, text)) dated.push_back(std::move(entry));
  }
  std::stable_sort(dated.begin(), dated.end(), [](const platform::TFileInfo& a, const platform::TFileInfo& b) {
    return a.lastWriteUnixNanos > b.lastWriteUnixNanos;
  });
  for (size_t i = static_cast<size_t>(std::max(copies, 0)); i < dated.size(); ++i) {
    platform::DeleteFile(Join(folder, dated[i].name));
  }
}

}  // namespace

void SetOverflowRandom(TRandomBelow random) {
  std::lock_guard lock(randomMutex);
  installedRandom = std::move(random);
  randomInstalled.store(static_cast<bool>(installedRandom), std::memory_order_release);
}

std::string OverflowFolderName(int32_t number) {
  return std::string(kOverflowPrefix) + kOverflowWord + std::to_string(number);
}

std::string OverflowSubfolder(const std::string& folder, int32_t number) {
  std::lock_guard lock(OverflowLock());
  const std::string found = ExistingSubfolder(folder, number);
  return found.empty() ? Join(folder, OverflowFolderName(number)) : found;
}

std::string OverflowFolderKey(std::string_view folder) {
  uint32_t hash = foundation::ElfHash(folder, kNameHashSeed);
  std::string key(8, '0');
  for (char& c : key) {
    c = static_cast<char>('0' + (hash & 0xF));
    hash >>= 4;
  }
  return key;
}

bool OverflowNeeded(const std::string& folder, TSortedStrings& fullFolders) {
  if (!Params().OverflowFolders || !FolderSeen(folder)) return false;
  {
    std::lock_guard lock(EngineLocks().FileName);
    if (fullFolders.Contains(folder)) return true;
  }
  bool full = HasOverflowMarker(folder);
  if (!full) {
    const auto now = std::chrono::steady_clock::now();
    if (CountShowsRoom(folder, now)) return false;
    if (RandomBelow(kScanOdds) != kScanDraw) return false;
    // Names and kinds only, counted as they are read: a folder of a thousand
    // files is counted without a query or a copy per file.
    const std::string overflowStart = std::string(kOverflowPrefix) + kOverflowWord;
    int64_t count = 0;
    const auto visit = [&full, &count, &overflowStart](std::string_view name, bool isFolder) {
      if (isFolder) {
        if (StartsWithNoCase(name, overflowStart)) full = true;
      } else if (IsSavedFileName(name)) {
        ++count;
      }
    };
    if (!platform::VisitFolderKinds(folder, visit)) return false;
    if (!full && count < FilesPerFolderLimit) {
      RememberCount(folder, count, now);
      return false;
    }
    ForgetCount(folder);
    if (!full) {
      std::string marker;
      platform::AppendLittleEndian(marker, static_cast<uint64_t>(count), 4);
      const foundation::TFileHandle file = foundation::CreateFileAlways(Join(folder, kOverflowMarkerName));
      if (file) foundation::FileWriteExact(file.get(), marker.data(), static_cast<int64_t>(marker.size()));
      ForgetUnmarked(folder);
    }
  }
  std::lock_guard lock(EngineLocks().FileName);
  fullFolders.Add(folder);
  return true;
}

bool HasOverflowMarker(const std::string& folder) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(unmarkedMutex);
    const auto it = UnmarkedFolders().find(folder);
    if (it != UnmarkedFolders().end() && now - it->second < kMarkerMemory) return false;
  }
  if (!FindAnyCase(folder, kOverflowMarkerName, false).empty()) return true;
  std::lock_guard lock(unmarkedMutex);
  auto& unmarked = UnmarkedFolders();
  if (unmarked.size() >= kMaxSeenFolders) unmarked.clear();
  unmarked[folder] = now;
  return false;
}

bool FileInFolder(const std::string& folder, const std::string& name) {
  std::lock_guard lock(OverflowLock());
  bool known = false;
  return KnownInFolder(folder, name, known);
}

bool ChooseOverflowDir(TDClass* project, const std::string& folder, const std::string& name, int32_t& number,
                       bool* absent) {
  if (absent != nullptr) *absent = false;
  bool listedFull = false;
  if (project != nullptr) {
    std::lock_guard lock(EngineLocks().FileName);
    listedFull = project->FullFolders.Contains(folder);
  }
  std::lock_guard lock(OverflowLock());
  number = -1;
  bool known = false;
  if (KnownInFolder(folder, name, known, absent)) return true;
  if (!listedFull && !known) return false;
  RequestListing(folder);
  int32_t candidate = 0;
  for (int32_t n = 0;; ++n) {
    const std::string sub = ExistingSubfolder(folder, n);
    if (sub.empty()) break;
    bool subKnown = false;
    if (KnownInFolder(sub, name, subKnown)) {
      number = n;
      return true;
    }
    if (subKnown) candidate = n + 1;
  }
  number = candidate;
  return false;
}

void WaitForOverflowListing() {
  JoinListingThread(false);
}

void FreeOverflowCache() {
  {
    std::lock_guard lock(OverflowLock());
    Cache().Sets.clear();
    Cache().Queue.clear();
    ++Cache().Generation;
    ForgetOwnNames();
  }
  {
    std::lock_guard lock(seenMutex);
    SeenFolders().clear();
  }
  {
    std::lock_guard lock(unmarkedMutex);
    UnmarkedFolders().clear();
  }
  {
    std::lock_guard lock(countsMutex);
    FolderCounts().clear();
  }
  JoinListingThread(true);
}

bool FolderSeen(const std::string& folder) {
  const auto now = std::chrono::steady_clock::now();
  if (SeenLately(folder, now)) return true;
  if (!IsFolder(folder)) return false;
  RememberSeen(folder, now);
  return true;
}

void ForgetFolder(const std::string& folder) {
  std::lock_guard lock(seenMutex);
  SeenFolders().erase(folder);
}

void ForceFolders(const std::string& path) {
  if (FolderSeen(path)) return;
  std::string last;
  foundation::CreateFoldersOfPath(foundation::IncludeTrailingSlashA(path), last);
}

void ForceFileFolder(const std::string& filePath) {
  const size_t slash = platform::LastSeparatorOf(filePath, "/\\");
  if (slash == std::string::npos || FolderSeen(filePath.substr(0, slash))) return;
  std::string last;
  foundation::CreateFoldersOfPath(filePath, last);
}

void SetKeptCopyReport(TKeptCopyReport report) {
  std::lock_guard lock(reportMutex);
  keptCopyReport = std::move(report);
}

std::string KeptCopyName(const std::string& file, std::string_view text, int32_t nameForm) {
  std::string before, after;
  CopyNameParts(file, nameForm, before, after);
  return before + std::string(text) + after;
}

void KeepOldCopy(TGetRec& record, int32_t copies, const std::string& file, const std::string& dateFormat, bool zeros,
                 int32_t nameForm) {
  if (!dateFormat.empty()) {
    KeepDatedCopy(record, copies, file, dateFormat, nameForm);
    return;
  }
  const auto copyName = [&](int32_t n) { return KeptCopyName(file, CopyNumber(n, copies, zeros), nameForm); };
  for (int32_t n = std::max(copies, 1); foundation::PathExists(copyName(n)); ++n) {
    if (!platform::DeleteFile(copyName(n))) break;  // a folder of that name, say
  }
  for (int32_t n = copies - 1; n >= 1; --n) {
    if (foundation::PathExists(copyName(n))) MoveAside(record, copyName(n), copyName(n + 1));
  }
  MoveAside(record, file, copyName(1));
}

std::string FileErrorText(int32_t code) {
  static const std::map<int32_t, const char*> kTexts = {
      {2, "File not found"},      {3, "Path not found"}, {5, "Access denied"},  {6, "Invalid handle"},
      {8, "Not enough memory"},   {14, "Out of memory"}, {15, "Invalid drive"}, {19, "The media is read-only"},
      {32, "Sharing violation"},  {39, "Disk full"},     {112, "Disk full"},    {53, "Bad network path"},
      {1117, "I/O device error"},
  };
  const auto it = kTexts.find(code);
  return it == kTexts.end() ? std::string() : it->second;
}

}  // namespace vt::engine
