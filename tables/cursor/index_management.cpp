// Index management: adding a secondary index together with the keys of every
// record, deleting and redefining indexes, the table's record count, and the
// deleted-record index of an index file that had to be created anew.
//
// A new index reaches the header before its keys are built; should the build
// fail, its pages are freed and its definition removed again, so that no
// index stays behind that lacks keys of live records.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tables/base/text_helpers.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/index_slot_keys.h"
#include "tables/cursor/percent_steps.h"
#include "tables/session/data_session.h"
#include "tables/storage/index_tree_keys.h"
#include "tables/storage/record.h"

namespace vt::tables {

namespace {

constexpr uint16_t REQUEST_ADDSECONDARYINDEX = 58;
constexpr uint16_t REQUEST_DELETEINDEX = 59;

// Index names match trimmed and without regard to the case of A-Z.
bool SameIndexName(std::string_view a, std::string_view b) {
  a = TrimBlanks(a);
  b = TrimBlanks(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The slot of the primary or secondary index with that name; -1 when none.
int FindIndexSlot(const TIndexFile& file, std::string_view name) {
  const int count = std::min(file.GetSecondaryIndexCount(), kMaxSecondaryIndexes);
  for (int slot = 0; slot <= count; ++slot) {
    if (SameIndexName(file.GetIndexDefinition(slot).IndexName, name)) return slot;
  }
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Adding an index

void TDataCursor::AddSecondaryIndex(const TIndexDefinition& definition, uint8_t flag) {
  if (Remote()) {
    AddSecondaryIndexRemote(definition, flag);
    return;
  }
  const int slot = DefineNewIndex(definition);
  try {
    BuildNewIndexKeys(slot);
    FlushBuffers(false, false, true, true, table_->BlobFile().open);
  } catch (...) {
    UndoNewIndex(slot);
    throw;
  }
  // Records a unique index dropped leave the record sets.
  RecountAll();
  SetToBegin();
}

int TDataCursor::DefineNewIndex(const TIndexDefinition& definition) {
  if (definition.TemporaryIndex == 0) {
    CheckExclusive();
    CheckWritable();
  }
  const std::vector<TFieldDefinition> fields = TableFieldList();
  TIndexDefinition index = definition;
  index.KeySize = TIndexKeys::ComputeKeySize(index, fields, index.KeyFieldCount);
  if (index.KeySize == 0) RaiseFieldError(VTDB_INVALIDKEY, {}, index.IndexName);
  TIndexFile& file = table_->IndexFile();
  file.AddIndex(index, fields);
  return file.GetSecondaryIndexCount();
}

void TDataCursor::BuildNewIndexKeys(int slot) {
  TDataFile& data = table_->DataFile();
  const int32_t slots = data.GetSlotCount();
  if (slots == 0) return;
  // The pass reads the data file ahead in blocks: slots appended to an
  // exclusive table may so far live only in the cache.
  FlushBuffers(true, false, true, true, table_->BlobFile().open);
  TIndexSlotKeys keys(table_->IndexFile(), slot, languageId_, sortId_, TableFieldList(), tableName_);
  TPercentSteps progress(GetProgressPercent(), [this](int percent) { ReportIndexProgress(percent); });
  std::vector<uint8_t> image(std::max<size_t>(data.GetRecordSize(), recordBufferSize_), 0);
  const uint8_t savedIndex = indexNumber_;
  buildingIndex_ = slot;
  try {
    for (int32_t n = 1; n <= slots; ++n) {
      TRecord* record = nullptr;
      if (data.GetRecord(nullptr, n, TReadDirection::kForward, true, record) && record != nullptr) {
        const bool active = record->IsDeleted() == 0;
        if (active) std::memcpy(image.data(), record->GetImage(), data.GetRecordSize());
        data.ReleaseRecord(record);
        if (active) {
          const uint8_t* key = keys.KeyOf(image.data());
          if (keys.Unique() && keys.Tree().KeyExists(key)) {
            // The record met first keeps the key; this one leaves the
            // table through the ordinary delete, which skips the index
            // being built.
            physicalRecordNumber_ = n;
            DeleteRecord(image.data(), false);
          } else {
            keys.Tree().InsertKey(key, n);
          }
        }
      }
      progress.After(n, slots);
    }
  } catch (...) {
    buildingIndex_ = -1;
    indexNumber_ = savedIndex;
    throw;
  }
  buildingIndex_ = -1;
  indexNumber_ = savedIndex;
  progress.Finish();
}

void TDataCursor::UndoNewIndex(int slot) {
  // The failure that brought us here is what the caller sees.
  try {
    FreeIndexPages(slot);
  } catch (...) {
  }
  try {
    table_->IndexFile().RemoveIndex(slot, true);
    LoadKeyDescription();
  } catch (...) {
  }
}

void TDataCursor::AddSecondaryIndexRemote(const TIndexDefinition& definition, uint8_t flag) {
  // The local header image takes the definition as the server will.
  const int slot = DefineNewIndex(definition);
  std::string bytes(kIndexDefinitionSize, '\0');
  table_->IndexFile().GetIndexDefinition(slot).Encode(reinterpret_cast<uint8_t*>(bytes.data()));
  try {
    BeginCursorRequest(REQUEST_ADDSECONDARYINDEX);
    Session().AddRequestParam(bytes);
    Session().AddRequestValue<uint8_t>(flag);
    FinishRequest();
  } catch (...) {
    table_->IndexFile().RemoveIndex(slot, true);
    throw;
  }
}

void TDataCursor::ReportIndexProgress(int percent) {
  if (indexProgressCallback_) indexProgressCallback_(percent);
}

// ---------------------------------------------------------------------------
// Deleting an index

void TDataCursor::DeleteIndex(std::string_view name, bool removeDefinition) {
  if (Remote()) {
    DeleteIndexRemote(name, removeDefinition);
    return;
  }
  CheckExclusive();
  CheckWritable();
  const int slot = FindIndexSlot(table_->IndexFile(), name);
  if (slot < 0) RaiseFieldError(VTDB_INVALIDINDEXNAME, {}, TrimBlanks(name));
  RemoveIndexSlot(slot, removeDefinition);
  indexNumber_ = 0;
  rangeActive_ = false;
  std::fill(rangeStartKey_.begin(), rangeStartKey_.end(), 0x00);
  std::fill(rangeEndKey_.begin(), rangeEndKey_.end(), 0xFF);
  LoadKeyDescription();
  RecountAll();
  SetToBegin();
}

void TDataCursor::DeleteIndexByNumber(uint8_t number, bool removeDefinition) {
  CheckIndexNumber(number, false);
  if (Remote()) {
    // The server knows its indexes by name.
    const std::string name = table_->IndexFile().GetIndexDefinition(number).IndexName;
    DeleteIndexRemote(name, removeDefinition);
    return;
  }
  CheckExclusive();
  CheckWritable();
  RemoveIndexSlot(number, removeDefinition);
  if (indexNumber_ != kPhysicalOrderIndex && indexNumber_ <= kMaxSecondaryIndexes) {
    const bool active = indexNumber_ == number;
    if (active && removeDefinition) {
      indexNumber_ = 0;
    } else if (removeDefinition && number > 0 && indexNumber_ > number) {
      --indexNumber_;  // later indexes moved down one number
    }
    LoadKeyDescription();
    RecountAll();
    // A position on pages that are free now is no position.
    if (active) ClearPosition();
  }
}

void TDataCursor::RemoveIndexSlot(int slot, bool removeDefinition) {
  TIndexFile& file = table_->IndexFile();
  FreeIndexPages(slot);
  if (removeDefinition && slot > 0) {
    // Cached pages are kept per slot, and the later definitions are about
    // to move down one slot: every page goes to disk and leaves the caches
    // first, so that each index reads its own pages, as last written, from
    // the file afterwards.
    FlushBuffers(true, false, true, true, table_->BlobFile().open);
    file.FlushPages(true);
    file.DropPages(false);
    file.DropPages(true);
  }
  file.RemoveIndex(slot, removeDefinition);
  FlushBuffers(false, false, false, true, false);
}

void TDataCursor::FreeIndexPages(int slot) {
  TIndexFile& file = table_->IndexFile();
  if (file.GetRootPageNumber(slot) == 0) return;
  TIndexTreeCursor tree(file, slot);
  TIndexKeyTree(tree).FreePageTree();
}

void TDataCursor::DeleteIndexRemote(std::string_view name, bool removeDefinition) {
  BeginCursorRequest(REQUEST_DELETEINDEX);
  Session().AddRequestParam(name);
  Session().AddRequestValue<uint8_t>(removeDefinition);
  FinishRequest();
  indexNumber_ = Session().ReadReplyValue<uint8_t>();
  ReadReplyState();
  // The local header image follows the server's; its pages are the server's.
  TIndexFile& file = table_->IndexFile();
  const int slot = FindIndexSlot(file, name);
  if (slot >= 0) file.RemoveIndex(slot, removeDefinition);
  LoadKeyDescription();
}

// ---------------------------------------------------------------------------
// Definitions

void TDataCursor::CheckIndexNumber(uint8_t number, bool textIndex) const {
  if (number <= table_->IndexFile().GetSecondaryIndexCount() || (textIndex && number == kTextIndex)) return;
  RaiseFieldError(VTDB_INVALIDINDEXNAME, {}, std::to_string(number));
}

void TDataCursor::SetIndexDefinition(uint8_t number, const TIndexDefinition& definition) {
  CheckIndexNumber(number, true);
  table_->IndexFile().SetIndexDefinition(number, definition);
  if (number == indexNumber_) LoadKeyDescription();
}

void TDataCursor::RenameIndexDefinition(uint8_t number, const TIndexDefinition& definition) {
  CheckIndexNumber(number, false);
  table_->IndexFile().SetIndexNameAndFields(number, definition);
  if (number == indexNumber_) LoadKeyDescription();
}

bool TDataCursor::IndexNameExists(std::string_view name) const {
  return FindIndexSlot(table_->IndexFile(), name) >= 0;
}

int TDataCursor::GetSecondaryIndexCount() const {
  return table_->IndexFile().GetSecondaryIndexCount();
}

void TDataCursor::SelectIndex(uint8_t number) {
  indexNumber_ = number;
  LoadKeyDescription();
}

// ---------------------------------------------------------------------------
// Record count and the deleted-record index

void TDataCursor::SetTableRecordCount(int32_t count) {
  table_->IndexFile().SetRecordCount(count);
}
void TDataCursor::IncTableRecordCount() {
  table_->IndexFile().IncRecordCount();
}
void TDataCursor::DecTableRecordCount() {
  table_->IndexFile().DecRecordCount();
}

void TDataCursor::RebuildDeletedIndex() {
  TIndexFile& file = table_->IndexFile();
  TDataFile& data = table_->DataFile();
  WriteLockTable();
  try {
    // The key fields of the primary index went with the old file.
    file.SetInternalPrimary(true);
    TIndexSlotKeys deleted(file, kDeletedIndex, languageId_, sortId_, TableFieldList(), tableName_);
    int32_t live = 0;
    const int32_t slots = data.GetSlotCount();
    for (int32_t n = 1; n <= slots; ++n) {
      TRecord* record = nullptr;
      if (!data.GetRecord(nullptr, n, TReadDirection::kForward, true, record) || record == nullptr) continue;
      try {
        if (record->IsDeleted() == 0) ++live;
        deleted.Tree().InsertKey(deleted.KeyOf(record->GetImage()), n);
      } catch (...) {
        data.ReleaseRecord(record);
        throw;
      }
      data.ReleaseRecord(record);
    }
    file.SetRecordCount(live);
    FlushBuffers(false, false, false, true, false);
  } catch (...) {
    WriteUnlockTable();
    throw;
  }
  WriteUnlockTable();
}

}  // namespace vt::tables
