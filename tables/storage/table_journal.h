// The intent record of a table's writes. A group of writes that spans the
// data, index and BLOB files (one Post, Delete or Commit) first goes whole
// into a journal file beside the table, closed by a length and a check sum;
// only then do the writes reach their files, and then the journal's head is
// marked done: its file is kept open and written over by the next group of
// this table object, and removed when the table closes (see Release). A
// writer killed on the way leaves either an incomplete journal, which is
// ignored (the files were not touched yet), or a complete one, which the
// next holder of the table's locks replays (the writes are whole images at
// fixed offsets, so replaying twice does no harm): the group reaches the
// files whole or not at all. Applying and replaying write each file's header
// first: a group that reached the files in part has changed a header, so a
// reader that finds every header's change count as it last read it knows no
// journal awaits it (see TDataTable::TakeReaderLock).
//
// File (little-endian): "VTJRNL01", then per write: uint8 file number,
// uint8 cut flag, int64 offset, uint32 length, the bytes; then the trailer:
// uint64 length of everything before it, uint32 CRC-32 of it, "VTJEND01".
// A missing or empty file, or one whose head is "VTJDONE1" (a group that
// reached its files), means nothing is pending. A group written over an
// earlier one is as long as the file at least (it repeats its last write,
// or a longer one no other write of it touches, as often as it takes, or the
// file is cut to its length first when that would be a lot), and its head
// goes last, so no earlier bytes pass for part of
// it. The kept file is written through a shared mapping where the file
// system allows one (stores in the same order as the writes would be,
// after the room is reserved, so a full disk fails as a write does). The
// table files keep their formats; a program that does not know the journal
// ignores it, and one that does not know the done mark removes the file as
// an incomplete journal.
//
// Callers hold the table's write lock (or a reader slot, which excludes
// writers, or the files exclusively) and use it from one thread at a time.
#pragma once

#include <sys/stat.h>
#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tables/files/file_handler.h"
#include "tables/files/write_capture.h"

namespace vt::tables {

inline constexpr std::string_view kJournalFileExtension = ".VJL";

class TTableJournal {
 public:
  TTableJournal() = default;
  ~TTableJournal() {
    CloseSpill();
    CloseKept();
  }
  TTableJournal(const TTableJournal&) = delete;
  TTableJournal& operator=(const TTableJournal&) = delete;

  // Names used in the errors raised.
  void SetNames(std::string fileName, std::string directory, std::string table);
  const std::string& FileName() const { return fileName_; }

  // Starts a new group: pieces of an earlier group that failed are dropped.
  void Begin();
  // The group failed before Apply: its incomplete journal is removed.
  void Abandon();
  // Writes part of the group to the journal now (the file stays incomplete
  // until Apply closes it), so that the caller can let the bytes go. Raises
  // VTDB_WRITEERR when the journal cannot be written.
  void Spill(const std::vector<TCapturedWrite>& writes);
  // Bytes a group holds in memory before a piece goes to the journal;
  // process-wide (tests make it small).
  static size_t PieceBytes();
  static void SetPieceBytes(size_t bytes);

  // Writes the group (the pieces spilled since Begin, then `writes`) to the
  // journal, applies it to `files` (indexed by each write's file number),
  // and marks the journal finished. With `osFlush` the journal and then the files
  // are flushed to the disk before the next step. Raises VTDB_WRITEERR when
  // the journal cannot be written (nothing reached the files then) or a
  // file write fails.
  void Apply(const std::vector<TCapturedWrite>& writes, TFileHandler* const* files, size_t fileCount, bool osFlush);

  // A journal with content exists: a write group may be pending. With
  // `writeLocked` the caller holds the table's write lock until it calls
  // Unlocked(): nobody else creates, replaces or removes the file meanwhile,
  // so what this finds at the journal's name serves the next group opened
  // under the same lock instead of a second look.
  bool Pending(bool writeLocked = false) const;
  // The write lock named to Pending() was given up.
  void Unlocked() const { looked_ = false; }

  // Replays a complete journal onto `files` and removes it; an incomplete or
  // damaged one is removed without touching the files. True when writes
  // were replayed.
  bool Recover(TFileHandler* const* files, size_t fileCount);

  // Removes the journal file (the table's files are deleted or renamed).
  void Delete();

  // Whether a journal file of this object's groups is kept open.
  bool Kept() const { return keptFile_ >= 0; }
  // The table's files are open exclusively here: nothing but this object
  // creates, replaces or removes the journal file, so a group re-uses the
  // kept file without looking it up first (one system call less a group).
  void SetSole(bool value) { sole_ = value; }
  // Closes the kept journal; with `remove` its file goes too when it is
  // still the one at the journal's name and empty. For that the caller
  // keeps writers out (a reader slot, the write lock or the files
  // exclusively): a writer of another process may be using the same file.
  void Release(bool remove);

 private:
  // A write of the group whose bytes are only in the journal file.
  struct TSpilledWrite {
    uint8_t file = 0;
    bool cut = false;
    int64_t offset = 0;
    uint32_t length = 0;
    uint64_t at = 0;  // where its bytes start in the journal
  };

  [[noreturn]] void Raise(TErrorCode code) const;
  static void WriteAll(TFileHandler& file, const TCapturedWrite& write);
  void Empty(int descriptor) const;
  // Appends the entries of `writes` to pieces_ (heads in heads_, bytes where
  // the capture holds them); with `spilled`, notes where each one's bytes
  // will lie once pieces_ is written at `at`.
  void Gather(const std::vector<TCapturedWrite>& writes, uint64_t at, std::vector<TSpilledWrite>* spilled);
  // Applies the group of a journal written in pieces, then removes it.
  void ApplyPieces(const std::vector<TCapturedWrite>& writes, TFileHandler* const* files, size_t fileCount,
                   bool osFlush);
  void CloseSpill();
  // The descriptor for a new group's journal: the kept one while its file
  // is still the one at the journal's name (emptied if a failed group left
  // bytes in it), else a new file. -1 when none can be opened.
  // `length` is set to the file's length, which the new group's journal
  // must cover (0 for an emptied or new file).
  int OpenForGroup(uint64_t& length);
  // The length the kept file, now `fileLength` long, is to have for a group
  // of `length` bytes: its own while it is longer (the group is padded), a
  // little more than the group's where that is longer; shorter (it is cut)
  // only where the groups since it last grew padded a budget and it is half
  // as long again as the longest of them.
  uint64_t KeptLength(uint64_t length, uint64_t fileLength);
  // Adds entries to pieces_ that make a journal of `length` bytes (trailer
  // included) as long as `fileLength` at least; they repeat `last`, a write
  // that may be applied again after the whole group (see PadSource). False
  // when `last` has no bytes to repeat.
  bool Pad(const TCapturedWrite& last, uint64_t length, uint64_t fileLength);
  // After a group reached its files whole: nothing is pending any more.
  void Finish(int descriptor);
  // Whether the file holds a finished group's journal.
  static bool HeldDone(int descriptor);
  bool IsKeptFile(const struct stat& status) const;
  // Whether the kept file holds a finished group's journal. The caller keeps
  // writers of other processes out: one may empty the file it reads mapped.
  bool KeptHeldDone() const;
  void CloseKept();
  // Makes the kept file, now `fileLength` long, `length` long at least with
  // its room reserved, and mapped that far: stores into keptView_ then
  // reach the file as writes do. False (nothing changed but the length)
  // when the file system refuses the room or the mapping.
  bool MapKept(uint64_t fileLength, uint64_t length);
  // Writes the group in pieces_ (its head taken out) over the mapped file.
  void StoreGathered();

  std::string fileName_;
  std::string directory_;
  std::string table_;
  std::vector<uint8_t> image_;
  std::vector<std::array<uint8_t, 14>> heads_;
  std::vector<std::array<uint8_t, 14>> padHeads_;
  std::vector<iovec> pieces_;
  // Room for the order in which a group's writes reach their files.
  std::vector<size_t> order_;
  // The journal being written in pieces: its descriptor (-1 for none), its
  // length and check sum so far, and the writes in it.
  int spillFile_ = -1;
  uint64_t spillLength_ = 0;
  uint32_t spillCrc_ = 0;
  std::vector<TSpilledWrite> spilled_;
  // The journal file kept between groups (-1 for none) and its identity, to
  // notice a file that was removed or replaced since.
  int keptFile_ = -1;
  uint64_t keptDevice_ = 0;
  uint64_t keptInode_ = 0;
  // The kept file's length as this object left it (what a look-up would
  // find while the file is its own alone).
  uint64_t keptLength_ = 0;
  // Bytes the groups padded since the kept file last grew or was looked at
  // (see KeptLength), how many groups they were, and the longest of them.
  uint64_t padded_ = 0;
  uint64_t paddedGroups_ = 0;
  uint64_t longestSinceGrown_ = 0;
  // The kept file mapped for reading and writing (null when not mapped),
  // and the bytes mapped, a whole number of pages; only bytes within the
  // file's length are touched. A group written through it costs no system
  // call, where writes cost three (its bytes, its head, the done mark).
  uint8_t* keptView_ = nullptr;
  size_t keptViewBytes_ = 0;
  // The file system refused to reserve room or to map, or copies pages on
  // write: writes it is. Allowed: it was found to write pages over in place.
  bool mapRefused_ = false;
  bool mapAllowed_ = false;
  bool sole_ = false;
  // The kept file holds nothing to replay (a finished group's journal, or
  // nothing at all): a new group may be written over it.
  bool keptFinished_ = false;
  // What Pending() found at the journal's name under the write lock still
  // held (see Pending): whether a file is there, and its identity and length.
  mutable bool looked_ = false;
  mutable bool lookedFound_ = false;
  mutable struct stat lookedStatus_ {};
};

}  // namespace vt::tables
