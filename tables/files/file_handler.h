// One file of a table (data, index or BLOB file) as the table layer sees it:
// a name, the flags of its open, and one handle on the shared file object of
// the process's open-file list. The table layer sets the name and the input
// flags before each call. Failures are raised as engine errors naming the
// file (its full name) as the table; nothing is returned as an error code.
//
// A handler is used by one thread at a time. All handles of a disk file
// share one file pointer, so a caller that seeks and then reads or writes
// holds the file's lock across both (EnterFileLock, LeaveFileLock).
#pragma once

#include <cstdint>
#include <string>

#include "tables/errors/engine_error.h"
#include "tables/files/abstract_file.h"
#include "tables/files/file_list.h"
#include "tables/files/write_capture.h"

namespace vt::tables {

class TFileHandler {
 public:
  // Works on the process's open-file list of the moment unless given another.
  explicit TFileHandler(TFileList* list = nullptr);
  // Closes the handler when it is open.
  virtual ~TFileHandler();
  TFileHandler(const TFileHandler&) = delete;
  TFileHandler& operator=(const TFileHandler&) = delete;

  // Nothing when open. Raises VTDB_OSENOENT for a missing file,
  // VTDB_OSEACCES for a conflicting open in this process, or the mapped
  // operating-system error. Sets readOnly and readOnlyAttribute.
  virtual void OpenFile();
  virtual void CloseFile();
  // Creates the file new and empty, held exclusively; the handler must be
  // closed. Raises VTDB_OSEACCES while the file is open in this process.
  virtual void CreateFile();
  virtual void DeleteFile();
  // Stores the new name on success.
  virtual void RenameFile(const std::string& newName);
  // Copies while open, in 64 KB chunks (each compressed on its own when
  // asked), reporting progress in steps of at least `progressStep` percent.
  // The source of CopyFromFile is opened exclusively; the file is written
  // from offset 0 and keeps any longer tail.
  virtual void CopyToFile(const std::string& targetName, bool compress, uint16_t progressStep,
                          const TCopyProgress& progress);
  virtual void CopyFromFile(const std::string& sourceName, bool compress, uint16_t progressStep,
                            const TCopyProgress& progress);
  // Bytes read. Raises VTDB_READERR without a file, or when fewer than
  // `count` came and `allowShort` is false.
  virtual int64_t ReadBuffer(void* buffer, int64_t count, bool allowShort);
  // Reads every piece at its own offset (fewer bytes only at the end of the
  // file), in one system call where the system allows; the position is left
  // anywhere. Raises VTDB_READERR without a file or when a piece failed.
  virtual void ReadPieces(std::span<TReadPiece> pieces);
  // Raises VTDB_WRITEERR unless all bytes were written. A count of 0 cuts the
  // file at the current position.
  virtual void WriteBuffer(const void* buffer, int64_t count);
  // Writes `count` bytes at the position that `fill` puts down: straight
  // into the capture while there is one (no copy), else into `scratch`
  // (room for `count` bytes) and through WriteBuffer.
  template <typename TFill>
  void WriteFilled(uint8_t* scratch, int64_t count, TFill&& fill) {
    if (capture != nullptr && file != nullptr) {
      WillWrite();
      const int64_t at = Seek(1, 0);
      capture->AddFilled(captureId, at, count, fill);
      Seek(0, at + count);
      return;
    }
    fill(scratch);
    WriteBuffer(scratch, count);
  }
  // The same for `pages` pages of `pageSize` bytes, filled by
  // `fill(to, zeros)` (see TWriteCapture::AddPages); without a capture the
  // pages go into `scratch` with `scratchZeros`, its pages' marks.
  template <typename TFill>
  void WritePages(uint8_t* scratch, uint16_t* scratchZeros, size_t pageSize, size_t pages, TFill&& fill) {
    const auto count = static_cast<int64_t>(pageSize * pages);
    if (capture != nullptr && file != nullptr) {
      WillWrite();
      const int64_t at = Seek(1, 0);
      capture->AddPages(captureId, at, pageSize, pages, fill);
      Seek(0, at + count);
      return;
    }
    fill(scratch, scratchZeros);
    WriteBuffer(scratch, count);
  }
  // Raises VTDB_WRITEERR when the flush fails.
  virtual void FlushBuffers();

  // For fault tests: a function the process calls before every write that
  // is about to reach a file (a captured write does not count); null, the
  // default, calls nothing.
  using TWriteObserver = void (*)();
  static void SetWriteObserver(TWriteObserver observer);

  // Lock (true) or unlock a byte range; false on failure or without a file.
  bool LockRange(bool lock, int64_t offset, int64_t length);
  // Origin 0 start, 1 current, 2 end; the new position (0 without a file).
  int64_t Seek(int origin, int64_t offset);
  // The size, the position kept; 0 without a file.
  int64_t GetFileSize();
  bool FileExists();
  void EnterFileLock();
  void LeaveFileLock();
  // The file's first four bytes as stored at this moment, read from the
  // shared header view without a system call or the file's lock; false
  // when the file has no view (in memory, too short, not open).
  bool PeekStoredLead(uint8_t (&bytes)[4]);

  bool inMemory = false;
  TAbstractFile* file = nullptr;  // shared, owned by the list
  std::string fileName;           // full name: folder, name and extension
  int32_t handleId = 0;
  bool exclusive = false;          // input to opening
  bool readOnly = false;           // output of opening
  bool readOnlyAttribute = false;  // output of opening
  bool open = false;
  bool temporary = false;  // input to creating and opening
  // Input to creating and opening: other processes that share the file never
  // cut it (they cut it only while they hold it alone), so every byte it
  // holds stays there while it is open here.
  bool keptWhileShared = false;
  // While set, WriteBuffer hands its bytes to the capture (as handler number
  // `captureId`) and moves the position past them; the file is left as it is.
  TWriteCapture* capture = nullptr;
  uint8_t captureId = 0;

 protected:
  // Called before every write, captured or not (a file that reads ahead
  // lets its run go).
  virtual void WillWrite() {}
  // Raises the engine error of a negative list result.
  void Check(int32_t result) const;
  [[noreturn]] void Raise(TErrorCode code) const;

  TFileList& List() const;

  TFileList* list_;
  const uint8_t* view_ = nullptr;
};

}  // namespace vt::tables
