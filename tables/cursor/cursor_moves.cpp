// Moving the cursor to a bookmark, and the copy of the current record that
// a new record starts from.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_table.h"
#include "tables/session/data_session.h"
#include "tables/storage/record.h"

namespace vt::tables {

bool TDataCursor::SetToBookmark(std::string_view bookmark, bool nearest, bool changeCheckDone) {
  if (Remote()) {
    BeginCursorRequest(REQUEST_SETTOBOOKMARK);
    Session().AddRequestParam(bookmark.data(), bookmark.size());
    Session().AddRequestValue<uint8_t>(nearest);
    Session().AddRequestValue<uint8_t>(changeCheckDone);
    FinishRequest();
    const bool found = Session().ReadReplyValue<uint8_t>() != 0;
    ReadReplyState();
    return found;
  }
  if (!changeCheckDone) CheckForChanges();
  // A short bookmark (from another order) reads as zero-filled.
  std::string wanted(bookmark.substr(0, GetPositionKeySize()));
  wanted.resize(GetPositionKeySize(), '\0');
  if (RecordNumberBookmarks()) {
    const auto number =
        static_cast<int32_t>(platform::ReadLittleEndian32(reinterpret_cast<const uint8_t*>(wanted.data())));
    if (number <= 0) {
      EndReadLock();
      return false;
    }
    SetToPhysicalRecord(number);
  } else {
    GotoKey(reinterpret_cast<const uint8_t*>(wanted.data()), nearest);
  }
  const bool onRecord = !atBeginning_ && !atEnd_;
  const bool found = onRecord && (nearest || GetBookmark() == wanted);
  EndReadLock();
  return found;
}

TErrorCode TDataCursor::CloneCurrentRecord(uint8_t* buffer) {
  if (atBeginning_ && atEnd_) return VTDB_NOCURRREC;
  const TErrorCode read = GetCurrentRecord(nullptr);
  if (read != VTDB_NONE) return read;
  std::vector<uint8_t> source = currentRecord_;
  ClearRecordBuffer(buffer);
  const auto raise = [&](TErrorCode code) {
    if (code != VTDB_NONE) RaiseEngineError(code, {}, {}, GetDirectoryName(), tableName_);
  };
  for (size_t i = 0; i < fields_.size(); ++i) {
    const TFieldDefinition& d = fields_[i].definition;
    const auto field = static_cast<uint16_t>(i + 1);
    bool isNull = false;
    // The auto-increment value sits outside the fields' area: below.
    if (d.DataType == kFieldTypeInteger && d.SubType == kSubTypeAutoInc) continue;
    if (d.DataType != kFieldTypeBlob) {
      std::vector<uint8_t> value(std::max<size_t>(d.PhysicalSize, 4), 0);
      GetFieldValue(field, source.data(), isNull, value.data());
      SetFieldValue(field, buffer, false, true, isNull ? nullptr : value.data());
      continue;
    }
    GetFieldValue(field, source.data(), isNull, nullptr);
    if (isNull) continue;
    int32_t size = 0;
    raise(OpenBlob(field, source.data(), false, size));
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    int32_t got = 0;
    const TErrorCode result = size > 0 ? GetBlob(field, source.data(), false, 0, size, bytes.data(), got) : VTDB_NONE;
    FreeBlob(field, source.data(), false);
    raise(result);
    int32_t newSize = 0;
    raise(OpenBlob(field, buffer, false, newSize, false, kBlobOpenReadWrite));
    if (got > 0) raise(PutBlob(field, buffer, false, 0, got, bytes.data()));
  }
  if (suppressAutoInc_) std::memcpy(buffer + kRecordAutoIncOffset, source.data() + kRecordAutoIncOffset, 4);
  return VTDB_NONE;
}

}  // namespace vt::tables

namespace vt::tables {

void TDataCursor::RepositionAfterWrite() {
  if (Remote() || table_ == nullptr) return;
  // The writer still holds the table's write lock: nothing can change
  // under the recount.
  RecountAll();
  // A delete leaves no record image, but the key of the deleted record is
  // still the cursor's: the nearest key at or after it is where it stood.
  if (currentRecord_.empty() && !PhysicalOrder() && keys_ != nullptr && !currentKey_.empty()) {
    std::string key = currentKey_;
    key.resize(keys_->KeySize(), '\0');
    GotoKey(reinterpret_cast<const uint8_t*>(key.data()), true);
    return;
  }
  Resync();
}

}  // namespace vt::tables
