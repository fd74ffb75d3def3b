// A table cursor: one view of one table, with its own options, field list
// and change counters, over the table that the directory shares among the
// session's cursors.
//
// Every operation has a local branch (working on the shared table) and a
// remote one (a request to the database server through the session). A
// cursor is used by its session's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/base/text_index_words.h"
#include "tables/cursor/blob_buffer.h"
#include "tables/cursor/filter.h"
#include "tables/cursor/index_keys.h"
#include "tables/cursor/table_definition.h"
#include "tables/errors/engine_error.h"
#include "tables/expr/evaluation_cursor.h"
#include "tables/expr/exp_token.h"
#include "tables/expr/field_definition.h"
#include "tables/expr/records_bitmap.h"
#include "tables/storage/data_file.h"
#include "tables/storage/index_file.h"

namespace vt::tables {

class TDataDirectory;
class TDataSession;
class TDataTable;
class TRecord;
class TBlock;
class TExpressionParser;
class TIndexSlotKeys;

inline constexpr uint16_t REQUEST_CREATECURSOR = 14;
inline constexpr uint16_t REQUEST_OPENCURSOR = 15;
inline constexpr uint16_t REQUEST_CLOSECURSOR = 16;
inline constexpr uint16_t REQUEST_CLONECURSOR = 17;
inline constexpr uint16_t REQUEST_FREECURSOR = 18;
inline constexpr uint16_t REQUEST_REFRESH = 33;
inline constexpr uint16_t REQUEST_SUPPRESSAUTOINC = 61;
inline constexpr uint16_t REQUEST_SETTOCURSOR = 23;
inline constexpr uint16_t REQUEST_FLUSHBUFFERS = 31;
inline constexpr uint16_t REQUEST_SETTOBOOKMARK = 34;
inline constexpr uint16_t REQUEST_WRITEUNLOCKRECORD = 42;
inline constexpr uint16_t REQUEST_OPENBLOB = 62;
inline constexpr uint16_t REQUEST_FREEBLOB = 63;
inline constexpr uint16_t REQUEST_FREEALLBLOBS = 64;
inline constexpr uint16_t REQUEST_GETBLOB = 65;
inline constexpr uint16_t REQUEST_PUTBLOB = 66;
inline constexpr uint16_t REQUEST_TRUNCATEBLOB = 67;
inline constexpr uint16_t REQUEST_GETBLOBSIZE = 68;
inline constexpr uint16_t REQUEST_REPAIRTABLE = 50;

inline constexpr uint8_t kPhysicalOrderIndex = 255;
inline constexpr size_t kOriginTextMax = 100;
inline constexpr std::string_view kTextIndexName = "Sys Text";

// A field of the cursor's list: the table's definition and where it came from.
struct TCursorField {
  TFieldDefinition definition;
  std::string origin;  // "<table>.<field>", at most 100 characters
  uint16_t sourceFieldNumber = 0;
  std::string originDatabase;  // at most 100 characters
  // The expression of a computed field (`definition.Calculated`).
  std::string expressionText;
};

// A field definition as handed to a caller: its position (1-based) in the
// list it came from and, from the cursor's own list, the number of the table
// field it stems from (0 when none).
struct TFieldDefinitionCopy {
  TFieldDefinition definition;
  uint16_t position = 0;
  uint16_t sourceFieldNumber = 0;
};

// Asked for a password when the session holds none for an encrypted table;
// false gives up.
using TPasswordCallback = std::function<bool()>;
// Repair and upgrade progress: the step's text and its percent.
using TStepProgressCallback = std::function<void(std::string_view step, int percent)>;
// One line of a repair or upgrade log.
using TLogCallback = std::function<void(std::string_view text)>;
using TPercentCallback = std::function<void(int percent)>;
// A restructure that would lose data: its cause and context; the callee
// says whether to go on and whether to stop asking.
using TDataLostCallback =
    std::function<void(int cause, std::string_view context, bool& continueRestructure, bool& stopAsking)>;

class TDataCursor : public TEvaluationCursor {
 public:
  // Remote sessions ask the server for a cursor unless `noRemoteCreate`.
  explicit TDataCursor(TDataDirectory& directory, bool noRemoteCreate = false);
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // Opens the table through the directory: 11013 when refused, 10498 for an
  // encrypted table without a known password. A failed open leaves the
  // cursor closed.
  void Open(bool noRemoteOpen = false);
  void Close(bool destroying = false);
  // A new open cursor on the same table with the same options and fields.
  std::unique_ptr<TDataCursor> Clone();
  bool IsOpen() const { return isOpen_; }

  // Options: 10031 while open; stored only when they differ.
  void SetExclusive(bool value);
  void SetSharedExclusive(bool value);
  void SetReadOnly(bool value);
  void SetInMemory(bool value);
  // The bare name: no folder, no ".DAT".
  void SetTableName(std::string_view name);
  void SetSqlResult(bool value) { sqlResult_ = value; }
  void SetSqlSource(bool value);
  void SetTemporary(bool value);
  void SetSuppressAutoInc(bool value);
  void SetPasswordCallback(TPasswordCallback callback) { passwordCallback_ = std::move(callback); }
  void SetRepairing(bool value) { repairing_ = value; }

  void CheckClosed() const;     // 10031 when open
  void CheckExclusive() const;  // 10253 unless exclusive
  void CheckWritable() const;   // 11013 when read-only

  // Change detection against the table's cached header counters.
  void SaveChangeCounters();
  bool TableChanged() const;
  void CheckForChanges();
  void Refresh();
  bool BeginReadLock();
  void EndReadLock();
  // Keeps the table's change lock from BeginHeldRead to the matching
  // EndHeldRead, across operations of this and the table's other cursors:
  // what they read between (a record and its BLOBs) is of one commit.
  void BeginHeldRead();
  void EndHeldRead();

  // Field list.
  // Installs a field list: computed fields get their place behind the
  // record and their expression is parsed and bound to the list's fields
  // (VTDB_INVALIDVCHKSTRUCT for one that does not parse or bind).
  void SetFieldDefinitions(const std::vector<TCursorField>& fields);
  const std::vector<TCursorField>& Fields() const { return fields_; }
  void FreeFieldList();
  bool HasComputedFields() const { return hasComputedFields_; }
  uint16_t RecordBufferSize() const { return recordBufferSize_; }
  // Evaluates every computed field of the list, in order, over `buffer`
  // (RecordBufferSize bytes) and stores each result into it.
  void ComputeFields(uint8_t* buffer);

  // Header values.
  uint16_t GetBlobBlockSize() const;
  uint16_t GetBlobDataSize() const;
  uint16_t GetLanguageId() const { return languageId_; }
  uint16_t GetSortId() const { return sortId_; }
  uint16_t GetUserMajorVersion() const;
  uint16_t GetUserMinorVersion() const;
  int64_t GetServerVersion() const;
  int GetProgressPercent() const;

  // Table definitions and text-index parameters.
  // The stop words, space and include characters of the table, read once
  // per cursor from the index file (the defaults when the table has none
  // stored). A damaged chain of parameter pages raises 8965.
  void LoadTextIndexParams();
  const TLanguageStringList& GetStopWords();
  const TCharSet& GetSpaceChars();
  const TCharSet& GetIncludeChars();
  // Installs the parameters (no words for a null list); they are written to
  // the index file when the cursor closes.
  void SetTextIndexParams(const TLanguageStringList* words, const TCharSet& space, const TCharSet& include);
  // Writes the parameters when they were changed; called by Close.
  void WriteTextIndexParams();
  bool TextIndexParamsModified() const { return textIndexParamsModified_; }

  // Checks a whole table definition and completes it in place (names
  // trimmed, sizes, offsets, key sizes): 10015 for a bad password of an
  // encrypted table, 15878 for a locale the platform lacks, 9492 for more
  // than 1024 fields, 9487 for more than 30 secondary indexes, 9498 for a
  // BLOB block below 64 bytes, then the field and index checks.
  void ValidateTableDefinition(TTableDefinition& definition);
  // Field checks in list order: 10038 for a bad or repeated name, 10000 for
  // a repeated number, a bad type or size or a computed field where none is
  // allowed, 10006 for a default, minimum or maximum text that is no value
  // of the type. With `assignOffsets` each stored field gets its place in
  // the record (auto-increment fields at 5, the others from 9 on).
  void ValidateFieldDefinitions(bool allowComputed, std::vector<TFieldDefinition>& fields, bool assignOffsets);
  // Index checks: 9487, 10022, 10027, 10023, 12292, 10026; key field counts
  // and key sizes are filled in and the page counters cleared.
  void ValidateIndexDefinitions(bool allowDefaultPrimary, TTableIndexes& indexes,
                                const std::vector<TFieldDefinition>& fields);
  // Creates the table named by the cursor's options (closed, exclusive,
  // writable) with the given text-index parameters (a null list, an empty
  // set: the defaults), and leaves the cursor closed. 13060 when the table
  // exists and `replaceExisting` is off.
  void CreateTable(TTableDefinition definition, const TLanguageStringList* stopWords, const TCharSet& space,
                   const TCharSet& include, bool replaceExisting);
  // On a closed cursor: the table must exist in its version. 11013 while
  // another cursor uses it. A new name with a folder moves the files there.
  void DeleteTable();
  void RenameTable(const std::string& newName);
  // The files get the backup extensions, replacing an older backup.
  void RenameToBackup();
  // Exclusive and writable: removes every record, key and BLOB; the
  // text-index parameters are kept.
  void EmptyTable();
  void BackupIndexFile();
  void RestoreIndexFile(bool skipCopy, bool deleteBackup);
  // Origins of the fields of a source table of the SQL layer.
  void SetFieldOrigins();
  // Whether a stored field or index must be rebuilt for a new definition.
  // 9985 when a key field of the new index is not in `fields`.
  static bool FieldDefinitionChanged(const TFieldDefinition& oldField, const TFieldDefinition& newField);
  bool IndexDefinitionChanged(const TIndexDefinition& oldIndex, const TIndexDefinition& newIndex,
                              const std::vector<TFieldDefinition>& fields);
  // Field numbers become positions, in the fields and in every index's key
  // fields; 10023 for a key field that no field carries.
  void RenumberFields(std::vector<TFieldDefinition>& fields, TTableIndexes& indexes);
  // Re-orders the records of an exclusive table without indexes (nothing is
  // done for a table with key fields or secondary indexes).
  void SortTable(const TSortRequest& request);

  // Positioning, reading, keys and indexes.
  // The cursor walks the active index's keys, or the visible records in
  // physical order (no index, or the engine's own primary order). The
  // reading operations answer 0, 8705 (before the first record), 8706
  // (after the last) or 8709 (no current record) and never raise these;
  // any other answer than 0 leaves the caller's buffer zero-filled.
  void SetToBegin();
  void SetToEnd();
  // True when the cursor's sequence number is now n.
  bool SetToSequenceNumber(int32_t n);
  TErrorCode GetNextRecord(uint8_t* buffer);
  TErrorCode GetPriorRecord(uint8_t* buffer);
  // With `lock` the record is write-locked (pessimistic sessions) and the
  // buffer must equal the stored record, else 8708 and no lock stays.
  TErrorCode GetCurrentRecord(uint8_t* buffer, bool lock = false);
  // `count` records forward into consecutive buffers; `count` gets the
  // number delivered before the first non-zero result.
  TErrorCode ReadRecordBlock(int32_t& count, uint8_t* buffer);
  // Relative to the range; counts hidden keys in index order.
  int32_t GetSequenceNumber() const;
  int32_t GetPhysicalRecordNumber();
  void SetToPhysicalRecord(int32_t n);
  // Finds the current record again after the order, range or contents
  // changed.
  void Resync();
  void ClearRecordBuffer(uint8_t* buffer) const;
  // Raises a non-zero result as an engine error with `name` as context.
  void CheckResult(TErrorCode code, std::string_view name = {}) const;
  // Selecting the active index: 255 walks physical record order; "" is the
  // primary index; an unknown name raises 10022 and changes nothing.
  void SetIndexNumber(uint8_t number);
  void SetIndexName(std::string_view name);
  const std::string& IndexName() const { return indexName_; }
  // A range of the active index's keys (KeySize bytes each, as built by
  // the key layer); a start above the end is an empty range. Without
  // `resync` the cursor stands nowhere afterwards, for a caller that moves
  // to an end at once: the search for the old record is not made.
  void SetRangeKeys(const uint8_t* startKey, const uint8_t* endKey, bool resync = true);
  void ResetRange();
  // A range from record images (or keys when `keyGiven`): the first
  // `startFieldCount` (`endFieldCount`) key fields of each are kept, 0
  // meaning all of them, the rest filled to the first (last) key with that
  // prefix. A missing buffer gives an all-zero key. `resync` as for
  // SetRangeKeys.
  void SetRange(bool keyGiven, const uint8_t* start, int32_t endFieldCount, const uint8_t* end, int32_t startFieldCount,
                bool resync = true);
  bool RangeActive() const { return rangeActive_; }
  // Finds a record by a complete or partial key of the active index (built
  // from `buffer` unless `keyGiven`): the first `fieldCount` key fields (0:
  // all) and `partialLength` characters of the next. A partial search, and
  // any search of a non-unique index, always ends on the nearest key; a
  // complete key of a unique index that is missing leaves the cursor where
  // it was unless `nearest`. The record reached is copied into `result`
  // when one is given. False in physical record order.
  bool FindKey(bool keyGiven, const uint8_t* buffer, uint8_t* result, uint8_t partialLength, bool nearest,
               int32_t fieldCount);
  // Positions on a key of the active index; true when it is there.
  bool GotoKey(const uint8_t* key, bool nearest);
  // The active index's key description; null in physical record order.
  const TIndexKeys* ActiveKeys() const { return keys_.get(); }
  const std::vector<uint8_t>& CurrentRecord() const { return currentRecord_; }
  // Restarts of the read guard the last walk needed.
  int LastRestarts() const { return lastRestarts_; }

  // TEvaluationCursor
  int32_t GetRecordCount() override;
  bool TextSearchMatch(uint16_t fieldNo, std::string_view searchText, std::string_view columnText) override;
  int32_t TextOccurrenceCount(uint16_t fieldNo, std::string_view searchText, std::string_view columnText) override;
  int32_t GetLastAutoIncValue() override;

  // Verification and repair.
  // Checks a closed, exclusive table (writable unless `verifyOnly`) and,
  // unless verifying, mends it: headers, text-index parameters, every record
  // slot with its keys, BLOB chains and words, the record count and the last
  // auto-increment value; indexes that do not match the records are rebuilt
  // (always with `forceIndexRebuild`). Findings go to the repair log, steps
  // to the repair progress. True when nothing was found.
  bool RepairTable(bool verifyOnly, bool adoptBlobBlocks, bool progressWanted, bool logWanted, bool forceIndexRebuild);
  // The header checks of the open table's three files; `blobSound` is true
  // for a table without BLOB fields.
  void VerifyHeaders(bool verifyOnly, bool& dataSound, bool& indexSound, bool& blobSound);
  // Checks (and unless `verifyOnly` mends) one BLOB's block chain; the
  // reference may be corrected. True without an open BLOB file.
  bool VerifyBlobChain(bool verifyOnly, int32_t& reference, bool adopt, int32_t recordNumber, int32_t blobSequence);
  // Frees every index page: every index of the open table is empty.
  void EmptyIndexFile();
  // Raises the first header error of the open table's files.
  void CheckHeaders();
  // The local date and time of the log's start and end lines, as a day
  // count (days since 30 December 1899); the table's clock when unset. The
  // lines show it as "YYYY-MM-DD HH:MM:SS".
  using TRepairClock = std::function<double()>;
  void SetRepairClock(TRepairClock clock) { repairClock_ = std::move(clock); }
  static std::string FormatRepairDateTime(double dayCount);

  // Field values, bookmarks, locks and BLOBs.

  // Shape of the table.
  uint16_t GetRecordSize() const;
  uint16_t GetFieldCount() const;
  uint16_t GetBlobFieldCount() const;
  int32_t GetPhysicalRecordCount() const;
  int32_t GetBlobBlockCount() const;

  // One field's value inside a record buffer, by the storage rules of its
  // type. `field` is a position in the list (or, while the list keeps its
  // own numbers, a FieldNumber); 9985 when no field matches. `value` holds
  // 4 bytes for auto-increment and BLOB fields (the block reference),
  // PhysicalSize bytes otherwise; null asks for the null state only.
  // The cursor's own list:
  void GetFieldValue(uint16_t field, const uint8_t* record, bool& isNull, void* value) const;
  // Where the bytes GetFieldValue copies lie in `record`; null when the
  // field is null.
  const uint8_t* FieldValueAt(uint16_t field, const uint8_t* record) const;
  // Strings are cut to the field (on a character boundary), trimmed of
  // trailing blanks and case-mapped; an empty one is stored as null. A
  // computed field changes only with `force`. Null `value` stores null.
  void SetFieldValue(uint16_t field, uint8_t* record, bool empty, bool force, const void* value);
  // The table's list (never a computed field):
  void GetTableFieldValue(uint16_t field, const uint8_t* record, bool& isNull, void* value) const;
  void SetTableFieldValue(uint16_t field, uint8_t* record, bool empty, const void* value);

  // Definitions. Lookups that find nothing raise 9985 with the number or
  // the name as context.
  TFieldDefinitionCopy GetFieldDefinition(uint16_t field) const;
  TFieldDefinitionCopy GetTableFieldDefinition(uint16_t field) const;
  TFieldDefinitionCopy GetFieldDefinitionByPosition(uint16_t position) const;
  TFieldDefinitionCopy GetFieldDefinitionByNumber(uint16_t number) const;
  TFieldDefinitionCopy FindFieldDefinitionByName(std::string_view name) const;
  // The own list's field of that name, described by the table field it
  // stems from; false when it stems from none (or no such field).
  bool FindSourceFieldDefinition(std::string_view name, TFieldDefinitionCopy& out) const;
  // The table's field of that name; `out` untouched when there is none.
  bool FindFieldDefinition(std::string_view name, TFieldDefinitionCopy& out) const;
  // The table position of the field, 0 when none.
  uint16_t GetFieldNumber(std::string_view name) const;
  // Overwrites the descriptive parts of the table's definition at
  // `position` (number, name, subtype, description, required, limits,
  // default) and marks the data header changed.
  void SetTableFieldDefinition(uint16_t position, const TFieldDefinition& definition);
  // Slots 0 primary, 1-30 secondary, 31 deleted records, 32 text; 255 (no
  // index) reads as an empty definition; any other slot raises 9985.
  TIndexDefinition GetIndexDefinition(uint8_t slot) const;
  std::array<uint16_t, 16> GetIndexFieldNumbers(uint8_t slot) const;
  bool IsPrimaryIndexDefault() const;
  void SetPrimaryIndexDefault(bool flag);
  void SetSecondaryIndexCount(int count);
  // Drops the table's cached buffers (trimming the caches) and reads the
  // headers again.
  void DiscardBuffers();

  // Bookmarks: in physical record order the 4-byte record number of the
  // current record, otherwise the active index's current key (KeySize bytes,
  // all zero without a current key).
  std::string GetBookmark() const;
  // The bookmark into `out`, cut or zero-filled to `capacity` bytes; no
  // memory is taken.
  void CopyBookmark(uint8_t* out, size_t capacity) const;
  // -1, 0 or 1 in the order of the active index (record numbers as signed
  // numbers in physical order).
  int CompareBookmarks(std::string_view a, std::string_view b) const;
  // Two keys of the active index over their first `length` bytes: -1, 0 or
  // 1 in the index's order.
  int CompareKeys(const uint8_t* a, const uint8_t* b, size_t length) const;
  // The key at the cursor's position, as the positioning layer sets it.
  void SetCurrentKey(std::string_view key) {
    currentKey_ = key;
    DropHeldLeaf();
  }

  // Record and table locks. Each lock that finds the table changed by
  // another process takes over the new change counters and drops what the
  // cursor held of the old state. None of them does anything for an
  // exclusive or unlocked cursor.
  // 0 means the current record. 10258 when another cursor of this process
  // holds it, or when the record lock cannot be taken in time.
  void WriteLockRecord(int32_t recordNumber = 0);
  void WriteUnlockRecord(int32_t recordNumber = 0, bool localOnly = false);
  int32_t LockedRecordNumber() const { return lockedRecordNumber_; }
  // The statement read lock over a SELECT's source tables.
  void ReadLockTable();
  void ReadUnlockTable();
  // The write lock around every change of the table.
  void WriteLockTable();
  void WriteUnlockTable();
  // The write lock around one row change (see TDataTable::RowWriteLock).
  void WriteLockRow();
  // A row change outside a transaction reaches the files before it
  // returns, on an exclusive table too (not on a temporary table, nor on
  // one filled whole before anyone uses it: SetRowsWriteThrough(false)).
  bool RowWritesThrough() const;
  void SetRowsWriteThrough(bool value) { rowsWriteThrough_ = value; }
  // Writes the table's dirty buffers and the headers asked for (a shared
  // table always, an exclusive one only with `forceWrite`; otherwise the
  // headers are marked changed) and trims the caches with `releaseMemory`.
  void FlushBuffers(bool forceWrite, bool releaseMemory, bool dataHeader, bool indexHeader, bool blobHeader);

  // BLOBs of a record buffer, through the cursor's open BLOB buffers. Each
  // takes the BLOB field's number, looked up in the table's definitions
  // (`tableDefinitions`) or in the cursor's list, and answers a result code
  // (0 success) that the caller raises: 10753 for a field that is not a
  // BLOB, 10030 when the field holds no open buffer of this cursor, 9998 for
  // a negative offset, count or length.
  // Opens (or opens again) the field's BLOB: 9998 when the record names a
  // buffer this cursor does not have, 9494 with 128 buffers open, or the
  // failure of loading it (8708 for a stale record image, 8963, 8711).
  TErrorCode OpenBlob(uint16_t field, uint8_t* record, bool tableDefinitions, int32_t& size,
                      bool releaseAfterPost = false, uint8_t openMode = kBlobOpenRead);
  // OpenBlob for reading and writing, for a caller that empties the BLOB
  // at once: a stored BLOB whose words the text index does not hold is
  // taken emptied without a read, and its chain is checked when the post
  // writes over it or releases it (8708 then for a stale record image).
  TErrorCode OpenBlobToReplace(uint16_t field, uint8_t* record, bool tableDefinitions, int32_t& size,
                               bool releaseAfterPost);
  // A reader's whole copy of the field's stored BLOB: what OpenBlob,
  // GetBlob of every byte and FreeBlob give, into room(size), without an
  // open buffer; the bytes go from the blocks straight to the room. False,
  // the record unchanged, when the record names an open buffer, on a
  // database server, or when the open would fail: OpenBlob then reports
  // it. Room is not asked for then, except for a chain found damaged past
  // its first block, when what it holds means nothing.
  bool ReadStoredBlob(uint16_t field, uint8_t* record, TByteRoom room);
  // One open less; the last one closes the buffer and gives the record its
  // stored chain back, dropping changes that were not posted.
  // `passThrough` only travels to a database server.
  TErrorCode FreeBlob(uint16_t field, uint8_t* record, bool tableDefinitions, bool passThrough = false);
  // 8711 when offset + count passes the end: the bytes that exist are still
  // copied and `countRead` says how many.
  TErrorCode GetBlob(uint16_t field, uint8_t* record, bool tableDefinitions, int32_t offset, int32_t count,
                     uint8_t* destination, int32_t& countRead);
  // Grows the BLOB (new bytes zero) when the range passes its end.
  TErrorCode PutBlob(uint16_t field, uint8_t* record, bool tableDefinitions, int32_t offset, int32_t count,
                     const uint8_t* source);
  TErrorCode TruncateBlob(uint16_t field, uint8_t* record, bool tableDefinitions, int32_t length);
  TErrorCode GetBlobSize(uint16_t field, uint8_t* record, bool tableDefinitions, int32_t& size);
  // The steps of posting a record with BLOB fields, in this order; each
  // raises. New sequence numbers for the modified buffers (also written
  // into the record); the modified buffers written as chains (8963 when they
  // belong to different records), true when there were any; the first block
  // numbers written into the record in place of the handles; the buffers
  // opened for release after post freed.
  void AssignBlobSequences(uint8_t* record, bool tableDefinitions);
  bool SaveBlobs();
  void StoreBlobHandles(uint8_t* record, bool tableDefinitions);
  // Frees every buffer with `all`, else those marked release after post.
  void FreeAllBlobs(bool all, bool localOnly = false);
  // Before a delete: every BLOB of the record opened and emptied, so that
  // the post steps release every chain.
  void EmptyBlobsForDelete(uint8_t* record);
  // Frees every BLOB field of the cursor's list that holds an open buffer.
  void FreeOpenBlobs(uint8_t* record);
  bool IsOpenBlobHandle(int32_t handle) const;
  // The open buffer of that handle, null when none (a field of the text
  // index keeps a copy of the BLOB as loaded).
  TBlobBuffer* GetBlobBuffer(int32_t handle) const { return FindBlob(handle); }
  size_t OpenBlobCount() const { return openBlobs_.size(); }
  // Remote sessions with servers that leave BLOB buffers to the client: the
  // modified buffers, as the record writer sends them after a record (their
  // count, then each one's server handle, size and bytes).
  void AddModifiedBlobsToRequest();

  // Writing records.
  // Zero-fills RecordBufferSize bytes and stores every field's default
  // (CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP taken now).
  void InitRecordBuffer(uint8_t* buffer);
  // 9732 for a required field that is null, 9730 / 9731 for a value below
  // its minimum or above its maximum (a null compares as its type's zero).
  void CheckValidity(const uint8_t* buffer);
  // -1, 0 or 1: the field's value (as stored) against a limit text.
  int CheckValueLimit(const TFieldDefinition& field, const uint8_t* value, std::string_view limit) const;
  // Every check (validity, keys, locks) runs before the first change; a
  // failure during the change (a failed read or write of the files
  // included) undoes what was done (keys, words, BLOB blocks, the slot)
  // and releases the record and write locks before it leaves. The buffer
  // gets the record as stored (number, auto-increment value, BLOB
  // references). 9729 names the index of a duplicate key. The visible count
  // follows every write; with `reposition` the cursor stands on the record
  // written (after a delete: on the next record of its order, or the last).
  void AppendRecord(uint8_t* buffer, bool reposition);
  // Over the current record (PhysicalRecordNumber). Optimistic protocol:
  // 8708 when the stored record differs from the one read, sticky until
  // CancelRecord.
  void ModifyRecord(uint8_t* buffer, bool unlock, bool reposition);
  // `buffer` is the record as the caller read it. Every key is checked
  // present before any is removed (8965 leaves the record whole).
  void DeleteRecord(const uint8_t* buffer, bool reposition);
  void CancelRecord();
  bool OptimisticConflict() const { return optimisticConflict_; }
  // Reads slot `recordNumber` as the current record (positioning calls it).
  void LoadCurrentRecord(int32_t recordNumber);
  // Called with the record number after a write with reposition, once the
  // cursor stands on the record (after a delete: on its neighbour).
  void SetRecordWrittenHook(std::function<void(int32_t)> hook) { onRecordWritten_ = std::move(hook); }
  // Test seam: called at the numbered steps of a write, after the checks;
  // a throw there acts as a failure of the change itself.
  void SetWriteFaultHook(std::function<void(int)> hook) { writeFaultHook_ = std::move(hook); }
  // Whole chain from `first` (set to 0) / a block and all after it; true
  // without doing anything when the table has no BLOB file open.
  bool FreeBlobChain(int32_t& first, int32_t recordNumber, int32_t owner);
  bool FreeBlobChainAfter(TBlock* block, int32_t owner, int32_t expectedCount);
  // Blocks a BLOB of `length` bytes occupies.
  int32_t BlobBlocksForLength(int32_t length) const;

  // Text index, marks and callbacks.
  // The text index (slot 32) holds one key per distinct word of each of its
  // string and memo fields per record. The upkeep below runs under the
  // table's write lock that the record writer holds; inserting a key twice
  // or deleting a missing one raises 8965.
  bool IsTextIndexField(uint16_t field) const { return InTextIndex(field); }
  // Splits with the table's parameters (loaded on first use) in count mode:
  // each word carries its number of occurrences.
  void SplitTextIndexWords(std::string_view text, bool wildcard, TLanguageStringList& words);
  // The key of every word of `text` that is not a stop word.
  void AddTextIndexWords(uint16_t field, std::string_view text, int32_t recordNumber, int32_t autoInc);
  void RemoveTextIndexWords(uint16_t field, std::string_view text, int32_t autoInc);
  // Deletes the keys of the old words and inserts those of the new ones;
  // with equal auto-increment values the words both texts hold keep their
  // keys. True when any key changed.
  bool UpdateTextIndexWords(uint16_t field, std::string_view newText, int32_t recordNumber, int32_t oldAutoInc,
                            int32_t newAutoInc, std::string_view oldText);
  // Whether every word's key exists for the record.
  bool CheckTextIndexWords(uint16_t field, std::string_view text, int32_t recordNumber, int32_t autoInc);
  // Record images (the table's layout, the record number at byte 1). Memo
  // fields are taken from the cursor's open, modified BLOB buffers: their
  // data for a new record, their loaded copy and data for a change, their
  // loaded copy for a delete.
  void IndexNewRecordWords(const uint8_t* record);
  bool IndexChangedRecordWords(const uint8_t* newRecord, const uint8_t* oldRecord);
  void UnindexRecordWords(const uint8_t* record);
  // Rebuilds and repair: memo fields are opened from the record's stored
  // BLOBs, read and freed (the record gets its references back).
  void IndexRecordWords(uint8_t* record);
  bool CheckRecordWords(uint8_t* record);
  // TEXTOCCURS and TEXTSEARCH over a text: a search word ending in "*"
  // matches the text's words with that prefix; other search words that are
  // stop words are ignored.
  int32_t TextOccurs(std::string_view searchText, std::string_view text);
  bool TextSearch(std::string_view searchText, std::string_view text);

  bool SqlResult() const { return sqlResult_; }
  bool SqlSource() const { return sqlSource_; }
  bool Temporary() const { return temporary_; }
  // From the open table, or read from the closed table's data header (an
  // encrypted one only with its password known to the session or given by
  // the password callback, else 10498). Unscrambled; the password of a
  // table that is not encrypted reads as empty.
  std::string GetDescription();
  bool IsEncrypted();
  std::string GetTablePassword();

  // Callbacks; the invokers do nothing while theirs is unset.
  bool CallPasswordCallback() { return passwordCallback_ && passwordCallback_(); }
  void SetRepairProgressCallback(TStepProgressCallback callback) { repairProgressCallback_ = std::move(callback); }
  void SetRepairLogCallback(TLogCallback callback) { repairLogCallback_ = std::move(callback); }
  void SetUpgradeProgressCallback(TStepProgressCallback callback) { upgradeProgressCallback_ = std::move(callback); }
  void SetUpgradeLogCallback(TLogCallback callback) { upgradeLogCallback_ = std::move(callback); }
  void SetRestructureProgressCallback(TPercentCallback callback) { restructureProgressCallback_ = std::move(callback); }
  void SetDataLostCallback(TDataLostCallback callback) { dataLostCallback_ = std::move(callback); }
  void ReportRepairProgress(std::string_view step, int percent);
  void ReportRepairLog(std::string_view text);
  void ReportUpgradeProgress(std::string_view step, int percent);
  void ReportUpgradeLog(std::string_view text);
  void ReportRestructureProgress(int percent);
  // Unset: both flags stay as the caller set them.
  void ReportDataLost(int cause, std::string_view context, bool& continueRestructure, bool& stopAsking);

  // Bookmarks and cursor moves.
  // Goes to the record of a bookmark of this cursor's order (GetBookmark)
  // and reads it. With `acceptNearest` the nearest record will do and the
  // answer is true; otherwise true only when the record reached carries the
  // bookmark. `changeCheckDone`: the caller has just taken over other
  // processes' changes.
  bool SetToBookmark(std::string_view bookmark, bool acceptNearest = false, bool changeCheckDone = false);
  // Goes to the record that `other` (a cursor of the same table) designates
  // and reads it: 0, or 8710 when this cursor's order has no such record,
  // `other` designates none, or belongs to another table.
  TErrorCode SetToCursor(TDataCursor& other);
  // The current record as last read: RecordBufferSize bytes, zero without
  // a current record.
  const uint8_t* GetCurrentRecordBuffer() const { return currentRecord_.data(); }
  // A copy of the current record for appending: every non-null BLOB in a
  // new open buffer of this cursor holding the stored contents, the
  // auto-increment value only with SuppressAutoInc. 8709 (buffer zeroed)
  // without a current record; a failure reading a BLOB raises its code.
  TErrorCode CloneCurrentRecord(uint8_t* buffer);
  // Bytes of a bookmark in the active order (the length GetBookmark gives).
  size_t GetPositionKeySize() const { return ActiveKeySize(); }
  // Physical order, also the engine's own primary order: bookmarks are the
  // 4-byte record number.
  bool RecordNumberBookmarks() const { return PhysicalOrder(); }

  // Index management.
  // Adds a secondary index and builds its keys from the records. Unless the
  // definition is temporary the table must be open exclusively (10253) and
  // writable (11013). 10026 for a key of no bytes or longer than 522 bytes
  // (the auto-increment suffix of a non-unique index included); the index
  // file's checks give 9487, 10010, 10022, 10027 and 12292. A unique index
  // keeps the first record of each key in physical order and deletes every
  // later one from the table. Progress goes to the index-progress callback
  // at the session's step, and 100 at the end. A failure leaves the table
  // without the new index and the cursor on its previous one; otherwise the
  // cursor is at the beginning of that previous index. `flag` is only passed
  // on to a server.
  void AddSecondaryIndex(const TIndexDefinition& definition, uint8_t flag = 0);
  // Exclusive (10253) and writable (11013): the index named (trimmed, any
  // case; "" is the primary index) loses its pages to its free chain; with
  // `removeDefinition` its definition goes and later indexes move down one
  // number (the primary index becomes the engine's own record order). 10022
  // for a name no index has. The cursor is then at the beginning of the
  // primary index.
  void DeleteIndex(std::string_view name, bool removeDefinition);
  // The same for an index number (10022 for a slot that holds no index),
  // without repositioning; the cursor keeps its index unless that was the
  // one deleted (then the primary index).
  void DeleteIndexByNumber(uint8_t number, bool removeDefinition);
  // Replaces the definition of an index (or of the text index), which then
  // holds no keys; 10022 for a number that holds no index.
  void SetIndexDefinition(uint8_t number, const TIndexDefinition& definition);
  // Replaces only the name and the key field numbers of an index; 10022 as
  // above.
  void RenameIndexDefinition(uint8_t number, const TIndexDefinition& definition);
  // Whether the primary or a secondary index has the name (any case).
  bool IndexNameExists(std::string_view name) const;
  int GetSecondaryIndexCount() const;
  // Makes `number` the active index without repositioning (around writes).
  void SelectIndex(uint8_t number);
  // For an index file created anew: the primary index becomes the engine's
  // own record order, and the deleted-record index and the record count are
  // built from the data file.
  void RebuildDeletedIndex();
  // The table's count of live records, kept in the index file's header.
  int32_t GetTableRecordCount() const;
  void SetTableRecordCount(int32_t count);
  void IncTableRecordCount();
  void DecTableRecordCount();
  void SetIndexProgressCallback(TPercentCallback callback) { indexProgressCallback_ = std::move(callback); }
  void ReportIndexProgress(int percent);

  // Filters.
  // A cursor carries at most 64 filters. The records that pass every active
  // filter, lie in the range and are live form the visible set that
  // navigation (in either order), record counts and positioning follow.
  // Requests for remote filters carry the serialized tree.
  inline static constexpr size_t kMaxFilters = 64;
  inline static constexpr uint16_t REQUEST_ADDEXPRFILTER = 69;
  inline static constexpr uint16_t REQUEST_ADDCALLBACKFILTER = 70;
  inline static constexpr uint16_t REQUEST_DROPFILTER = 71;
  inline static constexpr uint16_t REQUEST_ACTIVATEFILTER = 72;
  inline static constexpr uint16_t REQUEST_DEACTIVATEFILTER = 73;
  // From the text (parsed, checked and bound here; `noPartialCompare` and
  // `caseInsensitive` as the binding takes them), else from the ready
  // `expression` (owned by the filter with `ownsExpression`), else from the
  // callback. 9482 with 64 filters present; 10051 for an empty, invalid or
  // non-boolean text, or neither text, tree nor callback. The filter starts
  // inactive; the cursor owns it.
  TFilter* AddFilter(void* dataset, std::string_view expressionText, bool noPartialCompare, bool caseInsensitive,
                     bool countRanges, bool option2, bool option1, TFilterCallback callback = {},
                     bool ownsExpression = true, TExpToken* expression = nullptr);
  // Null means every filter; a filter not in the list raises 10050. Each
  // rebuilds what changed and finds the current record again.
  void DropFilter(TFilter* filter);
  void ActivateFilter(TFilter* filter);
  void DeactivateFilter(TFilter* filter);
  // The SQL layer's re-test: nothing without a tree; 10050 unless the
  // filter is in the list and active. The filter owns the new tree when it
  // owned the old one.
  void ReplaceFilterExpression(TExpToken* expression, TFilter* filter);
  const std::vector<std::unique_ptr<TFilter>>& Filters() const { return filters_; }
  // The parsed tree of a filter text (10051 "filter expression is empty"
  // for a blank one, the parser's message otherwise).
  TExpTree ParseFilterExpression(std::string_view text);
  // Binds column names to the table's fields (ignoring case) and types the
  // tree; 10051 for a result that is not boolean.
  void CheckFilterExpression(TExpToken& tree);
  // A comparison at the top of the tree (or under unary operators only)
  // with the column on the right and none on the left gets its sides
  // exchanged and its operator mirrored.
  static void NormalizeComparison(TExpToken* tree);
  // The column reader of filter evaluation: the value of the table field
  // `column.FieldNo` of `record` (a BLOB read whole) into `column`.
  void LoadColumnValue(const uint8_t* record, TExpToken& column);
  // Rates a bound tree: 2 when indexes answer it whole, 1 partly, 0 not at
  // all; sets every node's level, estimated count and cost. With
  // `costCheck` a node matching more than 90% of the records is not worth
  // an index.
  uint8_t PlanFilterOptimization(TExpToken& tree, bool costCheck, bool estimate);
  // The first index (primary when the table has its own key, then the
  // secondaries) whose first key field is `field` with the case sensitivity
  // asked (any with `anyCase`; always for non-strings); its slot is kept as
  // the filter index.
  bool FindIndexForField(uint16_t field, bool caseInsensitive, bool anyCase);
  uint8_t FilterIndexSlot() const { return filterIndexSlot_; }
  // Key intervals of one index whose union (or its complement) is exactly
  // the set of records a node holds for.
  struct TFilterKeyRange {
    uint8_t slot = 0;
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> parts;
    // The node holds for the records outside the union.
    bool invert = false;
    // Every part must hold (the words of a text search).
    bool intersect = false;
  };
  // False when no index answers the node exactly: no index on its column,
  // a locale or key form whose bounds are not exact, a constant of another
  // type or longer than the field.
  bool BuildFilterKeyRange(const TExpToken& node, TFilterKeyRange& range);
  // The records that satisfy the node, from its key ranges, intersected
  // into `candidates`. With `countRanges` a range holding most keys is read
  // as its two outside stretches.
  void CollectFilterKeyRange(const TFilterKeyRange& range, bool countRanges, TRecordsBitmap& candidates);
  // The estimated number of records the node holds for (-1 when no index
  // answers it).
  int32_t EstimateComparison(const TExpToken& node);
  // Keys of the filter index in [low, high] (KeySize bytes each): counted,
  // or their records' bits set (the bitmap cleared first). A change by
  // another process leaves through the read guard.
  int32_t CountKeysInRange(const uint8_t* low, const uint8_t* high, bool& changed);
  void MarkKeysInRange(const uint8_t* low, const uint8_t* high, bool& changed, TRecordsBitmap& bitmap);
  // Mode 10: every record set in `bitmap` is read and cleared when it
  // fails; other modes test every record slot. `tree` or the callback
  // decides.
  inline static constexpr int kScanCandidates = 10;
  void EvaluateFilterByScan(TRecordsBitmap& bitmap, const TExpToken* tree, bool& changed,
                            const TFilterCallback& callback, void* data, int mode);
  // Sets or clears the record's bit; true when it passes.
  bool EvaluateFilterOnRecord(const uint8_t* record, int32_t number, const TFilterCallback& callback, void* data,
                              const TExpToken* tree, TRecordsBitmap& bitmap);
  // Bitmap upkeep.
  void RebuildFilterBitmap(TFilter* filter);
  void RebuildAllFilterBitmaps();
  void BuildRangeBitmap(bool& changed);
  void BuildLiveRecordsBitmap(bool& changed);
  void CombineFilterBitmaps();
  void UpdateFilterState();
  // After a record was added or changed (deleted): its bits follow. With
  // `current` false another process changed the table before the write and
  // every bitmap is rebuilt at the next read.
  void UpdateFilterBitsForRecord(int32_t number, const uint8_t* record, bool current = true);
  void ClearFilterBitsForRecord(int32_t number, bool current = true);
  // Whether the bitmaps still describe the table (taken before a write).
  bool FilterBitmapsCurrent() const;
  bool Filtering() const { return filtering_; }
  bool AnyFilterActive() const;
  const TRecordsBitmap& VisibleRecords() const { return visibleRecords_; }

  // Restructuring.
  // Gives the table a new structure (the cursor closed, set exclusive and
  // writable: 10031, 10253, 11013; then the definition checks). When the
  // record layout changes, a new table is built beside the old one, every
  // record is copied into it and the files are swapped, the old ones kept
  // as ".DBK", ".IBK" and ".BBK" unless `noBackup` (or the table is in
  // memory). When only indexes or the text-index parameters change, the
  // changed indexes are rebuilt in place from the records, the index file
  // first copied to ".IBK" (kept on the same terms); the data and BLOB
  // files are then written only when records are removed (copied before to
  // ".DBK" and ".BBK"). Otherwise only the definitions and header values
  // are rewritten in place. Records that cannot be carried over are put to
  // the data-loss callback; giving up there, and any failure raised, leave
  // the table's files as they were. The cursor is closed afterwards.
  void RestructureTable(const TRestructureRequest& request);
  // Takes the live record in slot `record[1..4]` out of the table without
  // record locks: its key leaves every index but `skippedSlot` (only where
  // present: an index being built may lack it), its deleted-record entry
  // turns to deleted, the record count drops, its BLOBs and text-index
  // words go and the slot joins the free chain. The caller holds the table
  // exclusively or under its write lock. 8708 for a slot that is free.
  void RemoveRecord(const uint8_t* record, int skippedSlot);
  // Test seam: called before each file move of the swap that ends a
  // copying restructure; a throw there acts as a failure of that move.
  void SetFileSwapHook(std::function<void(const std::string& from, const std::string& to)> hook) {
    fileSwapHook_ = std::move(hook);
  }

  // Upgrade.
  // The table's 127-byte data header: the shared table's when open, else
  // read from the closed table's data file (file-layer errors for a missing
  // one). A table of another version than 5 gives zeros but its version
  // byte (8); an encrypted one needs its password (else 10498).
  void GetDataHeader(uint8_t* buffer);
  // Converts a closed table of version 0 to 4 to version 5, keeping the old
  // files as ".DUP", ".IUP" and ".BUP", and ends with a repair that rebuilds
  // every index. A current or newer table is only logged. The old files are
  // read and converted into new files first: 8961 for an old header that
  // cannot be trusted, and any failure before the new files are swapped in,
  // leaves the old files as they were and removes the new ones. An
  // encrypted old table (its password known to the session or given by the
  // password callback, else 10498) stays encrypted: every part the old
  // files keep scrambled is read and written through the table scrambler.
  void UpgradeTable(bool progressWanted, bool logWanted);
  // The repair's progress and log lines, handed on to the upgrade callbacks.
  void ForwardRepairProgress(std::string_view step, int percent);
  void ForwardRepairLog(std::string_view text);
  // "1.00" ... "3.00" for versions 0 to 5; empty for any other.
  static std::string TableVersionText(uint8_t version);
  // Into the open table's data header (10758 when closed); the password and
  // description are stored scrambled for an encrypted table.
  void SetTableAttributes(const std::string& password, const std::string& description, uint16_t userMajorVersion,
                          uint16_t userMinorVersion, int32_t lastAutoIncValue);
  // Test seam: called at the numbered steps of an upgrade (1 data, 2 index
  // and 3 BLOB file converted, 4 old files moved aside, 5 first new file in
  // place); a throw there acts as a failure at that point.
  void SetUpgradeFaultHook(std::function<void(int)> hook) { upgradeFaultHook_ = std::move(hook); }

  // Remote requests of positioning and writing.
  // Records each remote next or prior request asks for (at least 1); the
  // further ones are served from the kept reply.
  void SetRemoteReadAhead(int32_t count);
  int32_t RemoteReadAhead() const { return remoteReadAhead_; }

  // Remote state after a request that can move the cursor.
  void ReadReplyState();

  const std::string& TableName() const { return tableName_; }
  std::string GetDirectoryName() const;
  TDataTable* Table() const { return table_; }
  TDataDirectory& Directory() const { return directory_; }
  bool Exclusive() const { return exclusive_; }
  bool SharedExclusive() const { return sharedExclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool Unlocked() const { return unlocked_; }
  bool InMemory() const { return inMemory_; }
  bool SuppressAutoInc() const { return suppressAutoInc_; }
  bool HasAutoIncField() const { return hasAutoIncField_; }
  int32_t RemoteHandle() const { return remoteHandle_; }
  uint8_t IndexNumber() const { return indexNumber_; }
  int32_t SequenceNumber() const { return sequenceNumber_; }
  int32_t PhysicalRecordNumber() const { return physicalRecordNumber_; }
  bool AtBeginning() const { return atBeginning_; }
  bool AtEnd() const { return atEnd_; }

 private:
  bool Remote() const;
  TDataSession& Session() const;
  [[noreturn]] void Raise(TErrorCode code) const;
  void BeginCursorRequest(uint16_t code);
  void FinishRequest();
  void AddPositionParams();
  void OpenLocal();
  void OpenRemote(bool noRemoteOpen);
  bool TableStateInReply() const;
  void BuildFieldList();
  void CheckPassword();
  void SetOption(bool& field, bool value);
  TExpTree BindComputedExpression(const TCursorField& field);
  void FetchColumn(const uint8_t* record, TExpToken& result) const;
  void StoreComputedValue(const TFieldDefinition& field, const TExpToken& value, uint8_t* buffer) const;
  // Text index, marks and callbacks.
  enum class TWordKeyOp { kInsert, kDelete, kCheck };
  // Runs `op` on the key of each word of `words` (stop words skipped, keys
  // that come out equal taken once); kCheck stops at the first missing key
  // and answers false.
  bool ApplyWordKeys(TWordKeyOp op, uint16_t field, const TLanguageStringList& words, int32_t recordNumber,
                     int32_t autoInc);
  bool IsStopWord(std::string_view word);
  // The text-index fields in the order of the definition's list.
  std::vector<TFieldDefinition> TextIndexFields() const;
  // The unscrambled values of the open table's data header, or of the
  // closed table's header read from its file.
  void ReadTableValues(std::string& description, std::string& password, bool& encrypted);
  bool WithStoredMemo(const TFieldDefinition& field, uint8_t* record,
                      const std::function<bool(std::string_view)>& body);
  TStepProgressCallback repairProgressCallback_;
  TLogCallback repairLogCallback_;
  TStepProgressCallback upgradeProgressCallback_;
  TLogCallback upgradeLogCallback_;
  TPercentCallback restructureProgressCallback_;
  TDataLostCallback dataLostCallback_;
  // Writing records.
  std::vector<TFieldDefinition> TableFieldList() const;
  std::vector<int> WriteIndexSlots() const;
  // A key's place in the cursor's index as a write left it (leaf, slot and
  // rank, as TakeSlot takes them).
  struct TKeyPlace {
    int32_t page = 0;
    int slot = 0;
    int64_t sequence = 0;
  };
  // Each index a write changes with the record's keys in it (defined with
  // the writer): the key checks leave their look into each unique index
  // there, and the inserts go in at that place without a second descent.
  struct TWriteKeys;
  void CheckKeyViolations(const uint8_t* record, const uint8_t* stored, TWriteKeys& keep);
  // The keys and tree of index `slot` for a write, without a probe left
  // from an earlier use. Kept between writes while the slot's key
  // description, its key fields' definitions and the cursor's collation are
  // the ones they were built from; otherwise built anew.
  TIndexSlotKeys& WriteSlotKeys(int slot);
  struct TKeptSlotKeys {
    std::unique_ptr<TIndexSlotKeys> keys;
    const TIndexFile* file = nullptr;
    uint16_t language = 0;
    uint16_t sort = 0;
    std::array<uint8_t, kIndexKeyDescriptionSize> description{};
    // Each key field's number and definition.
    std::vector<std::pair<uint16_t, TDefinitionBlock>> fields;
  };
  std::array<TKeptSlotKeys, kIndexSlots> keptSlotKeys_;
  // The walk of the last FindKey of a whole key of a unique index (file
  // null otherwise): its path to the leaf, taken under the index file's
  // page generation and change count, and whether the leaf held the key
  // (at the path's last slot, for `record`) or not (the slot of the last key
  // below). While both counts stay, an append of the same key inserts there
  // without a second look for a duplicate, and a delete of the record found
  // removes its key there without looking for it again.
  struct TMissedKey {
    const TIndexFile* file = nullptr;
    uint64_t generation = 0;
    int32_t changes = 0;
    int slot = 0;
    int32_t leaf = 0;
    bool found = false;
    int32_t record = 0;
    TKeyPath path;
    std::vector<uint8_t> key;
  };
  TMissedKey missedKey_;
  // Makes the kept walk the probe of `keys` (index `slot`) for `key`, when
  // it is still good for it and found the key for `record` (0: found no
  // equal key).
  bool AdoptKeptWalk(int slot, const uint8_t* key, TIndexSlotKeys& keys, int32_t record);
  std::vector<uint8_t> ReadStoredRecord(int32_t recordNumber);
  void SetCurrentRecordImage(const uint8_t* image, size_t size);
  // Failure path: the record lock (when not 0) and the table's write lock.
  void ReleaseWriteLocks(int32_t recordNumber);
  // What an append did so far (defined with the writer), and its undo.
  struct TAppendUndo;
  void UndoAppend(int32_t recordNumber, TAppendUndo& undo, const uint8_t* buffer);
  std::vector<uint8_t> currentRecord_;
  bool optimisticConflict_ = false;
  std::function<void(int32_t)> onRecordWritten_;
  std::function<void(int)> writeFaultHook_;
  // The texts of the text-index fields a write changes (memos from the
  // cursor's modified BLOB buffers), kept for the undo.
  struct TWordChange {
    uint16_t field = 0;
    std::string oldText;
    std::string newText;
  };
  std::vector<TWordChange> WordChanges(const uint8_t* newRecord, const uint8_t* oldRecord);
  // Puts the words back as they were before the change, word by word, so
  // that a change that stopped half-way is undone as well.
  void UndoWordChanges(const std::vector<TWordChange>& changes, int32_t recordNumber, int32_t oldAutoInc,
                       int32_t newAutoInc);
  // What the BLOB steps of a post may change, taken before them and put
  // back when the write fails (defined with the writer).
  struct TBlobUndo;
  void CaptureBlobUndo(TBlobUndo& undo);
  void RestoreBlobUndo(const TBlobUndo& undo);
  // SaveBlobs, its chain releases noted into the undo when it asks for them.
  bool SaveBlobsFor(TBlobUndo& undo);
  // After a write through this cursor: the record's place in the visible
  // set and the range bounds, without a walk over the whole table.
  void RecountForChangedRecord(int32_t recordNumber);
  void RecountForDeletedRecord(int32_t recordNumber);
  // The counts after a write and, with `reposition`, the position: on the
  // written record, or after a delete on its nearest remaining neighbour.
  // After a failed write: on the record the cursor stood on. `placeHolds`:
  // the cursor stood on the record written, its place current, and the
  // write left the cursor's index as it was; then the place is kept
  // without a new search.
  void RepositionAfterWrite(int32_t recordNumber, const uint8_t* record, bool filterBitsCurrent, bool reposition,
                            bool placeHolds = false, const TKeyPlace* place = nullptr);
  // Whether the cursor stands on `recordNumber` in index order at a place
  // no change has moved since it was taken (checked under the write lock,
  // before the write).
  bool PlaceIsCurrentFor(int32_t recordNumber) const;
  void RepositionAfterFailure();
  // Puts a record image into the slot's cached buffer.
  void WriteRecordImage(int32_t recordNumber, const uint8_t* image);
  // Table definitions and text-index parameters.
  void LoadRemoteTextIndexParams();
  void ReadTextIndexChain();
  void WriteTextIndexChain();
  void ResetTextIndexParams();
  void ValidateFields(uint16_t languageId, uint16_t sortId, bool allowComputed, std::vector<TFieldDefinition>& fields,
                      bool assignOffsets) const;
  void ValidateIndexes(uint16_t languageId, uint16_t sortId, bool allowDefaultPrimary, TTableIndexes& indexes,
                       const std::vector<TFieldDefinition>& fields) const;
  void ValidateKeyFields(bool allowDefaultPrimary, TIndexDefinition& index, const std::string& indexName, bool primary,
                         const std::vector<TFieldDefinition>& fields) const;
  void ValidateTextIndex(TIndexDefinition& index, const std::vector<TFieldDefinition>& fields) const;
  void CreateTableRemote(const TTableDefinition& definition, const TLanguageStringList* stopWords,
                         const TCharSet& space, const TCharSet& include, bool replaceExisting);
  void CheckTableFiles();
  [[noreturn]] void RaiseFieldError(TErrorCode code, std::string_view field, std::string_view index = {}) const;
  TLanguageStringList stopWords_;
  TCharSet spaceChars_;
  TCharSet includeChars_;
  bool textIndexParamsLoaded_ = false;
  bool textIndexParamsModified_ = false;

  TDataDirectory& directory_;
  TDataTable* table_ = nullptr;
  int32_t remoteHandle_ = 0;
  std::string tableName_;
  int32_t dataChangeCounter_ = 0;
  int32_t indexChangeCounter_ = 0;
  int32_t blobChangeCounter_ = 0;
  bool isOpen_ = false;
  bool exclusive_ = false;
  bool sharedExclusive_ = false;
  bool readOnly_ = false;
  bool unlocked_ = false;
  bool rowsWriteThrough_ = true;
  bool inMemory_ = false;
  bool sqlResult_ = false;
  bool temporary_ = false;
  bool repairing_ = false;
  bool ownFieldList_ = false;
  bool suppressAutoInc_ = false;
  bool sqlSource_ = false;
  TPasswordCallback passwordCallback_;
  int32_t sequenceNumber_ = 0;
  int32_t physicalRecordNumber_ = 0;
  uint8_t indexNumber_ = 0;
  bool atEnd_ = false;
  bool atBeginning_ = false;
  std::vector<TCursorField> fields_;
  std::vector<TExpTree> computedTrees_;  // by position; empty for stored fields
  bool evaluatingComputedField_ = false;
  uint16_t languageId_ = 0;
  uint16_t sortId_ = 0;
  uint16_t recordBufferSize_ = 0;
  bool hasValidityChecks_ = false;
  bool hasDefaults_ = false;
  bool hasComputedFields_ = false;
  bool hasAutoIncField_ = false;
  std::string remotePositionKey_ = std::string(4, '\0');
  int32_t remoteRecordCount_ = 0;
  int32_t remoteReadAhead_ = 1;
  // Verification and repair.
  bool RepairTableRemote(bool verifyOnly, bool adoptBlobBlocks, bool progressWanted, bool logWanted,
                         bool forceIndexRebuild);
  bool RunRepair(bool verifyOnly, bool adoptBlobBlocks, bool forceIndexRebuild);
  std::string RepairDateTime() const;
  TRepairClock repairClock_;
  // Field values, bookmarks, locks and BLOBs.
  size_t OwnFieldIndex(uint16_t field) const;
  TFieldDefinitionCopy TableFieldCopy(uint16_t field) const;
  // The table's definition of `field`, as TableFieldCopy finds it, decoded
  // once and served again while the stored definition block is the one it
  // was decoded from (a value read or written per row would otherwise
  // decode it each time). Valid until the next call.
  const TFieldDefinition& TableField(uint16_t field) const;
  // The table's definition at `position` (1-based), memoized as TableField
  // memoizes, whatever the cursor's field list; a position outside the
  // table raises as a missing field. Valid while the table's field count
  // and that position's block stay, across calls for other positions and
  // TableField's (slot 0 serves an own field list's look-ups).
  const TFieldDefinition& TableFieldAt(uint16_t position) const;
  struct TTableFieldMemo {
    uint16_t field = 0;
    TDefinitionBlock block{};
    TFieldDefinition definition;
  };
  mutable std::vector<TTableFieldMemo> tableFieldMemo_;
  TFieldDefinitionCopy OwnFieldCopy(size_t index) const;
  size_t ActiveKeySize() const;
  [[noreturn]] void RaiseFieldNotFound(std::string_view what) const;
  void StoreFieldValue(const TFieldDefinition& d, uint8_t* record, bool empty, const void* value) const;
  void TakeOverChanges(bool lockReportedChange);
  // The cursor's own definitions are referred to in place (one read of a
  // memo asks for its field several times); the table's are decoded into
  // `decoded`.
  const TFieldDefinition& BlobField(uint16_t field, bool tableDefinitions, TFieldDefinition& decoded) const;
  TBlobBuffer* FindBlob(int32_t handle) const;
  TBlobBuffer* OpenBlobOf(const TFieldDefinition& d, const uint8_t* record) const;
  int32_t NewBlobHandle();
  bool InTextIndex(uint16_t fieldNumber) const;
  // Opens the BLOB the record's reference names as a new buffer: loaded
  // with `readData`, else taken emptied without reading its data.
  TErrorCode OpenStoredBlob(const TFieldDefinition& d, uint16_t field, uint8_t* record, bool releaseAfterPost,
                            uint8_t openMode, bool readData, int32_t& size);
  // A buffer (the spare one renewed, or a new one) for the BLOB the
  // record's reference names, not loaded.
  std::unique_ptr<TBlobBuffer> StoredBlobBuffer(const TFieldDefinition& d, uint16_t field, const uint8_t* record,
                                                bool releaseAfterPost, uint8_t openMode);
  // Loads the buffer's chain (or takes it emptied) under the read guard;
  // the failure's code, 0 when loaded.
  TErrorCode LoadStoredBlob(TBlobBuffer& buffer, bool readData);
  // Runs a load of a stored chain (`load` is given the change check)
  // under the read guard as LoadStoredBlob does; the failure's code.
  // (Defined where the loads are: every memo read passes here.)
  template <typename TLoad>
  TErrorCode RunBlobLoad(const TLoad& load);
  void KeepSpareBlob(std::unique_ptr<TBlobBuffer> buffer);
  bool ClientBlobBuffers() const;
  void BeginBlobRequest(uint16_t code, uint16_t field, const uint8_t* record);
  TErrorCode ReadBlobReplyRecord(uint8_t* record);
  TErrorCode OpenRemoteBlob(const TFieldDefinition& d, uint16_t field, uint8_t* record, bool tableDefinitions,
                            int32_t& size, bool releaseAfterPost, uint8_t openMode);
  // The change check of a BLOB block read from disk: with lazy change
  // detection a cache miss first looks for other processes' changes.
  class TBlobChangeCheck : public TStorageCursor {
   public:
    explicit TBlobChangeCheck(TDataCursor& cursor) : cursor_(cursor) {}
    bool TableChanged() override { return cursor_.BeginReadLock(); }
    void ReportRepairLog(std::string_view) override {}

   private:
    TDataCursor& cursor_;
  };
  TBlobChangeCheck blobChangeCheck_{*this};
  std::string currentKey_;
  int32_t lockedRecordNumber_ = 0;
  std::vector<std::unique_ptr<TBlobBuffer>> openBlobs_;
  // The last freed local buffer, renewed by the next open.
  std::unique_ptr<TBlobBuffer> spareBlob_;
  int32_t lastBlobHandle_ = 0;
  // Bookmarks and cursor moves.
  // The index file's change count when the position was taken: a write
  // since (this cursor's own included) may have freed or reused its leaf,
  // so the next guarded walk finds the position again by its key.
  int32_t positionIndexChanges_ = 0;
  bool PositionOutdated() const;
  // The current key vanished and the cursor stands on the key before it:
  // a step forward reaches the key after the vanished one, and the first
  // step backward lands on this key itself.
  bool betweenKeys_ = false;
  // A page that is not what the walk expects (free, of another kind, a slot
  // or key not where the position left it). When another writer changed
  // the table the walk stood on pages from before the change: it starts
  // again and finds its position by key. Otherwise the file is damaged:
  // 8965.
  [[noreturn]] void RaiseStaleOrDamaged();
  // The read guard for walks written outside the positioning code.
  void GuardedCall(const std::function<void()>& body);
  TErrorCode CloneCurrentRecordRemote(uint8_t* buffer);
  void CopyCurrentBlob(uint16_t field, uint8_t* buffer);
  // The active index's key description, or one loaded for the comparison
  // when the cursor has none (a remote cursor, a changed header).
  std::unique_ptr<TIndexKeys> BookmarkKeys() const;
  // The leaf a chain link of leaf `from` names, pinned; null for link 0.
  // A link to the leaf itself or to anything but a leaf raises 8965.
  TPage* LinkedLeaf(int32_t from, int32_t link);
  // Brings a leaf slot found by a descent inside the range through the
  // neighbouring leaf; false when the range holds no key there.
  bool ClampToRange(int32_t& page, int& slot, int64_t& sequence);
  // Net leaves crossed since a descent placed the cursor (forward +1,
  // backward -1): beyond the index's page count the chain has a cycle.
  int32_t leafCrossings_ = 0;

  // Index management.
  void AddSecondaryIndexRemote(const TIndexDefinition& definition, uint8_t flag);
  void DeleteIndexRemote(std::string_view name, bool removeDefinition);
  // The checks before a new index reaches the header and the header change
  // itself (also on a remote cursor's header image); the new slot.
  int DefineNewIndex(const TIndexDefinition& definition);
  void BuildNewIndexKeys(int slot);
  void UndoNewIndex(int slot);
  void FreeIndexPages(int slot);
  void RemoveIndexSlot(int slot, bool removeDefinition);
  // 10022 unless `number` is the primary, a secondary or (with
  // `textIndex`) the text index.
  void CheckIndexNumber(uint8_t number, bool textIndex) const;
  TPercentCallback indexProgressCallback_;
  // The index whose keys are being built: the records it drops leave every
  // other index, while it holds no key of theirs.
  int buildingIndex_ = -1;

  // Filters.
  class TFilterIndexScope;
  std::unique_ptr<TFilter> NewFilter(void* dataset, TExpTree tree, bool ownsExpression, bool option1, bool option2,
                                     bool countRanges, TFilterCallback callback);
  void InsertFilter(std::unique_ptr<TFilter> filter);
  std::vector<std::unique_ptr<TFilter>>::iterator FindFilter(TFilter* filter);
  void AddRemoteFilter(TFilter& filter);
  void RemoteFilterRequest(uint16_t code, TFilter* filter);
  void AfterFilterChange(TFilter* rebuilt, bool all);
  bool FiltersEngaged() const;
  bool FilterBitmapsStale() const;
  void RefreshFilterBitmaps();
  void SnapshotFilterCounters();
  bool HiddenByFilter(int32_t record) const;
  bool SkipHiddenKeys(bool forward);
  bool ServedColumn(const TExpToken* side, bool noCase, const TExpToken*& column, bool& caseInsensitive) const;
  bool ConstantKey(const TIndexKeys& keys, const TFieldDefinition& field, const TExpToken& constant,
                   std::vector<uint8_t>& key) const;
  [[noreturn]] void RaiseFilterError(std::string_view text) const;
  // Runs `body` inside the read guard (positioning's walk restarts).
  void RunGuarded(const std::function<void()>& body);
  // Keys of the filter index from (page, slot) on while they stay at or
  // below `bound` (`upTo`) or below it; to the end without a bound. Sets
  // their records' bits when a bitmap is given, and adds their record
  // numbers to `numbers` when given; returns their number.
  int64_t WalkFilterKeys(int32_t page, int slot, const uint8_t* bound, bool upTo, TRecordsBitmap* bitmap,
                         std::vector<int32_t>* numbers = nullptr);
  // The record numbers of the keys of `range` (sorted, each once) when the
  // index counts its keys and they are at most `few`; false otherwise.
  // `counted` is the key count of the first part when it was counted, else
  // -1.
  bool GatherFewFilterKeys(const TFilterKeyRange& range, int64_t few, std::vector<int32_t>& numbers, int64_t& counted);
  int32_t CountFilterKeyRange(const TFilterKeyRange& range);
  void GrowFilterBitmaps(int32_t slots);
  // Gives `clone` the same filters, in order, with copied trees bound to
  // it, active where they are active here.
  void CopyFiltersTo(TDataCursor& clone) const;
  bool TextSearchKeyRange(const TExpToken& node, TFilterKeyRange& range);
  uint8_t PlanNode(TExpToken& node, bool costCheck, bool estimate);
  uint8_t RateServed(TExpToken& node, bool costCheck, bool estimate);
  void MarkKeysOutside(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap);
  int32_t RecordLength() const;
  std::vector<std::unique_ptr<TFilter>> filters_;
  std::unique_ptr<TExpressionParser> filterParser_;
  bool filtering_ = false;
  TRecordsBitmap liveRecords_;
  TRecordsBitmap rangeRecords_;
  int32_t visibleCount_ = 0;
  bool rebuildingFilters_ = false;
  bool combiningFilters_ = false;
  bool filterBitmapsReady_ = false;
  bool filterBitmapsStale_ = false;
  int32_t filterDataCounter_ = 0;
  int32_t filterIndexCounter_ = 0;
  uint8_t filterIndexSlot_ = 0;
  // What the column reader needs of each table field, decoded once.
  struct TFilterColumn {
    uint8_t dataType = 0;
    uint8_t subType = 0;
    uint16_t offset = 0;
    uint16_t physicalSize = 0;
  };
  std::vector<TFilterColumn> filterColumns_;

  // Restructuring.
  // The answers of the data-loss callback so far.
  struct TDataLossAnswers {
    bool wanted = false;
    bool stopAsking = false;
    bool lastContinue = true;
  };
  // Whether to go on. With nobody to ask (`wanted` off or no callback) a
  // loss the caller can foresee (a dropped field, a key or validity
  // violation) goes on, but an unknown failure does not: the copy raises it
  // instead of leaving the record out unseen.
  bool AskDataLoss(TDataLossAnswers& answers, int cause, std::string_view context);
  void RestructureRemote(const TRestructureRequest& request, const TTableDefinition& definition);
  bool LayoutChanged(const TTableDefinition& definition) const;
  bool IndexesChanged(const TTableDefinition& definition, const TLanguageStringList& stopWords, const TCharSet& space,
                      const TCharSet& include);
  bool TextIndexParamsChanged(const TLanguageStringList& stopWords, const TCharSet& space, const TCharSet& include);
  // The primary index changes when it gains, loses or changes key fields.
  bool PrimaryIndexChanged(const TTableDefinition& definition);
  bool TextIndexChanged(const TTableDefinition& definition);
  // Builds the new table, copies the records and swaps the files; false
  // when the copy was given up (nothing changed).
  bool CopyToNewTable(const TTableDefinition& definition, const TRestructureRequest& request,
                      const TLanguageStringList& stopWords, const TCharSet& space, const TCharSet& include,
                      int32_t lastAutoInc);
  bool CopyRecordsInto(TDataCursor& target, const std::vector<TFieldDefinition>& newFields, TDataLossAnswers& answers,
                       bool progressWanted);
  void RewriteDefinitions(const TTableDefinition& definition, int32_t lastAutoInc);
  int32_t LargestAutoIncInUse();
  // What reports restructure progress (nothing unless wanted); the passes
  // report it in the session's steps, rounded (TPercentSteps).
  TPercentCallback RestructureProgressReport(bool wanted);
  // The index change in place; false when it was given up (the index file
  // is then as it was).
  bool RebuildIndexesInPlace(const TTableDefinition& definition, const TRestructureRequest& request,
                             const TLanguageStringList& stopWords, const TCharSet& space, const TCharSet& include);
  // Slots whose definition changes get it (their pages freed); the slots to
  // rebuild, and whether the text index is among them.
  std::vector<int> ApplyIndexDefinitions(const TTableDefinition& definition, const TLanguageStringList& stopWords,
                                         const TCharSet& space, const TCharSet& include, bool& textMarked);
  // A record to take out once every index is built: its image, and the
  // slot whose key it would have repeated.
  struct TRecordToRemove {
    std::vector<uint8_t> image;
    int slot = -1;
  };
  // Every live record's keys into the marked slots (and its words into the
  // text index); false when given up.
  bool BuildMarkedIndexes(const std::vector<int>& slots, bool textMarked, TDataLossAnswers& answers,
                          bool progressWanted, std::vector<TRecordToRemove>& removals);
  // Back to the files as they were before the index change: the copies put
  // back, the caches dropped and the headers read again.
  void UndoIndexChange(bool dataFilesCopied);
  std::function<void(const std::string& from, const std::string& to)> fileSwapHook_;

  // Upgrade.
  void UpgradeLocal(bool progressWanted, bool logWanted);
  void UpgradeLog(const std::string& text);
  std::string UpgradeDateTime() const;
  void UpgradeFault(int step) const;
  void RequirePassword(const uint8_t* header);
  bool upgradeProgressWanted_ = false;
  bool upgradeLogWanted_ = false;
  std::function<void(int)> upgradeFaultHook_;

  // Remote requests of positioning and writing.
  // Serves the server's callbacks (replies of code 11284) until the reply
  // to the request comes: each asks one of the cursor's callbacks, and the
  // password, record-test and data-loss ones are answered with
  // REQUEST_CALLBACKRESPONSE.
  void ServeServerCallbacks();
  struct TRemoteState {
    int32_t sequence = 0;
    int32_t physical = 0;
    int32_t count = 0;
    int32_t dataChanges = 0;
    int32_t indexChanges = 0;
    std::string positionKey;
    bool atBeginning = false;
    bool atEnd = false;
  };
  // One step of a kept next or prior reply.
  struct TBufferedStep {
    TErrorCode result = VTDB_NONE;
    TRemoteState state;
    std::string record;
  };
  // Remembers the code of a request that can move the cursor.
  void NoteRequest(uint16_t code);
  TRemoteState ReadRemoteState();
  void ApplyRemoteState(const TRemoteState& state);
  void TakeReplyRecord(const std::string& image, uint8_t* buffer);
  void SendMoveRequest(uint16_t code);
  std::vector<uint8_t> RemoteKey(bool keyGiven, const uint8_t* buffer) const;
  void RemoteSetToBegin();
  void RemoteSetToEnd();
  bool RemoteSetToSequenceNumber(int32_t n);
  TErrorCode RemoteGetCurrentRecord(uint8_t* buffer, bool lock);
  TErrorCode RemoteReadStep(bool forward, uint8_t* buffer);
  TErrorCode RemoteReadRecordBlock(int32_t& count, uint8_t* buffer);
  bool RemoteFindKey(bool keyGiven, const uint8_t* buffer, uint8_t* result, uint8_t partialLength, bool nearest,
                     int32_t fieldCount);
  void RemoteSetRange(bool keyGiven, const uint8_t* start, int32_t endFieldCount, const uint8_t* end,
                      int32_t startFieldCount);
  void RemoteResetRange();
  void RemoteSetIndexName(std::string_view name);
  void RemoteAppendRecord(uint8_t* buffer, bool reposition);
  void RemoteModifyRecord(uint8_t* buffer, bool unlock, bool reposition);
  void RemoteDeleteRecord(const uint8_t* buffer, bool reposition);
  // False for a server too old to know the request.
  bool RemoteCancelRecord();
  std::deque<TBufferedStep> bufferedSteps_;
  uint16_t bufferedCode_ = 0;
  uint16_t lastRequestCode_ = 0;
  // The read guard: the position taken before the table changed is found
  // again by its key before it is used.
  void RelocateByKey();
  bool positionStale_ = false;

  // Positioning, reading, keys and indexes.
  // Reads ahead the records of the leaf's next keys for a run of steps.
  void PrefetchStepRecords(bool forward, bool continuing);
  int32_t stepStreak_ = 0;
  // The key a read step started from, for its restart.
  std::string stepStartKey_;
  // The record numbers and memo heads of a step's prefetch, kept from
  // batch to batch.
  std::vector<int32_t> prefetchNumbers_;
  std::vector<int32_t> prefetchHeads_;
  // A BLOB of a record was read from the file since the streak began: the
  // streak's record reads bring the memos of their records along.
  bool streakReadsBlobs_ = false;
  // Where the keys begin whose memo heads the streak's last batch did not
  // read (a sequence number, past the batch in the streak's direction).
  int64_t headsReadTo_ = 0;
  int32_t streakSequence_ = 0;
  bool streakForward_ = true;
  // The BLOB blocks the rows left in the range ahead of a streak hold, as
  // far as the file's average tells (with room to spare); 0 when no range
  // bounds the streak. The bound of the BLOB file's read-ahead meanwhile.
  int32_t BlobBlocksAhead() const;
  // The cached record PrefetchStepRecords found for the record the step
  // reads next (slot stepHitNumber_), for ReadCurrentRecord right after it;
  // null when none was found or the cache may have changed since.
  TRecord* stepHit_ = nullptr;
  int32_t stepHitNumber_ = 0;
  // BlobBlocksAhead's blocks a row for the record and block counts it last
  // met.
  struct TBlobsPerRow {
    int32_t records = 0;
    int32_t blocks = 0;
    int64_t perRow = 0;
  };
  mutable TBlobsPerRow blobsPerRow_;
  // Another cursor or process changed the table: the new counters are
  // taken over, and the record sets, counts and position are rebuilt by the
  // next guarded step before anything reads them.
  void NoteTableChanged();
  bool recordSetsStale_ = false;
  bool inGuard_ = false;
  struct TRetryWalk {};
  class TWalkCheck : public TStorageCursor {
   public:
    explicit TWalkCheck(TDataCursor& cursor) : cursor_(cursor) {}
    bool TableChanged() override { return cursor_.WalkTableChanged(); }
    void ReportRepairLog(std::string_view) override {}

   private:
    TDataCursor& cursor_;
  };
  bool WalkTableChanged();
  template <typename TBody>
  auto Guarded(TBody body) -> decltype(body());
  // Asked several times a step: inline.
  bool PhysicalOrder() const {
    return indexNumber_ == kPhysicalOrderIndex || (indexNumber_ == 0 && IsPrimaryIndexDefault());
  }
  void LoadKeyDescription();
  TPage* WalkPage(int32_t number);
  void DonePage(TPage* page);
  int CompareFull(const uint8_t* a, const uint8_t* b) const;
  void ClearPosition();
  void PositionOnFirst();
  void PositionOnLast();
  // `walk`, when given, gets the path taken and the key's leaf (the slot of
  // the last key below the key at the leaf level); `order`, when given, the
  // order of the key found against `key` (0 equal, 1 above) where the walk
  // compared them, else kOrderUnknown.
  static constexpr int kOrderUnknown = 2;
  bool DescendAtLeast(const uint8_t* key, int32_t& page, int& slot, int64_t& sequence, TMissedKey* walk = nullptr,
                      int* order = nullptr);
  bool DescendAtMost(const uint8_t* key, int32_t& page, int& slot, int64_t& sequence);
  // DescendAtLeast to the first key of the order (the range's first, in a
  // range). In a range, the answer is kept from the last such descent
  // while the index stands as it was then: a range's count, its move to
  // the first record and every later return there cost one descent
  // together.
  bool DescendToFirst(int32_t& page, int& slot, int64_t& sequence);
  struct TFirstPlace {
    const TIndexFile* file = nullptr;
    uint64_t generation = 0;
    int32_t changes = 0;
    uint8_t index = 0;
    // The range's start key the descent looked for.
    std::vector<uint8_t> key;
    int32_t page = 0;
    int slot = 0;
    int64_t sequence = 0;
    int64_t keyLimit = 0;
  };
  TFirstPlace firstPlace_;
  bool InRange(const uint8_t* key) const;
  void TakeSlot(int32_t page, int slot, int64_t sequence);
  // TakeSlot from the leaf (page number `page`) the caller holds.
  void TakeSlotOf(TPage& leaf, int32_t page, int slot, int64_t sequence);
  // Resync, on `place` (when given) instead of a search for the current
  // record's key; a walk that meets another process's change searches.
  void ResyncAt(const TKeyPlace* place);
  bool Step(bool forward);
  void MoveBy(int32_t n);
  void PositionOnSequence(int32_t n);
  void ReadCurrentRecord(bool forward);
  int32_t CountReadAhead(bool forward);
  void RecountAll();
  void ComputeRangeBounds();
  void BuildVisibleRecords();
  void FindNearestVisibleRecord(int32_t n);
  TErrorCode ReadStep(bool forward, uint8_t* buffer);
  // `missed`, when given, keeps the walk when the index lacks the key.
  bool GotoKeyLocal(const uint8_t* key, bool nearest, TMissedKey* missed = nullptr);
  void PrefixKey(const uint8_t* source, bool keyGiven, int32_t fieldCount, bool last, std::vector<uint8_t>& key);
  std::unique_ptr<TIndexKeys> keys_;
  std::string indexName_;
  TWalkCheck walkCheck_{*this};
  TRecordsBitmap visibleRecords_;
  std::vector<uint8_t> rangeStartKey_ = std::vector<uint8_t>(kMaxKeyBytes, 0x00);
  std::vector<uint8_t> rangeEndKey_ = std::vector<uint8_t>(kMaxKeyBytes, 0xFF);
  bool rangeActive_ = false;
  int32_t rangeFirstSequence_ = 1;
  int32_t rangeLastSequence_ = 0;
  int32_t currentPage_ = 0;
  int currentSlot_ = 0;
  // The leaf the position stands on, kept from one step to the next
  // without a pin or a look-up. It serves only while the index's change
  // count and its page cache's removals are as when it was kept (no write
  // changed it, no page left the cache), for the same table, index and
  // leaf number. A step within it knows from one search of the leaf which
  // of its slots lie inside the range.
  struct THeldLeaf {
    TPage* page = nullptr;
    const TDataTable* table = nullptr;
    int32_t number = 0;
    int32_t changes = 0;
    uint64_t removals = 0;
    uint8_t index = 0;
    // The last slot not above the range's end and the first not below its
    // start, or kUnknownSlot until a step asks.
    int insideLast = 0;
    int insideFirst = 0;
  };
  static constexpr int kUnknownSlot = -1;
  THeldLeaf heldLeaf_;
  // The held leaf when it still serves for the current position's leaf,
  // else null.
  TPage* HeldLeaf() const;
  void HoldLeaf(TPage* page, int32_t number);
  void DropHeldLeaf() { heldLeaf_.page = nullptr; }
  // Whether the key at `slot` of the held leaf lies inside the active range
  // on the side a step in that direction leaves it.
  bool HeldSlotInRange(int slot, bool forward);
  // The keys of the index as its root counted them at the last descent (a
  // bound of the steps' sequence numbers), or not summed yet.
  static constexpr int64_t kWalkKeyLimitUnknown = -1;
  void NoteWalkRoot(const TPage& root);
  int64_t walkKeyLimit_ = 0;
  bool walkRetry_ = false;
  bool guardLocked_ = false;
  int lastRestarts_ = 0;
};

}  // namespace vt::tables
