/*
 * Turns stream calls on a BLOB field into cursor calls with an offset, on the record buffer taken
 * at construction. The constructor opens the BLOB or joins the buffer that a modified field
 * already has open, and the destructor decides whether that buffer stays open for the post or
 * cancel. A stream that was not opened makes no cursor calls. Seek stores a 64-bit position
 * unchecked, so Read, Write and CutAt check the range before narrowing to the engine's 32 bits.
 */
#include "tables/components/vtdb_blob_stream.h"

#include <algorithm>
#include <climits>

#include "tables/components/vtdb_dataset.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/database_error.h"
#include "tables/dataset/dataset.h"
#include "tables/errors/engine_error.h"

namespace vt::tables {

using platform::TDataSetState;

namespace {

constexpr char kFieldReadOnly[] = "Field %s cannot be modified.";
constexpr char kNotEditMode[] = "Table is not in edit or insert mode.";
// BLOB offsets and lengths are 32-bit in the engine.
constexpr int64_t kMaxBlobOffset = INT32_MAX;

// In these states the stream opens and frees a buffer of its own whatever the field's Modified
// flag says. Constructor and destructor must apply the same test, so that opening and freeing stay
// paired.
bool FilterOrOldValue(TDataSetState state) {
  return state == TDataSetState::dsFilter || state == TDataSetState::dsOldValue;
}

}  // namespace

TVTDBBlobStream::TVTDBBlobStream(TVTDBDataSet& dataSet, platform::TBlobField& field, platform::TBlobStreamMode mode)
    : field_(field), dataSet_(dataSet), fieldNo_(field.FieldNo()) {
  record_ = dataSet_.StateRecordBuffer();
  if (record_ == nullptr || dataSet_.Cursor() == nullptr) return;
  const TDataSetState state = dataSet_.State();
  // A field written earlier in this record keeps its BLOB open in the
  // cursor: this stream works on that buffer.
  if (FilterOrOldValue(state) || !field.Modified()) {
    TDataCursor& cursor = *dataSet_.Cursor();
    int32_t size = 0;
    TErrorCode code = VTDB_NONE;
    if (mode != platform::TBlobStreamMode::bmRead) {
      // Both checks come before the BLOB is opened: the destructor does not run after a throwing
      // constructor, so nothing would free the buffer.
      if (field.ReadOnly()) platform::DatabaseError(platform::FormatText(kFieldReadOnly, {field.DisplayName()}));
      if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert) platform::DatabaseError(kNotEditMode);
      // Released by the post or the cancel of the record. A stream that
      // writes anew empties the BLOB at once: its old value goes unread.
      code = mode == platform::TBlobStreamMode::bmWrite
                 ? cursor.OpenBlobToReplace(static_cast<uint16_t>(fieldNo_), record_, false, size, true)
                 : cursor.OpenBlob(static_cast<uint16_t>(fieldNo_), record_, false, size, true, kBlobOpenReadWrite);
    } else {
      code = dataSet_.OpenBlobToRead(static_cast<uint16_t>(fieldNo_), record_, size);
    }
    CheckResult(code);
    openedSize_ = size;
  }
  opened_ = true;
  // The position is still 0, so this empties the BLOB, including a joined buffer that was not
  // opened for replacing. It also sets modified_, so opening for bmWrite counts as a change even
  // when nothing is written.
  if (mode == platform::TBlobStreamMode::bmWrite) Truncate();
}

TVTDBBlobStream::~TVTDBBlobStream() {
  if (opened_) {
    // Must come before the Modified test below: it keeps the buffer of a changed field open, while
    // an untouched one is freed.
    if (modified_) field_.SetModified(true);
    TDataCursor* cursor = dataSet_.Cursor();
    if (cursor != nullptr && (FilterOrOldValue(dataSet_.State()) || !field_.Modified()))
      cursor->FreeBlob(static_cast<uint16_t>(fieldNo_), record_, false);
  }
  if (modified_) {
    // An exception leaving a destructor would end the program, so errors from event handlers are
    // passed to the application here.
    try {
      dataSet_.DataEvent(platform::TDataEvent::deFieldChange, &field_);
    } catch (...) {
      platform::HandleApplicationException();
    }
  }
}

void TVTDBBlobStream::CheckResult(uint16_t code) const {
  if (code != VTDB_NONE) dataSet_.Cursor()->CheckResult(code, field_.FieldName());
}

int64_t TVTDBBlobStream::Read(void* buffer, int64_t count) {
  if (!opened_ || count <= 0) return 0;
  // Before the start nothing is read (the engine's answer is 9998); past
  // the engine's offsets there is nothing to read.
  if (position_ < 0 || position_ >= kMaxBlobOffset) return 0;
  // Clamps the count to the last valid offset: at position 2147483640 a request for 100 bytes
  // becomes 7.
  const auto wanted = static_cast<int32_t>(std::min(count, kMaxBlobOffset - position_));
  int32_t got = 0;
  const TErrorCode code =
      dataSet_.Cursor()->GetBlob(static_cast<uint16_t>(fieldNo_), record_, false, static_cast<int32_t>(position_),
                                 wanted, static_cast<uint8_t*>(buffer), got);
  if (code == VTDB_INVALIDBLOBOFFSET) return 0;
  // Reaching the end is no error: got then holds the smaller number of bytes that were read.
  if (code != VTDB_NONE && code != VTDB_ENDOFBLOB) RaiseEngineError(code);
  position_ += got;
  return got;
}

int64_t TVTDBBlobStream::Write(const void* buffer, int64_t count) {
  if (!opened_ || count <= 0) return 0;
  // Before the start, or past the engine's offsets, nothing is written.
  if (position_ < 0 || count > kMaxBlobOffset - position_) CheckResult(VTDB_INVALIDBLOBOFFSET);
  // The check above raises before this point, so the narrowing casts keep their values. It
  // subtracts rather than adds, so a huge count cannot overflow.
  CheckResult(dataSet_.Cursor()->PutBlob(static_cast<uint16_t>(fieldNo_), record_, false,
                                         static_cast<int32_t>(position_), static_cast<int32_t>(count),
                                         static_cast<const uint8_t*>(buffer)));
  position_ += count;
  modified_ = true;
  return count;
}

int64_t TVTDBBlobStream::Seek(int64_t offset, platform::TStreamOrigin origin) {
  switch (origin) {
    case platform::TStreamOrigin::soBeginning:
      position_ = offset;
      break;
    case platform::TStreamOrigin::soCurrent:
      position_ += offset;
      break;
    case platform::TStreamOrigin::soEnd:
      // An offset of -10 on a BLOB of 100 bytes gives position 90; a larger step back leaves the
      // position negative.
      position_ = offset + GetSize();
      break;
  }
  return position_;
}

void TVTDBBlobStream::SetSize(int64_t size) {
  CutAt(size);
}

void TVTDBBlobStream::Truncate() {
  CutAt(position_);
}

// A length of 0 empties the BLOB. The position is not moved, so it may lie past the new end.
void TVTDBBlobStream::CutAt(int64_t length) {
  if (!opened_) return;
  if (length < 0 || length > kMaxBlobOffset) CheckResult(VTDB_INVALIDBLOBOFFSET);
  CheckResult(
      dataSet_.Cursor()->TruncateBlob(static_cast<uint16_t>(fieldNo_), record_, false, static_cast<int32_t>(length)));
  modified_ = true;
}

bool TVTDBBlobStream::ReadStoredWhole(TVTDBDataSet& dataSet, platform::TBlobField& field, TByteRoom room) {
  uint8_t* record = dataSet.StateRecordBuffer();
  TDataCursor* cursor = dataSet.Cursor();
  // The same test as in the constructor: a modified field may have changes in its open buffer that
  // the stored chain does not hold yet.
  if (record == nullptr || cursor == nullptr || !(FilterOrOldValue(dataSet.State()) || !field.Modified())) return false;
  return cursor->ReadStoredBlob(static_cast<uint16_t>(field.FieldNo()), record, room);
}

void TVTDBBlobStream::ReadWhole(TByteRoom room) {
  // The size noted at opening holds only while this stream has changed nothing; after a write or
  // cut, or on a joined buffer, the cursor is asked instead.
  const int64_t size = modified_ || openedSize_ < 0 ? GetSize() : openedSize_;
  uint8_t* bytes = room(static_cast<size_t>(std::max<int64_t>(size, 0)));
  position_ = 0;
  const int64_t got = Read(bytes, size);
  // With a size of 100 and 60 bytes read, room is called again with 60, so the receiver ends up
  // with the true length.
  if (got < size) room(static_cast<size_t>(got));
}

int64_t TVTDBBlobStream::GetSize() {
  if (!opened_) return 0;
  int32_t size = 0;
  // Asked afresh on each call, so the answer follows writes and cuts made in the open buffer.
  CheckResult(dataSet_.Cursor()->GetBlobSize(static_cast<uint16_t>(fieldNo_), record_, false, size));
  return size;
}

}  // namespace vt::tables
