// A file of the engine as the open-file list holds it: one object per file
// and kind in the process, shared by every handler that opens it, each
// handler through a handle id of its own.
//
// Handle ids count 1, 2, 3 ... per object and are never re-used while it
// lives; 0 means no handle. Results that can fail are a handle id or a
// negated engine error code. Every operation runs inside the object's
// re-entrant critical section; a caller that seeks and then reads or writes
// holds it across both (EnterSection), because the handles of a disk file
// share one operating-system file pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tables/base/os_files.h"
#include "tables/base/table_locks.h"

namespace vt::tables {

class TAbstractFile : public TLockableFile {
 public:
  struct TLockedRange {
    int64_t first;
    int64_t last;  // first + length - 1
    int64_t length;
  };
  struct THandleEntry {
    int32_t id;
    int64_t position;
  };

  TAbstractFile() = default;
  ~TAbstractFile() override = default;
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  // True for an in-memory file; the list looks files up by kind.
  virtual bool IsInMemory() const = 0;

  // Index of the handle entry with that id, -1 when none.
  virtual int FindHandle(int32_t id);
  virtual int64_t GetSize();
  // A new, empty file: a handle at position 0; the id or a negated error.
  virtual int32_t CreateNew();
  // A new handle at position 0 on the existing file; the id or a negated error.
  virtual int32_t OpenHandle();
  // Forgets the handle; an unknown id is ignored.
  virtual void ReleaseHandle(int32_t id);
  // 0 or a negated error; the object keeps the new name.
  virtual int32_t Rename(const std::string& newName);
  virtual int32_t Delete();
  // Bytes read at the handle's position (fewer at the end), -1 on failure.
  virtual int64_t Read(int32_t id, void* buffer, int64_t count);
  // Bytes written, -1 on failure; a count of 0 cuts the file at the position.
  virtual int64_t Write(int32_t id, const void* buffer, int64_t count);
  virtual bool Flush(int32_t id);
  // Origin 0 start, 1 current, 2 end; the new position (0 for an unknown id).
  virtual int64_t Seek(int32_t id, int origin, int64_t offset);
  // Refuses (false) a range that overlaps a locked one, whoever asks; the
  // unlock needs exactly the offset and length that were locked.
  bool LockRange(uint64_t offset, uint64_t length) override;
  bool UnlockRange(uint64_t offset, uint64_t length) override;
  // The file's first bytes (at least 4) as they are stored now, shared with
  // every writer of every process, so that a change count there reads
  // without a system call; null when the file cannot be seen so (in memory,
  // shorter than 4 bytes, or the mapping refused). Valid while the object
  // has a handle.
  virtual const uint8_t* HeaderView() { return nullptr; }

  void EnterSection() {
    section_.lock();
    if (sectionDepth_++ == 0) sectionOwner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void LeaveSection() {
    if (--sectionDepth_ == 0) sectionOwner_.store(std::thread::id(), std::memory_order_relaxed);
    section_.unlock();
  }
  // Whether the calling thread holds the section through EnterSection. Only
  // the holder ever stores its own id there, and clears it before letting
  // the section go, so no other thread can see its own id.
  bool SectionHeldHere() const { return sectionOwner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  // Seek, Read and Write for a caller that holds the section
  // (SectionHeldHere), so that a seek and its transfer take it once; by
  // default they take it again.
  virtual int64_t SeekHeld(int32_t id, int origin, int64_t offset) { return Seek(id, origin, offset); }
  virtual int64_t ReadHeld(int32_t id, void* buffer, int64_t count) { return Read(id, buffer, count); }
  virtual int64_t WriteHeld(int32_t id, const void* buffer, int64_t count) { return Write(id, buffer, count); }
  // Reads every piece at its offset (TReadPiece), for a caller that holds
  // the section; the handle's position is left anywhere. False when a piece
  // failed. By default one seek and read a piece.
  virtual bool ReadPiecesHeld(int32_t id, std::span<TReadPiece> pieces);

  int16_t HandleCount() const { return static_cast<int16_t>(handles_.size()); }

  // Flags of the object, set by the open-file list and by opening.
  bool exclusive = false;
  bool readOnly = false;
  bool readOnlyAttribute = false;
  bool temporary = false;
  // A handler opened it as a file that other processes sharing it never
  // cut (see TFileHandler::keptWhileShared).
  bool keptWhileShared = false;
  std::string fileName;

 protected:
  using TSectionGuard = std::lock_guard<std::recursive_mutex>;
  int32_t AddHandle();
  THandleEntry* Handle(int32_t id);

  std::recursive_mutex section_;
  // How deep, and by which thread, EnterSection holds section_.
  int sectionDepth_ = 0;
  std::atomic<std::thread::id> sectionOwner_;
  int64_t size_ = 0;
  std::vector<TLockedRange> locks_;
  std::vector<THandleEntry> handles_;
  int32_t nextHandleId_ = 0;
};

}  // namespace vt::tables
