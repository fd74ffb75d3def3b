/*
 * Turns calls on one named file into calls on the open-file list and on the shared file object,
 * and turns their failures into engine errors that carry the file name. Opening or creating
 * obtains the file object and a handle id, which reads, writes and seeks then pass along until
 * closing gives them back. Each transfer first asks whether this thread already holds the file's
 * section and picks the matching variant. While a capture is set, written bytes go there instead
 * of to the file.
 */
#include "tables/files/file_handler.h"

#include <atomic>
#include <cstring>

#include "tables/errors/engine_error.h"

namespace vt::tables {
namespace {

// Handlers of several threads open the same file object; its stores read
// the mark under the same section.
void MarkKeptWhileShared(TAbstractFile* file) {
  if (file == nullptr) return;
  file->EnterSection();
  file->keptWhileShared = true;
  file->LeaveSection();
}

}  // namespace

TFileHandler::TFileHandler(TFileList* list) : list_(list) {}

// Looked up at each call, so a handler without a list of its own follows whichever process list is
// current.
TFileList& TFileHandler::List() const {
  return list_ != nullptr ? *list_ : ProcessFileList();
}

TFileHandler::~TFileHandler() {
  // The qualified name states that this class's version runs: a derived part is already destroyed
  // by now.
  if (open) TFileHandler::CloseFile();
}

void TFileHandler::Raise(TErrorCode code) const {
  RaiseEngineError(code, {}, {}, {}, fileName);
}

void TFileHandler::Check(int32_t result) const {
  // List results carry errors as negated codes, so -5 raises code 5, while zero and handle ids
  // pass.
  if (result < 0) Raise(static_cast<TErrorCode>(-result));
}

void TFileHandler::OpenFile() {
  if (open) return;
  if (!FileExists()) Raise(VTDB_OSENOENT);
  readOnlyAttribute = false;
  int32_t result = List().OpenFile(fileName, inMemory, temporary, exclusive, readOnly, readOnlyAttribute, file);
  // Raises before handleId and open are set, so a failed open leaves the handler closed.
  Check(result);
  handleId = result;
  open = true;
  if (keptWhileShared) MarkKeptWhileShared(file);
}

void TFileHandler::CloseFile() {
  if (handleId != 0 && file != nullptr) {
    List().CloseFile(file, inMemory, handleId);
    file = nullptr;
    handleId = 0;
  }
  // The view is valid only while the file object has a handle, so it must not outlive the close.
  view_ = nullptr;
  open = false;
}

void TFileHandler::CreateFile() {
  view_ = nullptr;
  int32_t result = List().CreateFile(fileName, inMemory, temporary, file);
  Check(result);
  handleId = result;
  open = true;
  if (keptWhileShared) MarkKeptWhileShared(file);
}

bool TFileHandler::PeekStoredLead(uint8_t (&bytes)[4]) {
  if (view_ == nullptr) {
    if (!open || inMemory || file == nullptr) return false;
    // Asked for once and then kept until the handler closes or creates a file; a null answer is
    // not kept, so the next call asks again.
    view_ = file->HeaderView();
    if (view_ == nullptr) return false;
  }
  // Another process's write lands in the shared page while it is read: the
  // word is loaded at once (the view is page-aligned, so the word is too).
  const uint32_t word = __atomic_load_n(reinterpret_cast<const uint32_t*>(view_), __ATOMIC_ACQUIRE);
  // Copying the whole word keeps the four bytes in their stored order, whatever the machine's byte
  // order.
  std::memcpy(bytes, &word, sizeof word);
  return true;
}

void TFileHandler::DeleteFile() {
  Check(List().DeleteFile(fileName, inMemory));
}

void TFileHandler::RenameFile(const std::string& newName) {
  Check(List().RenameFile(fileName, inMemory, newName));
  // Reached only on success, so after a failed rename the handler still names the old file.
  fileName = newName;
}

void TFileHandler::CopyToFile(const std::string& targetName, bool compress, uint16_t progressStep,
                              const TCopyProgress& progress) {
  if (!open) return;
  Check(List().CopyToFile(file, handleId, inMemory, targetName, compress, progress, progressStep));
}

void TFileHandler::CopyFromFile(const std::string& sourceName, bool compress, uint16_t progressStep,
                                const TCopyProgress& progress) {
  if (!open) return;
  Check(List().CopyFromFile(file, handleId, inMemory, sourceName, compress, progress, progressStep));
}

int64_t TFileHandler::ReadBuffer(void* buffer, int64_t count, bool allowShort) {
  if (file == nullptr) Raise(VTDB_READERR);
  const int64_t read =
      file->SectionHeldHere() ? file->ReadHeld(handleId, buffer, count) : file->Read(handleId, buffer, count);
  // When 40 of 100 bytes come, allowShort returns 40 and otherwise the read raises; a negative
  // result raises either way.
  if (read < 0 || (read < count && !allowShort)) Raise(VTDB_READERR);
  return read;
}

void TFileHandler::ReadPieces(std::span<TReadPiece> pieces) {
  if (file == nullptr) Raise(VTDB_READERR);
  // The section is re-entrant: a caller may hold it already.
  file->EnterSection();
  bool sound = false;
  try {
    sound = file->ReadPiecesHeld(handleId, pieces);
  } catch (...) {
    // The section is a plain lock and unlock pair, so an exception has to release it here before
    // it travels on.
    file->LeaveSection();
    throw;
  }
  file->LeaveSection();
  if (!sound) Raise(VTDB_READERR);
}

namespace {

std::atomic<TFileHandler::TWriteObserver> writeObserver{nullptr};

}  // namespace

void TFileHandler::SetWriteObserver(TWriteObserver observer) {
  writeObserver.store(observer);
}

void TFileHandler::WriteBuffer(const void* buffer, int64_t count) {
  // Comes before the position is read or anything is written, so an override can still act on the
  // state before the write.
  WillWrite();
  if (capture != nullptr && file != nullptr) {
    // Moving by 0 from the current position just reports it. At 3000 with 100 bytes, the capture
    // gets them for offset 3000 and the position becomes 3100, as after a real write.
    const int64_t at = Seek(1, 0);
    capture->Add(captureId, at, buffer, count);
    Seek(0, at + count);
    return;
  }
  // Loaded once into a local, so a change by another thread cannot turn it null between the test
  // and the call.
  if (TWriteObserver observer = writeObserver.load(std::memory_order_relaxed)) observer();
  if (file == nullptr) Raise(VTDB_WRITEERR);
  const int64_t written =
      file->SectionHeldHere() ? file->WriteHeld(handleId, buffer, count) : file->Write(handleId, buffer, count);
  if (written != count) Raise(VTDB_WRITEERR);
}

void TFileHandler::FlushBuffers() {
  if (file != nullptr && !file->Flush(handleId)) Raise(VTDB_WRITEERR);
}

bool TFileHandler::LockRange(bool lock, int64_t offset, int64_t length) {
  // Negative values are refused before the casts, which would turn them into huge unsigned ones.
  if (file == nullptr || offset < 0 || length < 0) return false;
  const auto first = static_cast<uint64_t>(offset);
  const auto count = static_cast<uint64_t>(length);
  return lock ? file->LockRange(first, count) : file->UnlockRange(first, count);
}

int64_t TFileHandler::Seek(int origin, int64_t offset) {
  if (file == nullptr) return 0;
  return file->SectionHeldHere() ? file->SeekHeld(handleId, origin, offset) : file->Seek(handleId, origin, offset);
}

int64_t TFileHandler::GetFileSize() {
  if (file == nullptr) return 0;
  int64_t position = Seek(1, 0);
  // The destructor runs after the return value is computed, and also when the seek throws: at
  // position 30 of 100 bytes the call returns 100 and goes back to 30.
  struct TRestore {
    TFileHandler& handler;
    int64_t position;
    ~TRestore() { handler.Seek(0, position); }
  } restore{*this, position};
  return Seek(2, 0);
}

bool TFileHandler::FileExists() {
  return List().FileExists(fileName, inMemory);
}

// After this, SectionHeldHere is true for the thread, so its seeks and transfers take the Held
// variants. Leave the lock before CloseFile: closing clears the file pointer, and LeaveFileLock
// would then release nothing.
void TFileHandler::EnterFileLock() {
  if (file != nullptr) file->EnterSection();
}

void TFileHandler::LeaveFileLock() {
  if (file != nullptr) file->LeaveSection();
}

}  // namespace vt::tables
