// The cursor's BLOB operations over its open BLOB buffers, and the steps
// that write them when a record is posted.
//
// A record buffer's BLOB field holds a has-value byte, a 4-byte reference
// and the BLOB's 4-byte sequence number. A negative reference is the negated
// handle of an open buffer of the cursor that wrote it; zero or a positive
// one is the first block of the stored chain.

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/session/data_session.h"

namespace vt::tables {

namespace {

constexpr size_t kMaxOpenBlobs = 128;
// The largest memory a freed buffer keeps for the next open.
constexpr size_t kMaxSpareBlobBytes = 64 * 1024;
// From this server version on the client holds the BLOB buffers: only opens
// and last frees go to the server, and the record writer sends the data.
constexpr TCurrency kClientBlobServerVersion = 31100;

int32_t ReferenceOf(const TFieldDefinition& d, const uint8_t* record) {
  return static_cast<int32_t>(platform::ReadLittleEndian32(record + d.Offset + 1));
}

void StoreReference(const TFieldDefinition& d, uint8_t* record, int32_t reference, bool hasValue) {
  record[d.Offset] = hasValue ? 1 : 0;
  platform::WriteLittleEndian32(record + d.Offset + 1, static_cast<uint32_t>(reference));
}

int32_t SequenceOf(const TFieldDefinition& d, const uint8_t* record) {
  return static_cast<int32_t>(platform::ReadLittleEndian32(record + d.Offset + 5));
}

// The open buffer's handle goes back into the record, with a value when the
// BLOB is not empty.
void StoreHandle(const TFieldDefinition& d, uint8_t* record, const TBlobBuffer& buffer) {
  StoreReference(d, record, -buffer.Handle(), buffer.Size() != 0);
}

}  // namespace

const TFieldDefinition& TDataCursor::BlobField(uint16_t field, bool tableDefinitions, TFieldDefinition& decoded) const {
  if (!tableDefinitions) return fields_[OwnFieldIndex(field)].definition;
  decoded = TableField(field);
  return decoded;
}

TBlobBuffer* TDataCursor::FindBlob(int32_t handle) const {
  for (const auto& buffer : openBlobs_)
    if (buffer->Handle() == handle) return buffer.get();
  return nullptr;
}

bool TDataCursor::IsOpenBlobHandle(int32_t handle) const {
  return FindBlob(handle) != nullptr;
}

// The open buffer the record's field names, null when it names none.
TBlobBuffer* TDataCursor::OpenBlobOf(const TFieldDefinition& d, const uint8_t* record) const {
  const int32_t reference = ReferenceOf(d, record);
  if (reference >= 0 || reference == INT32_MIN) return nullptr;
  return FindBlob(-reference);
}

int32_t TDataCursor::NewBlobHandle() {
  do {
    lastBlobHandle_ = lastBlobHandle_ >= INT32_MAX - 1 ? 1 : lastBlobHandle_ + 1;
  } while (FindBlob(lastBlobHandle_) != nullptr);
  return lastBlobHandle_;
}

// The text index lists its fields in its definition, the list ending at the
// first 0.
bool TDataCursor::InTextIndex(uint16_t fieldNumber) const {
  if (table_ == nullptr || fieldNumber == 0) return false;
  return table_->IndexFile().ListsKeyField(kTextIndex, fieldNumber);
}

TErrorCode TDataCursor::OpenBlob(uint16_t field, uint8_t* record, bool tableDefinitions, int32_t& size,
                                 bool releaseAfterPost, uint8_t openMode) {
  TFieldDefinition decoded;
  const TFieldDefinition& d = BlobField(field, tableDefinitions, decoded);
  if (d.DataType != kFieldTypeBlob) return VTDB_NOTABLOB;
  const int32_t reference = ReferenceOf(d, record);
  if (Remote() && !(ClientBlobBuffers() && reference < 0))
    return OpenRemoteBlob(d, field, record, tableDefinitions, size, releaseAfterPost, openMode);
  if (reference < 0) {
    TBlobBuffer* buffer = OpenBlobOf(d, record);
    if (buffer == nullptr) return VTDB_INVALIDBLOBOFFSET;
    if (openMode == kBlobOpenReadWrite && buffer->ReleaseAfterPost != releaseAfterPost) {
      buffer->ReleaseAfterPost = releaseAfterPost;
      if (releaseAfterPost) buffer->AddRef();
    } else {
      buffer->AddRef();
    }
    size = buffer->Size();
    return VTDB_NONE;
  }
  return OpenStoredBlob(d, field, record, releaseAfterPost, openMode, true, size);
}

TErrorCode TDataCursor::OpenBlobToReplace(uint16_t field, uint8_t* record, bool tableDefinitions, int32_t& size,
                                          bool releaseAfterPost) {
  TFieldDefinition decoded;
  const TFieldDefinition& d = BlobField(field, tableDefinitions, decoded);
  if (d.DataType == kFieldTypeBlob && !Remote() && ReferenceOf(d, record) > 0 && !InTextIndex(d.FieldNumber))
    return OpenStoredBlob(d, field, record, releaseAfterPost, kBlobOpenReadWrite, false, size);
  return OpenBlob(field, record, tableDefinitions, size, releaseAfterPost, kBlobOpenReadWrite);
}

std::unique_ptr<TBlobBuffer> TDataCursor::StoredBlobBuffer(const TFieldDefinition& d, uint16_t field,
                                                           const uint8_t* record, bool releaseAfterPost,
                                                           uint8_t openMode) {
  std::unique_ptr<TBlobBuffer> buffer = std::move(spareBlob_);
  if (buffer != nullptr)
    buffer->Renew(&table_->BlobFile(), NewBlobHandle());
  else
    buffer = std::make_unique<TBlobBuffer>(&table_->BlobFile(), NewBlobHandle());
  buffer->FieldNumber = field;
  buffer->FirstBlock = ReferenceOf(d, record);
  buffer->OpenMode = openMode;
  buffer->ReleaseAfterPost = releaseAfterPost;
  buffer->SequenceNumber = SequenceOf(d, record);
  buffer->RecordNumber = static_cast<int32_t>(platform::ReadLittleEndian32(record + kRecordNextFreeOffset));
  return buffer;
}

template <typename TLoad>
TErrorCode TDataCursor::RunBlobLoad(const TLoad& load) {
  streakReadsBlobs_ = true;
  // The read guard of a cursor operation around the load; a change lock
  // that the caller already holds stays with the caller.
  const bool guarded = table_->ChangeLocked();
  TErrorCode code = VTDB_NONE;
  // A range's last rows read no further ahead than their memos reach.
  TBlobFile& blobs = table_->BlobFile();
  blobs.SetReadAheadBound(BlobBlocksAhead());
  try {
    CheckForChanges();
    load(&blobChangeCheck_);
  } catch (const EVTDBEngineError& error) {
    code = error.ErrorCode();
  } catch (...) {
    blobs.SetReadAheadBound(0);
    throw;
  }
  blobs.SetReadAheadBound(0);
  if (!guarded) EndReadLock();
  return code;
}

TErrorCode TDataCursor::LoadStoredBlob(TBlobBuffer& buffer, bool readData) {
  if (buffer.FirstBlock == 0) return VTDB_NONE;
  // Taken emptied, the chain is read only by the post, under its write
  // lock: no read and no lock now.
  if (!readData) {
    buffer.TakeEmptied();
    return VTDB_NONE;
  }
  return RunBlobLoad([&](TStorageCursor* changeCheck) { buffer.Load(changeCheck); });
}

void TDataCursor::KeepSpareBlob(std::unique_ptr<TBlobBuffer> buffer) {
  // A buffer of a small value keeps its memory for the next open.
  if (buffer->Capacity() <= kMaxSpareBlobBytes) spareBlob_ = std::move(buffer);
}

TErrorCode TDataCursor::OpenStoredBlob(const TFieldDefinition& d, uint16_t field, uint8_t* record,
                                       bool releaseAfterPost, uint8_t openMode, bool readData, int32_t& size) {
  if (openBlobs_.size() >= kMaxOpenBlobs) return VTDB_OPENBLOBLIMIT;
  std::unique_ptr<TBlobBuffer> buffer = StoredBlobBuffer(d, field, record, releaseAfterPost, openMode);
  if (const TErrorCode code = LoadStoredBlob(*buffer, readData); code != VTDB_NONE) return code;
  buffer->AddRef();
  if (InTextIndex(d.FieldNumber)) buffer->KeepLoadedCopy();
  size = buffer->Size();
  StoreHandle(d, record, *buffer);
  openBlobs_.push_back(std::move(buffer));
  return VTDB_NONE;
}

bool TDataCursor::ReadStoredBlob(uint16_t field, uint8_t* record, TByteRoom room) {
  if (Remote() || table_ == nullptr) return false;
  const TFieldDefinition& d = fields_[OwnFieldIndex(field)].definition;
  if (d.DataType != kFieldTypeBlob) return false;
  // An open buffer, and a full list of them, take the general way, as does
  // every failure: it reports them as an open would.
  const int32_t first = ReferenceOf(d, record);
  if (first < 0 || openBlobs_.size() >= kMaxOpenBlobs) return false;
  // The handle an open and its last free would have taken: the handles
  // given out later stay the same.
  NewBlobHandle();
  // The value goes straight from the blocks to the caller's memory.
  if (first == 0) {
    room(0);
  } else {
    // One reference captured: the call takes no memory.
    const struct {
      TBlobFile& blobs;
      int32_t first;
      int32_t owner;
      TByteRoom room;
    } chain{table_->BlobFile(), first, SequenceOf(d, record), room};
    const TErrorCode code = RunBlobLoad([&chain](TStorageCursor* changeCheck) {
      TBlobBuffer::LoadInto(chain.blobs, changeCheck, chain.first, chain.owner, chain.room);
    });
    if (code != VTDB_NONE) return false;
  }
  // The record as an open and its last free leave it.
  StoreReference(d, record, first, first != 0);
  return true;
}

TErrorCode TDataCursor::FreeBlob(uint16_t field, uint8_t* record, bool tableDefinitions, bool passThrough) {
  TFieldDefinition decoded;
  const TFieldDefinition& d = BlobField(field, tableDefinitions, decoded);
  if (d.DataType != kFieldTypeBlob) return VTDB_NOTABLOB;
  if (Remote() && !ClientBlobBuffers()) {
    BeginBlobRequest(REQUEST_FREEBLOB, field, record);
    Session().AddRequestValue<uint8_t>(tableDefinitions);
    Session().AddRequestValue<uint8_t>(passThrough);
    FinishRequest();
    return ReadBlobReplyRecord(record);
  }
  TBlobBuffer* buffer = OpenBlobOf(d, record);
  if (buffer == nullptr) return VTDB_INVALIDBLOBHANDLE;
  buffer->Release();
  if (buffer->RefCount > 0) {
    StoreReference(d, record, -buffer->Handle(), true);
    return VTDB_NONE;
  }
  // Taken out of the open buffers, handed to the caller.
  auto drop = [this, buffer] {
    auto at =
        std::find_if(openBlobs_.begin(), openBlobs_.end(), [buffer](const auto& open) { return open.get() == buffer; });
    std::unique_ptr<TBlobBuffer> dropped = std::move(*at);
    openBlobs_.erase(at);
    return dropped;
  };
  if (Remote()) {
    // The server's buffer goes with the last open; the record gets back
    // what the server answers.
    BeginBlobRequest(REQUEST_FREEBLOB, field, record);
    Session().AddRequestValue<uint8_t>(tableDefinitions);
    Session().AddRequestValue<uint8_t>(passThrough);
    drop();
    FinishRequest();
    return ReadBlobReplyRecord(record);
  }
  const int32_t first = buffer->FirstBlock;
  KeepSpareBlob(drop());
  StoreReference(d, record, first, first != 0);
  return VTDB_NONE;
}

TErrorCode TDataCursor::GetBlob(uint16_t field, uint8_t* record, bool tableDefinitions, int32_t offset, int32_t count,
                                uint8_t* destination, int32_t& countRead) {
  countRead = 0;
  TFieldDefinition decoded;
  const TFieldDefinition& d = BlobField(field, tableDefinitions, decoded);
  if (d.DataType != kFieldTypeBlob) return VTDB_NOTABLOB;
  if (Remote() && !ClientBlobBuffers()) {
    BeginBlobRequest(REQUEST_GETBLOB, field, record);
    Session().AddRequestValue<int32_t>(offset);
    Session().AddRequestValue<int32_t>(count);
    Session().AddRequestValue<uint8_t>(tableDefinitions);
    FinishRequest();
    const TErrorCode result = Session().ReadReplyValue<uint16_t>();
    if (result != VTDB_NONE && result != VTDB_ENDOFBLOB) return result;
    const int32_t got = Session().ReadReplyValue<int32_t>();
    const std::string bytes = Session().ReadReplyParam();
    // Never more than was asked for, whatever the reply says.
    countRead = std::clamp<int32_t>(std::min<int32_t>(got, static_cast<int32_t>(bytes.size())), 0, std::max(count, 0));
    if (countRead > 0) std::memcpy(destination, bytes.data(), static_cast<size_t>(countRead));
    return result;
  }
  TBlobBuffer* buffer = OpenBlobOf(d, record);
  if (buffer == nullptr) return VTDB_INVALIDBLOBHANDLE;
  if (offset < 0 || count < 0) return VTDB_INVALIDBLOBOFFSET;
  const int64_t size = buffer->Size();
  const int64_t available = std::max<int64_t>(0, size - offset);
  countRead = static_cast<int32_t>(std::min<int64_t>(count, available));
  if (countRead > 0) std::memcpy(destination, buffer->GetData() + offset, static_cast<size_t>(countRead));
  return static_cast<int64_t>(offset) + count > size ? VTDB_ENDOFBLOB : VTDB_NONE;
}

TErrorCode TDataCursor::PutBlob(uint16_t field, uint8_t* record, bool tableDefinitions, int32_t offset, int32_t count,
                                const uint8_t* source) {
  TFieldDefinition decoded;
  const TFieldDefinition& d = BlobField(field, tableDefinitions, decoded);
  if (d.DataType != kFieldTypeBlob) return VTDB_NOTABLOB;
  if (Remote() && !ClientBlobBuffers()) {
    if (count < 0) return VTDB_INVALIDBLOBOFFSET;
    BeginBlobRequest(REQUEST_PUTBLOB, field, record);
    Session().AddRequestValue<int32_t>(offset);
    Session().AddRequestValue<int32_t>(count);
    Session().AddRequestParam(source, static_cast<size_t>(count));
    Session().AddRequestValue<uint8_t>(tableDefinitions);
    FinishRequest();
    return ReadBlobReplyRecord(record);
  }
  TBlobBuffer* buffer = OpenBlobOf(d, record);
  if (buffer == nullptr) return VTDB_INVALIDBLOBHANDLE;
  if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > INT32_MAX) return VTDB_INVALIDBLOBOFFSET;
  if (offset + count > buffer->Size()) buffer->SetSize(offset + count);
  if (count > 0) {
    std::memcpy(buffer->GetData() + offset, source, static_cast<size_t>(count));
    // A write inside the old size changes the BLOB as much as one that
    // grows it: without the mark the post would not write it.
    buffer->Modified = true;
  }
  StoreHandle(d, record, *buffer);
  return VTDB_NONE;
}

TErrorCode TDataCursor::TruncateBlob(uint16_t field, uint8_t* record, bool tableDefinitions, int32_t length) {
  TFieldDefinition decoded;
  const TFieldDefinition& d = BlobField(field, tableDefinitions, decoded);
  if (d.DataType != kFieldTypeBlob) return VTDB_NOTABLOB;
  if (Remote() && !ClientBlobBuffers()) {
    BeginBlobRequest(REQUEST_TRUNCATEBLOB, field, record);
    Session().AddRequestValue<int32_t>(length);
    Session().AddRequestValue<uint8_t>(tableDefinitions);
    FinishRequest();
    return ReadBlobReplyRecord(record);
  }
  TBlobBuffer* buffer = OpenBlobOf(d, record);
  if (buffer == nullptr) return VTDB_INVALIDBLOBHANDLE;
  if (length < 0) return VTDB_INVALIDBLOBOFFSET;
  buffer->SetSize(length);
  StoreHandle(d, record, *buffer);
  return VTDB_NONE;
}

TErrorCode TDataCursor::GetBlobSize(uint16_t field, uint8_t* record, bool tableDefinitions, int32_t& size) {
  TFieldDefinition decoded;
  const TFieldDefinition& d = BlobField(field, tableDefinitions, decoded);
  if (d.DataType != kFieldTypeBlob) return VTDB_NOTABLOB;
  if (Remote() && !ClientBlobBuffers()) {
    BeginBlobRequest(REQUEST_GETBLOBSIZE, field, record);
    Session().AddRequestValue<uint8_t>(tableDefinitions);
    FinishRequest();
    const TErrorCode result = Session().ReadReplyValue<uint16_t>();
    if (result == VTDB_NONE) size = Session().ReadReplyValue<int32_t>();
    return result;
  }
  TBlobBuffer* buffer = OpenBlobOf(d, record);
  if (buffer == nullptr) return VTDB_INVALIDBLOBHANDLE;
  size = buffer->Size();
  return VTDB_NONE;
}

// ---------------------------------------------------------------------------
// Posting

// A remote cursor's buffers are written by the server, from what the
// record writer sends.
void TDataCursor::AssignBlobSequences(uint8_t* record, bool tableDefinitions) {
  if (Remote()) return;
  for (const auto& buffer : openBlobs_) {
    if (!buffer->Modified) continue;
    buffer->SequenceNumber = table_->DataFile().NextBlobSequence();
    TFieldDefinition decoded;
    const TFieldDefinition& d = BlobField(buffer->FieldNumber, tableDefinitions, decoded);
    platform::WriteLittleEndian32(record + d.Offset + 5, static_cast<uint32_t>(buffer->SequenceNumber));
  }
}

bool TDataCursor::SaveBlobs() {
  if (Remote()) return false;
  bool any = false;
  int32_t recordNumber = 0;
  for (const auto& buffer : openBlobs_) {
    if (!buffer->Modified) continue;
    if (any && buffer->RecordNumber != recordNumber) Raise(VTDB_MEMOCORRUPT);
    recordNumber = buffer->RecordNumber;
    any = true;
  }
  for (const auto& buffer : openBlobs_) {
    if (!buffer->Modified) continue;
    if (buffer->Size() > 0)
      buffer->Save();
    else
      buffer->FreeBlocks();
  }
  return any;
}

void TDataCursor::StoreBlobHandles(uint8_t* record, bool tableDefinitions) {
  if (Remote()) return;
  for (const auto& buffer : openBlobs_) {
    TFieldDefinition decoded;
    const TFieldDefinition& d = BlobField(buffer->FieldNumber, tableDefinitions, decoded);
    StoreReference(d, record, buffer->FirstBlock, buffer->FirstBlock != 0);
  }
}

void TDataCursor::FreeAllBlobs(bool all, bool localOnly) {
  if (Remote() && !localOnly) {
    BeginCursorRequest(REQUEST_FREEALLBLOBS);
    Session().AddRequestValue<uint8_t>(all);
    FinishRequest();
  }
  std::erase_if(openBlobs_, [all](const auto& buffer) { return all || buffer->ReleaseAfterPost; });
}

void TDataCursor::EmptyBlobsForDelete(uint8_t* record) {
  TDataFile& data = table_->DataFile();
  for (uint16_t position = 1; position <= data.GetFieldCount(); ++position) {
    // Decoded once while the table's definitions stay: a delete asks for
    // every field of the table.
    const TFieldDefinition& d = TableFieldAt(position);
    if (d.DataType != kFieldTypeBlob) continue;
    const uint16_t field = ownFieldList_ ? d.FieldNumber : position;
    int32_t size = 0;
    // A memo without indexed words goes unread: only its chain is released.
    TErrorCode code = !Remote() && ReferenceOf(d, record) > 0 && !InTextIndex(d.FieldNumber)
                          ? OpenStoredBlob(d, field, record, true, kBlobOpenReadWrite, false, size)
                          : OpenBlob(field, record, true, size, true, kBlobOpenReadWrite);
    if (code == VTDB_NONE) code = TruncateBlob(field, record, true, 0);
    if (code != VTDB_NONE) Raise(code);
  }
}

void TDataCursor::FreeOpenBlobs(uint8_t* record) {
  for (size_t i = 0; i < fields_.size(); ++i) {
    const TFieldDefinition& d = fields_[i].definition;
    if (d.DataType != kFieldTypeBlob || d.Calculated != 0) continue;
    if (record[d.Offset] == 0 || ReferenceOf(d, record) >= 0) continue;
    const uint16_t field = ownFieldList_ ? d.FieldNumber : static_cast<uint16_t>(i + 1);
    const TErrorCode code = FreeBlob(field, record, false);
    if (code != VTDB_NONE) Raise(code);
  }
}

// ---------------------------------------------------------------------------
// Remote sessions

bool TDataCursor::ClientBlobBuffers() const {
  return Session().ServerVersion() >= kClientBlobServerVersion;
}

void TDataCursor::BeginBlobRequest(uint16_t code, uint16_t field, const uint8_t* record) {
  BeginCursorRequest(code);
  Session().AddRequestValue<uint16_t>(field);
  Session().AddRequestParam(record, recordBufferSize_);
}

// The reply's result and, on success, the record buffer as the server left
// it (never more than the cursor's buffer holds).
TErrorCode TDataCursor::ReadBlobReplyRecord(uint8_t* record) {
  const TErrorCode result = Session().ReadReplyValue<uint16_t>();
  if (result != VTDB_NONE) return result;
  const std::string image = Session().ReadReplyParam();
  std::memcpy(record, image.data(), std::min<size_t>(image.size(), recordBufferSize_));
  return VTDB_NONE;
}

TErrorCode TDataCursor::OpenRemoteBlob(const TFieldDefinition& d, uint16_t field, uint8_t* record,
                                       bool tableDefinitions, int32_t& size, bool releaseAfterPost, uint8_t openMode) {
  const bool client = ClientBlobBuffers();
  if (client && openBlobs_.size() >= kMaxOpenBlobs) return VTDB_OPENBLOBLIMIT;
  BeginCursorRequest(REQUEST_OPENBLOB);
  if (!client) AddPositionParams();
  Session().AddRequestValue<uint16_t>(field);
  Session().AddRequestParam(record, recordBufferSize_);
  Session().AddRequestValue<uint8_t>(openMode);
  Session().AddRequestValue<uint8_t>(tableDefinitions);
  Session().AddRequestValue<uint8_t>(releaseAfterPost);
  FinishRequest();
  const TErrorCode result = ReadBlobReplyRecord(record);
  if (result != VTDB_NONE) return result;
  if (!client) {
    ReadReplyState();
    return GetBlobSize(field, record, tableDefinitions, size);
  }
  // The server named its buffer in the record; the client's copy goes by
  // the same handle.
  const int32_t handle = -ReferenceOf(d, record);
  const int32_t length = Session().ReadReplyValue<int32_t>();
  // A reply that does not hold together is refused like a truncated one.
  if (handle <= 0 || length < 0 || FindBlob(handle) != nullptr) Raise(VTDB_UNCOMPRESS);
  std::string bytes;
  if (length > 0) bytes = Session().ReadReplyParam();
  if (bytes.size() != static_cast<size_t>(length)) Raise(VTDB_UNCOMPRESS);
  auto buffer = std::make_unique<TBlobBuffer>(nullptr, handle);
  buffer->RemoteHandle = handle;
  buffer->FieldNumber = field;
  buffer->OpenMode = openMode;
  buffer->ReleaseAfterPost = releaseAfterPost;
  buffer->SequenceNumber = SequenceOf(d, record);
  buffer->RecordNumber = static_cast<int32_t>(platform::ReadLittleEndian32(record + kRecordNextFreeOffset));
  buffer->SetSize(length);
  if (length > 0) std::memcpy(buffer->GetData(), bytes.data(), bytes.size());
  buffer->Modified = false;
  buffer->AddRef();
  if (InTextIndex(d.FieldNumber)) buffer->KeepLoadedCopy();
  size = length;
  openBlobs_.push_back(std::move(buffer));
  return VTDB_NONE;
}

void TDataCursor::AddModifiedBlobsToRequest() {
  int32_t count = 0;
  for (const auto& buffer : openBlobs_) count += buffer->Modified ? 1 : 0;
  Session().AddRequestValue<int32_t>(count);
  for (const auto& buffer : openBlobs_) {
    if (!buffer->Modified) continue;
    Session().AddRequestValue<int32_t>(buffer->RemoteHandle);
    Session().AddRequestValue<int32_t>(buffer->Size());
    if (buffer->Size() > 0) Session().AddRequestParam(buffer->GetData(), static_cast<size_t>(buffer->Size()));
  }
}

}  // namespace vt::tables
