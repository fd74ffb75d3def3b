// Writing records: new record buffers with defaults, the validity and key
// checks, and append, modify and delete with every index, the deleted-record
// index, the text index and the BLOB file kept in step with the data file.
//
// Every check runs before the first change. A change that fails half-way
// (a full file, a write error) is undone before the error leaves: keys
// inserted are removed, replaced keys are put back, the record slot goes
// back to the free chain with its deleted-record key, and the record count
// and the text-index words are restored, so the table never holds keys for
// a record that was not written.
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <vector>

#include "platform/byte_order.h"
#include "tables/base/collation.h"
#include "tables/base/key_bytes.h"
#include "tables/base/numbers.h"
#include "tables/base/value_text.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/index_keys.h"
#include "tables/cursor/index_slot_keys.h"
#include "tables/cursor/record_writer_undo.h"
#include "tables/cursor/table_definition.h"
#include "tables/session/data_session.h"
#include "tables/storage/index_tree_keys.h"
#include "tables/storage/record.h"

namespace vt::tables {

namespace {

// Append and modify copy a record image only from this offset on, so the bytes before it keep what
// the slot or the stored image holds. The auto-increment value is set by a call of its own in both
// places.
constexpr size_t kRecordDataOffset = 9;

int32_t AutoIncOf(const uint8_t* record) {
  return LoadStoredValue<int32_t>(record + kRecordAutoIncOffset);
}

void SetAutoIncOf(uint8_t* record, int32_t value) {
  std::memcpy(record + kRecordAutoIncOffset, &value, sizeof value);
}

// Puts the record's own number at the next-free offset, little-endian whatever the byte order of
// the host, so that the image of a live record carries its number there.
void SetRecordNumberOf(uint8_t* record, int32_t number) {
  platform::WriteLittleEndian32(record + kRecordNextFreeOffset, static_cast<uint32_t>(number));
}

// Compares raw bytes with no length check: both keys must hold at least `size` bytes. Callers pass
// the key size of the index that built both.
bool SameKey(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint16_t size) {
  return std::memcmp(a.data(), b.data(), size) == 0;
}

// Whether two record images hold the same bytes in every key field of an
// index (the whole stored field with its has-value byte) and, for a
// non-unique index, the same auto-increment suffix: their keys are then
// equal. The system indexes build their keys from other bytes: false.
bool KeyBytesUnchanged(const TIndexKeys& keys, const uint8_t* a, const uint8_t* b) {
  // Without key fields the loop below would compare nothing and call any two records equal, so
  // such an index answers false and has its keys built instead.
  if (keys.IndexNumber() >= kDeletedIndex || keys.KeyFieldDefs().empty()) return false;
  for (const TFieldDefinition& field : keys.KeyFieldDefs()) {
    // The extra byte is the has-value byte: for a 4-byte integer 5 bytes are compared, so a null
    // and a stored zero count as different.
    if (std::memcmp(a + field.Offset, b + field.Offset, size_t{field.PhysicalSize} + 1) != 0) return false;
  }
  return keys.Definition().Unique != 0 || AutoIncOf(a) == AutoIncOf(b);
}

// The local date and time now as a date-time value.
TDateTime LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // localtime_r fills the caller's own struct, not the static one localtime shares between
  // threads.
  localtime_r(&now, &parts);
  TDateTime date = 0;
  TDateTime time = 0;
  // tm_year counts from 1900 and tm_mon from 0: March 2024 arrives as 124 and 2 and is encoded as
  // 2024 and 3.
  TryEncodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, date);
  // tm_sec may be 60 in a leap second; the cap turns 23:59:60 into 23:59:59, a time that can be
  // encoded. Milliseconds are dropped.
  TryEncodeTime(parts.tm_hour, parts.tm_min, std::min(parts.tm_sec, 59), 0, time);
  return date + time;
}

// The longer of the two lengths is the compare length, so neither text is cut to the other's.
// Language and sort 0 keep the keyword test apart from the collation of the cursor.
bool TextIs(std::string_view text, std::string_view name) {
  return CompareTexts(0, 0, text, true, std::max(text.size(), name.size()), name) == 0;
}

// Floor, not a cast alone, drops the time of day: a value of -1.25 belongs to day -2, while a cast
// would give -1. kDateDelta then moves the day to the numbering stored in date fields;
// CheckValueLimit subtracts it again.
int32_t DayNumber(TDateTime value) {
  return static_cast<int32_t>(std::floor(value)) + kDateDelta;
}

}  // namespace

// ---------------------------------------------------------------------------
// New record buffers and validity

void TDataCursor::InitRecordBuffer(uint8_t* buffer) {
  // Clears the whole buffer, the computed fields' place behind the stored record included, so the
  // caller must supply recordBufferSize_ bytes. For a table without defaults this is already the
  // finished new record.
  std::memset(buffer, 0, recordBufferSize_);
  if (!hasDefaults_) return;
  const std::vector<TFieldDefinition> fields = TableFieldList();
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDefinition& field = fields[i];
    const std::string_view text = field.DefaultValue;
    if (text.empty()) continue;
    // Field positions start at 1: the first entry of the list is field 1.
    const auto position = static_cast<uint16_t>(i + 1);
    // At least 8 bytes, so that a 64-bit value fits whatever size the field states, and one more
    // that stays zero behind a string. With PhysicalSize 20 the buffer has 21 bytes, and a default
    // of 30 characters is cut to 20 and still terminated.
    std::vector<uint8_t> value(std::max<size_t>(field.PhysicalSize, 8) + 1, 0);
    // Copies exactly the size of its argument, so the cast at each call decides how many bytes are
    // stored: int16_t writes 2, int32_t 4. Leaving a cast out would change the stored form.
    auto store = [&](const auto& v) { std::memcpy(value.data(), &v, sizeof v); };
    switch (field.DataType) {
      case kFieldTypeString:
        std::memcpy(value.data(), text.data(), std::min(text.size(), value.size() - 1));
        break;
      case kFieldTypeDate:
        // The keyword is resolved each time a buffer is prepared, so a record gets the day on
        // which its buffer was initialised, not the day on which it is appended.
        store(DayNumber(TextIs(text, "CURRENT_DATE") ? LocalNow() : SqlTextToDate(text)));
        break;
      case kFieldTypeBoolean:
        store(static_cast<uint16_t>(TextToBool(text) ? 1 : 0));
        break;
      case kFieldTypeSmallInt:
        // The default must begin with a number, here and for the other integer types: std::stol
        // and its relatives throw otherwise.
        store(static_cast<int16_t>(std::stol(std::string(text))));
        break;
      case kFieldTypeInteger:
        store(static_cast<int32_t>(std::stol(std::string(text))));
        break;
      case kFieldTypeWord:
        store(static_cast<uint16_t>(std::stoul(std::string(text))));
        break;
      case kFieldTypeFloat:
        store(SqlTextToFloat(text));
        break;
      case kFieldTypeTime:
        store(TimeOfDayMs(TextIs(text, "CURRENT_TIME") ? LocalNow() : SqlTextToTime(text)));
        break;
      case kFieldTypeTimestamp: {
        TDateTime stamp = 0;
        // The two shorter keywords fill one half of the timestamp. If now is 45000.75,
        // CURRENT_DATE gives 45000.0, which is midnight, and CURRENT_TIME gives 0.75, a time on
        // day 0.
        if (TextIs(text, "CURRENT_TIMESTAMP")) {
          stamp = LocalNow();
        } else if (TextIs(text, "CURRENT_DATE")) {
          stamp = std::floor(LocalNow());
        } else if (TextIs(text, "CURRENT_TIME")) {
          const TDateTime now = LocalNow();
          stamp = now - std::floor(now);
        } else {
          stamp = SqlTextToDateTime(text);
        }
        // A timestamp is stored as milliseconds in a double: noon on day number 700000 is 700000 x
        // 86400000 + 43200000 = 60480043200000. That is far beyond 32 bits, hence the casts before
        // multiplying, yet a double still holds it exactly.
        const double stored =
            static_cast<double>(DayNumber(stamp)) * 86400000.0 + static_cast<double>(TimeOfDayMs(stamp));
        store(stored);
        break;
      }
      case kFieldTypeLargeInt:
        store(static_cast<int64_t>(std::stoll(std::string(text))));
        break;
      case kFieldTypeBcd: {
        TBcd bcd{};
        CurrencyToBcd(field.PhysicalDecimals, bcd, SqlTextToCurrency(text));
        std::memcpy(value.data(), &bcd, std::min(sizeof bcd, value.size()));
      } break;
      default:
        break;
    }
    SetTableFieldValue(position, buffer, false, value.data());
  }
}

// Returns a negative number, 0 or a positive number as the value lies below, at or above the
// limit. The limit is kept as text and parsed on each call by the rules of the field's type. Types
// not listed give 0, so neither a minimum nor a maximum ever rejects them.
int TDataCursor::CheckValueLimit(const TFieldDefinition& field, const uint8_t* value, std::string_view limit) const {
  auto order = [](auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); };
  // The argument only names the type to read. memcpy is used because the bytes need not be aligned
  // for that type.
  auto load = [&](auto sample) {
    decltype(sample) v{};
    std::memcpy(&v, value, sizeof v);
    return v;
  };
  switch (field.DataType) {
    case kFieldTypeString: {
      const char* chars = reinterpret_cast<const char*>(value);
      // A string that fills its field may have no terminator within it, so the search for the end
      // stops at PhysicalSize.
      const std::string_view text(chars, strnlen(chars, field.PhysicalSize));
      // Limits on strings follow the language and sort order of the cursor, so a value is judged
      // in the same order in which its keys are compared.
      return CompareTexts(languageId_, sortId_, text, false, std::max(text.size(), limit.size()) + 1, limit);
    }
    case kFieldTypeDate:
      // The stored day number is brought back to the date-time scale, and the limit loses any time
      // of day, so a date equal to the limit's day compares as 0.
      return order(static_cast<double>(load(int32_t{}) - kDateDelta), std::floor(SqlTextToDate(limit)));
    case kFieldTypeTime:
      return order(static_cast<double>(load(int32_t{})), static_cast<double>(TimeOfDayMs(SqlTextToTime(limit))));
    case kFieldTypeTimestamp: {
      const TDateTime stamp = SqlTextToDateTime(limit);
      // The same formula by which InitRecordBuffer stores a timestamp, so that both sides are in
      // milliseconds.
      const double limitMs =
          static_cast<double>(DayNumber(stamp)) * 86400000.0 + static_cast<double>(TimeOfDayMs(stamp));
      return order(load(double{}), limitMs);
    }
    case kFieldTypeSmallInt:
      // Both sides are widened to 64 bits, so a limit outside the field's range still compares
      // correctly: 32767 is below 40000, whereas 40000 squeezed into 16 bits would become -25536.
      // The two integer types below do the same.
      return order(static_cast<int64_t>(load(int16_t{})), std::stoll(std::string(limit)));
    case kFieldTypeInteger:
      return order(static_cast<int64_t>(load(int32_t{})), std::stoll(std::string(limit)));
    case kFieldTypeWord:
      return order(static_cast<int64_t>(load(uint16_t{})), std::stoll(std::string(limit)));
    case kFieldTypeFloat:
      return order(load(double{}), SqlTextToFloat(limit));
    case kFieldTypeBcd: {
      TBcd bcd{};
      std::memcpy(&bcd, value, std::min<size_t>(sizeof bcd, field.PhysicalSize));
      return order(BcdToCurrency(bcd), SqlTextToCurrency(limit));
    }
    case kFieldTypeLargeInt:
      return order(load(int64_t{}), static_cast<int64_t>(std::stoll(std::string(limit))));
    default:
      return 0;
  }
}

// Goes through the fields in table order and raises for the first one that fails, testing
// required, then minimum, then maximum. Append and modify call it before taking any lock. An
// optional integer left null with a minimum of 1 is refused with VTDB_MINVALERR, because it counts
// as 0.
void TDataCursor::CheckValidity(const uint8_t* buffer) {
  if (!hasValidityChecks_) return;
  const std::vector<TFieldDefinition> fields = TableFieldList();
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDefinition& field = fields[i];
    if (field.Required == 0 && field.MinValue.empty() && field.MaxValue.empty()) continue;
    bool isNull = false;
    std::vector<uint8_t> value(std::max<size_t>(field.PhysicalSize, 8) + 1, 0);
    GetTableFieldValue(static_cast<uint16_t>(i + 1), buffer, isNull, value.data());
    if (field.Required != 0 && isNull) RaiseFieldError(VTDB_REQDERR, field.FieldName);
    // A null value is compared as its type's zero value.
    if (!field.MinValue.empty() && CheckValueLimit(field, value.data(), field.MinValue) < 0)
      RaiseFieldError(VTDB_MINVALERR, field.FieldName);
    if (!field.MaxValue.empty() && CheckValueLimit(field, value.data(), field.MaxValue) > 0)
      RaiseFieldError(VTDB_MAXVALERR, field.FieldName);
  }
}

// ---------------------------------------------------------------------------
// Keys

std::vector<int> TDataCursor::WriteIndexSlots() const {
  // Lists the indexes a write must keep in step: the primary at slot 0 if it has key fields, then
  // the secondaries from 1, except one that is being built. With a primary key, three secondaries
  // and buildingIndex_ 2 the result is 0, 1, 3. The deleted-record index is not in the list;
  // callers handle it themselves.
  std::vector<int> slots;
  if (table_->IndexFile().GetKeyFieldCount(0) > 0) slots.push_back(0);
  const int count = table_->IndexFile().GetSecondaryIndexCount();
  for (int i = 1; i <= count; ++i) {
    if (i != buildingIndex_) slots.push_back(i);
  }
  return slots;
}

// Gives the key builder and tree access for one index, kept between writes because building them
// for each record would be wasted work. keptSlotKeys_ owns the result. Each call forgets the
// tree's probe and may replace the object, so do not call it for the same slot between a probe and
// the InsertAtProbe or DeleteAtProbe that relies on it.
TIndexSlotKeys& TDataCursor::WriteSlotKeys(int slot) {
  TKeptSlotKeys& kept = keptSlotKeys_[static_cast<size_t>(slot)];
  TIndexFile& index = table_->IndexFile();
  TDataFile& data = table_->DataFile();
  const uint8_t* description = index.KeyDescription(slot);
  auto current = [&] {
    // What was kept holds only for the same index file, language, sort order and key description;
    // a difference in one of them means building anew.
    if (kept.keys == nullptr || kept.file != &index || kept.language != languageId_ || kept.sort != sortId_ ||
        std::memcmp(kept.description.data(), description, kept.description.size()) != 0)
      return false;
    // The key description can stay the same while a field it refers to is redefined, so the
    // definition blocks of the key fields are compared too. The count is tested first, since the
    // field may no longer exist.
    for (const auto& [number, definition] : kept.fields) {
      if (number > data.GetFieldCount() || data.GetFieldDefinitionBlock(number) != definition) return false;
    }
    return true;
  };
  if (!current()) {
    // Dropped before the new one is made: if building throws, the null pointer makes the next call
    // build again.
    kept.keys.reset();
    kept.keys = std::make_unique<TIndexSlotKeys>(index, slot, languageId_, sortId_, TableFieldList(), tableName_);
    kept.file = &index;
    kept.language = languageId_;
    kept.sort = sortId_;
    std::memcpy(kept.description.data(), description, kept.description.size());
    kept.fields.clear();
    const TIndexDefinition& definition = kept.keys->Keys().Definition();
    for (size_t i = 0; i < kept.keys->Keys().KeyFieldDefs().size(); ++i)
      kept.fields.emplace_back(definition.KeyFields[i], data.GetFieldDefinitionBlock(definition.KeyFields[i]));
  }
  // A probe left from an earlier write may point at a place that has since moved, so each write
  // starts without one.
  kept.keys->Tree().ForgetProbe();
  return *kept.keys;
}

// The work list that CheckKeyViolations hands to the append or modify that follows, one entry per
// index to be written, in the order of WriteIndexSlots. The key builders are borrowed from
// keptSlotKeys_, and the writer moves the keys out into its undo data once they are in the tree.
struct TDataCursor::TWriteKeys {
  struct TSlot {
    int slot = 0;
    TIndexSlotKeys* keys = nullptr;
    std::vector<uint8_t> key;
    // A modify: the stored record's key, and whether the key stays.
    std::vector<uint8_t> storedKey;
    // Where this is set both key vectors may be empty, because unchanged field bytes skip the
    // building; use them only when it is false.
    bool same = false;
  };
  std::vector<TSlot> slots;
};

// Builds the keys of a record for every index and raises VTDB_KEYVIOL, with the index's name, if
// one is taken already. `stored` is null for an append and the old image for a modify. It must run
// before the first change, since it leaves nothing to undo when it raises.
void TDataCursor::CheckKeyViolations(const uint8_t* record, const uint8_t* stored, TWriteKeys& keep) {
  // Duplicates go unchecked only for a cursor with sqlResult_ set and sqlSource_ not set; the keys
  // are still built and handed on.
  const bool checked = !(sqlResult_ && !sqlSource_);
  auto check = [&](int slot, bool kept) {
    TIndexSlotKeys* keys = &WriteSlotKeys(slot);
    if (stored != nullptr && KeyBytesUnchanged(keys->Keys(), record, stored)) {
      // The same bytes make the same key: nothing to build, check or move.
      if (kept) keep.slots.push_back({slot, keys, {}, {}, true});
      return;
    }
    std::vector<uint8_t> key = keys->KeyCopyOf(record);
    std::vector<uint8_t> storedKey;
    if (stored != nullptr) storedKey = keys->KeyCopyOf(stored);
    // The byte comparison above answers false for system indexes even if nothing changed, so the
    // built keys decide. A key that stays must skip the duplicate check: the record's own entry is
    // in the index and would be taken for another's.
    const bool same = stored != nullptr && SameKey(key, storedKey, keys->Keys().KeySize());
    // An append of the key a lookup just missed takes that lookup's place.
    const bool missed = checked && stored == nullptr && AdoptKeptWalk(slot, key.data(), *keys, 0);
    if (checked && !same && !missed && keys->Tree().IsDuplicateKey(key.data(), keys->Unique())) {
      std::string name = keys->Keys().Definition().IndexName;
      // A primary index without a name is reported under a fixed one, so that the error names an
      // index in any case.
      if (slot == 0 && name.empty()) name = kPrimaryIndexName;
      RaiseFieldError(VTDB_KEYVIOL, {}, name);
    }
    if (kept) keep.slots.push_back({slot, keys, std::move(key), std::move(storedKey), same});
  };
  for (int slot : WriteIndexSlots()) check(slot, true);
  // With suppressAutoInc_ the auto-increment value comes from the caller and may belong to another
  // record already, so the deleted-record index is checked as well. Its key is not put on the
  // list, because append and modify change that index in steps of their own.
  if (checked && suppressAutoInc_) check(kDeletedIndex, false);
  // The kept lookup is good for one write only: the changes that follow make its place in the tree
  // outdated.
  missedKey_.file = nullptr;
}

// Lets a write reuse the tree walk of the lookup before it. `record` 0 asks for a lookup that
// found nothing, as an append needs; any other number asks for one that found that very record, as
// a delete needs. False means nothing was adopted and the caller must search for itself.
bool TDataCursor::AdoptKeptWalk(int slot, const uint8_t* key, TIndexSlotKeys& keys, int32_t record) {
  // Equal bytes make an equal key, and the same page generation and change
  // count leave the index as the lookup saw it.
  const TIndexFile& index = table_->IndexFile();
  if (missedKey_.file != &index || missedKey_.slot != slot || !keys.Unique() ||
      missedKey_.generation != index.PageGeneration() || missedKey_.changes != index.GetChangeCount() ||
      missedKey_.found != (record != 0) || missedKey_.record != record ||
      missedKey_.key.size() != keys.Keys().KeySize() ||
      std::memcmp(missedKey_.key.data(), key, missedKey_.key.size()) != 0)
    return false;
  // The tree now stands where its own search for this key would have led, so the following insert
  // or delete at the probe needs no second descent.
  keys.Tree().AdoptProbe(missedKey_.path, missedKey_.leaf, missedKey_.found);
  return true;
}

// ---------------------------------------------------------------------------
// Positions after a write

void TDataCursor::RecountForChangedRecord(int32_t recordNumber) {
  if (PhysicalOrder()) {
    // The file may have grown by more than this one record. Slots the bitmap does not know yet
    // enter as excluded, and only the record just written is then included: with 10 known and 13
    // present, 11 to 13 are excluded and then 13 is set.
    const int32_t slots = table_->DataFile().GetSlotCount();
    const int32_t known = visibleRecords_.RecordCount;
    if (slots > known) {
      visibleRecords_.SetRecordCount(slots);
      for (int32_t n = known + 1; n <= slots; ++n) visibleRecords_.Exclude(n);
    }
    if (recordNumber >= 1 && recordNumber <= visibleRecords_.RecordCount) visibleRecords_.Include(recordNumber);
  }
  ComputeRangeBounds();
}

void TDataCursor::RecountForDeletedRecord(int32_t recordNumber) {
  // A number beyond the bitmap has no bit to clear; the range bounds are computed afresh all the
  // same.
  if (PhysicalOrder() && recordNumber >= 1 && recordNumber <= visibleRecords_.RecordCount)
    visibleRecords_.Exclude(recordNumber);
  ComputeRangeBounds();
}

// Whether the cursor's page and slot still point at the key of this record, so that a modify which
// leaves that key alone can skip the search afterwards. It holds only in the order of an ordinary
// index, on a record rather than at an end or between keys, and with no index change since the
// position was taken.
bool TDataCursor::PlaceIsCurrentFor(int32_t recordNumber) const {
  return !PhysicalOrder() && indexNumber_ < kDeletedIndex && keys_ != nullptr && currentPage_ != 0 && !atBeginning_ &&
         !atEnd_ && !betweenKeys_ && !positionStale_ && !PositionOutdated() && physicalRecordNumber_ == recordNumber;
}

void TDataCursor::RepositionAfterWrite(int32_t recordNumber, const uint8_t* record, bool filterBitsCurrent,
                                       bool reposition, bool placeHolds, const TKeyPlace* place) {
  // The counts are right after every write; the position moves only when
  // asked. With filters or in physical order the record's bits follow it in
  // every bitmap; bitmaps that were stale before the write are rebuilt by
  // the next walk.
  try {
    // A null `record` stands for a delete in both branches.
    if (FiltersEngaged()) {
      if (record == nullptr)
        ClearFilterBitsForRecord(recordNumber, filterBitsCurrent);
      else
        UpdateFilterBitsForRecord(recordNumber, record, filterBitsCurrent);
      ComputeRangeBounds();
    } else if (record == nullptr) {
      RecountForDeletedRecord(recordNumber);
    } else {
      RecountForChangedRecord(recordNumber);
    }
  } catch (const TRetryWalk&) {
    // The walk took over another process's change: count afresh.
    RecountAll();
  }
  // Without repositioning the onRecordWritten_ callback is not called either.
  if (!reposition) return;
  // Resync finds the record by the key of CurrentRecord (after a delete:
  // the key the record had, so the next one in the order takes its place).
  physicalRecordNumber_ = recordNumber;
  atBeginning_ = atEnd_ = false;
  // `placeHolds` can be true only after a modify. Filters or a range force the search even then,
  // because the new values may have taken the record out of view.
  if (placeHolds && record != nullptr && !FiltersEngaged() && !rangeActive_) {
    // The key is where the cursor found it and the record image is the one
    // just written: a search would come back to the same place.
    positionIndexChanges_ = table_->IndexFile().GetChangeCount();
    // SetCurrentRecordImage left zeros in the computed fields' place, so they must be computed
    // again here.
    if (hasComputedFields_) ComputeFields(currentRecord_.data());
  } else {
    ResyncAt(place);
  }
  if (onRecordWritten_) onRecordWritten_(recordNumber);
}

void TDataCursor::RepositionAfterFailure() {
  // Called once the undo has put keys and slots back, so counts and position are taken from the
  // restored table. Both sit in one step: if the recount throws, the resync is not tried.
  AttemptUndoStep([&] {
    RecountAll();
    Resync();
  });
}

// ---------------------------------------------------------------------------
// Append

void TDataCursor::AppendRecord(uint8_t* buffer, bool reposition) {
  if (Remote()) return RemoteAppendRecord(buffer, reposition);
  // This check and the validity check come before any lock is taken, so a refusal here has nothing
  // to undo or release.
  CheckWritable();
  CheckValidity(buffer);
  TDataFile& data = table_->DataFile();
  TIndexFile& index = table_->IndexFile();
  bool filterBitsCurrent = true;
  int32_t recordNumber = 0;
  bool recordLocked = false;
  const uint8_t savedIndex = indexNumber_;
  // What the append did so far, for the undo.
  TAppendUndo undo;
  try {
    // The lock comes before the values read below: the last auto-increment value, the head of the
    // free chain and the next slot stay valid only while no other process can write.
    WriteLockRow();
    // Asked before this write changes the table; afterwards the bitmaps could no longer be told
    // from ones another writer had outdated.
    filterBitsCurrent = FilterBitmapsCurrent();
    undo.lastAutoInc = data.GetLastAutoInc();
    undo.firstFree = data.GetFirstFree();
    recordNumber = data.NextAllocation();
    // If the table reports its appends as unseen no record lock is taken, and recordLocked stays
    // false so that neither way out tries to release one.
    if (!table_->AppendsUnseen()) {
      WriteLockRecord(recordNumber);
      recordLocked = true;
    }
    // The largest 32-bit value is followed by 1 instead of overflowing; otherwise 41 gives 42.
    // With suppressAutoInc_ the caller's own value stays in the buffer.
    if (!suppressAutoInc_) SetAutoIncOf(buffer, undo.lastAutoInc == 2147483647 ? 1 : undo.lastAutoInc + 1);
    buffer[kRecordDeletedOffset] = 0;
    SetRecordNumberOf(buffer, recordNumber);
    TWriteKeys writeKeys;
    CheckKeyViolations(buffer, nullptr, writeKeys);
    // The hook marks stages of a write: 1 after the checks, 2 after the index keys, 3 after the
    // text-index words. An exception thrown from it passes through the same undo as a real
    // failure.
    if (writeFaultHook_) writeFaultHook_(1);

    // Each index is changed only by its own insert, so the place the check
    // found for the key is still the place to insert it. Where the key
    // went in the cursor's own index is where the cursor goes after.
    TKeyPlace place;
    bool placed = false;
    for (TWriteKeys::TSlot& slot : writeKeys.slots) {
      slot.keys->Tree().InsertAtProbe(slot.key.data(), recordNumber);
      if (slot.slot == indexNumber_ && reposition && !PhysicalOrder())
        placed = slot.keys->Tree().PlaceAfterChange(place.page, place.slot, place.sequence);
      // Recorded only after the insert has returned, so the undo never removes a key that did not
      // go in.
      undo.insertedKeys.emplace_back(slot.slot, std::move(slot.key));
    }
    if (writeFaultHook_) writeFaultHook_(2);

    // A number one past the slot count extends the file, a lower one reuses a free slot: with 50
    // slots, 51 is new and 17 is reused. It is decided before AllocateRecord, which may change the
    // count.
    undo.newSlot = recordNumber == data.GetSlotCount() + 1;
    TRecord* slot = data.AllocateRecord(&blobChangeCheck_);
    if (slot == nullptr) Raise(VTDB_KEYORRECDELETED);
    // From here until ReleaseRecord the slot is held; storing it in the undo data lets a failure
    // in between deal with it.
    undo.slot = slot;
    undo.slotTaken = true;
    undo.oldSlotAutoInc = slot->GetAutoIncValue();
    {
      // The deleted-record index keeps a key for free slots as well as live ones: a new slot gets
      // its first key, while a reused one has the key of its free state replaced. This must come
      // before slot->Clear, since the old key is built from the slot's image.
      TIndexSlotKeys& deleted = WriteSlotKeys(kDeletedIndex);
      std::vector<uint8_t> newKey(kMaxKeyBytes, 0);
      TIndexKeys::BuildDeletedIndexKey(buffer, newKey.data());
      if (undo.newSlot) {
        deleted.Tree().InsertKey(newKey.data(), recordNumber);
      } else {
        std::vector<uint8_t> oldKey(kMaxKeyBytes, 0);
        TIndexKeys::BuildDeletedIndexKey(slot->GetImage(), oldKey.data());
        deleted.Tree().ReplaceKey(oldKey.data(), newKey.data(), recordNumber);
      }
    }
    slot->Clear(false);
    slot->SetRecordNumber(recordNumber);
    const int32_t autoInc = AutoIncOf(buffer);
    if (!suppressAutoInc_) {
      // A number the table gave advances the counter. One supplied by the caller only ever raises
      // it: with the counter at 100, 150 moves it to 150 and 70 leaves it alone.
      data.NextAutoInc();
    } else if (autoInc > data.GetLastAutoInc()) {
      data.SetLastAutoInc(autoInc);
    }
    std::memcpy(slot->GetImage() + kRecordDataOffset, buffer + kRecordDataOffset,
                data.GetRecordSize() - kRecordDataOffset);
    slot->SetAutoIncValue(autoInc);
    slot->MarkChanged();

    index.IncRecordCount();
    undo.counted = true;
    // The word changes are noted before the text index is touched, so that a failure half-way
    // through can still be undone.
    undo.words = WordChanges(slot->GetImage(), nullptr);
    IndexNewRecordWords(slot->GetImage());
    if (writeFaultHook_) writeFaultHook_(3);
    bool blobsWritten = false;
    if (data.GetBlobFieldCount() > 0) {
      // The BLOB state is captured before anything is saved, because RestoreBlobUndo depends on
      // it. The handles go into the record image after the save, and the open BLOBs are let go
      // last.
      CaptureBlobUndo(undo.blobs);
      AssignBlobSequences(slot->GetImage(), true);
      blobsWritten = SaveBlobsFor(undo.blobs);
      StoreBlobHandles(slot->GetImage(), true);
      FreeAllBlobs(false);
    }
    // The caller gets the record as written, with its number, auto-increment value and BLOB
    // handles. The copies are made before the slot is released, while its image may still be read.
    std::memcpy(buffer, slot->GetImage(), data.GetRecordSize());
    SetCurrentRecordImage(slot->GetImage(), data.GetRecordSize());
    data.ReleaseRecord(slot);
    // The pointer must not be used after the release; null tells UndoAppend to fetch the slot
    // again.
    undo.slot = nullptr;
    FlushBuffers(RowWritesThrough(), false, true, true, blobsWritten);
    indexNumber_ = savedIndex;
    RepositionAfterWrite(recordNumber, buffer, filterBitsCurrent, reposition, false, placed ? &place : nullptr);
  } catch (...) {
    // The undo runs while the locks are still held, so other writers stay out until the table is
    // whole again. The locks go last, and the original error is then passed on.
    UndoAppend(recordNumber, undo, buffer);
    indexNumber_ = savedIndex;
    if (reposition) RepositionAfterFailure();
    ReleaseWriteLocks(recordLocked ? recordNumber : 0);
    throw;
  }
  if (recordLocked) WriteUnlockRecord(recordNumber, true);
  WriteUnlockTable();
}

// Takes back what `undo` says was done: words, record count, BLOBs, index keys, then the slot.
// Each part is an undo step of its own, and the flags and lists make parts that were never reached
// fall away.
void TDataCursor::UndoAppend(int32_t recordNumber, TAppendUndo& undo, const uint8_t* buffer) {
  TDataFile& data = table_->DataFile();
  const int32_t autoInc = AutoIncOf(buffer);
  UndoWordChanges(undo.words, recordNumber, autoInc, autoInc);
  if (undo.counted) AttemptUndoStep([&] { table_->IndexFile().DecRecordCount(); });
  AttemptUndoStep([&] { RestoreBlobUndo(undo.blobs); });
  if (data.GetBlobFieldCount() > 0) AttemptUndoStep([&] { FreeAllBlobs(false); });
  for (auto it = undo.insertedKeys.rbegin(); it != undo.insertedKeys.rend(); ++it) {
    AttemptUndoStep([&] {
      TIndexSlotKeys& keys = WriteSlotKeys(it->first);
      keys.Tree().DeleteKey(it->second.data());
    });
  }
  if (undo.slotTaken) {
    AttemptUndoStep([&] {
      TRecord* record = undo.slot;
      // Null means the append had already released the slot, so it is read again; if that fails
      // this step gives up.
      if (record == nullptr &&
          !data.GetRecord(&blobChangeCheck_, recordNumber, TReadDirection::kForward, false, record))
        return;
      undo.slot = nullptr;
      TIndexSlotKeys& deleted = WriteSlotKeys(kDeletedIndex);
      std::vector<uint8_t> liveKey(kMaxKeyBytes, 0);
      TIndexKeys::BuildDeletedIndexKey(buffer, liveKey.data());
      // The slot goes back to the free chain with the auto-increment value
      // it had (a new slot: the value the append gave it).
      const int32_t slotValue = undo.newSlot ? autoInc : undo.oldSlotAutoInc;
      record->Clear(false);
      record->SetRecordNumber(recordNumber);
      record->SetAutoIncValue(slotValue);
      record->SetDeleted(1);
      record->SetNextFree(undo.firstFree);
      record->MarkChanged();
      std::vector<uint8_t> freeKey(kMaxKeyBytes, 0);
      TIndexKeys::BuildDeletedIndexKey(record->GetImage(), freeKey.data());
      // The failure may have come before or after the live key replaced the free one. If the live
      // key is there it is turned back; if neither is there the free key is inserted; if the free
      // key is still in place nothing is done.
      if (deleted.Tree().KeyExistsForRecord(liveKey.data(), recordNumber))
        deleted.Tree().ReplaceKey(liveKey.data(), freeKey.data(), recordNumber);
      else if (!deleted.Tree().KeyExists(freeKey.data()))
        deleted.Tree().InsertKey(freeKey.data(), recordNumber);
      data.SetFirstFree(recordNumber);
      data.ReleaseRecord(record);
    });
  }
  // A refusal before the first change leaves the files untouched.
  if (undo.insertedKeys.empty() && !undo.slotTaken && !undo.counted) return;
  AttemptUndoStep([&] { data.SetLastAutoInc(undo.lastAutoInc); });
  // The append may already have flushed its changes, so the restored state must be written out
  // too.
  AttemptUndoStep([&] { FlushBuffers(RowWritesThrough(), false, true, true, data.GetBlobFieldCount() > 0); });
}

// ---------------------------------------------------------------------------
// Modify

std::vector<uint8_t> TDataCursor::ReadStoredRecord(int32_t recordNumber) {
  // Returns a copy of the stored image, so the slot can be released at once. A slot that cannot be
  // read raises VTDB_KEYORRECDELETED, but a slot marked deleted is returned like any other:
  // callers that need a live record test the flag themselves.
  TDataFile& data = table_->DataFile();
  TRecord* record = nullptr;
  if (!data.GetRecord(&blobChangeCheck_, recordNumber, TReadDirection::kForward, false, record) || record == nullptr)
    Raise(VTDB_KEYORRECDELETED);
  std::vector<uint8_t> image(record->GetImage(), record->GetImage() + data.GetRecordSize());
  data.ReleaseRecord(record);
  return image;
}

// Puts `image` into the record slot's cached buffer, to be written at the
// next flush.
void TDataCursor::WriteRecordImage(int32_t recordNumber, const uint8_t* image) {
  // `image` must hold at least a full stored record. Both the normal write of a modify and the
  // undo of modify and delete go through here.
  TDataFile& data = table_->DataFile();
  TRecord* record = nullptr;
  if (!data.GetRecord(&blobChangeCheck_, recordNumber, TReadDirection::kForward, false, record) || record == nullptr)
    Raise(VTDB_KEYORRECDELETED);
  std::memcpy(record->GetImage(), image, data.GetRecordSize());
  record->MarkChanged();
  data.ReleaseRecord(record);
}

// Rewrites the record the cursor stands on. Under the write lock it reads the stored image, checks
// the new keys against it, moves only the keys that differ, then updates words, BLOBs and the
// record itself. On return the buffer holds the image as stored. After a failure the old keys,
// words and image are put back before the error is passed on.
void TDataCursor::ModifyRecord(uint8_t* buffer, bool unlock, bool reposition) {
  if (Remote()) return RemoteModifyRecord(buffer, unlock, reposition);
  CheckWritable();
  CheckValidity(buffer);
  TDataFile& data = table_->DataFile();
  const bool optimistic = Session().LockProtocol() == TLockProtocol::lpOptimistic;
  const int32_t recordNumber = physicalRecordNumber_;
  const std::vector<uint8_t> asRead = currentRecord_;
  const uint8_t savedIndex = indexNumber_;
  bool optimisticLock = false;
  bool filterBitsCurrent = true;
  // Slot, then old key and new key, in the order in which they were replaced; the undo goes
  // through the list backwards.
  std::vector<std::pair<int, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>> replaced;
  std::vector<uint8_t> stored;
  std::vector<TWordChange> words;
  TBlobUndo blobs;
  bool recordWritten = false;
  int32_t lastAutoInc = 0;
  try {
    WriteLockRow();
    filterBitsCurrent = FilterBitmapsCurrent();
    lastAutoInc = data.GetLastAutoInc();
    stored = ReadStoredRecord(recordNumber);
    if (stored[kRecordDeletedOffset] != 0) Raise(VTDB_KEYORRECDELETED);
    if (optimistic && !exclusive_) {
      // Under the optimistic protocol no lock was held while the user edited, so the stored bytes
      // must still equal those the cursor read. A mismatch is remembered: further attempts fail
      // without comparing until CancelRecord clears the flag.
      if (optimisticConflict_ || asRead.size() < stored.size() ||
          std::memcmp(asRead.data(), stored.data(), stored.size()) != 0) {
        optimisticConflict_ = true;
        Raise(VTDB_KEYORRECDELETED);
      }
      WriteLockRecord(recordNumber);
      optimisticLock = true;
    }
    buffer[kRecordDeletedOffset] = 0;
    SetRecordNumberOf(buffer, recordNumber);
    // A modify cannot change the auto-increment value unless suppressAutoInc_ lets the caller set
    // it.
    if (!suppressAutoInc_) SetAutoIncOf(buffer, AutoIncOf(stored.data()));
    TWriteKeys writeKeys;
    CheckKeyViolations(buffer, stored.data(), writeKeys);
    if (writeFaultHook_) writeFaultHook_(1);
    // Must be asked before the first key is replaced, because that changes the index and would
    // make the position look outdated. Replacing a key in the cursor's own index then turns it
    // false.
    bool placeHolds = PlaceIsCurrentFor(recordNumber);

    bool indexChanged = false;
    // Moves both keys into the undo list, so the vectors passed in are empty afterwards. The entry
    // is added only once the tree has made the change.
    auto replace = [&](int slot, TIndexSlotKeys& keys, std::vector<uint8_t>& oldKey, std::vector<uint8_t>& newKey) {
      if (slot == indexNumber_) placeHolds = false;
      keys.Tree().ReplaceKey(oldKey.data(), newKey.data(), recordNumber);
      replaced.emplace_back(slot, std::make_pair(std::move(oldKey), std::move(newKey)));
      indexChanged = true;
    };
    for (TWriteKeys::TSlot& slot : writeKeys.slots) {
      if (!slot.same) replace(slot.slot, *slot.keys, slot.storedKey, slot.key);
    }
    // The deleted-record key can differ only if the caller may set the auto-increment value;
    // otherwise the stored value was kept above.
    if (suppressAutoInc_) {
      TIndexSlotKeys& keys = WriteSlotKeys(kDeletedIndex);
      std::vector<uint8_t> oldKey = keys.KeyCopyOf(stored.data());
      std::vector<uint8_t> newKey = keys.KeyCopyOf(buffer);
      if (!SameKey(oldKey, newKey, keys.Keys().KeySize())) replace(kDeletedIndex, keys, oldKey, newKey);
    }
    if (writeFaultHook_) writeFaultHook_(2);
    if (suppressAutoInc_ && AutoIncOf(buffer) > data.GetLastAutoInc()) data.SetLastAutoInc(AutoIncOf(buffer));
    words = WordChanges(buffer, stored.data());
    // The call stands on the left of the ||, so it runs even when a key has already changed; the
    // other way round the word index would be skipped.
    indexChanged = IndexChangedRecordWords(buffer, stored.data()) || indexChanged;
    if (writeFaultHook_) writeFaultHook_(3);

    // Starts from the stored image so that the bytes before the data offset stay as they are. BLOB
    // handles are then set in this copy, and it is copied back to the caller's buffer once
    // written.
    std::vector<uint8_t> image = stored;
    std::memcpy(image.data() + kRecordDataOffset, buffer + kRecordDataOffset, data.GetRecordSize() - kRecordDataOffset);
    SetAutoIncOf(image.data(), AutoIncOf(buffer));
    bool blobsWritten = false;
    if (data.GetBlobFieldCount() > 0) {
      CaptureBlobUndo(blobs);
      AssignBlobSequences(image.data(), true);
      blobsWritten = SaveBlobsFor(blobs);
      StoreBlobHandles(image.data(), true);
      FreeAllBlobs(false);
    }
    // Set before the write, so that a write which fails part of the way is still followed by
    // putting the old image back.
    recordWritten = true;
    WriteRecordImage(recordNumber, image.data());
    SetCurrentRecordImage(image.data(), data.GetRecordSize());
    std::memcpy(buffer, image.data(), data.GetRecordSize());
    FlushBuffers(RowWritesThrough(), false, true, indexChanged || true, blobsWritten);
    // Only a lock this cursor holds: the write is done and must not be
    // reported as failed for want of one.
    if (unlock && !optimistic && lockedRecordNumber_ == recordNumber) WriteUnlockRecord(recordNumber, true);
    if (optimisticLock) {
      // Cleared first: if the unlock throws, the catch block does not release the same lock a
      // second time.
      optimisticLock = false;
      WriteUnlockRecord(recordNumber, true);
    }
    indexNumber_ = savedIndex;
    RepositionAfterWrite(recordNumber, buffer, filterBitsCurrent, reposition, placeHolds);
  } catch (...) {
    // An empty image means the failure came before the record was read, when nothing had been
    // changed.
    if (!stored.empty()) {
      UndoWordChanges(words, recordNumber, AutoIncOf(stored.data()), AutoIncOf(buffer));
      for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
        AttemptUndoStep([&] {
          TIndexSlotKeys& keys = WriteSlotKeys(it->first);
          // The new key is the one looked for and the old key takes its place, the reverse of the
          // original replacement.
          keys.Tree().ReplaceKey(it->second.second.data(), it->second.first.data(), recordNumber);
        });
      }
      AttemptUndoStep([&] { RestoreBlobUndo(blobs); });
      if (recordWritten) {
        AttemptUndoStep([&] { WriteRecordImage(recordNumber, stored.data()); });
        // The cursor's own copy goes back too, or it would show values that are no longer in the
        // file.
        SetCurrentRecordImage(stored.data(), stored.size());
      }
      AttemptUndoStep([&] { data.SetLastAutoInc(lastAutoInc); });
      if (!replaced.empty() || !words.empty() || blobs.taken || recordWritten)
        AttemptUndoStep([&] { FlushBuffers(RowWritesThrough(), false, true, true, blobs.taken); });
    }
    indexNumber_ = savedIndex;
    if (reposition) RepositionAfterFailure();
    ReleaseWriteLocks(optimisticLock ? recordNumber : 0);
    throw;
  }
  WriteUnlockTable();
}

// ---------------------------------------------------------------------------
// Delete and cancel

void TDataCursor::DeleteRecord(const uint8_t* buffer, bool reposition) {
  if (Remote()) return RemoteDeleteRecord(buffer, reposition);
  // No validity check here: a record that breaks a rule added later can still be deleted.
  CheckWritable();
  TDataFile& data = table_->DataFile();
  bool filterBitsCurrent = true;
  const int32_t recordNumber = physicalRecordNumber_;
  const uint8_t savedIndex = indexNumber_;
  bool locked = false;
  // Each index's key of the record, built in place: a delete allocates
  // no buffer per key.
  struct TDeletedKey {
    int slot = 0;
    TIndexSlotKeys* keys = nullptr;
    std::array<uint8_t, kMaxKeyBytes> key;
  };
  std::vector<TDeletedKey> keysToDelete;
  // How many entries of keysToDelete have left their trees, counted from the front; the undo puts
  // back exactly those.
  size_t keysDeleted = 0;
  std::array<uint8_t, kMaxKeyBytes> liveKey{};
  std::array<uint8_t, kMaxKeyBytes> freeKey{};
  std::vector<uint8_t> stored;
  std::vector<TWordChange> words;
  TBlobUndo blobs;
  bool deletedKeyReplaced = false;
  bool uncounted = false;
  bool slotFreed = false;
  int32_t firstFree = 0;
  try {
    WriteLockRow();
    filterBitsCurrent = FilterBitmapsCurrent();
    stored = ReadStoredRecord(recordNumber);
    if (stored[kRecordDeletedOffset] != 0) Raise(VTDB_KEYORRECDELETED);
    // If the cursor holds the lock already, nobody else can have changed the record, so the
    // comparison in the other branch is not needed. That lock is released at the end as well.
    if (lockedRecordNumber_ == recordNumber && lockedRecordNumber_ != 0) {
      if (data.GetBlobFieldCount() > 0) FreeAllBlobs(true);
      locked = true;
    } else {
      // Without a lock from before, the caller's buffer must equal the stored record byte for
      // byte. This stops the delete of a record that has changed since it was read.
      if (!exclusive_ && std::memcmp(buffer, stored.data(), data.GetRecordSize()) != 0) Raise(VTDB_KEYORRECDELETED);
      WriteLockRecord(recordNumber);
      locked = true;
    }
    // Every key must be there before any goes: a missing one leaves the
    // record whole for repair instead of half-removed. Each look stays with
    // its index, which nothing else changes before the key goes.
    auto probeRecordKey = [&](TIndexSlotKeys& keys, const uint8_t* key) {
      // Finding the key is not enough: it must lead to this record. A key held by another record
      // counts as damage to the index.
      int32_t holder = 0;
      if (!keys.Tree().Probe(key, &holder) || holder != recordNumber) table_->IndexFile().RaiseError(VTDB_INDEXCORRUPT);
    };
    const std::vector<int> slots = WriteIndexSlots();
    // Sized once in advance, so that the references taken below stay valid.
    keysToDelete.resize(slots.size());
    for (size_t k = 0; k < slots.size(); ++k) {
      TDeletedKey& entry = keysToDelete[k];
      entry.slot = slots[k];
      entry.keys = &WriteSlotKeys(entry.slot);
      entry.key.fill(0);
      entry.keys->Keys().BuildKey(stored.data(), entry.key.data());
      // The lookup that found the record found its key too.
      if (entry.slot != indexNumber_ || !AdoptKeptWalk(entry.slot, entry.key.data(), *entry.keys, recordNumber))
        probeRecordKey(*entry.keys, entry.key.data());
    }
    TIndexKeys::BuildDeletedIndexKey(stored.data(), liveKey.data());
    // The probe made here is used by DeleteAtProbe further down, so WriteSlotKeys must not be
    // called for this index in between.
    TIndexSlotKeys& deleted = WriteSlotKeys(kDeletedIndex);
    probeRecordKey(deleted, liveKey.data());
    if (writeFaultHook_) writeFaultHook_(1);

    // The key after the record's in the cursor's own index is where the
    // cursor goes after.
    TKeyPlace place;
    bool placed = false;
    for (TDeletedKey& entry : keysToDelete) {
      entry.keys->Tree().DeleteAtProbe();
      ++keysDeleted;
      if (entry.slot == indexNumber_ && reposition && !PhysicalOrder())
        placed = entry.keys->Tree().PlaceAfterChange(place.page, place.slot, place.sequence);
    }
    // The extra argument 1 builds the key of the deleted state. The live key goes out at its
    // probe, while the new one is inserted with a search of its own, since it belongs at another
    // place.
    TIndexKeys::BuildDeletedIndexKey(stored.data(), freeKey.data(), 1);
    deleted.Tree().DeleteAtProbe();
    deleted.Tree().InsertKey(freeKey.data(), recordNumber);
    deletedKeyReplaced = true;
    table_->IndexFile().DecRecordCount();
    uncounted = true;
    if (writeFaultHook_) writeFaultHook_(2);
    // The memos are opened on a copy: the stored image stays as it was for
    // the undo.
    std::vector<uint8_t> record = stored;
    bool blobsWritten = false;
    if (data.GetBlobFieldCount() > 0) {
      EmptyBlobsForDelete(record.data());
      // The words are noted before they are removed from the text index, for the undo.
      words = WordChanges(nullptr, record.data());
      UnindexRecordWords(record.data());
      CaptureBlobUndo(blobs);
      AssignBlobSequences(record.data(), true);
      blobsWritten = SaveBlobsFor(blobs);
      StoreBlobHandles(record.data(), true);
      FreeAllBlobs(false);
    } else {
      words = WordChanges(nullptr, record.data());
      UnindexRecordWords(record.data());
    }
    TRecord* slot = nullptr;
    if (!data.GetRecord(&blobChangeCheck_, recordNumber, TReadDirection::kForward, false, slot) || slot == nullptr)
      Raise(VTDB_KEYORRECDELETED);
    // Read before FreeRecord, which changes the head of the free chain; the undo sets it back to
    // this.
    firstFree = data.GetFirstFree();
    std::memcpy(slot->GetImage(), record.data(), data.GetRecordSize());
    data.FreeRecord(slot);
    slot->MarkChanged();
    slotFreed = true;
    data.ReleaseRecord(slot);
    FlushBuffers(RowWritesThrough(), false, true, true, blobsWritten);
    indexNumber_ = savedIndex;
    // The null record says that this was a delete; the place, if there is one, is that of the key
    // which followed the deleted one.
    RepositionAfterWrite(recordNumber, nullptr, filterBitsCurrent, reposition, false, placed ? &place : nullptr);
  } catch (...) {
    // What went before the failure comes back, so that the record, still
    // live in the data file, keeps every key, word and BLOB.
    if (!stored.empty()) UndoWordChanges(words, recordNumber, AutoIncOf(stored.data()), AutoIncOf(stored.data()));
    AttemptUndoStep([&] { RestoreBlobUndo(blobs); });
    // The stored image was taken while the record was live, so writing it back restores the
    // deleted flag together with the data.
    if (slotFreed) {
      AttemptUndoStep([&] { WriteRecordImage(recordNumber, stored.data()); });
      AttemptUndoStep([&] { data.SetFirstFree(firstFree); });
    }
    if (uncounted) AttemptUndoStep([&] { table_->IndexFile().IncRecordCount(); });
    if (deletedKeyReplaced) {
      AttemptUndoStep([&] {
        TIndexSlotKeys& deleted = WriteSlotKeys(kDeletedIndex);
        deleted.Tree().ReplaceKey(freeKey.data(), liveKey.data(), recordNumber);
      });
    }
    // Each entry belongs to a different index, so the order does not matter. The probes are used
    // up by now, hence a plain insert.
    for (size_t k = 0; k < keysDeleted; ++k) {
      AttemptUndoStep([&] {
        TIndexSlotKeys& keys = WriteSlotKeys(keysToDelete[k].slot);
        keys.Tree().InsertKey(keysToDelete[k].key.data(), recordNumber);
      });
    }
    if (keysDeleted > 0 || uncounted || blobs.taken || slotFreed)
      AttemptUndoStep([&] { FlushBuffers(RowWritesThrough(), false, true, true, blobs.taken); });
    indexNumber_ = savedIndex;
    if (reposition) RepositionAfterFailure();
    ReleaseWriteLocks(locked ? recordNumber : 0);
    throw;
  }
  if (locked) WriteUnlockRecord(recordNumber, true);
  WriteUnlockTable();
}

// Number 0 means there is no record lock to release. It is called from catch blocks, and
// swallowing its own errors lets the failure that led there reach the caller.
void TDataCursor::ReleaseWriteLocks(int32_t recordNumber) {
  // The write lock must end even when releasing the record lock fails, or
  // every later write of any process waits for it.
  try {
    if (recordNumber != 0) WriteUnlockRecord(recordNumber, true);
  } catch (...) {
  }
  try {
    WriteUnlockTable();
  } catch (...) {
  }
}

void TDataCursor::CancelRecord() {
  if (Remote() && RemoteCancelRecord()) return;
  // The optimistic protocol holds no lock during an edit, so there is only the remembered conflict
  // to forget; the next modify then compares again.
  if (Session().LockProtocol() == TLockProtocol::lpOptimistic) {
    optimisticConflict_ = false;
  } else if (lockedRecordNumber_ != 0) {
    WriteUnlockRecord(lockedRecordNumber_);
  }
}

void TDataCursor::LoadCurrentRecord(int32_t recordNumber) {
  // Read first: if this raises, the cursor keeps its old image and record number.
  const std::vector<uint8_t> stored = ReadStoredRecord(recordNumber);
  SetCurrentRecordImage(stored.data(), stored.size());
  physicalRecordNumber_ = recordNumber;
}

// `image` must not point into currentRecord_, which is overwritten before the copy is made.
void TDataCursor::SetCurrentRecordImage(const uint8_t* image, size_t size) {
  // Readers of the current record take RecordBufferSize bytes: the stored
  // record and the computed fields' place behind it.
  currentRecord_.assign(std::max<size_t>(size, recordBufferSize_), 0);
  std::memcpy(currentRecord_.data(), image, size);
}

// ---------------------------------------------------------------------------
// BLOB chains

bool TDataCursor::FreeBlobChain(int32_t& first, int32_t recordNumber, int32_t owner) {
  // With no table, no BLOB fields or BLOBs that take no part there is nothing to free, and that
  // counts as success.
  if (table_ == nullptr || table_->DataFile().GetBlobFieldCount() == 0 || !table_->BlobsTakePart()) return true;
  return table_->BlobFile().FreeChain(&blobChangeCheck_, first, false, recordNumber, owner);
}

bool TDataCursor::FreeBlobChainAfter(TBlock* block, int32_t owner, int32_t expectedCount) {
  if (table_ == nullptr || table_->DataFile().GetBlobFieldCount() == 0 || !table_->BlobsTakePart()) return true;
  return table_->BlobFile().FreeChainAfter(&blobChangeCheck_, block, false, owner, expectedCount);
}

int32_t TDataCursor::BlobBlocksForLength(int32_t length) const {
  // 18 bytes of each block do not count towards the data. With blocks of 512 bytes 494 remain: a
  // length of 494 needs (494 + 493) / 494 = 1 block, and 495 needs 2.
  const int32_t perBlock = GetBlobBlockSize() - 18;
  // Guards the division below and gives an empty BLOB no block at all.
  if (perBlock <= 0 || length <= 0) return 0;
  return (length + perBlock - 1) / perBlock;
}

}  // namespace vt::tables
