// The process's open-file list: at most one file object per file and kind,
// shared by every handler of the process that opens the file.
//
// Files are looked up by kind (in-memory or disk) and by name: names match
// when, trimmed of blanks, they are equal ignoring letter case under the
// user's locale. A disk file that is not listed is found in its folder the
// same way (ResolveDiskName): opening, creating, renaming, deleting and the
// existence test use the spelling on disk, and refuse with -VTDB_OSEACCES
// when two spellings of the name exist. Results are a handle id (positive), 0, or a negated engine
// error code: -VTDB_OSENOENT for a missing file, -VTDB_OSEACCES when the file
// is open in this process and the request conflicts (creating, renaming or
// deleting an open file, or an exclusive open on either side), or the
// operating-system error of a failed disk call.
//
// Thread-safe: every operation holds the list's lock for its whole run
// (a copy included), and takes a file's own lock only inside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tables/files/abstract_file.h"

namespace vt::tables {

// Receives the percentage of a copy done, 0 to 100.
using TCopyProgress = std::function<void(int percent)>;

class TFileList {
 public:
  TFileList() = default;
  // Frees every file object still listed; in-memory files lose their contents.
  ~TFileList();
  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;

  // Creates the file new and empty, held exclusively by the returned handle.
  // -VTDB_OSEACCES while it has handles. A listed in-memory file is emptied.
  int32_t CreateFile(std::string_view name, bool inMemory, bool temporary, TAbstractFile*& file);
  // Opens a handle. With handles open the object's mode holds: an exclusive
  // request, or an object held exclusively, gives -VTDB_OSEACCES. A disk file
  // that cannot be opened for writing opens for reading only (readOnly set,
  // readOnlyAttribute telling whether the file carries that attribute). An
  // in-memory name never created gives -VTDB_OSENOENT.
  int32_t OpenFile(std::string_view name, bool inMemory, bool temporary, bool exclusive, bool& readOnly,
                   bool& readOnlyAttribute, TAbstractFile*& file);
  // Releases the handle. The last handle of a disk file frees its object; an
  // in-memory file stays listed with its contents. -VTDB_OSENOENT when the
  // object is not listed or has no handle.
  int32_t CloseFile(TAbstractFile* file, bool inMemory, int32_t id);
  int32_t RenameFile(std::string_view name, bool inMemory, std::string_view newName);
  int32_t DeleteFile(std::string_view name, bool inMemory);
  // Listed (with or without handles), or for disk files a file on disk.
  bool FileExists(std::string_view name, bool inMemory);

  // Copies the whole of `file` (through handle `id`) into a newly created
  // target in chunks of 64 KB, each chunk a zlib stream of its own when
  // `compress` is set, calling `progress` when the percentage done has
  // grown by at least `progressStep` since the last call. The target stays
  // listed without handles. 0 or a negated error (VTDB_READERR, VTDB_WRITEERR
  // for a failing chunk); compression failures raise VTDB_COMPRESS.
  int32_t CopyToFile(TAbstractFile* file, int32_t id, bool inMemory, std::string_view targetName, bool compress,
                     const TCopyProgress& progress, uint16_t progressStep);
  // Copies the source file (opened exclusively) over this file from offset 0,
  // without cutting it: bytes beyond the copied length stay.
  int32_t CopyFromFile(TAbstractFile* file, int32_t id, bool inMemory, std::string_view sourceName, bool compress,
                       const TCopyProgress& progress, uint16_t progressStep);

 private:
  TAbstractFile* Find(std::string_view name, bool inMemory);
  void Remove(TAbstractFile* file);
  static std::unique_ptr<TAbstractFile> NewFile(std::string_view name, bool inMemory);

  std::recursive_mutex section_;
  std::vector<std::unique_ptr<TAbstractFile>> files_;
};

// The one list of the process. The engine start creates it and the engine
// stop frees it with every file still listed; a use before the start (or
// after the stop) makes a fresh one. Create and free run while no other
// thread uses the engine.
TFileList& ProcessFileList();
void CreateProcessFileList();
void FreeProcessFileList();
// Whether the process's list exists at the moment.
bool ProcessFileListExists();

// The spelling on disk of a file name: the name itself when it exists as
// spelled, else the one entry of its folder that differs from it only in
// letter case, else the name unchanged. -VTDB_OSEACCES when the folder holds
// two or more such spellings (nothing may be touched then).
int32_t ResolveDiskName(std::string_view name, std::string& resolved);

// The percentage of `done` in `total`, rounded to the nearest (halves to
// even); 0 for an empty total.
int CopyPercent(int64_t done, int64_t total);

}  // namespace vt::tables
