// A file on disk, behind one operating-system handle per object that all of
// the object's handles share (with its one file pointer). The disk file is
// open exactly while the object has at least one handle.
//
// Writes over pages the file holds that are written over again and again
// (headers, upper index pages) are stored through a shared mapping of the
// file where that is safe (see Store): they reach the same page cache a
// write would, and survive the process as a write does, without a system
// call each. Other writes, and every write while another implementation of
// the system calls is in force (a test's faults), stay writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/base/os_files.h"
#include "tables/files/abstract_file.h"

namespace vt::tables {

class TPhysicalFile : public TAbstractFile {
 public:
  TPhysicalFile() = default;
  ~TPhysicalFile() override;

  bool IsInMemory() const override { return false; }
  int64_t GetSize() override;
  // Creates the disk file new and empty, shared with no one.
  int32_t CreateNew() override;
  // Opens the disk file when no handle is open yet: read-only when it carries
  // the read-only attribute, else for reading and writing, falling back to
  // reading only (readOnly set) when writing is refused.
  int32_t OpenHandle() override;
  void ReleaseHandle(int32_t id) override;
  int32_t Rename(const std::string& newName) override;
  int32_t Delete() override;
  int64_t Read(int32_t id, void* buffer, int64_t count) override;
  int64_t Write(int32_t id, const void* buffer, int64_t count) override;
  bool Flush(int32_t id) override;
  int64_t Seek(int32_t id, int origin, int64_t offset) override;
  int64_t SeekHeld(int32_t id, int origin, int64_t offset) override;
  int64_t ReadHeld(int32_t id, void* buffer, int64_t count) override;
  int64_t WriteHeld(int32_t id, const void* buffer, int64_t count) override;
  // The pieces in one system call where the system allows (ReadPieces).
  bool ReadPiecesHeld(int32_t id, std::span<TReadPiece> pieces) override;
  // Operating-system byte-range locks (between processes too).
  bool LockRange(uint64_t offset, uint64_t length) override;
  bool UnlockRange(uint64_t offset, uint64_t length) override;
  // The first page, mapped for reading and shared: the page cache that every
  // process's writes go through, so the view follows them at once.
  const uint8_t* HeaderView() override;

 private:
  void DropView();
  // The mapping for stores, `bytes` long at least (no more than the header
  // page unless the file is open exclusively); null when there is none and
  // none can be made, and from then on until the handle closes.
  uint8_t* StoreView(size_t bytes);
  void DropStoreView();
  // Stores `count` bytes at `offset` through the mapping when they lie
  // within what the file holds, no other process can cut it there, and
  // their pages are written over again and again; false (nothing done) when
  // they are to be written.
  bool Store(int64_t offset, const void* buffer, int64_t count);

  TFileHandle handle_;
  void* view_ = nullptr;
  uint8_t* storeView_ = nullptr;
  size_t storeViewBytes_ = 0;
  // The file system or the mapping refused stores for this handle.
  bool storeRefused_ = false;
  // The file's length as this object last wrote or saw it, -1 when unknown.
  // Exact while the file is open exclusively (nobody else changes it); with
  // others sharing it, another process may have grown it since, and may cut
  // records off its end (unless keptWhileShared), but never its header.
  int64_t knownSize_ = -1;
  // Writes over bytes the file held, counted (see Store), and per page of
  // the file the count at the last one that covered it (0 for none) and how
  // many such writes came in a row, each soon after the one before.
  struct TPageWrites {
    uint32_t last = 0;
    uint8_t streak = 0;
  };
  uint32_t writesOver_ = 0;
  std::vector<TPageWrites> pageWrites_;
};

}  // namespace vt::tables
