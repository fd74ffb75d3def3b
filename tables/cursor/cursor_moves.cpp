// Moving a cursor to a bookmark or to the record another cursor stands on,
// and copying the current record (with its BLOBs) for a new record.

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_table.h"
#include "tables/session/data_session.h"
#include "tables/storage/record.h"

namespace vt::tables {

namespace {

// The clone request of the remote protocol; its reply carries the result,
// the record and, for servers that leave BLOBs to the client, each
// non-null BLOB's size and bytes, then the cursor state.
constexpr uint16_t kCloneRecordRequest = 25;
constexpr TCurrency kClientBlobServerVersion = 31100;

bool IsAutoInc(const TFieldDefinition& d) {
  return d.DataType == kFieldTypeInteger && d.SubType == kSubTypeAutoInc;
}

int32_t BlobReference(const TFieldDefinition& d, const uint8_t* record) {
  return static_cast<int32_t>(platform::ReadLittleEndian32(record + d.Offset + 1));
}

}  // namespace

// ---------------------------------------------------------------------------
// Bookmarks

bool TDataCursor::SetToBookmark(std::string_view bookmark, bool acceptNearest, bool changeCheckDone) {
  std::string wanted(bookmark.substr(0, ActiveKeySize()));
  wanted.resize(ActiveKeySize(), '\0');
  if (Remote()) {
    BeginCursorRequest(REQUEST_SETTOBOOKMARK);
    Session().AddRequestParam(wanted);
    Session().AddRequestValue<uint8_t>(acceptNearest);
    Session().AddRequestValue<uint8_t>(changeCheckDone);
    FinishRequest();
    const bool found = Session().ReadReplyValue<uint8_t>() != 0;
    ReadReplyState();
    return found;
  }
  // The read guard looks for changes in any case; the flag only spares a
  // caller's second look.
  bool found = false;
  GuardedCall([&] {
    if (PhysicalOrder()) {
      const int32_t n =
          static_cast<int32_t>(platform::ReadLittleEndian32(reinterpret_cast<const uint8_t*>(wanted.data())));
      if (n != 0) {
        const int32_t slots = table_->DataFile().GetSlotCount();
        FindNearestVisibleRecord(std::clamp(n, 1, std::max(slots, 1)));
      }
    } else if (keys_ != nullptr) {
      GotoKeyLocal(reinterpret_cast<const uint8_t*>(wanted.data()), acceptNearest);
    }
    ReadCurrentRecord(true);
    found = acceptNearest || (!(atBeginning_ && atEnd_) && GetBookmark() == wanted);
  });
  return found;
}

TErrorCode TDataCursor::SetToCursor(TDataCursor& other) {
  if (Remote()) {
    BeginCursorRequest(REQUEST_SETTOCURSOR);
    AddPositionParams();
    Session().AddRequestValue<int32_t>(other.remoteHandle_);
    Session().AddRequestParam(other.remotePositionKey_);
    Session().AddRequestValue<uint8_t>(other.atBeginning_);
    Session().AddRequestValue<uint8_t>(other.atEnd_);
    FinishRequest();
    const TErrorCode result = Session().ReadReplyValue<uint16_t>();
    ReadReplyState();
    return result;
  }
  // Another table's record numbers and keys mean nothing here.
  if (other.table_ != table_ || table_ == nullptr) return VTDB_RECNOTFOUND;
  TErrorCode result = VTDB_NONE;
  GuardedCall([&] {
    result = VTDB_RECNOTFOUND;
    if (other.atBeginning_ && other.atEnd_) return;
    const int32_t wanted = other.GetPhysicalRecordNumber();
    if (wanted == 0) return;
    if (PhysicalOrder()) {
      const int32_t slots = table_->DataFile().GetSlotCount();
      FindNearestVisibleRecord(std::clamp(wanted, 1, std::max(slots, 1)));
      ReadCurrentRecord(true);
      if (!(atBeginning_ && atEnd_) && physicalRecordNumber_ == wanted) result = VTDB_NONE;
      return;
    }
    if (keys_ == nullptr || other.currentRecord_.size() < table_->DataFile().GetRecordSize()) return;
    std::vector<uint8_t> key(kMaxKeyBytes, 0);
    keys_->BuildKey(other.currentRecord_.data(), key.data());
    if (!GotoKeyLocal(key.data(), false)) return;
    ReadCurrentRecord(true);
    result = VTDB_NONE;
  });
  return result;
}

// ---------------------------------------------------------------------------
// Cloning the current record

TErrorCode TDataCursor::CloneCurrentRecord(uint8_t* buffer) {
  if (Remote()) return CloneCurrentRecordRemote(buffer);
  if (atBeginning_ && atEnd_) {
    ClearRecordBuffer(buffer);
    return VTDB_NOCURRREC;
  }
  GuardedCall([&] { ReadCurrentRecord(true); });
  ClearRecordBuffer(buffer);
  try {
    for (size_t i = 0; i < fields_.size(); ++i) {
      const TFieldDefinition& d = fields_[i].definition;
      const uint16_t field = ownFieldList_ ? d.FieldNumber : static_cast<uint16_t>(i + 1);
      // The auto-increment value belongs to the stored record; a new record
      // gets its own unless the caller keeps the old values.
      if (IsAutoInc(d) || d.Calculated != 0) continue;
      bool isNull = true;
      GetFieldValue(field, currentRecord_.data(), isNull, nullptr);
      if (isNull) continue;
      if (d.DataType == kFieldTypeBlob) {
        CopyCurrentBlob(field, buffer);
        continue;
      }
      std::vector<uint8_t> value(std::max<size_t>(d.PhysicalSize, 4), 0);
      GetFieldValue(field, currentRecord_.data(), isNull, value.data());
      SetFieldValue(field, buffer, false, false, value.data());
    }
  } catch (...) {
    // The BLOBs opened for the clone go with it.
    try {
      FreeOpenBlobs(buffer);
    } catch (...) {
    }
    ClearRecordBuffer(buffer);
    throw;
  }
  if (suppressAutoInc_) {
    std::memcpy(buffer + kRecordAutoIncOffset, currentRecord_.data() + kRecordAutoIncOffset, 4);
  }
  if (hasComputedFields_) ComputeFields(buffer);
  return VTDB_NONE;
}

// The stored BLOB of the current record, read whole through a buffer of
// its own, becomes the contents of a new buffer that the clone names.
void TDataCursor::CopyCurrentBlob(uint16_t field, uint8_t* buffer) {
  auto check = [this](TErrorCode code) {
    if (code != VTDB_NONE) Raise(code);
  };
  std::vector<uint8_t> source = currentRecord_;
  int32_t size = 0;
  check(OpenBlob(field, source.data(), false, size));
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
  int32_t got = 0;
  const TErrorCode read = GetBlob(field, source.data(), false, 0, size, bytes.data(), got);
  check(FreeBlob(field, source.data(), false));
  check(read);
  int32_t empty = 0;
  // Posting the clone writes the copy and lets the buffer go.
  check(OpenBlob(field, buffer, false, empty, true, kBlobOpenReadWrite));
  check(PutBlob(field, buffer, false, 0, got, bytes.data()));
}

TErrorCode TDataCursor::CloneCurrentRecordRemote(uint8_t* buffer) {
  BeginCursorRequest(kCloneRecordRequest);
  AddPositionParams();
  FinishRequest();
  const TErrorCode result = Session().ReadReplyValue<uint16_t>();
  ClearRecordBuffer(buffer);
  if (result != VTDB_NONE) {
    ReadReplyState();
    return result;
  }
  const std::string image = Session().ReadReplyParam();
  std::memcpy(buffer, image.data(), std::min<size_t>(image.size(), recordBufferSize_));
  if (Session().ServerVersion() >= kClientBlobServerVersion) {
    // The server opened a buffer for every non-null BLOB of the clone; the
    // client holds its copy under the server's handle.
    for (size_t i = 0; i < fields_.size(); ++i) {
      const TFieldDefinition& d = fields_[i].definition;
      if (d.DataType != kFieldTypeBlob || d.Calculated != 0 || buffer[d.Offset] == 0) continue;
      const int32_t handle = -BlobReference(d, buffer);
      const int32_t length = Session().ReadReplyValue<int32_t>();
      if (handle <= 0 || length < 0 || FindBlob(handle) != nullptr) Raise(VTDB_UNCOMPRESS);
      std::string bytes;
      if (length > 0) bytes = Session().ReadReplyParam();
      if (bytes.size() != static_cast<size_t>(length)) Raise(VTDB_UNCOMPRESS);
      auto blob = std::make_unique<TBlobBuffer>(nullptr, handle);
      blob->RemoteHandle = handle;
      blob->FieldNumber = ownFieldList_ ? d.FieldNumber : static_cast<uint16_t>(i + 1);
      blob->OpenMode = kBlobOpenReadWrite;
      blob->SetSize(length);
      if (length > 0) std::memcpy(blob->GetData(), bytes.data(), bytes.size());
      // New to the server's table: the post must send it.
      blob->Modified = true;
      blob->AddRef();
      openBlobs_.push_back(std::move(blob));
    }
  }
  ReadReplyState();
  return VTDB_NONE;
}

}  // namespace vt::tables
