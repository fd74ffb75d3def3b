// The index change of a restructure, carried out in place: the index file
// is copied to ".IBK", the slots that are added, dropped or redefined get
// their new definitions, and the marked indexes are built again from every
// live record.
//
// Until every index is built only the index file changes; giving up, and
// any failure, copy the backup back over it, so that the table is exactly
// as it was. Records that a new unique index refuses are taken out only
// after that, with the data and BLOB files copied first: a failure while
// they are taken out puts all three files back.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tables/base/collation.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/index_slot_keys.h"
#include "tables/cursor/percent_steps.h"
#include "tables/storage/record.h"

namespace vt::tables {

namespace {

bool SameWords(const TLanguageStringList& a, const TLanguageStringList& b, uint16_t language, uint16_t sort) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i)
    if (CompareTexts(language, sort, a[i].text, false, 0, b[i].text) != 0) return false;
  return true;
}

// A failure of the files themselves says nothing about the record being
// indexed: it ends the rebuild instead of becoming a data-loss question.
bool IsFileFailure(TErrorCode code) {
  return code == VTDB_READERR || code == VTDB_WRITEERR || (code >= VTDB_OSENOENT && code <= VTDB_OSUNKNOWN);
}

std::string IndexNameOf(const TIndexFile& file, int slot) {
  std::string name = file.GetIndexDefinition(slot).IndexName;
  if (slot == 0 && name.empty()) name = kPrimaryIndexName;
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kind of change

bool TDataCursor::TextIndexParamsChanged(const TLanguageStringList& stopWords, const TCharSet& space,
                                         const TCharSet& include) {
  return !SameWords(stopWords, GetStopWords(), languageId_, sortId_) || space != GetSpaceChars() ||
         include != GetIncludeChars();
}

bool TDataCursor::PrimaryIndexChanged(const TTableDefinition& definition) {
  const TIndexFile& file = table_->IndexFile();
  const bool ownPrimary = !file.UsesInternalPrimary();
  if (!ownPrimary) return definition.indexes.primary.KeyFieldCount > 0;
  return IndexDefinitionChanged(file.GetIndexDefinition(0), definition.indexes.primary, definition.fields);
}

bool TDataCursor::TextIndexChanged(const TTableDefinition& definition) {
  // A table without text-index fields may hold its slot with another key
  // size; the slot's key size is fixed by its layout.
  TIndexDefinition text = table_->IndexFile().GetIndexDefinition(kTextIndex);
  text.KeySize = kTextIndexKeySize;
  return IndexDefinitionChanged(text, definition.indexes.text, definition.fields);
}

bool TDataCursor::IndexesChanged(const TTableDefinition& definition, const TLanguageStringList& stopWords,
                                 const TCharSet& space, const TCharSet& include) {
  const TIndexFile& file = table_->IndexFile();
  const std::vector<TIndexDefinition>& secondaries = definition.indexes.secondaries;
  if (static_cast<int>(secondaries.size()) != file.GetSecondaryIndexCount()) return true;
  if (TextIndexParamsChanged(stopWords, space, include) || PrimaryIndexChanged(definition)) return true;
  for (size_t i = 0; i < secondaries.size(); ++i)
    if (IndexDefinitionChanged(file.GetIndexDefinition(static_cast<int>(i + 1)), secondaries[i], definition.fields))
      return true;
  return TextIndexChanged(definition);
}

// ---------------------------------------------------------------------------
// The change in place

bool TDataCursor::RebuildIndexesInPlace(const TTableDefinition& definition, const TRestructureRequest& request,
                                        const TLanguageStringList& stopWords, const TCharSet& space,
                                        const TCharSet& include) {
  // A copy that failed half-way is no backup: it goes, the table untouched.
  auto copyOrDrop = [](const auto& copy, const auto& drop) {
    try {
      copy();
    } catch (...) {
      try {
        drop();
      } catch (...) {
      }
      throw;
    }
  };
  copyOrDrop([&] { BackupIndexFile(); }, [&] { table_->RestoreIndexFile(true, true); });
  bool dataFilesCopied = false;
  bool completed = false;
  try {
    bool textMarked = false;
    const std::vector<int> slots = ApplyIndexDefinitions(definition, stopWords, space, include, textMarked);
    TDataLossAnswers answers;
    answers.wanted = request.dataLossQuestions;
    std::vector<TRecordToRemove> removals;
    completed = BuildMarkedIndexes(slots, textMarked, answers, request.progressWanted, removals);
    if (completed) {
      WriteTextIndexParams();
      // The new indexes are whole on disk before any record is taken out.
      FlushBuffers(true, false, false, true, false);
      if (!removals.empty()) {
        copyOrDrop([&] { table_->BackupDataFiles(); }, [&] { table_->RestoreDataFiles(true, true); });
        dataFilesCopied = true;
        for (const TRecordToRemove& removal : removals) RemoveRecord(removal.image.data(), removal.slot);
        FlushBuffers(true, false, true, true, table_->BlobFile().open);
      }
    }
  } catch (...) {
    UndoIndexChange(dataFilesCopied);
    throw;
  }
  if (!completed) {
    UndoIndexChange(false);
    return false;
  }
  // The copies stay as the backup of the old table unless none is wanted.
  if (inMemory_ || request.noBackup) {
    table_->RestoreIndexFile(true, true);
    if (dataFilesCopied) table_->RestoreDataFiles(true, true);
  }
  LoadKeyDescription();
  return true;
}

std::vector<int> TDataCursor::ApplyIndexDefinitions(const TTableDefinition& definition,
                                                    const TLanguageStringList& stopWords, const TCharSet& space,
                                                    const TCharSet& include, bool& textMarked) {
  TIndexFile& file = table_->IndexFile();
  const TTableIndexes& wanted = definition.indexes;
  const int oldCount = file.GetSecondaryIndexCount();
  const int newCount = static_cast<int>(wanted.secondaries.size());
  std::vector<int> marked;
  // Slots come and go at the end, so that no other definition moves. A
  // dropped slot stays behind the last one with its chain of free pages,
  // which an added slot takes over.
  if (newCount > oldCount) {
    file.SetSecondaryIndexCount(newCount);
    for (int slot = newCount; slot > oldCount; --slot) {
      file.SetIndexDefinition(slot, wanted.secondaries[static_cast<size_t>(slot - 1)]);
      marked.push_back(slot);
    }
  }
  for (int slot = oldCount; slot > newCount; --slot) {
    FreeIndexPages(slot);
    file.RemoveIndex(slot, true);
  }
  if (PrimaryIndexChanged(definition)) {
    FreeIndexPages(0);
    if (wanted.primary.KeyFieldCount > 0) {
      file.SetIndexDefinition(0, wanted.primary);
      file.SetInternalPrimary(false);
      marked.push_back(0);
    } else {
      file.SetInternalPrimary(true);
    }
  }
  for (int slot = 1; slot <= std::min(oldCount, newCount); ++slot) {
    const TIndexDefinition& index = wanted.secondaries[static_cast<size_t>(slot - 1)];
    if (!IndexDefinitionChanged(file.GetIndexDefinition(slot), index, definition.fields)) continue;
    FreeIndexPages(slot);
    file.SetIndexDefinition(slot, index);
    marked.push_back(slot);
  }
  const bool paramsChanged = TextIndexParamsChanged(stopWords, space, include);
  textMarked = false;
  if (paramsChanged || TextIndexChanged(definition)) {
    FreeIndexPages(kTextIndex);
    file.SetIndexDefinition(kTextIndex, wanted.text);
    if (paramsChanged) SetTextIndexParams(&stopWords, space, include);
    textMarked = wanted.text.KeyFieldCount > 0;
  }
  return marked;
}

bool TDataCursor::BuildMarkedIndexes(const std::vector<int>& slots, bool textMarked, TDataLossAnswers& answers,
                                     bool progressWanted, std::vector<TRecordToRemove>& removals) {
  TDataFile& data = table_->DataFile();
  TIndexFile& file = table_->IndexFile();
  const int32_t count = data.GetSlotCount();
  if (count == 0 || (slots.empty() && !textMarked)) return true;
  const std::vector<TFieldDefinition> fields = TableFieldList();
  std::vector<std::unique_ptr<TIndexSlotKeys>> keys;
  for (int slot : slots)
    keys.push_back(std::make_unique<TIndexSlotKeys>(file, slot, languageId_, sortId_, fields, tableName_));
  TPercentSteps progress(GetProgressPercent(), RestructureProgressReport(progressWanted), true);
  std::vector<uint8_t> image(std::max<size_t>(data.GetRecordSize(), recordBufferSize_), 0);
  for (int32_t n = 1; n <= count; ++n) {
    TRecord* record = nullptr;
    bool live = false;
    if (data.GetRecord(nullptr, n, TReadDirection::kForward, true, record) && record != nullptr) {
      live = record->IsDeleted() == 0;
      if (live) std::memcpy(image.data(), record->GetImage(), data.GetRecordSize());
      data.ReleaseRecord(record);
    }
    if (!live) {
      progress.After(n, count);
      continue;
    }
    // A key of a unique index that a record met before holds already.
    size_t violated = keys.size();
    for (size_t i = 0; i < keys.size() && violated == keys.size(); ++i)
      if (keys[i]->Unique() && keys[i]->Tree().KeyExists(keys[i]->KeyOf(image.data()))) violated = i;
    if (violated < keys.size()) {
      const int slot = slots[violated];
      if (!AskDataLoss(answers, dlKeyViolation, IndexNameOf(file, slot))) return false;
      // Taking the record out removes its words: they must be there.
      if (textMarked) IndexRecordWords(image.data());
      removals.push_back({image, slot});
    } else {
      try {
        for (const auto& slotKeys : keys) slotKeys->Tree().InsertKey(slotKeys->KeyOf(image.data()), n);
        if (textMarked) IndexRecordWords(image.data());
      } catch (const EVTDBEngineError& error) {
        if (IsFileFailure(error.ErrorCode())) throw;
        FreeAllBlobs(true);
        // The record stays as it is; nobody to ask means nobody chose that.
        if (!AskDataLoss(answers, dlUnknown, {})) {
          if (!answers.wanted || !dataLostCallback_) throw;
          return false;
        }
      }
    }
    progress.After(n, count);
  }
  progress.Finish();
  return true;
}

void TDataCursor::UndoIndexChange(bool dataFilesCopied) {
  // What brought us here is what the caller sees; each step is tried.
  auto attempt = [](const auto& step) {
    try {
      step();
    } catch (...) {
    }
  };
  textIndexParamsModified_ = false;
  textIndexParamsLoaded_ = false;
  attempt([&] { FreeAllBlobs(true); });
  attempt([&] { table_->RestoreIndexFile(false, true); });
  if (dataFilesCopied) attempt([&] { table_->RestoreDataFiles(false, true); });
  // Nothing cached of the change may reach the files again.
  attempt([&] { table_->DiscardBuffers(true, true); });
  attempt([&] { LoadKeyDescription(); });
}

}  // namespace vt::tables
