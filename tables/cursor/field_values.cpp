// The cursor's field values, definition lookups, bookmarks, record and
// table locks and buffer flushing.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "tables/base/collation.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/session/data_session.h"
#include "tables/storage/data_header.h"

namespace vt::tables {

namespace {

// Strings hold at most 250 bytes; a value is read into a work area of 251.
constexpr size_t kStringWorkArea = 251;
constexpr size_t kRecordNumberBookmark = 4;

bool IsAutoInc(const TFieldDefinition& d) {
  return d.DataType == kFieldTypeInteger && d.SubType == kSubTypeAutoInc;
}

// Text is UTF-8: a cut never leaves the first bytes of a character behind.
// The text as a field of `limit` bytes keeps it: cut on a character
// boundary, trailing blanks trimmed.
std::string_view FitText(std::string_view text, size_t limit) {
  text = CutAtCharBoundary(text, limit);
  const size_t end = text.find_last_not_of(' ');
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

void ReadFieldValue(const TFieldDefinition& d, const uint8_t* record, bool& isNull, void* value) {
  const bool autoInc = IsAutoInc(d);
  isNull = !autoInc && record[d.Offset] == 0;
  if (value == nullptr) return;
  const size_t width = autoInc || d.DataType == kFieldTypeBlob ? 4 : d.PhysicalSize;
  std::memcpy(value, record + d.Offset + (autoInc ? 0 : 1), width);
}

int32_t RecordNumberOf(std::string_view bookmark) {
  uint8_t bytes[kRecordNumberBookmark] = {};
  std::memcpy(bytes, bookmark.data(), std::min(bookmark.size(), kRecordNumberBookmark));
  return static_cast<int32_t>(platform::ReadLittleEndian32(bytes));
}

}  // namespace

// ---------------------------------------------------------------------------
// Shape

uint16_t TDataCursor::GetRecordSize() const {
  return table_ != nullptr ? table_->DataFile().GetRecordSize() : 0;
}

uint16_t TDataCursor::GetFieldCount() const {
  return table_ != nullptr ? table_->DataFile().GetFieldCount() : 0;
}

uint16_t TDataCursor::GetBlobFieldCount() const {
  return table_ != nullptr ? table_->DataFile().GetBlobFieldCount() : 0;
}

int32_t TDataCursor::GetPhysicalRecordCount() const {
  return table_ != nullptr ? table_->DataFile().GetSlotCount() : 0;
}

int32_t TDataCursor::GetBlobBlockCount() const {
  return table_ != nullptr ? table_->BlobFile().GetBlockCount() : 0;
}

// ---------------------------------------------------------------------------
// Definitions

void TDataCursor::RaiseFieldNotFound(std::string_view what) const {
  RaiseEngineError(VTDB_OUTOFRANGE, {}, {}, GetDirectoryName(), tableName_, what);
}

size_t TDataCursor::OwnFieldIndex(uint16_t field) const {
  if (ownFieldList_) {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].definition.FieldNumber == field) return i;
  } else if (field >= 1 && field <= fields_.size()) {
    return field - 1u;
  }
  RaiseFieldNotFound(std::to_string(field));
}

TFieldDefinitionCopy TDataCursor::OwnFieldCopy(size_t index) const {
  TFieldDefinitionCopy copy;
  copy.definition = fields_[index].definition;
  copy.position = static_cast<uint16_t>(index + 1);
  copy.sourceFieldNumber = fields_[index].sourceFieldNumber;
  return copy;
}

// The table's list is read by position 1..FieldCount only: anything else
// would read past the list, so it is refused like an own-list miss.
TFieldDefinitionCopy TDataCursor::TableFieldCopy(uint16_t field) const {
  if (table_ == nullptr) RaiseFieldNotFound(std::to_string(field));
  TDataFile& data = table_->DataFile();
  TFieldDefinitionCopy copy;
  if (ownFieldList_) {
    TDefinitionBlock block{};
    if (!data.FindFieldByNumber(field, block)) RaiseFieldNotFound(std::to_string(field));
    copy.definition = DecodeFieldDefinition(block.data());
    copy.position = static_cast<uint16_t>(platform::ReadLittleEndian16(&block[kFieldPositionOffset]));
  } else {
    if (field < 1 || field > data.GetFieldCount()) RaiseFieldNotFound(std::to_string(field));
    copy.definition = data.GetFieldDefinition(field);
    copy.position = field;
  }
  return copy;
}

const TFieldDefinition& TDataCursor::TableField(uint16_t field) const {
  if (ownFieldList_ || table_ == nullptr) {
    if (tableFieldMemo_.empty()) tableFieldMemo_.resize(1);
    tableFieldMemo_[0].definition = TableFieldCopy(field).definition;
    return tableFieldMemo_[0].definition;
  }
  return TableFieldAt(field);
}

const TFieldDefinition& TDataCursor::TableFieldAt(uint16_t position) const {
  TDataFile& data = table_->DataFile();
  if (position < 1 || position > data.GetFieldCount()) RaiseFieldNotFound(std::to_string(position));
  const TDefinitionBlock& block = data.GetFieldDefinitionBlock(position);
  // One memo a position: the table's field count may change under the
  // cursor (a restructure), the block comparison then decodes afresh.
  if (tableFieldMemo_.size() <= position)
    tableFieldMemo_.resize(std::max<size_t>(position, static_cast<size_t>(data.GetFieldCount())) + 1);
  TTableFieldMemo& memo = tableFieldMemo_[position];
  if (memo.field != position || memo.block != block) {
    memo.definition = DecodeFieldDefinition(block.data());
    memo.block = block;
    memo.field = position;
  }
  return memo.definition;
}

TFieldDefinitionCopy TDataCursor::GetFieldDefinition(uint16_t field) const {
  return OwnFieldCopy(OwnFieldIndex(field));
}

TFieldDefinitionCopy TDataCursor::GetTableFieldDefinition(uint16_t field) const {
  return TableFieldCopy(field);
}

TFieldDefinitionCopy TDataCursor::GetFieldDefinitionByPosition(uint16_t position) const {
  if (position < 1 || position > fields_.size()) RaiseFieldNotFound(std::to_string(position));
  return OwnFieldCopy(position - 1u);
}

TFieldDefinitionCopy TDataCursor::GetFieldDefinitionByNumber(uint16_t number) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].definition.FieldNumber == number) return OwnFieldCopy(i);
  RaiseFieldNotFound(std::to_string(number));
}

TFieldDefinitionCopy TDataCursor::FindFieldDefinitionByName(std::string_view name) const {
  const std::string key = FieldNameKey(name);
  for (size_t i = 0; i < fields_.size(); ++i)
    if (FieldNameKey(fields_[i].definition.FieldName) == key) return OwnFieldCopy(i);
  RaiseFieldNotFound(name);
}

bool TDataCursor::FindSourceFieldDefinition(std::string_view name, TFieldDefinitionCopy& out) const {
  const std::string key = FieldNameKey(name);
  for (const TCursorField& field : fields_) {
    if (FieldNameKey(field.definition.FieldName) != key) continue;
    if (field.sourceFieldNumber == 0 || table_ == nullptr) return false;
    TDefinitionBlock block{};
    if (!table_->DataFile().FindFieldByNumber(field.sourceFieldNumber, block)) return false;
    out.definition = DecodeFieldDefinition(block.data());
    out.position = static_cast<uint16_t>(platform::ReadLittleEndian16(&block[kFieldPositionOffset]));
    out.sourceFieldNumber = field.sourceFieldNumber;
    return true;
  }
  return false;
}

bool TDataCursor::FindFieldDefinition(std::string_view name, TFieldDefinitionCopy& out) const {
  const uint16_t position = GetFieldNumber(name);
  if (position == 0) return false;
  out.definition = table_->DataFile().GetFieldDefinition(position);
  out.position = position;
  out.sourceFieldNumber = 0;
  return true;
}

uint16_t TDataCursor::GetFieldNumber(std::string_view name) const {
  if (table_ == nullptr) return 0;
  return static_cast<uint16_t>(table_->DataFile().FieldPositionByName(std::string(name)));
}

std::vector<TFieldDefinition> TDataCursor::TableFieldList() const {
  std::vector<TFieldDefinition> fields;
  const int count = table_->DataFile().GetFieldCount();
  fields.reserve(count);
  for (int i = 1; i <= count; ++i) fields.push_back(table_->DataFile().GetFieldDefinition(i));
  return fields;
}

void TDataCursor::SetTableFieldDefinition(uint16_t position, const TFieldDefinition& definition) {
  if (table_ == nullptr || position < 1 || position > table_->DataFile().GetFieldCount())
    RaiseFieldNotFound(std::to_string(position));
  table_->DataFile().SetFieldAttributes(position, definition);
  table_->DataFile().MarkHeaderChanged();
}

TIndexDefinition TDataCursor::GetIndexDefinition(uint8_t slot) const {
  if (slot == kPhysicalOrderIndex) return {};
  if (slot >= kIndexSlots || table_ == nullptr)
    RaiseEngineError(VTDB_INVALIDINDEXNAME, {}, {}, GetDirectoryName(), tableName_, {}, std::to_string(slot));
  return table_->IndexFile().GetIndexDefinition(slot);
}

std::array<uint16_t, 16> TDataCursor::GetIndexFieldNumbers(uint8_t slot) const {
  return GetIndexDefinition(slot).KeyFields;
}

bool TDataCursor::IsPrimaryIndexDefault() const {
  return table_ != nullptr && table_->IndexFile().UsesInternalPrimary();
}

void TDataCursor::SetPrimaryIndexDefault(bool flag) {
  table_->IndexFile().SetInternalPrimary(flag);
}

void TDataCursor::SetSecondaryIndexCount(int count) {
  table_->IndexFile().SetSecondaryIndexCount(count);
}

void TDataCursor::DiscardBuffers() {
  table_->DiscardBuffers(true, true);
}

// ---------------------------------------------------------------------------
// Values

void TDataCursor::GetFieldValue(uint16_t field, const uint8_t* record, bool& isNull, void* value) const {
  ReadFieldValue(fields_[OwnFieldIndex(field)].definition, record, isNull, value);
}

const uint8_t* TDataCursor::FieldValueAt(uint16_t field, const uint8_t* record) const {
  const TFieldDefinition& d = fields_[OwnFieldIndex(field)].definition;
  if (IsAutoInc(d)) return record + d.Offset;
  return record[d.Offset] == 0 ? nullptr : record + d.Offset + 1;
}

void TDataCursor::GetTableFieldValue(uint16_t field, const uint8_t* record, bool& isNull, void* value) const {
  ReadFieldValue(TableField(field), record, isNull, value);
}

void TDataCursor::SetFieldValue(uint16_t field, uint8_t* record, bool empty, bool force, const void* value) {
  const TFieldDefinition& d = fields_[OwnFieldIndex(field)].definition;
  if (d.Calculated != 0 && !force) return;
  StoreFieldValue(d, record, empty, value);
  if (d.Calculated == 0 && hasComputedFields_) ComputeFields(record);
}

// Table-level writers (keys, BLOB handles, restructure) work on record
// images that may lack the area of computed fields, so nothing is computed.
void TDataCursor::SetTableFieldValue(uint16_t field, uint8_t* record, bool empty, const void* value) {
  const TFieldDefinition& definition = TableField(field);
  if (definition.Calculated != 0) return;
  StoreFieldValue(definition, record, empty, value);
}

void TDataCursor::StoreFieldValue(const TFieldDefinition& d, uint8_t* record, bool empty, const void* value) const {
  uint8_t* at = record + d.Offset;
  const auto* bytes = static_cast<const uint8_t*>(value);
  if (IsAutoInc(d)) {
    // The record's own auto-increment value: no has-value byte, never null.
    if (bytes != nullptr) std::memcpy(at, bytes, 4);
    return;
  }
  if (bytes == nullptr) {
    at[0] = 0;
    std::memset(at + 1, 0, d.DataType == kFieldTypeBlob ? 4 : d.PhysicalSize);
    return;
  }
  switch (d.DataType) {
    case kFieldTypeString: {
      const size_t limit = d.PhysicalSize > 0 ? d.PhysicalSize - 1u : 0u;
      const auto* chars = reinterpret_cast<const char*>(bytes);
      std::string_view text = FitText(std::string_view(chars, strnlen(chars, kStringWorkArea)), limit);
      std::string mapped;
      if (d.CharCase == 1 || d.CharCase == 2) {
        mapped.assign(text);
        if (d.CharCase == 1) LowerText(languageId_, sortId_, mapped);
        if (d.CharCase == 2) UpperText(languageId_, sortId_, mapped);
        // Case mapping can lengthen UTF-8 text; the field still holds only
        // `limit` bytes.
        text = FitText(mapped, limit);
      }
      // The value may lie in the record itself: it is moved before the
      // rest of the field is zeroed.
      std::memmove(at + 1, text.data(), text.size());
      std::memset(at + 1 + text.size(), 0, d.PhysicalSize - text.size());
      at[0] = text.empty() ? 0 : 1;
      return;
    }
    case kFieldTypeBlob: {
      const int32_t reference = LoadStoredValue<int32_t>(bytes);
      at[0] = reference < 0 ? (empty ? 0 : 1) : (reference != 0 ? 1 : 0);
      std::memcpy(at + 1, bytes, 4);
      return;
    }
    case kFieldTypeBoolean:
      StoreStoredValue<uint16_t>(at + 1, LoadStoredValue<uint16_t>(bytes) != 0 ? 1 : 0);
      at[0] = 1;
      return;
    default:
      std::memcpy(at + 1, bytes, d.PhysicalSize);
      at[0] = 1;
      return;
  }
}

// ---------------------------------------------------------------------------
// Bookmarks

// Physical record order takes in the engine's own primary order of a table
// without key fields: its bookmarks are record numbers too.
size_t TDataCursor::ActiveKeySize() const {
  if (PhysicalOrder()) return kRecordNumberBookmark;
  if (Remote()) return remotePositionKey_.size();
  if (table_ == nullptr || indexNumber_ >= kIndexSlots) return GetIndexDefinition(indexNumber_).KeySize;
  return table_->IndexFile().GetKeySize(indexNumber_);
}

std::string TDataCursor::GetBookmark() const {
  if (Remote()) return remotePositionKey_;
  if (PhysicalOrder()) {
    std::string bookmark(kRecordNumberBookmark, '\0');
    platform::WriteLittleEndian32(reinterpret_cast<uint8_t*>(bookmark.data()),
                                  static_cast<uint32_t>(physicalRecordNumber_));
    return bookmark;
  }
  std::string key = currentKey_;
  key.resize(ActiveKeySize(), '\0');
  return key;
}

void TDataCursor::CopyBookmark(uint8_t* out, size_t capacity) const {
  // Every record a dataset reads takes its bookmark here: the order is
  // asked once, and only the bytes past the bookmark are zeroed.
  size_t size = 0;
  if (Remote()) {
    size = std::min(remotePositionKey_.size(), capacity);
    std::memcpy(out, remotePositionKey_.data(), size);
  } else if (PhysicalOrder()) {
    uint8_t number[kRecordNumberBookmark] = {};
    platform::WriteLittleEndian32(number, static_cast<uint32_t>(physicalRecordNumber_));
    size = std::min(sizeof number, capacity);
    std::memcpy(out, number, size);
  } else {
    const size_t keySize = table_ == nullptr || indexNumber_ >= kIndexSlots
                               ? GetIndexDefinition(indexNumber_).KeySize
                               : table_->IndexFile().GetKeySize(indexNumber_);
    size = std::min({currentKey_.size(), keySize, capacity});
    std::memcpy(out, currentKey_.data(), size);
  }
  if (size < capacity) std::memset(out + size, 0, capacity - size);
}

int TDataCursor::CompareBookmarks(std::string_view a, std::string_view b) const {
  if (PhysicalOrder()) {
    const int32_t x = RecordNumberOf(a);
    const int32_t y = RecordNumberOf(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const size_t size = ActiveKeySize();
  std::string x(a.substr(0, size));
  std::string y(b.substr(0, size));
  x.resize(size, '\0');
  y.resize(size, '\0');
  return CompareKeys(reinterpret_cast<const uint8_t*>(x.data()), reinterpret_cast<const uint8_t*>(y.data()), size);
}

// Keys compare as the index orders them; a cursor without a loaded
// description (remote, or its header changed under it) describes the
// active index from the table's header for the comparison.
int TDataCursor::CompareKeys(const uint8_t* a, const uint8_t* b, size_t length) const {
  if (keys_ != nullptr && keys_->IndexNumber() == indexNumber_) return keys_->CompareKeys(a, b, length);
  return BookmarkKeys()->CompareKeys(a, b, length);
}

std::unique_ptr<TIndexKeys> TDataCursor::BookmarkKeys() const {
  if (table_ == nullptr) RaiseFieldNotFound(std::to_string(indexNumber_));
  TDataFile& data = table_->DataFile();
  std::vector<TFieldDefinition> fields;
  for (int i = 1; i <= data.GetFieldCount(); ++i) fields.push_back(data.GetFieldDefinition(i));
  auto keys = std::make_unique<TIndexKeys>(languageId_, sortId_);
  keys->Load(indexNumber_, GetIndexDefinition(indexNumber_), fields, tableName_);
  return keys;
}

// ---------------------------------------------------------------------------
// Locks and flushing

// Another cursor or process changed the table before the lock was taken:
// the cursor takes over the new counters, and its next step rebuilds the
// record sets and goes back to the current key (the bookmark). Not rebuilt
// here: a write takes these locks halfway through its own steps.
void TDataCursor::TakeOverChanges(bool lockReportedChange) {
  if (lockReportedChange || TableChanged()) NoteTableChanged();
}

void TDataCursor::WriteLockRecord(int32_t recordNumber) {
  if (exclusive_ || unlocked_) return;
  const int32_t n = recordNumber != 0 ? recordNumber : physicalRecordNumber_;
  // Another cursor of this process holds it: no point in waiting for
  // ourselves.
  if (n != 0 && table_->IsCursorLocked(n)) Raise(VTDB_RECLOCKFAILED);
  const bool changed = table_->LockRecord(n);
  table_->MarkCursorLock(n);
  lockedRecordNumber_ = n;
  if (!Remote()) TakeOverChanges(changed);
}

void TDataCursor::WriteUnlockRecord(int32_t recordNumber, bool localOnly) {
  if (exclusive_ || unlocked_) return;
  const int32_t n = recordNumber != 0 ? recordNumber : physicalRecordNumber_;
  if (Remote() && !localOnly) {
    BeginCursorRequest(REQUEST_WRITEUNLOCKRECORD);
    AddPositionParams();
    Session().AddRequestValue<int32_t>(n);
    FinishRequest();
  }
  table_->UnmarkCursorLock(n);
  table_->UnlockRecord(n);
  if (lockedRecordNumber_ == n) lockedRecordNumber_ = 0;
}

// A remote table's locks are the server's; the client takes none itself.
void TDataCursor::ReadLockTable() {
  if (exclusive_ || unlocked_ || Remote()) return;
  TakeOverChanges(table_->ReadLock());
}

void TDataCursor::ReadUnlockTable() {
  if (exclusive_ || unlocked_ || Remote()) return;
  table_->ReadUnlock();
}

void TDataCursor::WriteLockTable() {
  if (exclusive_ || unlocked_ || Remote()) return;
  TakeOverChanges(table_->WriteLock());
}

void TDataCursor::WriteLockRow() {
  if (unlocked_ || Remote()) return;
  // An exclusive table takes no lock, but its caches hold the change back
  // from the files until the flush at the end, as under a lock.
  if (exclusive_) {
    table_->RowWriteLock();
    return;
  }
  TakeOverChanges(table_->RowWriteLock());
}

bool TDataCursor::RowWritesThrough() const {
  return rowsWriteThrough_ && table_ != nullptr && !table_->InTransaction() && table_->Journalled();
}

void TDataCursor::WriteUnlockTable() {
  if (unlocked_ || Remote()) return;
  table_->WriteUnlock();
}

void TDataCursor::FlushBuffers(bool forceWrite, bool releaseMemory, bool dataHeader, bool indexHeader,
                               bool blobHeader) {
  if (Remote()) {
    BeginCursorRequest(REQUEST_FLUSHBUFFERS);
    for (bool flag : {forceWrite, releaseMemory, dataHeader, indexHeader, blobHeader})
      Session().AddRequestValue<uint8_t>(flag);
    FinishRequest();
    return;
  }
  if (!exclusive_ || forceWrite) {
    table_->FlushBuffers(releaseMemory, dataHeader, indexHeader, blobHeader, false);
  } else {
    if (dataHeader) table_->DataFile().MarkHeaderChanged();
    if (indexHeader) table_->IndexFile().MarkHeaderChanged();
    if (blobHeader && table_->BlobFile().open) table_->BlobFile().MarkHeaderChanged();
  }
  // Our own writes are not another process's changes.
  SaveChangeCounters();
}

}  // namespace vt::tables
