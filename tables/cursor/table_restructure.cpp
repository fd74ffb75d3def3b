// Restructuring a table: the kind of change a new definition needs, the
// copy of every record into a new table built beside the old one and the
// swap of the files, the rewrite of definitions and header values in place,
// and taking a single record out of a table. The index change in place is
// in table_index_rebuild.cpp.
//
// The old table is never touched before the copy is complete: a copy that
// is given up or fails deletes the new table and leaves the old files as
// they were, and the swap moves the old files aside before the new ones
// take their names (table_file_swap.h).
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tables/base/text_helpers.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/index_slot_keys.h"
#include "tables/cursor/percent_steps.h"
#include "tables/cursor/table_definition.h"
#include "tables/cursor/table_file_swap.h"
#include "tables/expr/field_conversion.h"
#include "tables/session/data_session.h"
#include "tables/storage/record.h"

namespace vt::tables {

namespace {

bool IsAutoInc(const TFieldDefinition& field) {
  return field.DataType == kFieldTypeInteger && field.SubType == kSubTypeAutoInc;
}

// The parts of a field definition that a rewrite in place may change.
bool SameDescription(const TFieldDefinition& a, const TFieldDefinition& b) {
  return a.FieldNumber == b.FieldNumber && a.FieldName == b.FieldName && a.SubType == b.SubType &&
         a.FieldDescription == b.FieldDescription && a.Required == b.Required && a.MinValue == b.MinValue &&
         a.MaxValue == b.MaxValue && a.DefaultValue == b.DefaultValue;
}

// The table's base name: folder and name without extension (in-memory
// tables have no folder).
std::string TableBase(const TDataDirectory& directory, bool inMemory, const std::string& name) {
  return (inMemory ? std::string() : directory.Path()) + name;
}

}  // namespace

// ---------------------------------------------------------------------------
// The operation

void TDataCursor::RestructureTable(const TRestructureRequest& request) {
  CheckClosed();
  CheckExclusive();
  CheckWritable();
  TTableDefinition definition = request.definition;
  ValidateTableDefinition(definition);
  if (Remote()) {
    RestructureRemote(request, definition);
    return;
  }
  Open();
  try {
    LoadTextIndexParams();
    const TLanguageStringList stopWords = request.stopWords != nullptr ? *request.stopWords : GetStopWords();
    const TCharSet space = request.spaceChars.any() ? request.spaceChars : GetSpaceChars();
    const TCharSet include = request.includeChars.any() ? request.includeChars : GetIncludeChars();
    const int32_t lastAutoInc = request.lastAutoInc == -1 ? table_->DataFile().GetLastAutoInc() : request.lastAutoInc;
    if (LayoutChanged(definition)) {
      CopyToNewTable(definition, request, stopWords, space, include, lastAutoInc);
      return;
    }
    // An index change that was given up leaves the definitions as well.
    if (!IndexesChanged(definition, stopWords, space, include) ||
        RebuildIndexesInPlace(definition, request, stopWords, space, include))
      RewriteDefinitions(definition, lastAutoInc);
  } catch (...) {
    try {
      Close();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  Close();
}

void TDataCursor::RestructureRemote(const TRestructureRequest& request, const TTableDefinition& definition) {
  TDataSession& session = Session();
  BeginCursorRequest(REQUEST_RESTRUCTURETABLE);
  session.AddRequestParam(tableName_);
  session.AddRequestValue<uint8_t>(inMemory_);
  AddTableDefinitionParams(session, definition, request.stopWords, request.spaceChars, request.includeChars);
  session.AddRequestValue<uint8_t>(definition.allowDefaultPrimary);
  session.AddRequestValue<int32_t>(request.lastAutoInc);
  session.AddRequestValue<uint8_t>(request.noBackup);
  session.AddRequestValue<uint8_t>(request.progressWanted);
  session.AddRequestValue<uint8_t>(request.dataLossQuestions);
  FinishRequest();
}

// ---------------------------------------------------------------------------
// Kind of change

bool TDataCursor::LayoutChanged(const TTableDefinition& definition) const {
  const TDataFile& data = table_->DataFile();
  if (definition.encrypted != data.IsEncrypted() || definition.blobBlockSize != data.GetBlobBlockSize() ||
      definition.languageId != data.GetLanguageId() || definition.sortId != data.GetSortId() ||
      definition.fields.size() != data.GetFieldCount())
    return true;
  const std::vector<TFieldDefinition> stored = TableFieldList();
  for (size_t i = 0; i < stored.size(); ++i)
    if (FieldDefinitionChanged(stored[i], definition.fields[i])) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Copy

TPercentCallback TDataCursor::RestructureProgressReport(bool wanted) {
  if (!wanted) return {};
  return [this](int percent) { ReportRestructureProgress(percent); };
}

bool TDataCursor::AskDataLoss(TDataLossAnswers& answers, int cause, std::string_view context) {
  if (answers.stopAsking) return answers.lastContinue;
  if (!answers.wanted || !dataLostCallback_) return cause != dlUnknown;
  bool continueRestructure = true;
  ReportDataLost(cause, context, continueRestructure, answers.stopAsking);
  answers.lastContinue = continueRestructure;
  return continueRestructure;
}

bool TDataCursor::CopyToNewTable(const TTableDefinition& definition, const TRestructureRequest& request,
                                 const TLanguageStringList& stopWords, const TCharSet& space, const TCharSet& include,
                                 int32_t lastAutoInc) {
  // The new table stands in the old one's folder, so that the swap is a
  // rename within one file system (the session's private folder may well
  // sit on another one).
  auto target = std::make_unique<TDataCursor>(directory_);
  target->SetTableName(directory_.GetTempTableName(inMemory_));
  target->SetExclusive(true);
  // The new table is written once, whole, when the copy ends.
  target->SetRowsWriteThrough(false);
  target->SetInMemory(inMemory_);
  target->SetPasswordCallback(passwordCallback_);
  const std::string password(TrimBlanks(definition.password));
  const bool lendPassword = definition.encrypted && !Session().HasPassword(password);
  if (lendPassword) Session().AddPassword(password);
  // The new table goes whatever state its files are in: a failed creation
  // may have left a header that the table checks would refuse.
  auto dropTarget = [&] {
    try {
      target->Close();
    } catch (...) {
    }
    try {
      directory_.DeleteTable(target->TableName(), inMemory_);
    } catch (...) {
      // A file left under a temporary name harms nothing; what is reported
      // is the failure or the answer that ended the copy.
    }
  };
  bool completed = false;
  try {
    target->CreateTable(definition, &stopWords, space, include, true);
    target->Open();
    // Every record keeps its auto-increment value, also in a table without
    // an auto-increment field: it orders the keys of non-unique indexes.
    target->suppressAutoInc_ = true;
    target->SetIndexNumber(kPhysicalOrderIndex);
    // The write test seam reaches the records the copy writes.
    target->writeFaultHook_ = writeFaultHook_;
    TDataLossAnswers answers;
    answers.wanted = request.dataLossQuestions;
    completed = CopyRecordsInto(*target, definition.fields, answers, request.progressWanted);
    if (completed) {
      // Never below a value a record carries: later appends would repeat it.
      TDataFile& data = target->table_->DataFile();
      data.SetLastAutoInc(std::max(lastAutoInc, data.GetLastAutoInc()));
      data.MarkHeaderChanged();
    }
    target->Close();
  } catch (...) {
    dropTarget();
    if (lendPassword) Session().DeletePassword(password);
    throw;
  }
  if (lendPassword) Session().DeletePassword(password);
  Close();
  if (!completed) {
    dropTarget();
    return false;
  }
  TTableFileSwap swap;
  swap.list = directory_.FileList();
  swap.inMemory = inMemory_;
  swap.tableBase = TableBase(directory_, inMemory_, tableName_);
  swap.newBase = TableBase(directory_, inMemory_, target->TableName());
  swap.keepOld = !inMemory_ && !request.noBackup;
  swap.oldExtensions = {kDataBackupExtension, kIndexBackupExtension, kBlobBackupExtension};
  swap.beforeMove = fileSwapHook_;
  try {
    SwapTableFiles(swap);
  } catch (...) {
    dropTarget();
    throw;
  }
  return true;
}

bool TDataCursor::CopyRecordsInto(TDataCursor& target, const std::vector<TFieldDefinition>& newFields,
                                  TDataLossAnswers& answers, bool progressWanted) {
  TDataFile& data = table_->DataFile();
  const std::vector<TFieldDefinition> oldFields = TableFieldList();
  const std::vector<TFieldDefinition> targetFields = target.TableFieldList();
  // The new position of each old field, matched by number; 0: dropped.
  std::vector<uint16_t> positionOf(oldFields.size(), 0);
  for (size_t i = 0; i < oldFields.size(); ++i)
    for (size_t j = 0; j < newFields.size(); ++j)
      if (newFields[j].FieldNumber == oldFields[i].FieldNumber) positionOf[i] = static_cast<uint16_t>(j + 1);

  const int32_t slots = data.GetSlotCount();
  TPercentSteps progress(GetProgressPercent(), RestructureProgressReport(progressWanted), true);
  std::vector<uint8_t> image(data.GetRecordSize(), 0);
  std::vector<uint8_t> record(target.RecordBufferSize(), 0);
  std::vector<uint8_t> content;
  auto releaseBlobs = [&] {
    FreeAllBlobs(true);
    target.FreeAllBlobs(true);
  };
  for (int32_t n = 1; n <= slots; ++n) {
    TRecord* slot = nullptr;
    if (!data.GetRecord(&blobChangeCheck_, n, TReadDirection::kForward, true, slot) || slot == nullptr)
      Raise(VTDB_KEYORRECDELETED);
    std::memcpy(image.data(), slot->GetImage(), image.size());
    data.ReleaseRecord(slot);
    if (image[kRecordDeletedOffset] == 0) {
      target.InitRecordBuffer(record.data());
      bool autoIncGiven = false;
      for (size_t i = 0; i < oldFields.size(); ++i) {
        const TFieldDefinition& from = oldFields[i];
        const auto fromPosition = static_cast<uint16_t>(i + 1);
        if (positionOf[i] == 0) {
          if (AskDataLoss(answers, dlFieldDeletion, from.FieldName)) continue;
          releaseBlobs();
          return false;
        }
        const uint16_t to = positionOf[i];
        const TFieldDefinition& into = targetFields[to - 1u];
        bool isNull = false;
        GetTableFieldValue(fromPosition, image.data(), isNull, nullptr);
        if (isNull) continue;
        if (from.DataType == kFieldTypeBlob) {
          int32_t size = 0;
          CheckResult(OpenBlob(fromPosition, image.data(), true, size, false, kBlobOpenRead));
          if (into.DataType != kFieldTypeBlob) {
            if (AskDataLoss(answers, dlFieldConversion, from.FieldName)) continue;
            releaseBlobs();
            return false;
          }
          content.assign(static_cast<size_t>(size), 0);
          int32_t got = 0;
          CheckResult(GetBlob(fromPosition, image.data(), true, 0, size, content.data(), got));
          int32_t newSize = 0;
          CheckResult(target.OpenBlob(to, record.data(), true, newSize, false, kBlobOpenReadWrite));
          CheckResult(target.PutBlob(to, record.data(), true, 0, got, content.data()));
          continue;
        }
        std::array<uint8_t, kConvertBufferSize> value{};
        GetTableFieldValue(fromPosition, image.data(), isNull, value.data());
        // A value that does not convert is stored as the failure value of
        // the conversion (zero, an empty text) when the callback goes on.
        if (!ConvertFieldValue(from.DataType, from.PhysicalSize, from.PhysicalDecimals, into.DataType,
                               into.PhysicalSize, into.PhysicalDecimals, value) &&
            !AskDataLoss(answers, dlFieldConversion, from.FieldName)) {
          releaseBlobs();
          return false;
        }
        target.SetFieldValue(to, record.data(), false, false, value.data());
        autoIncGiven = autoIncGiven || IsAutoInc(into);
      }
      if (!autoIncGiven) std::memcpy(&record[kRecordAutoIncOffset], &image[kRecordAutoIncOffset], sizeof(int32_t));
      try {
        target.AppendRecord(record.data(), false);
      } catch (const EVTDBEngineError& error) {
        int cause = dlUnknown;
        std::string context;
        switch (error.ErrorCode()) {
          case VTDB_KEYVIOL:
            cause = dlKeyViolation;
            context = error.ContextIndex();
            break;
          case VTDB_MINVALERR:
          case VTDB_MAXVALERR:
          case VTDB_REQDERR:
            cause = dlValidityCheckFail;
            context = error.ContextField();
            break;
          default:
            break;
        }
        releaseBlobs();
        if (!AskDataLoss(answers, cause, context)) {
          // Nobody chose to lose a record to this failure.
          if (cause == dlUnknown && (!answers.wanted || !dataLostCallback_)) throw;
          return false;
        }
      }
      releaseBlobs();
    }
    progress.After(n, slots);
  }
  progress.Finish();
  return true;
}

// ---------------------------------------------------------------------------
// Definitions and header values

void TDataCursor::RewriteDefinitions(const TTableDefinition& definition, int32_t lastAutoInc) {
  TDataFile& data = table_->DataFile();
  TIndexFile& index = table_->IndexFile();
  // Only what differs is written, so that a change of the description
  // leaves the index file as it was.
  bool fieldsChanged = false;
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    const auto position = static_cast<uint16_t>(i + 1);
    if (SameDescription(data.GetFieldDefinition(position), definition.fields[i])) continue;
    SetTableFieldDefinition(position, definition.fields[i]);
    fieldsChanged = true;
  }
  // The definitions follow the header; a flush writes only the header.
  if (fieldsChanged) data.WriteFieldDefinitions();
  auto rename = [&](int slot, const TIndexDefinition& wanted) {
    const TIndexDefinition stored = index.GetIndexDefinition(slot);
    if (stored.IndexName == wanted.IndexName && stored.KeyFields == wanted.KeyFields) return;
    index.SetIndexNameAndFields(slot, wanted);
    index.MarkHeaderChanged();
  };
  rename(0, definition.indexes.primary);
  for (size_t i = 0; i < definition.indexes.secondaries.size(); ++i)
    rename(static_cast<int>(i + 1), definition.indexes.secondaries[i]);
  int32_t autoInc = lastAutoInc;
  if (autoInc < data.GetLastAutoInc()) autoInc = std::max(autoInc, LargestAutoIncInUse());
  const std::string password = data.IsEncrypted() ? std::string(TrimBlanks(definition.password)) : std::string();
  if (definition.description != data.GetDescription() || password != data.GetPassword() ||
      definition.userMajorVersion != data.GetUserMajorVersion() ||
      definition.userMinorVersion != data.GetUserMinorVersion() || autoInc != data.GetLastAutoInc()) {
    data.SetTableAttributes(password, definition.description, definition.userMajorVersion, definition.userMinorVersion,
                            autoInc);
    data.MarkHeaderChanged();
  }
}

// The largest auto-increment value of a live record; 0 for none.
int32_t TDataCursor::LargestAutoIncInUse() {
  TDataFile& data = table_->DataFile();
  int32_t largest = 0;
  for (int32_t n = 1; n <= data.GetSlotCount(); ++n) {
    TRecord* slot = nullptr;
    if (!data.GetRecord(&blobChangeCheck_, n, TReadDirection::kForward, true, slot) || slot == nullptr) continue;
    if (slot->IsDeleted() == 0) largest = std::max(largest, slot->GetAutoIncValue());
    data.ReleaseRecord(slot);
  }
  return largest;
}

// ---------------------------------------------------------------------------
// Removing one record

void TDataCursor::RemoveRecord(const uint8_t* record, int skippedSlot) {
  TDataFile& data = table_->DataFile();
  const int32_t recordNumber = LoadStoredValue<int32_t>(record + kRecordNextFreeOffset);
  std::vector<uint8_t> stored = ReadStoredRecord(recordNumber);
  if (stored[kRecordDeletedOffset] != 0) Raise(VTDB_KEYORRECDELETED);
  const std::vector<TFieldDefinition> fields = TableFieldList();
  for (int slot : WriteIndexSlots()) {
    if (slot == skippedSlot) continue;
    TIndexSlotKeys keys(table_->IndexFile(), slot, languageId_, sortId_, fields, tableName_);
    const uint8_t* key = keys.KeyOf(stored.data());
    if (keys.Tree().KeyExistsForRecord(key, recordNumber)) keys.Tree().DeleteKey(key);
  }
  {
    TIndexSlotKeys deleted(table_->IndexFile(), kDeletedIndex, languageId_, sortId_, fields, tableName_);
    std::vector<uint8_t> liveKey(kMaxKeyBytes, 0);
    std::vector<uint8_t> freeKey(kMaxKeyBytes, 0);
    TIndexKeys::BuildDeletedIndexKey(stored.data(), liveKey.data());
    std::vector<uint8_t> image = stored;
    image[kRecordDeletedOffset] = 1;
    TIndexKeys::BuildDeletedIndexKey(image.data(), freeKey.data());
    deleted.Tree().ReplaceKey(liveKey.data(), freeKey.data(), recordNumber);
  }
  table_->IndexFile().DecRecordCount();
  bool blobsWritten = false;
  if (data.GetBlobFieldCount() > 0) {
    EmptyBlobsForDelete(stored.data());
    UnindexRecordWords(stored.data());
    AssignBlobSequences(stored.data(), true);
    blobsWritten = SaveBlobs();
    StoreBlobHandles(stored.data(), true);
    FreeAllBlobs(false);
  } else {
    UnindexRecordWords(stored.data());
  }
  TRecord* slot = nullptr;
  if (!data.GetRecord(&blobChangeCheck_, recordNumber, TReadDirection::kForward, false, slot) || slot == nullptr)
    Raise(VTDB_KEYORRECDELETED);
  std::memcpy(slot->GetImage(), stored.data(), data.GetRecordSize());
  data.FreeRecord(slot);
  slot->MarkChanged();
  data.ReleaseRecord(slot);
  FlushBuffers(false, false, true, true, blobsWritten);
}

}  // namespace vt::tables
