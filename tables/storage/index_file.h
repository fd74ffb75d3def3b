// The handler of a table's index file: a 4096-byte header with the
// definitions of up to 33 indexes and the live-record count, then 4096-byte
// pages (tables/storage/index_page.h) making up one B+-tree per index.
//
// Header (integers little-endian):
//   0     ChangeCount          raised on every header write
//   8     Version              5
//   9     NextPageNumber       pages + 1
//   13    SecondaryIndexCount  0 to 30
//   14 + 120 i  definition slot i: 0 primary, 1-30 secondary in creation
//               order, 31 "Sys Deleted", 32 "Sys Text"
//   3974  RecordCount          live records of the table
//   3978  InternalPrimary      the table keys its records internally
//   3979  HeaderChanged        in-memory mark, cleared on read and write
//   3980  collation version    the ICU collation version (4 bytes of
//                              a.b.c.d) the keys follow; 0 = none
// Definition (120 bytes):
//   0 name (length byte + 30), 31 KeySize, 33 Descending, 34 CaseInsensitive,
//   35 Unique, 36 Compression, 37 KeyFieldCount, 38 KeyFieldDescending[16],
//   54 KeyFields[16] (16-bit), 86 RootPage, 90 FreePage, 95 RemoveMark,
//   96 DataRootPage, 100 NoKeyCounts, 101 TemporaryIndex
//
// Indexes still being built live in a temporary file of the private
// directory (deleted on close) and never reach the written header. One
// handler per shared open table per process, used under the table's locks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tables/expr/field_definition.h"
#include "tables/files/file_handler.h"
#include "tables/storage/buffer_cache.h"
#include "tables/storage/index_page.h"
#include "tables/storage/page_images.h"
#include "tables/storage/storage_owner.h"

namespace vt::tables {

inline constexpr size_t kIndexHeaderSize = 4096;
inline constexpr size_t kIndexDefinitionSize = 120;
inline constexpr int kIndexSlots = 33;
inline constexpr int kMaxSecondaryIndexes = 30;
inline constexpr int kDeletedIndex = 31;
inline constexpr int kTextIndex = 32;
inline constexpr int kMaxKeyFields = 16;
inline constexpr int kMaxKeyBytes = 522;
// The leading bytes of a definition slot that describe its keys (name to
// key fields): slots equal in them build and order the same keys.
inline constexpr size_t kIndexKeyDescriptionSize = 86;
inline constexpr uint8_t kIndexFileVersion = 5;
inline constexpr int32_t kMaxIndexPages = 2000000000;
// Page images kept beside the page caches (2 MB).
inline constexpr size_t kPageImageCount = 512;
inline constexpr std::string_view kIndexFileExtension = ".IDX";

struct TIndexDefinition {
  std::string IndexName;
  uint16_t KeySize = 0;
  uint8_t Descending = 0;
  uint8_t CaseInsensitive = 0;
  uint8_t Unique = 0;
  uint8_t Compression = 0;
  uint8_t KeyFieldCount = 0;
  std::array<uint8_t, kMaxKeyFields> KeyFieldDescending{};
  std::array<uint16_t, kMaxKeyFields> KeyFields{};
  int32_t RootPage = 0;
  int32_t FreePage = 0;
  uint8_t RemoveMark = 0;
  int32_t DataRootPage = 0;
  uint8_t NoKeyCounts = 0;
  uint8_t TemporaryIndex = 0;

  static TIndexDefinition Decode(const uint8_t* bytes);
  void Encode(uint8_t* bytes) const;
};

class TIndexFile : public TFileHandler {
 public:
  explicit TIndexFile(TStorageOwner* owner = nullptr, TFileList* list = nullptr);
  ~TIndexFile() override;

  // Set by the table: header and pages are scrambled on disk.
  bool encrypted = false;
  // Set by the table: its locale, whose collation version a new file records.
  uint16_t languageId = 0;
  uint16_t sortId = 0;

  // Opens and reads the header: 12035 for another version, 8961 for more
  // than 30 secondary indexes. A failure leaves it closed.
  void OpenFile() override;
  // Drops temporary indexes and every cached page without writing; closes.
  void CloseFile() override;
  // Creates the file and a new header image (written at the next
  // WriteHeader): version 5, no pages, slots 31 and 32 filled, and for a
  // table with a locale the collation version its keys will follow.
  void CreateFile() override;
  void ReadHeader();
  // Remote sessions: the header image from the server's reply (a wrong size
  // raises VTDB_HEADERCORRUPT and keeps the header held before); the change
  // counter from a cursor reply.
  void ReceiveHeader(const TReplyParamReader& next);
  void ReceiveChangeCount(int32_t count);
  // Asked at every table-wide lock: reads the whole header only when the
  // stored change count moved, and then takes it over (true).
  bool HeaderChanged();
  // The stored change count against the header's, without a system call.
  TStoredCount StoredCount();
  // Writes the header when it changed (or `force`). While the stored header
  // is known (read or written by this handler since, with the change count
  // it holds), only the span of bytes that differ from it is written: the
  // file is left as a whole write leaves it.
  bool WriteHeader(bool force);
  // The next header write is whole (the stored header is not known).
  void ForgetStoredHeader() {
    storedKnown_ = false;
    pendingStored_ = false;
  }
  void MarkHeaderChanged();
  void Empty();
  const std::array<uint8_t, kIndexHeaderSize>& HeaderImage() const { return header_; }

  // Pages of index `index`. GetPage answers false (no page) when the
  // cursor's change check finds the table changed before a read.
  bool GetPage(TStorageCursor* cursor, int index, int32_t number, bool newPage, TPage*& page);
  void ReleasePage(TPage* page);
  // The head of the index's free chain (only a free page whose next link is
  // a valid page, else 8965 and nothing changes) or a new page.
  TPage* AllocatePage(TStorageCursor* cursor, int index);
  void FreePage(int index, TPage* page);
  // After the writes of FlushPages(false) and WriteHeader were captured and
  // have reached the file: the pages and the header they wrote count as clean.
  void MarkFlushed();
  bool FlushPages(bool temporary);
  // Called by a page on its first change since it was last clean.
  void NoteChangedPage(const TPage& page);
  void DropPages(bool temporary);
  // Differs between handlers and changes whenever cached pages are dropped
  // or the header is read again: page numbers a walk took under one
  // generation and change count still describe the trees while both stay.
  uint64_t PageGeneration() const { return pageGeneration_; }
  void TrimCache();
  size_t CachedPages(int index) const { return caches_[static_cast<size_t>(index)].Count(); }
  // Moves whenever a page of index `index` leaves the cache: a page object
  // found while it stays (and the change count too) is that page, as read.
  uint64_t PageRemovals(int index) const { return caches_[static_cast<size_t>(index)].Removals(); }
  size_t CachedBytes() const { return cachedBytes_; }

  // Header values.
  int32_t GetChangeCount() const;
  int32_t GetRecordCount() const;
  void SetRecordCount(int32_t count);
  void IncRecordCount();
  void DecRecordCount();
  int32_t GetRootPageNumber(int index) const;
  void SetRootPageNumber(int index, int32_t number);
  int32_t GetDataRootPageNumber(int index) const;
  void SetDataRootPageNumber(int index, int32_t number);
  int32_t GetFreePage(int index) const;
  void SetFreePage(int index, int32_t number);
  int32_t NextAllocation(int index) const;
  int32_t GetNextPageNumber(int index) const;
  void SetNextPageNumber(int index, int32_t number);
  int32_t GetPageCount() const;
  bool UsesInternalPrimary() const;
  int GetSecondaryIndexCount() const;
  void SetSecondaryIndexCount(int count);
  TIndexDefinition GetIndexDefinition(int index) const;
  std::array<uint16_t, kMaxKeyFields> GetKeyFields(int index) const;
  // Parts of GetIndexDefinition read without decoding the whole slot: the
  // key size, the key field count, and whether the key fields list `field`
  // before their first 0.
  uint16_t GetKeySize(int index) const;
  uint8_t GetKeyFieldCount(int index) const;
  bool ListsKeyField(int index, uint16_t field) const;
  bool IndexNameExists(const std::string& name) const;
  // The key description of slot `index` as the header holds it
  // (kIndexKeyDescriptionSize bytes).
  const uint8_t* KeyDescription(int index) const { return Slot(index); }
  TPageFormat PageFormat(int index) const;
  std::string GetTableName() const;
  std::string GetDirectoryName() const;

  // The collation version the keys of a table with a locale follow: stored
  // at creation and after a full rebuild; a mismatch means the trees may be
  // out of order under this platform's rules.
  void RecordCollationVersion(uint16_t languageId, uint16_t sortId);
  std::array<uint8_t, 4> GetCollationVersion() const;
  bool CollationVersionMatches(uint16_t languageId, uint16_t sortId) const;

  // Definitions. The fields are the table's, for the key-field checks.
  void SetPrimaryIndex(const TIndexDefinition& definition, const std::vector<TFieldDefinition>& fields);
  void AddIndex(const TIndexDefinition& definition, const std::vector<TFieldDefinition>& fields);
  void RemoveIndex(int slot, bool remove);
  void SetInternalPrimary(bool flag);
  void DropTemporaryIndexes();
  void SetIndexDefinition(int slot, const TIndexDefinition& definition);
  void SetIndexNameAndFields(int slot, const TIndexDefinition& definition);
  static void ClearIndexDefinition(TIndexDefinition& definition);
  // The table scrambler of an encrypted table's index header, for code that
  // reads or writes a header without an open index file (the upgrade).
  static void ScrambleHeader(uint8_t* bytes, size_t length);
  static void UnscrambleHeader(uint8_t* bytes, size_t length);

  // Locks between processes.
  bool ReadLock(int32_t& slot);
  bool ReadUnlock(int32_t slot);
  bool WriteLock();
  bool WriteUnlock();

  void CheckVersion() const;
  void CheckHeader(const std::vector<TFieldDefinition>& fields) const;
  bool VerifyHeader(TStorageCursor* cursor, bool verifyOnly, const std::vector<TFieldDefinition>& fields);
  bool IsPagePointerValid(int32_t number) const;

  [[noreturn]] void RaiseError(TErrorCode code) const;
  TStorageOwner& Owner() const { return *owner_; }

 private:
  uint8_t* Slot(int index) { return header_.data() + 14 + kIndexDefinitionSize * static_cast<size_t>(index); }
  const uint8_t* Slot(int index) const {
    return header_.data() + 14 + kIndexDefinitionSize * static_cast<size_t>(index);
  }
  bool IsTemporary(int index) const;
  TFileHandler& FileOf(int index);
  void MarkChanged() { header_[3979] = 1; }
  void WriteSystemSlots();
  void CheckNewName(const std::string& name, int except) const;
  // A page numbered `number` for the index's cache, reset unless the
  // caller fills it whole (an unpacked page).
  std::unique_ptr<TPage> ObtainEntry(int index, int32_t number, bool reset = true);
  // Pages cached per index, or kUnbounded when a byte budget applies.
  size_t CacheLimit() const;
  size_t ByteBudget() const { return owner_->Settings().indexCacheBytes; }
  // Whether changed pages of the index may be written now to make room.
  bool MayFlush(int index) const;
  // A cached page's bytes counted anew (a page no longer cached has none).
  void CountBytes(TPage& page) {
    if (page.CountedBytes == 0) return;
    const size_t bytes = page.MemoryBytes();
    cachedBytes_ += bytes - page.CountedBytes;
    page.CountedBytes = bytes;
  }
  // A page just cached: counted and used now.
  void Counted(TPage& page);
  // A page taken out of the caches goes to the spare stack, uncounted.
  void Discard(std::unique_ptr<TPage>& page);
  // A page the caches give up for room leaves its image among images_ when
  // the image is still the file's (read, unchanged since, not scrambled, not
  // of a temporary index): a read of it again soon costs an unpack.
  void KeepLeavingImage(const TPage& page);
  // Under a byte budget: takes out the least recently used pages of all
  // indexes (clean and unpinned ones; changed ones are written first where
  // `trimming` or MayFlush allows) until at most `budget` bytes are cached
  // or none can go. Answers the first page taken out, for re-use.
  std::unique_ptr<TPage> ReclaimBytes(size_t budget, bool trimming);
  // Each index's cache to CacheLimit(), or to the pages it holds where
  // that is more.
  void SizeCaches();
  // Writes the pages, sorted by number: a page that knows where it changed
  // only those bytes, the others whole, consecutive ones in one write; each
  // is clean once written.
  void WritePages(TFileHandler& file, std::vector<TPage*>& pages);
  // Room in a full cache of one index: its least recently used changed
  // pages (a quarter of the cache at most) are written.
  bool FlushOldestPages(int index);
  // Drops the noted pages that are clean or no longer cached.
  void SweepChangedPages();

  std::unique_ptr<TStorageOwner> ownOwner_;
  TStorageOwner* owner_;
  std::array<uint8_t, kIndexHeaderSize> header_{};
  // The header as stored (scrambled when the file is) when storedKnown_,
  // and the change count it holds; a captured write's image waits in the
  // other image until MarkFlushed takes it as the stored one. A header
  // write builds its image where it is to stay, so that no 4 KB image is
  // copied on the way.
  void KnowStoredHeader(const std::array<uint8_t, kIndexHeaderSize>& image, int32_t count);
  // The written image (built in the other one) becomes the stored one.
  void TakeWrittenHeader(int32_t count);
  std::array<std::array<uint8_t, kIndexHeaderSize>, 2> headerImages_{};
  size_t storedImage_ = 0;
  int32_t storedCount_ = 0;
  bool storedKnown_ = false;
  int32_t pendingCount_ = 0;
  bool pendingStored_ = false;
  std::array<TBufferCache<TPage>, kIndexSlots> caches_;
  // The bytes the cached pages of every index hold (their CountedBytes),
  // and the clock their LastUse reads.
  size_t cachedBytes_ = 0;
  uint64_t useClock_ = 0;
  TPageStack stack_;
  std::unique_ptr<TFileHandler> tempFile_;
  int32_t tempNextPage_ = 1;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> writeBuffer_;
  // For each page image in writeBuffer_, where its trailing zero bytes
  // begin: the next image written there need zero no further.
  std::vector<uint16_t> writeBufferZeroFrom_;
  // WritePages: the changed bytes of each page, and room for a run of them
  // written without a capture.
  struct TChangedRange {
    size_t from = 0;
    size_t to = 0;
    const uint8_t* image = nullptr;
  };
  std::vector<TChangedRange> changedRanges_;
  std::vector<uint8_t> spanBuffer_;
  // Room for the list of pages a flush writes.
  std::vector<TPage*> flushList_;
  // Pages (index, number) written to a capture since the last MarkFlushed.
  std::vector<std::pair<int, int32_t>> capturedPages_;
  // Pages (index, number) changed since they were last clean, each at least
  // once: the flush writes these instead of looking at every cached page.
  // Entries of pages cleaned or dropped since are swept out.
  static constexpr size_t kSweepMinimum = 1024;
  std::vector<std::pair<int, int32_t>> changedPages_;
  size_t sweepAt_ = kSweepMinimum;
  // Images of pages of the file (not of temporary indexes) that the caches
  // gave up unchanged, as the file holds them. A page read from here leaves
  // them: the two never hold a page twice.
  TPageImages images_{kPageImageCount};
  // The places of a page on its way to images_.
  TEntryPlaces placesFound_;
  uint64_t pageGeneration_ = NewPageGeneration();
  static uint64_t NewPageGeneration();
};

// The tree operations' view of one index of an index file. Keys compare as
// unsigned bytes over KeySize unless a comparison is given.
class TIndexTreeCursor : public TTreeCursor {
 public:
  using TCompare = int (*)(void* context, const uint8_t* entryKey, const uint8_t* key, size_t size);

  TIndexTreeCursor(TIndexFile& file, int index, TStorageCursor* cursor = nullptr)
      : file_(file), index_(index), cursor_(cursor) {}
  void SetCompare(TCompare compare, void* context) {
    compare_ = compare;
    context_ = context;
  }

  TKeyPath& Path() override { return path_; }
  int CompareKey(const uint8_t* entryKey, const uint8_t* key) override;
  TPage* GetPage(int32_t number) override;
  TPage* AllocatePage() override;
  void FreePage(TPage* page) override;
  void ReleasePage(TPage* page) override { file_.ReleasePage(page); }
  void SetRootPage(int32_t number) override { file_.SetRootPageNumber(index_, number); }
  [[noreturn]] void Raise(TErrorCode code) override { file_.RaiseError(code); }

  int Index() const { return index_; }
  TIndexFile& File() { return file_; }

 private:
  TIndexFile& file_;
  int index_;
  TStorageCursor* cursor_;
  TKeyPath path_;
  TCompare compare_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace vt::tables
