/*
 * Hands out file handles so that requests for one name and kind meet in a single object, whose
 * handle count and exclusive flag decide conflicts. A request first searches the listed objects
 * with Find; for an unlisted disk file ResolveDiskName picks the spelling, and NewFile builds an
 * object that joins the list once its create or open has succeeded. Closing the last handle drops
 * a disk object, while an in-memory one stays until it is deleted or the list goes. Both copies
 * get their second file from CreateFile or OpenFile and share CopyChunks. The functions at the end
 * guard the process-wide list with a separate mutex.
 */
#include "tables/files/file_list.h"

#include <algorithm>
#include <vector>

#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/locale.h"
#include "tables/base/compression.h"
#include "tables/base/os_files.h"
#include "tables/base/path_helpers.h"
#include "tables/errors/engine_error.h"
#include "tables/files/memory_file.h"
#include "tables/files/physical_file.h"

namespace vt::tables {
namespace {

constexpr int64_t kCopyChunk = 65536;
constexpr int32_t kNotFound = -static_cast<int32_t>(VTDB_OSENOENT);
constexpr int32_t kAccessDenied = -static_cast<int32_t>(VTDB_OSEACCES);

using TListGuard = std::lock_guard<std::recursive_mutex>;

// Upper case under the user's locale, so that names differing only in case
// match; accents still count, as they name different files.
std::string NameKey(std::string_view name) {
  // Outer blanks go and inner ones count: "  a b.dat " gives "A B.DAT". A name of blanks alone
  // gives the empty key.
  size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = name.find_last_not_of(' ');
  std::string key(name.substr(first, last - first + 1));
  platform::UpperLocaleText(platform::UserLocaleId(), key);
  return key;
}

// Holds a file's lock for a scope.
class TFileSection {
 public:
  explicit TFileSection(TAbstractFile& file) : file_(file) { file_.EnterSection(); }
  ~TFileSection() { file_.LeaveSection(); }
  TFileSection(const TFileSection&) = delete;
  TFileSection& operator=(const TFileSection&) = delete;

 private:
  TAbstractFile& file_;
};

// Releases a handle of the other file of a copy however the copy ends.
class THandleRelease {
 public:
  THandleRelease(TAbstractFile* file, int32_t id) : file_(file), id_(id) {}
  // Goes straight to the file rather than through CloseFile, so the file stays listed with no
  // handle after the copy.
  ~THandleRelease() { file_->ReleaseHandle(id_); }
  THandleRelease(const THandleRelease&) = delete;
  THandleRelease& operator=(const THandleRelease&) = delete;

 private:
  TAbstractFile* file_;
  int32_t id_;
};

// Reports the percentage when it has grown by the step since the last report.
class TProgressSteps {
 public:
  TProgressSteps(const TCopyProgress& progress, uint16_t step, int64_t total)
      : progress_(progress), step_(step), total_(total) {}
  void Add(int64_t bytes) {
    if (!progress_) return;
    // These are bytes read, before any compression, because the total is the size of the source.
    done_ += bytes;
    int percent = CopyPercent(done_, total_);
    // With step 10 and a last report of 10, 19 stays silent and 20 is reported. Step 0 lets every
    // chunk through.
    if (percent >= lastReported_ + step_) {
      progress_(percent);
      lastReported_ = percent;
    }
  }

 private:
  // Refers to the caller's function, which must outlive this object; an empty function turns
  // reporting off.
  const TCopyProgress& progress_;
  int step_;
  int64_t total_;
  int64_t done_ = 0;
  int lastReported_ = 0;
};

// Moves the bytes of one handle into another, 64 KB at a time.
int32_t CopyChunks(TAbstractFile& source, int32_t sourceId, TAbstractFile& target, int32_t targetId, bool compress,
                   TProgressSteps& steps) {
  std::vector<uint8_t> chunk(kCopyChunk);
  int64_t read;
  // A chunk below 65536 bytes ends the loop without another read. A source of exactly 65536 bytes
  // takes a second read, which returns 0.
  do {
    read = source.Read(sourceId, chunk.data(), kCopyChunk);
    // Chunks written before a failure stay in the target; nothing is rolled back here.
    if (read < 0) return -static_cast<int32_t>(VTDB_READERR);
    // Must leave before the write: a write of zero bytes cuts a file at its position, which would
    // cost CopyFromFile the tail it has to keep.
    if (read == 0) break;
    if (compress) {
      std::vector<uint8_t> packed = CompressBuffer(chunk.data(), static_cast<size_t>(read));
      // The write is checked against the packed length, which differs from the number of bytes
      // read.
      auto length = static_cast<int64_t>(packed.size());
      if (target.Write(targetId, packed.data(), length) != length) return -static_cast<int32_t>(VTDB_WRITEERR);
    } else if (target.Write(targetId, chunk.data(), read) != read) {
      return -static_cast<int32_t>(VTDB_WRITEERR);
    }
    steps.Add(read);
  } while (read == kCopyChunk);
  return 0;
}

}  // namespace

int32_t ResolveDiskName(std::string_view name, std::string& resolved) {
  resolved = std::string(name);
  if (GetAttributes(name) != -1) return 0;  // the exact spelling exists
  // Only the last part of the path is matched; the folder part is kept as the caller spelled it.
  size_t cut = name.find_last_of(kPathDelimiter);
  std::string folder = cut == std::string_view::npos ? std::string(".") : std::string(name.substr(0, cut));
  // For "/t.dat" the cut is 0 and the folder comes out empty, so the root itself has to be listed.
  if (folder.empty()) folder = std::string(1, kPathDelimiter);
  std::string_view bare = cut == std::string_view::npos ? name : name.substr(cut + 1);
  std::vector<platform::TFileInfo> entries;
  // A name ending in the delimiter, or a folder that cannot be listed, is no error here: the name
  // goes back unchanged and the caller's own disk call decides.
  if (bare.empty() || !platform::ListFolder(folder, &entries)) return 0;
  const std::string key = NameKey(bare);
  std::string match;
  int matches = 0;
  for (const platform::TFileInfo& entry : entries) {
    if (NameKey(entry.name) != key) continue;
    ++matches;
    match = entry.name;
  }
  // Two spellings of one name: which one is meant cannot be told.
  if (matches > 1) return kAccessDenied;
  if (matches == 1) {
    resolved = cut == std::string_view::npos ? match : std::string(name.substr(0, cut + 1)) + match;
  }
  return 0;
}

int CopyPercent(int64_t done, int64_t total) {
  if (total <= 0) return 0;
  // done x 100 stays within 64 bits for any file size a disk holds.
  int64_t scaled = done * 100;
  // Integer arithmetic keeps the halves exact. For 3 of 200, scaled is 300, percent 1 and the
  // remainder 100; doubled, that equals the total, and as 1 is odd the result is 2. For 1 of 200
  // percent is 0, which is even and stays.
  int64_t percent = scaled / total;
  int64_t twice = (scaled % total) * 2;
  if (twice > total || (twice == total && percent % 2 == 1)) ++percent;
  return static_cast<int>(percent);
}

TFileList::~TFileList() = default;

TAbstractFile* TFileList::Find(std::string_view name, bool inMemory) {
  std::string key = NameKey(name);
  for (const auto& file : files_) {
    // The kind is part of the identity: a disk file and an in-memory file of the same name are two
    // objects.
    if (file->IsInMemory() == inMemory && NameKey(file->fileName) == key) return file.get();
  }
  return nullptr;
}

void TFileList::Remove(TAbstractFile* file) {
  // Erasing the entry also frees the object, so the caller's pointer is dead afterwards.
  std::erase_if(files_, [file](const std::unique_ptr<TAbstractFile>& listed) { return listed.get() == file; });
}

std::unique_ptr<TAbstractFile> TFileList::NewFile(std::string_view name, bool inMemory) {
  std::unique_ptr<TAbstractFile> file;
  if (inMemory) {
    file = std::make_unique<TMemoryFile>();
  } else {
    file = std::make_unique<TPhysicalFile>();
  }
  file->fileName = std::string(name);
  return file;
}

int32_t TFileList::CreateFile(std::string_view name, bool inMemory, bool temporary, TAbstractFile*& file) {
  TListGuard guard(section_);
  // A listed object without handles is reused rather than doubled, which keeps one object per name
  // and kind.
  if (TAbstractFile* found = Find(name, inMemory)) {
    if (found->HandleCount() != 0) return kAccessDenied;
    found->exclusive = true;
    found->temporary = temporary;
    int32_t result = found->CreateNew();
    if (result > 0) file = found;
    return result;
  }
  std::string spelling(name);
  if (!inMemory) {
    int32_t resolved = ResolveDiskName(name, spelling);
    if (resolved < 0) return resolved;
  }
  std::unique_ptr<TAbstractFile> created = NewFile(spelling, inMemory);
  created->exclusive = true;
  created->temporary = temporary;
  int32_t result = created->CreateNew();
  // A failed create leaves nothing listed and does not touch the caller's pointer.
  if (result > 0) {
    file = created.get();
    // The list holds pointers, so when it grows the file objects keep their addresses and the
    // pointer just handed out stays valid.
    files_.push_back(std::move(created));
  }
  return result;
}

int32_t TFileList::OpenFile(std::string_view name, bool inMemory, bool temporary, bool exclusive, bool& readOnly,
                            bool& readOnlyAttribute, TAbstractFile*& file) {
  TListGuard guard(section_);
  TAbstractFile* found = Find(name, inMemory);
  // Owns a new object until its handle is open; any earlier return frees it unlisted.
  std::unique_ptr<TAbstractFile> created;
  if (found != nullptr) {
    if (found->HandleCount() != 0) {
      if (found->exclusive || exclusive) return kAccessDenied;
    } else {
      // Without handles the mode left by the last user no longer binds anyone, so this open sets
      // it afresh.
      found->exclusive = exclusive;
      found->temporary = temporary;
    }
  } else {
    if (inMemory) return kNotFound;
    std::string spelling;
    int32_t resolved = ResolveDiskName(name, spelling);
    if (resolved < 0) return resolved;
    created = NewFile(spelling, inMemory);
    created->exclusive = exclusive;
    created->temporary = temporary;
    found = created.get();
  }
  int32_t result = found->OpenHandle();
  if (result <= 0) return result;
  // Read after OpenHandle, because opening is what shows whether the disk file can be written.
  readOnly = found->readOnly;
  readOnlyAttribute = found->readOnlyAttribute;
  file = found;
  if (created) files_.push_back(std::move(created));
  return result;
}

int32_t TFileList::CloseFile(TAbstractFile* file, bool inMemory, int32_t id) {
  TListGuard guard(section_);
  // The pointer is compared by address before it is used, so one whose object has already been
  // freed gives kNotFound unless that address is listed again.
  auto listed = std::find_if(files_.begin(), files_.end(), [&](const std::unique_ptr<TAbstractFile>& candidate) {
    return candidate.get() == file && candidate->IsInMemory() == inMemory;
  });
  if (listed == files_.end() || file->HandleCount() == 0) return kNotFound;
  file->ReleaseHandle(id);
  if (file->HandleCount() == 0 && !inMemory) files_.erase(listed);
  return 0;
}

int32_t TFileList::RenameFile(std::string_view name, bool inMemory, std::string_view newName) {
  TListGuard guard(section_);
  if (!inMemory) {
    // A target that exists under another spelling would leave two spellings.
    std::string target;
    // An unused target name comes back unchanged and passes, as does one that exists exactly as
    // spelled.
    int32_t resolved = ResolveDiskName(newName, target);
    if (resolved < 0) return resolved;
    if (target != newName) return kAccessDenied;
  }
  if (TAbstractFile* found = Find(name, inMemory)) {
    if (found->HandleCount() != 0) return kAccessDenied;
    return found->Rename(std::string(newName));
  }
  if (inMemory) return kNotFound;
  std::string spelling;
  int32_t resolved = ResolveDiskName(name, spelling);
  if (resolved < 0) return resolved;
  // An unlisted object that only carries the name to the disk call and is freed on return.
  std::unique_ptr<TAbstractFile> scratch = NewFile(spelling, false);
  return scratch->Rename(std::string(newName));
}

int32_t TFileList::DeleteFile(std::string_view name, bool inMemory) {
  TListGuard guard(section_);
  if (TAbstractFile* found = Find(name, inMemory)) {
    if (found->HandleCount() != 0) return kAccessDenied;
    int32_t result = found->Delete();
    // Dropped only after the deletion succeeded; otherwise the object stays listed. The result is
    // already saved, since Remove frees the object.
    if (result == 0) Remove(found);
    return result;
  }
  if (inMemory) return kNotFound;
  std::string spelling;
  int32_t resolved = ResolveDiskName(name, spelling);
  if (resolved < 0) return resolved;
  std::unique_ptr<TAbstractFile> scratch = NewFile(spelling, false);
  return scratch->Delete();
}

bool TFileList::FileExists(std::string_view name, bool inMemory) {
  TListGuard guard(section_);
  if (Find(name, inMemory) != nullptr) return true;
  if (inMemory) return false;
  std::string spelling;
  // Two spellings exist: the open will say so; the name does exist.
  if (ResolveDiskName(name, spelling) < 0) return true;
  int32_t attributes = GetAttributes(spelling);
  return attributes != -1 && (static_cast<uint32_t>(attributes) & platform::kFileAttributeDirectory) == 0;
}

int32_t TFileList::CopyToFile(TAbstractFile* file, int32_t id, bool inMemory, std::string_view targetName,
                              bool compress, const TCopyProgress& progress, uint16_t progressStep) {
  TListGuard guard(section_);
  TAbstractFile* target = nullptr;
  // CreateFile takes the list's lock a second time, which is why that mutex is recursive. If the
  // target is this same open file, its handle makes the create fail.
  int32_t targetId = CreateFile(targetName, inMemory, false, target);
  if (targetId < 0) return targetId;
  THandleRelease release(target, targetId);
  // Only the caller's file needs its lock here: the target is held exclusively and the list's lock
  // keeps others from opening it.
  TFileSection section(*file);
  // Seeking to the end gives the size for the percentages, so the position has to return to 0
  // before the first read.
  TProgressSteps steps(progress, progressStep, file->Seek(id, 2, 0));
  file->Seek(id, 0, 0);
  return CopyChunks(*file, id, *target, targetId, compress, steps);
}

int32_t TFileList::CopyFromFile(TAbstractFile* file, int32_t id, bool inMemory, std::string_view sourceName,
                                bool compress, const TCopyProgress& progress, uint16_t progressStep) {
  TListGuard guard(section_);
  TAbstractFile* source = nullptr;
  bool readOnly = false;
  bool readOnlyAttribute = false;
  // The exclusive open refuses a source that has any handle in this list, the file being copied
  // into included.
  int32_t sourceId = OpenFile(sourceName, inMemory, false, true, readOnly, readOnlyAttribute, source);
  if (sourceId < 0) return sourceId;
  THandleRelease release(source, sourceId);
  TFileSection section(*file);
  TProgressSteps steps(progress, progressStep, source->Seek(sourceId, 2, 0));
  source->Seek(sourceId, 0, 0);
  file->Seek(id, 0, 0);
  return CopyChunks(*source, sourceId, *file, id, compress, steps);
}

namespace {

std::mutex processListLock;
std::unique_ptr<TFileList> processList;

}  // namespace

TFileList& ProcessFileList() {
  std::lock_guard<std::mutex> guard(processListLock);
  if (!processList) processList = std::make_unique<TFileList>();
  // The mutex covers only the pointer, not the list behind the returned reference, which dies with
  // the next create or free.
  return *processList;
}

void CreateProcessFileList() {
  std::lock_guard<std::mutex> guard(processListLock);
  // An existing list is replaced, and its file objects are freed with it.
  processList = std::make_unique<TFileList>();
}

void FreeProcessFileList() {
  std::lock_guard<std::mutex> guard(processListLock);
  processList.reset();
}

bool ProcessFileListExists() {
  std::lock_guard<std::mutex> guard(processListLock);
  return processList != nullptr;
}

}  // namespace vt::tables
