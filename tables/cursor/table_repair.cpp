// Verification and repair of a closed table: the header checks, one pass
// over every record slot (auto-increment values, keys, BLOB chains, words),
// and the rebuild of every index from the records when they do not match.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tables/base/text_index_words.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/index_slot_keys.h"
#include "tables/cursor/percent_steps.h"
#include "tables/session/data_session.h"
#include "tables/storage/index_tree_keys.h"
#include "tables/storage/record.h"

namespace vt::tables {
namespace {

// First server version that is sent the flag for a forced index rebuild; an older one gets the
// request without that byte.
constexpr TCurrency kRepairForceServerVersion = 30800;
constexpr int kPrimarySlot = 0;

// The files' view of the repairing cursor: the table is exclusive, so no
// other process changes it, and their findings go to the repair log.
class TRepairStorageCursor : public TStorageCursor {
 public:
  explicit TRepairStorageCursor(TDataCursor& cursor) : cursor_(cursor) {}
  bool TableChanged() override { return false; }
  void ReportRepairLog(std::string_view line) override { cursor_.ReportRepairLog(line); }

 private:
  TDataCursor& cursor_;
};

// Progress of one pass under the step's text.
class TPassProgress : public TPercentSteps {
 public:
  // The step text is moved into the callback, but the cursor is held by reference and must outlive
  // the progress object.
  TPassProgress(TDataCursor& cursor, std::string step, int stepSize)
      : TPercentSteps(stepSize,
                      [&cursor, step = std::move(step)](int percent) { cursor.ReportRepairProgress(step, percent); }) {}
};

// A BLOB field in a record image starts with a byte that tells whether it has a value, followed by
// the reference at offset 1 and the sequence at offset 5, both 32-bit little-endian. A reference
// of 0 means no chain.
int32_t BlobReferenceOf(const TFieldDefinition& field, const uint8_t* record) {
  return static_cast<int32_t>(platform::ReadLittleEndian32(record + field.Offset + 1));
}

int32_t BlobSequenceOf(const TFieldDefinition& field, const uint8_t* record) {
  return static_cast<int32_t>(platform::ReadLittleEndian32(record + field.Offset + 5));
}

// Writes the value byte along with the reference so the two cannot disagree: 0 clears both. The
// sequence behind them is left as it is.
void StoreBlobReference(const TFieldDefinition& field, uint8_t* record, int32_t reference) {
  record[field.Offset] = reference != 0 ? 1 : 0;
  platform::WriteLittleEndian32(record + field.Offset + 1, static_cast<uint32_t>(reference));
}

// Rethrows the exception being handled to find its type, so it may be called only from inside a
// catch block; with no exception in flight, the bare throw would end the program. Exceptions other
// than engine errors come back as VTDB_NONE.
TErrorCode CodeOfCurrentException() {
  try {
    throw;
  } catch (const EVTDBEngineError& error) {
    return error.ErrorCode();
  } catch (...) {
    return VTDB_NONE;
  }
}

}  // namespace

// Takes days since 1899-12-30 with the time of day as the fraction: 1.5 gives 1899-12-31 12:00:00.
// Rounding to whole seconds comes before the split into days, so a value a hair below midnight
// becomes 00:00:00 of the next day and never 24:00:00.
std::string TDataCursor::FormatRepairDateTime(double dayCount) {
  using namespace std::chrono;
  const auto totalSeconds = static_cast<int64_t>(std::llround(dayCount * 86400.0));
  int64_t days = totalSeconds / 86400;
  int64_t seconds = totalSeconds % 86400;
  // Division truncates toward zero, so times before the base date need a borrowed day: -0.25 is
  // -21600 seconds, which becomes day -1 and 64800 seconds, 18:00:00 on 1899-12-29.
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  const year_month_day date{sys_days{year{1899} / December / 30} + std::chrono::days{days}};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

std::string TDataCursor::RepairDateTime() const {
  return FormatRepairDateTime(repairClock_ ? repairClock_() : table_->LocalNow());
}

void TDataCursor::EmptyIndexFile() {
  table_->EmptyIndexFile();
}

void TDataCursor::CheckHeaders() {
  table_->CheckHeaders();
}

// Sets all three results. The field list for the index check is read after the data header has
// been verified, so in a repair it comes from the header as mended. The BLOB result stays true
// when the table has no BLOB fields or its BLOB file is not open; references into a file that is
// not open are reported later, record by record.
void TDataCursor::VerifyHeaders(bool verifyOnly, bool& dataSound, bool& indexSound, bool& blobSound) {
  TRepairStorageCursor storage(*this);
  TDataFile& data = table_->DataFile();
  dataSound = data.VerifyHeader(&storage, verifyOnly);
  std::vector<TFieldDefinition> fields;
  for (int i = 1; i <= data.GetFieldCount(); ++i) fields.push_back(data.GetFieldDefinition(i));
  indexSound = table_->IndexFile().VerifyHeader(&storage, verifyOnly, fields);
  blobSound = true;
  if (data.GetBlobFieldCount() > 0 && table_->BlobFile().open)
    blobSound = table_->BlobFile().VerifyHeader(&storage, verifyOnly);
}

// The reference goes in and out: the check may change it, and the caller compares it with the
// record to decide whether to store it. With no open BLOB file there is nothing to check and it
// stays unchanged.
bool TDataCursor::VerifyBlobChain(bool verifyOnly, int32_t& reference, bool adopt, int32_t recordNumber,
                                  int32_t blobSequence) {
  TBlobFile& blobs = table_->BlobFile();
  if (!blobs.open) return true;
  TRepairStorageCursor storage(*this);
  return blobs.VerifyChain(&storage, verifyOnly, adopt, recordNumber, blobSequence, reference);
}

// Verifies or repairs a table that this cursor has not opened, and closes it again afterwards.
// Write access is demanded only for a repair. A remote table is handed to the server; otherwise
// the repairing flag is raised around the open and the run, and every way out lowers it. The
// wishes for progress and log are passed on in the remote request only.
bool TDataCursor::RepairTable(bool verifyOnly, bool adoptBlobBlocks, bool progressWanted, bool logWanted,
                              bool forceIndexRebuild) {
  CheckClosed();
  CheckExclusive();
  if (!verifyOnly) CheckWritable();
  if (Remote()) return RepairTableRemote(verifyOnly, adoptBlobBlocks, progressWanted, logWanted, forceIndexRebuild);
  SetRepairing(true);
  try {
    // The data header is mended by the repair, so the open takes it as it
    // stands.
    TDataTable::TRepairOpen repairOpen;
    // The repairOpen object lives to the end of this try block, so it covers the open and nothing
    // after it.
    Open();
  } catch (...) {
    SetRepairing(false);
    throw;
  }
  bool result = false;
  try {
    result = RunRepair(verifyOnly, adoptBlobBlocks, forceIndexRebuild);
  } catch (...) {
    SetRepairing(false);
    try {
      // An error while closing is dropped, so that the caller sees the exception that stopped the
      // repair.
      Close();
    } catch (...) {
    }
    throw;
  }
  SetRepairing(false);
  Close();
  return result;
}

// The values are read by position, so their order and one-byte width are part of the protocol. The
// force flag comes last, which lets it be left out for an older server without moving the others.
bool TDataCursor::RepairTableRemote(bool verifyOnly, bool adoptBlobBlocks, bool progressWanted, bool logWanted,
                                    bool forceIndexRebuild) {
  BeginCursorRequest(REQUEST_REPAIRTABLE);
  Session().AddRequestParam(tableName_);
  Session().AddRequestValue<uint8_t>(inMemory_);
  Session().AddRequestValue<uint8_t>(verifyOnly);
  Session().AddRequestValue<uint8_t>(adoptBlobBlocks);
  Session().AddRequestValue<uint8_t>(progressWanted);
  Session().AddRequestValue<uint8_t>(logWanted);
  if (Session().ServerVersion() >= kRepairForceServerVersion) Session().AddRequestValue<uint8_t>(forceIndexRebuild);
  FinishRequest();
  return Session().ReadReplyValue<uint8_t>() != 0;
}

// Returns true only if nothing was found wrong; a fault that was repaired still gives false. The
// flag indexSound is kept apart from the result: once false it never turns true again, it stops
// further index checks in the record pass, and it starts the rebuild afterwards.
bool TDataCursor::RunRepair(bool verifyOnly, bool adopt, bool forceIndexRebuild) {
  TDataFile& data = table_->DataFile();
  TIndexFile& index = table_->IndexFile();
  TBlobFile& blobs = table_->BlobFile();
  TRepairStorageCursor storage(*this);
  const std::string fixed = verifyOnly ? "" : ", error fixed";

  ReportRepairLog((verifyOnly ? "Verification of table " : "Repair of table ") + tableName_ + " started at " +
                  RepairDateTime());
  const std::string headerStep = verifyOnly ? "Verifying headers" : "Repairing headers";
  ReportRepairProgress(headerStep, 0);

  bool dataSound = true;
  bool indexSound = true;
  bool blobSound = true;
  VerifyHeaders(verifyOnly, dataSound, indexSound, blobSound);
  bool result = dataSound && indexSound && blobSound;

  // The text-index parameters: unreadable ones are replaced by the defaults
  // and the words are rebuilt with them.
  textIndexParamsLoaded_ = false;
  try {
    LoadTextIndexParams();
  } catch (...) {
    ReportRepairLog("Invalid or corrupt text indexing parameters in index" + fixed);
    result = false;
    if (!verifyOnly) {
      ResetTextIndexParams();
      GetDefaultTextIndexParams(stopWords_, spaceChars_, includeChars_);
      textIndexParamsLoaded_ = true;
      textIndexParamsModified_ = true;
      indexSound = false;
    }
  }
  ReportRepairProgress(headerStep, 100);

  std::vector<TFieldDefinition> fields;
  std::vector<TFieldDefinition> blobFields;
  for (int i = 1; i <= data.GetFieldCount(); ++i) {
    fields.push_back(data.GetFieldDefinition(i));
    if (fields.back().DataType == kFieldTypeBlob) blobFields.push_back(fields.back());
  }
  // The indexes keys are checked in: the primary when the table has key
  // fields, every secondary; the deleted-record index apart.
  std::vector<std::unique_ptr<TIndexSlotKeys>> indexes;
  if (index.GetIndexDefinition(kPrimarySlot).KeyFieldCount > 0)
    indexes.push_back(std::make_unique<TIndexSlotKeys>(index, kPrimarySlot, languageId_, sortId_, fields, tableName_));
  for (int slot = 1; slot <= index.GetSecondaryIndexCount(); ++slot)
    indexes.push_back(std::make_unique<TIndexSlotKeys>(index, slot, languageId_, sortId_, fields, tableName_));
  // Holds a key for every slot, active or deleted, unlike the other indexes, which hold active
  // records only. Both passes below rely on this.
  TIndexSlotKeys deletedIndex(index, kDeletedIndex, languageId_, sortId_, fields, tableName_);

  const int32_t slots = data.GetSlotCount();
  const int progressStep = GetProgressPercent();
  int32_t activeCount = 0;
  int32_t largestAutoInc = 0;
  // The word routines get this copy instead of the record's own image. It is sized for the larger
  // of the cursor's buffer and the stored record, so either fits.
  std::vector<uint8_t> copy(std::max<size_t>(RecordBufferSize(), data.GetRecordSize()), 0);
  // The free chain is rebuilt from the deleted slots, highest first.
  if (!verifyOnly) data.SetFirstFree(0);

  TPassProgress recordProgress(*this, verifyOnly ? "Verifying record and BLOB data" : "Repairing record and BLOB data",
                               progressStep);
  for (int32_t n = 1; n <= slots; ++n) {
    const std::string number = std::to_string(n);
    TRecord* record = nullptr;
    try {
      data.GetRecord(&storage, n, TReadDirection::kForward, true, record);
      uint8_t* image = record->GetImage();
      if (record->GetAutoIncValue() == 0) {
        ReportRepairLog("Logical record ID for physical record # " + number + " is invalid" + fixed);
        result = false;
        if (!verifyOnly) {
          record->SetAutoIncValue(data.NextAutoInc());
          record->MarkChanged();
        }
      }
      if (record->IsDeleted() != 0) {
        if (indexSound) {
          // A failing lookup for a deleted record merely marks the indexes for rebuilding. Without
          // this inner handler the exception would skip the lines below, and the slot would be
          // missing from the free chain.
          try {
            for (auto& each : indexes)
              if (each->Tree().KeyExistsForRecord(each->KeyOf(image), n)) indexSound = false;
            if (!deletedIndex.Tree().KeyExistsForRecord(deletedIndex.KeyOf(image), n)) indexSound = false;
          } catch (...) {
            indexSound = false;
          }
        }
        if (!verifyOnly) {
          // The old head has to be stored in the record before the slot becomes the new head. With
          // slots 3 and 7 deleted, 3 points to 0 and becomes first, then 7 points to 3 and becomes
          // first: 7, 3, end.
          record->SetNextFree(data.GetFirstFree());
          data.SetFirstFree(n);
          record->MarkChanged();
        }
        for (const TFieldDefinition& field : blobFields) {
          if (BlobReferenceOf(field, image) == 0) continue;
          ReportRepairLog("Invalid BLOB offset into BLOB file for physical record # " + number + fixed);
          result = false;
          if (!verifyOnly) {
            // Only the reference in the record is cleared; no blocks are freed here.
            StoreBlobReference(field, image, 0);
            record->MarkChanged();
          }
        }
      } else {
        // Taken after a missing record ID has been replaced above, so the new one counts too. Only
        // active records contribute.
        largestAutoInc = std::max(largestAutoInc, record->GetAutoIncValue());
        ++activeCount;
        if (indexSound) {
          for (auto& each : indexes)
            if (!each->Tree().KeyExistsForRecord(each->KeyOf(image), n)) indexSound = false;
          // Reached only if the record's other keys all matched. A key missing here is taken as a
          // wrong record ID, which is replaced. As this also clears indexSound, it can happen for
          // at most one record in a run.
          if (indexSound && !deletedIndex.Tree().KeyExistsForRecord(deletedIndex.KeyOf(image), n)) {
            indexSound = false;
            ReportRepairLog("Logical record ID for physical record # " + number + " is invalid" + fixed);
            result = false;
            if (!verifyOnly) {
              record->SetAutoIncValue(data.NextAutoInc());
              record->MarkChanged();
            }
          }
        }
        for (const TFieldDefinition& field : blobFields) {
          int32_t reference = BlobReferenceOf(field, image);
          const bool hasValue = image[field.Offset] != 0;
          if (reference == 0) continue;
          if (!hasValue) {
            ReportRepairLog("Invalid BLOB offset into BLOB file for physical record # " + number + fixed);
            result = false;
            if (!verifyOnly) {
              StoreBlobReference(field, image, 0);
              record->MarkChanged();
            }
            continue;
          }
          bool sound = true;
          // Usable references run from 1 to the block count: with 20 blocks, 25 is reported and
          // reset to 0, and the comparison below then stores the 0 in the record.
          if (reference < 0 || !blobs.open || reference > blobs.GetBlockCount()) {
            ReportRepairLog("Invalid BLOB offset into BLOB file for physical record # " + number + fixed);
            sound = false;
            reference = 0;
          } else {
            sound = VerifyBlobChain(verifyOnly, reference, adopt, n, BlobSequenceOf(field, image));
          }
          if (!sound) result = false;
          if (!verifyOnly && reference != BlobReferenceOf(field, image)) {
            StoreBlobReference(field, image, reference);
            record->MarkChanged();
          }
        }
        if (indexSound) {
          std::copy(image, image + data.GetRecordSize(), copy.begin());
          if (!CheckRecordWords(copy.data())) indexSound = false;
        }
      }
    } catch (...) {
      // One bad slot must not end the pass: the error is logged, the result becomes false and the
      // next slot follows.
      const TErrorCode code = CodeOfCurrentException();
      ReportRepairLog("Unexpected error " + std::to_string(code) +
                      (verifyOnly ? " during verification" : " during repair") + " for physical record # " + number +
                      (verifyOnly ? ", continuing with verification" : ", continuing with repair"));
      result = false;
    }
    // The pointer is declared outside the try block so that a record fetched before an exception
    // is still released; it stays null if the fetch gave none.
    if (record != nullptr) data.ReleaseRecord(record);
    recordProgress.After(n, slots);
  }
  recordProgress.Finish();

  // Catches what the key lookups cannot, such as an index that counts records no longer there. A
  // slot that failed to load was not counted either: 40 in the index against 39 read leads to a
  // rebuild.
  if (index.GetRecordCount() != activeCount) indexSound = false;

  // A verification never rebuilds, even when forced. A forced repair rebuilds indexes that matched
  // too, and that alone does not turn the result false.
  if (forceIndexRebuild || !indexSound) {
    if (verifyOnly) {
      if (!forceIndexRebuild) ReportRepairLog("Indexes do not match record data and are invalid");
    } else {
      // The text parameters are kept in the index file, so they have to be in memory before it is
      // emptied, and are marked as modified so that they count as still to be stored.
      LoadTextIndexParams();
      textIndexParamsModified_ = true;
      if (!forceIndexRebuild)
        ReportRepairLog("Indexes do not match record data and are invalid, starting to fix indexes");
      EmptyIndexFile();
      TPassProgress rebuildProgress(*this, forceIndexRebuild ? "Rebuilding indexes" : "Repairing indexes",
                                    progressStep);
      int32_t counted = 0;
      for (int32_t n = 1; n <= slots; ++n) {
        TRecord* record = nullptr;
        try {
          data.GetRecord(&storage, n, TReadDirection::kForward, true, record);
          uint8_t* image = record->GetImage();
          if (record->IsDeleted() == 0) {
            bool duplicate = false;
            for (auto& each : indexes)
              if (each->Unique() && each->Tree().IsDuplicateKey(each->KeyOf(image), true)) duplicate = true;
            if (duplicate) {
              ReportRepairLog("Error rebuilding index keys for physical record # " + std::to_string(n) +
                              ", error fixed but physical record deleted");
              // The record never reached an index or the text index here;
              // its BLOB chains go and the slot joins the free chain.
              for (const TFieldDefinition& field : blobFields) {
                int32_t reference = BlobReferenceOf(field, image);
                // The chain is freed while the record still holds its reference and sequence; the
                // reference is cleared only afterwards.
                if (reference > 0 && blobs.open)
                  blobs.FreeChain(&storage, reference, true, n, BlobSequenceOf(field, image));
                StoreBlobReference(field, image, 0);
              }
              data.FreeRecord(record);
              record->MarkChanged();
              // Built after FreeRecord, so the key comes from the image of the slot as deleted.
              deletedIndex.Tree().InsertKey(deletedIndex.KeyOf(image), n);
            } else {
              for (auto& each : indexes) each->Tree().InsertKey(each->KeyOf(image), n);
              deletedIndex.Tree().InsertKey(deletedIndex.KeyOf(image), n);
              std::copy(image, image + data.GetRecordSize(), copy.begin());
              IndexRecordWords(copy.data());
              // Reached only when all keys and words of the record went in; an exception on the
              // way skips it.
              ++counted;
            }
          } else {
            // The first pass has already put this slot on the free chain, so only its key here is
            // missing.
            deletedIndex.Tree().InsertKey(deletedIndex.KeyOf(image), n);
          }
        } catch (...) {
          ReportRepairLog("Unexpected error " + std::to_string(CodeOfCurrentException()) +
                          " during rebuild of index keys for physical record # " + std::to_string(n) +
                          ", continuing with repair");
        }
        if (record != nullptr) data.ReleaseRecord(record);
        rebuildProgress.After(n, slots);
      }
      rebuildProgress.Finish();
      // Emptying the file and inserting keys directly bypass the record count, so it is set here;
      // the next verification compares it with the active records.
      index.SetRecordCount(counted);
      index.MarkHeaderChanged();
      if (!forceIndexRebuild) ReportRepairLog("Invalid indexes fixed");
    }
  }
  if (!indexSound) result = false;

  // A last ID below one already in use would lead to handing that ID out again. With 50 in the
  // header and 57 in a record, the header is raised to 57; a header value that is higher stays.
  if (data.GetLastAutoInc() < largestAutoInc) {
    ReportRepairLog("Invalid next available record ID (auto-increment)" + fixed);
    result = false;
    if (!verifyOnly) data.SetLastAutoInc(largestAutoInc);
  }

  ReportRepairLog((verifyOnly ? "Verification of table " : "Repair of table ") + tableName_ + " completed at " +
                  RepairDateTime());
  return result;
}

}  // namespace vt::tables
