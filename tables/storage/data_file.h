// The handler of a table's data file: the header and field definitions, a
// cache of record images with read-ahead and write-behind, the free-slot
// chain, the auto-increment and BLOB sequence counters, the data file's
// byte-range locks, and the header check and repair. The stored layout is in
// tables/storage/data_header.h.
//
// One data file per shared open table per process; its callers hold the
// table's locks and use it from one thread at a time. Every seek with its
// read or write runs inside the file's critical section. Failures raise
// engine errors with the table and directory names as context; a failed
// read leaves the cache as it was.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tables/expr/field_definition.h"
#include "tables/files/file_handler.h"
#include "tables/storage/buffer_cache.h"
#include "tables/storage/data_header.h"
#include "tables/storage/read_ahead.h"
#include "tables/storage/record.h"
#include "tables/storage/storage_owner.h"

namespace vt::tables {

enum class TReadDirection { kForward, kBackward };

class TIndexFile;
class TSortEmitter;

// Row callbacks of the physical sort; each gets the request's context
// first. Rows are record images as stored in the output (not scrambled).
using TSortRowCallback = std::function<void(void* context, int mark, uint8_t* rowA, uint8_t* rowB)>;
using TSortKeepCallback = std::function<bool(void* context, int mark, uint8_t* rowA, uint8_t* rowB)>;

// What the physical sort is asked to do. Each sort field is a copy of the
// table's definition whose Descending marks the field descending.
struct TSortRequest {
  std::vector<TFieldDefinition> fields;
  int64_t rowLimit = -1;  // negative = none
  TSortKeepCallback keep;
  bool keepGiven = false;
  TSortRowCallback finish;
  bool finishGiven = false;
  TSortRowCallback group;
  bool groupGiven = false;
  void* context = nullptr;
  bool distinct = false;
  bool caseInsensitive = false;
  // Receives the new live-record count when rows were dropped; may be null.
  TIndexFile* indexFile = nullptr;
};

// What a new data file is made of. Each field's PhysicalSize and Offset are
// already filled in (auto-increment fields at offset 5).
struct TDataFileLayout {
  uint16_t languageId = 0;
  uint16_t sortId = 0;
  std::vector<TFieldDefinition> fields;
  uint16_t blobBlockSize = 512;
  std::string description;
  bool encrypted = false;
  std::string password;
  uint16_t userMajorVersion = 0;
  uint16_t userMinorVersion = 0;
};

// Table files are created with upper-case extensions; the file layer finds
// an existing file whatever the case of its name.
inline constexpr std::string_view kDataFileExtension = ".DAT";

inline constexpr int32_t kMaxRecordSlots = 200000000;
inline constexpr int64_t kMaxTableFileBytes = 4000000000;
inline constexpr uint16_t kMaxFieldCount = 1024;
inline constexpr uint16_t kMaxBlobFields = 128;

class TDataFile : public TFileHandler {
 public:
  // Without an owner the file works with default settings and answers no
  // to every lock question of the table.
  explicit TDataFile(TStorageOwner* owner = nullptr, TFileList* list = nullptr);
  ~TDataFile() override;

  // Bytes after the key fields of a sort key: the record's AutoIncValue,
  // big-endian with the top bit flipped.
  static constexpr size_t kKeyTailSize = 4;

  // Compares two keys built from KeyFields (BuildFieldKey): -1, 0 or 1. With
  // a locale (LanguageId not 0) a text field compares its flag byte, then
  // its text under the table's collation over its key size, and any other
  // field its flag and key bytes; each field's result is negated when it is
  // descending. Without a locale all bytes compare as unsigned values
  // (descending fields are inverted in the key). `withRest` compares the
  // tail after the fields too.
  int CompareKeys(const uint8_t* a, const uint8_t* b, bool withRest) const;

  // The locale of the key comparison: the header's, copied at every header
  // read and at creation.
  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  std::vector<TFieldDefinition> KeyFields;

  // Set by the table before opening for repair or verification: the open then
  // skips the header check and accepts a record size that disagrees with the
  // definitions, which VerifyHeader reports and mends.
  bool repairOpen = false;

  // --- header and definitions ---
  // Opens the file and reads header and definitions. Raises 12035 for another
  // version and 8961 for a header that cannot be trusted (more than 1024
  // definitions, definitions past the end of the file, a BLOB block size of
  // 1 to 63, and, unless repairOpen, a record size below 9 or unlike the
  // definitions or a field past the record's end). Unless repairOpen it then
  // runs CheckHeader. A failure leaves it closed.
  void OpenFile() override;
  // Drops the cache without writing, releases the record locks it holds,
  // forgets the definitions, closes.
  void CloseFile() override;
  using TFileHandler::CreateFile;
  // Builds header and definitions and creates the file; they reach the disk
  // at the next flush (WriteHeader, WriteFieldDefinitions). Raises 9498 for
  // the 129th BLOB field and 9477 for a record above 65535 bytes.
  void CreateFile(const TDataFileLayout& layout);
  void ReadHeader();
  // Reads the stored header; when its change counter differs from the
  // image's, takes it over and answers true.
  bool HeaderChanged();
  // The stored change counter against the image's, without a system call.
  TStoredCount StoredCount();
  // Writes the header when forced or changed (raising the change counter);
  // true when written.
  bool WriteHeader(bool force);
  void MarkHeaderChanged();
  void ReadFieldDefinitions();
  // Remote sessions: the header image and then each field definition, as
  // the server sends them after an open; the change counter from a cursor
  // reply. A part of the wrong size raises VTDB_HEADERCORRUPT and keeps the
  // header held before.
  void ReceiveHeader(const TReplyParamReader& next);
  void ReceiveChangeCount(int32_t count) { header_.ChangeCount = count; }
  bool WriteFieldDefinitions();
  // Cuts the file after the definitions and resets the counters.
  void Empty();
  std::array<uint8_t, kDataHeaderSize> CopyHeader() const;
  const TDataHeader& Header() const { return header_; }
  TFieldDefinition GetFieldDefinition(int position) const;
  const TDefinitionBlock& GetFieldDefinitionBlock(int position) const;
  // A copy of the definition with that number (or name, ignoring case), the
  // position written into bytes 357-358; false (output untouched) when none.
  bool FindFieldByNumber(uint16_t number, TDefinitionBlock& out) const;
  bool FindFieldByName(const std::string& name, TDefinitionBlock& out) const;
  int FieldPositionByName(const std::string& name) const;
  void SetFieldAttributes(int position, const TFieldDefinition& field);
  void SetTableAttributes(const std::string& password, const std::string& description, uint16_t userMajor,
                          uint16_t userMinor, int32_t lastAutoInc);
  std::string GetDescription() const;
  std::string GetPassword() const;

  int32_t GetChangeCount() const { return header_.ChangeCount; }
  uint16_t GetFieldCount() const { return header_.FieldCount; }
  uint16_t GetBlobFieldCount() const { return header_.BlobFieldCount; }
  int32_t GetLastAutoInc() const { return header_.LastAutoInc; }
  uint16_t GetRecordSize() const { return header_.RecordSize; }
  uint16_t GetBlobBlockSize() const;
  uint16_t GetLanguageId() const { return header_.LanguageId; }
  uint16_t GetSortId() const { return header_.SortId; }
  uint16_t GetUserMajorVersion() const { return header_.UserMajorVersion; }
  uint16_t GetUserMinorVersion() const { return header_.UserMinorVersion; }
  bool IsEncrypted() const { return header_.Encrypted != 0; }
  int32_t GetSlotCount() const { return header_.NextRecordNumber - 1; }
  int32_t GetFirstFree() const { return header_.FirstFreeRecord; }
  int32_t GetRecordsPerBuffer() const { return recordsPerBuffer_; }
  // Where the record slots begin: 127 + 768 x FieldCount.
  int64_t DataOffset() const;
  std::string GetTableName() const;
  std::string GetDirectoryName() const;

  // --- counters ---
  // The next value after LastAutoInc (after 2147483647 comes 1); marks the
  // header changed.
  int32_t NextAutoInc();
  void SetLastAutoInc(int32_t value);
  int32_t NextBlobSequence();

  // --- records ---
  // The cached image of slot n, pinned. n = NextRecordNumber appends a slot.
  // False (no record) when the cursor's change check finds the table changed.
  // Raises 8962 for n = 0 (or n out of the file), 9479 past 200000000 slots
  // or 4000000000 bytes, 9217 for a short read.
  bool GetRecord(TStorageCursor* cursor, int32_t n, TReadDirection direction, bool readAhead, TRecord*& record);
  // GetRecord reading, on a miss, the run of `run` slots from n in the
  // direction (at most RecordsPerBuffer, and no further than the file's
  // slots): the cursor knows how many consecutive slots it will visit next.
  // A run longer than RecordsPerBuffer goes to the read-ahead run (at
  // most ReadAheadSlots) instead of the cache, which takes the slots
  // from there as they are asked for.
  bool GetRecordRun(TStorageCursor* cursor, int32_t n, TReadDirection direction, int32_t run, TRecord*& record);
  // Slots one read-ahead run holds at most (128 KB of them).
  int32_t ReadAheadSlots() const { return std::max(recordsPerBuffer_, ahead_.UnitsFor(kReadAheadBytes)); }
  // Reads the run of `run` slots from n in the direction into the
  // read-ahead run (as GetRecordRun would at a miss) unless slot n is at
  // hand or the run is no longer than RecordsPerBuffer. False, before any
  // read, when the cursor's change check finds the table changed.
  bool ReadAheadRun(TStorageCursor* cursor, int32_t n, TReadDirection direction, int32_t run);
  // Slot n is in the cache or the read-ahead run: reading it costs no I/O.
  bool IsCached(int32_t n) const { return cache_.Find(n) != nullptr || ahead_.Holds(n); }
  // IsCached in two parts: the cached record of slot n (null when the cache
  // lacks it), and whether the read-ahead run holds the slot.
  TRecord* CachedRecord(int32_t n) const { return cache_.Find(n); }
  bool ReadAheadHolds(int32_t n) const { return ahead_.Holds(n); }
  // The image of slot n as GetRecord gives it, its first `size` bytes at
  // most, into `out` when the read-ahead run holds the slot and the cache
  // does not; answers the bytes copied, 0 (nothing copied) otherwise. The
  // slot takes no cache entry: a walk through a long run leaves the cache
  // to the records others use.
  size_t CopyReadAheadImage(int32_t n, uint8_t* out, size_t size) const;
  // As CopyReadAheadImage, and first from the cache: a cached image (changed
  // or not) is copied as GetRecord gives it, and counts as used as a read
  // through GetRecord does. 0 (nothing copied) when neither holds slot n.
  size_t CopyImageAtHand(int32_t n, uint8_t* out, size_t size);
  // CopyImageAtHand of a record CachedRecord(n) gave, with nothing done to
  // the cache since: no second look-up.
  size_t CopyCachedImage(TRecord* hit, int32_t n, uint8_t* out, size_t size);
  // Brings the slots of `numbers` that are not cached into the cache, as
  // GetRecord reads them (consecutive slots in one read), so that a cursor
  // walking scattered records in key order takes the change check once for
  // the run it will visit, not at each record. At most a quarter of the
  // cache is filled, the first numbers first, so that the images do not
  // evict one another before they are used; numbers outside the file's
  // slots are left out (GetRecord raises for them). False, before any read,
  // when the cursor's change check finds the table changed.
  bool PrefetchRecords(TStorageCursor* cursor, const std::vector<int32_t>& numbers);
  // The first BLOB blocks that the BLOB fields of the cached (or read
  // ahead) live records of `numbers` name, in the order given, into
  // `heads`; a record that is not at hand, and a field without a stored
  // BLOB, name none.
  void CachedBlobHeads(const std::vector<int32_t>& numbers, std::vector<int32_t>& heads);
  void ReleaseRecord(TRecord* record);
  // The images of slots `first` to `first` + `count` - 1 as GetRecord gives
  // them, into `images` (`count` x RecordSize bytes): a cached image as it
  // stands, every other slot from one read of the file, which adds nothing
  // to the cache (a scan passes through without evicting what others
  // use). False, before any read, when the cursor's change check finds the
  // table changed. Slots past the file's end must be cached (else 8962).
  bool CopyRecords(TStorageCursor* cursor, int32_t first, int32_t count, std::vector<uint8_t>& images);
  // The slot for a new record, pinned: the head of the free chain, or a new
  // slot at the end. A free-chain head that is not a deleted slot of the file
  // raises 8962 and nothing changes.
  TRecord* AllocateRecord(TStorageCursor* cursor);
  // Marks the slot deleted and makes it the head of the free chain.
  void FreeRecord(TRecord* record);
  int32_t NextAllocation() const;
  void SetFirstFree(int32_t recordNumber);
  // Writes changed unpinned images, consecutive ones in one write; true when
  // anything was written.
  // After the writes of FlushRecords and WriteHeader were captured and have
  // reached the file: the images and the header they wrote count as clean.
  void MarkFlushed();
  bool FlushRecords();
  // A record of this file became changed (TRecord::MarkChanged).
  void NoteChangedRecord(int32_t number);
  void DropCache();
  void TrimCache();
  size_t CachedCount() const { return cache_.Count(); }
  size_t CacheCapacity() const { return cache_.Capacity(); }
  // Reads of record slots from disk (one per run of slots) since the open.
  int64_t RecordReads() const { return recordReads_; }

  // --- locks (no waiting beyond the table-lock retries) ---
  bool WriteLock();
  bool WriteUnlock();
  // One attempt at record n's byte.
  bool LockRecord(int32_t n);
  bool UnlockRecord(int32_t n);
  // Releases every record lock this handler holds; true when all went.
  bool UnlockAllRecords();

  // --- checks ---
  void CheckVersion() const;
  // Raises the first failure: 12035, 15878, or 8961.
  void CheckHeader();
  // Reports every problem to the cursor's repair log; mends them unless
  // `verifyOnly`. True when nothing was reported.
  bool VerifyHeader(TStorageCursor* cursor, bool verifyOnly);

  // --- physical sort ---
  // Re-orders the record slots in place by the request's fields (equal rows
  // in AutoIncValue order), dropping, folding or limiting rows as asked, and
  // renumbers them from 1. In memory when every slot is cached; otherwise
  // sorted runs of min(data buffer count, 1 MB / RecordSize) records go to
  // ".TMP" files of the private directory and are merged. The run files
  // are deleted on every exit; a failure may leave the slots partly
  // rewritten.
  void SortRecords(const TSortRequest& request);
  void BuildSortKey(TRecord& image);
  // Image counts of the runs of the last merge sort (empty after an
  // in-memory sort).
  const std::vector<int32_t>& LastSortRuns() const { return sortRuns_; }

  // The table scrambler for record images and definitions (a whole
  // definition block is one run).
  static void ScrambleImage(uint8_t* bytes, size_t length);
  static void UnscrambleImage(uint8_t* bytes, size_t length);

 private:
  // Every write, captured or not, first drops the read-ahead run.
  void WillWrite() override;
  TStorageOwner& Owner() const;
  [[noreturn]] void RaiseError(TErrorCode code) const;
  void ApplyRecordSize();
  // Records the cache holds at most.
  size_t CacheLimit() const;
  int64_t SlotOffset(int32_t n) const;
  void CheckStructure();
  std::unique_ptr<TRecord> ObtainEntry(int32_t n);
  void ReadRecords(int32_t n, int32_t k, TReadDirection direction);
  // The images of a read of `length` bytes from slot `first` on, `got` of
  // them arrived (a short read is accepted only where slots may live in the
  // cache alone), into the cache: a changed or pinned cached record keeps
  // its image. Slot `asked` (0 for none) stays pinned while the others
  // make room.
  void MergeRecords(int32_t first, int32_t asked, uint8_t* bytes, int64_t got, size_t length);
  void WriteAt(int64_t offset, const uint8_t* bytes, size_t count);
  // The image of slot n as the cache or the read-ahead run holds it, or null.
  const uint8_t* ImageAtHand(int32_t n) const;
  // CopyReadAheadImage without the look at the cache.
  size_t CopyRunImage(int32_t n, uint8_t* out, size_t size) const;
  // Slot n from the read-ahead run into the cache, pinned; false when the
  // run does not hold it.
  bool TakeFromReadAhead(int32_t n, TRecord*& record);
  void FillReadAhead(int32_t n, TReadDirection direction, int32_t count);
  void CutFileAt(int64_t size);
  void SortInMemory(const TSortRequest& request, TSortEmitter& emitter);
  void SortByRuns(const TSortRequest& request, TSortEmitter& emitter, std::vector<std::unique_ptr<TFileHandler>>& runs);

  std::unique_ptr<TStorageOwner> ownOwner_;
  TStorageOwner* owner_;
  TDataHeader header_;
  bool fieldDefinitionsChanged_ = false;
  std::vector<TDefinitionBlock> definitions_;
  int32_t recordsPerBuffer_ = 1;
  TBufferCache<TRecord> cache_;
  TRecordStack stack_;
  static constexpr size_t kReadAheadBytes = 131072;
  TReadAhead ahead_;
  int64_t windowOffset_ = 0;
  int64_t windowLength_ = 0;
  std::vector<uint8_t> readBuffer_;
  // Scratch lists of PrefetchRecords and CachedBlobHeads, kept from call
  // to call.
  std::vector<int32_t> prefetchSlots_;
  std::vector<TReadPiece> prefetchPieces_;
  std::vector<size_t> blobOffsets_;
  std::vector<uint8_t> writeBuffer_;
  // Records written to a capture since the last MarkFlushed.
  std::vector<int32_t> capturedRecords_;
  // Records changed since they were last clean, each at least once: the
  // flush writes these instead of looking at every cached record. Entries
  // of records cleaned or dropped since are swept out.
  static constexpr size_t kSweepMinimum = 1024;
  std::vector<int32_t> changedRecords_;
  // Room for a flush's lists: what it writes, and what stays changed.
  std::vector<TRecord*> flushList_;
  std::vector<int32_t> spareNumbers_;
  size_t sweepAt_ = kSweepMinimum;
  void SweepChangedRecords();
  std::set<int32_t> lockedRecords_;
  std::vector<int32_t> sortRuns_;
  int64_t recordReads_ = 0;
  bool sortCaseInsensitive_ = false;
  std::vector<TFieldDefinition> sortFields_;
};

}  // namespace vt::tables
