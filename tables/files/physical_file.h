// A file on disk, behind one operating-system handle per object that all of
// the object's handles share (with its one file pointer). The disk file is
// open exactly while the object has at least one handle.
#pragma once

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

  TFileHandle handle_;
  void* view_ = nullptr;
};

}  // namespace vt::tables
