// The intent record of a table's writes. A group of writes that spans the
// data, index and BLOB files (one Post, Delete or Commit) first goes whole
// into a journal file beside the table, closed by a length and a check sum;
// only then do the writes reach their files, and then the journal is
// removed. A writer killed on the way leaves either an incomplete journal,
// which is ignored (the files were not touched yet), or a complete one,
// which the next holder of the table's locks replays (the writes are whole
// images at fixed offsets, so replaying twice does no harm): the group
// reaches the files whole or not at all.
//
// File (little-endian): "VTJRNL01", then per write: uint8 file number,
// uint8 cut flag, int64 offset, uint32 length, the bytes; then the trailer:
// uint64 length of everything before it, uint32 CRC-32 of it, "VTJEND01".
// A missing or empty file means nothing is pending. The table files keep
// their formats; a program that does not know the journal ignores it.
//
// Callers hold the table's write lock (or a reader slot, which excludes
// writers, or the files exclusively) and use it from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tables/files/file_handler.h"
#include "tables/files/write_capture.h"

namespace vt::tables {

inline constexpr std::string_view kJournalFileExtension = ".VJL";

class TTableJournal {
 public:
  // Names used in the errors raised.
  void SetNames(std::string fileName, std::string directory, std::string table);
  const std::string& FileName() const { return fileName_; }

  // Writes the group to the journal, applies it to `files` (indexed by each
  // write's file number), and removes the journal. With `osFlush` the
  // journal and then the files are flushed to the disk before the next
  // step. Raises VTDB_WRITEERR when the journal cannot be written (nothing
  // reached the files then) or a file write fails.
  void Apply(const std::vector<TCapturedWrite>& writes, TFileHandler* const* files, size_t fileCount, bool osFlush);

  // A journal with content exists: a write group may be pending.
  bool Pending() const;

  // Replays a complete journal onto `files` and removes it; an incomplete or
  // damaged one is removed without touching the files. True when writes
  // were replayed.
  bool Recover(TFileHandler* const* files, size_t fileCount);

  // Removes the journal file (the table's files are deleted or renamed).
  void Delete();

 private:
  [[noreturn]] void Raise(TErrorCode code) const;
  static void WriteAll(TFileHandler& file, const TCapturedWrite& write);
  void Empty(int descriptor) const;

  std::string fileName_;
  std::string directory_;
  std::string table_;
  std::vector<uint8_t> image_;
};

}  // namespace vt::tables
