/*
 * Keeps an index file's header in memory as raw bytes and its pages in one cache per index slot,
 * and moves both to and from the file. A page is obtained by GetPage or AllocatePage, which pin
 * it, and given back by ReleasePage; changed pages are noted by number and reach the file through
 * FlushPages, or early when a cache is full. WriteHeader stores the header and raises its change
 * count, by which HeaderChanged notices that the file has moved on. When writes are captured
 * rather than done at once, MarkFlushed must follow before pages and header count as stored.
 * Temporary indexes share the header's slots but keep their pages, with numbers of their own, in a
 * separate file.
 */
#include "tables/storage/index_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

#include "foundation/text/text_helpers.h"
#include "platform/byte_order.h"
#include "tables/base/collation.h"
#include "tables/base/numbers.h"
#include "tables/base/path_helpers.h"
#include "tables/base/text_helpers.h"
#include "tables/expr/field_keys.h"
#include "tables/storage/storage_io.h"

namespace vt::tables {
namespace {

constexpr uint8_t kHeaderKey1 = 0x6D;
constexpr uint8_t kHeaderKey2 = 0x1F;
constexpr size_t kChangeCountOffset = 0;
constexpr size_t kVersionOffset = 8;
constexpr size_t kNextPageOffset = 9;
constexpr size_t kSecondaryCountOffset = 13;
constexpr size_t kRecordCountOffset = 3974;
constexpr size_t kInternalPrimaryOffset = 3978;
constexpr size_t kHeaderChangedOffset = 3979;
constexpr size_t kCollationOffset = 3980;
// Keeps pages below the lock bytes, which start at 0xFFFEFFFF (4294901759), so that locking never
// covers stored data.
constexpr int64_t kMaxIndexFileBytes = 4000000000;
// A reader locks the one byte at this value minus its slot: slot 1 takes 0xFFFFFFFE, slot 65535
// takes 0xFFFF0000. The writer's 65536 bytes from kWriteLockStart end at 0xFFFFFFFE and so cover
// each reader's byte.
constexpr uint64_t kReadLockTop = 0xFFFFFFFFu;
constexpr uint64_t kWriteLockStart = 0xFFFEFFFFu;
constexpr size_t kCapacityStep = 4;
// A cache's page count under a byte budget: only the bytes limit it.
constexpr size_t kUnbounded = SIZE_MAX / 2;

int32_t ReadInt(const uint8_t* p) {
  return static_cast<int32_t>(platform::ReadLittleEndian32(p));
}
void WriteInt(uint8_t* p, int32_t value) {
  platform::WriteLittleEndian32(p, static_cast<uint32_t>(value));
}

// Looks at the first character that is not a blank: a letter, an underscore or a byte from 128 to
// 254 will do, a digit or a blank name will not. The characters after it are not checked.
bool ValidFirstCharacter(const std::string& name) {
  const std::string_view trimmed = TrimBlanks(name);
  if (trimmed.empty()) return false;
  const auto c = static_cast<unsigned char>(trimmed[0]);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// The table's field with that number, or null.
const TFieldDefinition* FieldNumbered(const std::vector<TFieldDefinition>& fields, uint16_t number) {
  for (const TFieldDefinition& field : fields) {
    if (field.FieldNumber == number) return &field;
  }
  return nullptr;
}

// Packs a dotted version text into four bytes, one for each part, keeping the low eight bits:
// "6.3.1000" gives 6, 3, 232, 0. Parts past the fourth are ignored and absent ones stay zero.
// Language 0 gives four zeros without asking for a version.
std::array<uint8_t, 4> VersionBytes(uint16_t languageId, uint16_t sortId) {
  std::array<uint8_t, 4> bytes{};
  if (languageId == 0) return bytes;
  std::string text = CollationVersionText(languageId, sortId);
  size_t at = 0;
  for (size_t i = 0; i < bytes.size() && at < text.size(); ++i) {
    size_t dot = text.find('.', at);
    bytes[i] = static_cast<uint8_t>(std::stoul(text.substr(at, dot - at)) & 0xFF);
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return bytes;
}

// The settings of the two system slots, where a slot other than kDeletedIndex is taken for the
// text index. The page numbers are left at their defaults, so a caller that overwrites a slot in
// use has to carry them over, as WriteSystemSlots does.
TIndexDefinition FixedDefinition(int slot) {
  TIndexDefinition definition;
  if (slot == kDeletedIndex) {
    definition.IndexName = "Sys Deleted";
    definition.KeySize = 5;
    definition.Unique = 1;
  } else {
    definition.IndexName = "Sys Text";
    definition.KeySize = 68;
    definition.Compression = 3;
    definition.NoKeyCounts = 1;
  }
  return definition;
}

}  // namespace

// ---------------------------------------------------------------------------
// Definitions

TIndexDefinition TIndexDefinition::Decode(const uint8_t* bytes) {
  TIndexDefinition d;
  // The name has 30 bytes after its length byte, up to the key size at 31; a larger stored length
  // is cut so that it can't run into the following values.
  const size_t length = std::min<size_t>(bytes[0], 30);
  d.IndexName.assign(reinterpret_cast<const char*>(bytes + 1), length);
  d.KeySize = static_cast<uint16_t>(platform::ReadLittleEndian16(bytes + 31));
  d.Descending = bytes[33];
  d.CaseInsensitive = bytes[34];
  d.Unique = bytes[35];
  d.Compression = bytes[36];
  d.KeyFieldCount = bytes[37];
  // The room from 38 to 53 holds 16 direction bytes and that from 54 to 85 holds 16 two-byte field
  // numbers, so kMaxKeyFields can't grow without moving what follows.
  std::memcpy(d.KeyFieldDescending.data(), bytes + 38, kMaxKeyFields);
  for (int i = 0; i < kMaxKeyFields; ++i) {
    d.KeyFields[static_cast<size_t>(i)] = static_cast<uint16_t>(platform::ReadLittleEndian16(bytes + 54 + 2 * i));
  }
  d.RootPage = ReadInt(bytes + 86);
  d.FreePage = ReadInt(bytes + 90);
  d.RemoveMark = bytes[95];
  d.DataRootPage = ReadInt(bytes + 96);
  d.NoKeyCounts = bytes[100];
  d.TemporaryIndex = bytes[101];
  return d;
}

// Mirrors Decode offset by offset. Clearing first means that bytes Decode does not read, such as
// 94 and those past 101, come out as zero after a slot is decoded and encoded again.
void TIndexDefinition::Encode(uint8_t* bytes) const {
  std::memset(bytes, 0, kIndexDefinitionSize);
  const size_t length = std::min<size_t>(IndexName.size(), 30);
  bytes[0] = static_cast<uint8_t>(length);
  std::memcpy(bytes + 1, IndexName.data(), length);
  platform::WriteLittleEndian16(bytes + 31, KeySize);
  bytes[33] = Descending;
  bytes[34] = CaseInsensitive;
  bytes[35] = Unique;
  bytes[36] = Compression;
  bytes[37] = KeyFieldCount;
  std::memcpy(bytes + 38, KeyFieldDescending.data(), kMaxKeyFields);
  for (int i = 0; i < kMaxKeyFields; ++i) {
    platform::WriteLittleEndian16(bytes + 54 + 2 * i, KeyFields[static_cast<size_t>(i)]);
  }
  WriteInt(bytes + 86, RootPage);
  WriteInt(bytes + 90, FreePage);
  bytes[95] = RemoveMark;
  WriteInt(bytes + 96, DataRootPage);
  bytes[100] = NoKeyCounts;
  bytes[101] = TemporaryIndex;
}

// ---------------------------------------------------------------------------
// The handler

TIndexFile::TIndexFile(TStorageOwner* owner, TFileList* list) : TFileHandler(list), owner_(owner), stack_(this) {
  // Without an owner the file makes its own and keeps it alive through ownOwner_, so the other
  // methods can use owner_ without a null check.
  if (owner_ == nullptr) {
    ownOwner_ = std::make_unique<TStandaloneOwner>();
    owner_ = ownOwner_.get();
  }
  // An owner building this file may not hold its settings yet: the caches
  // are sized when the file is created or opened.
  for (TBufferCache<TPage>& cache : caches_) cache.SetCapacity(1);
  // Only emptying and rebuilding cut an index file, and both hold the
  // table alone: pages written over again and again (the upper pages'
  // counts) are stored through a mapping on a shared table too.
  keptWhileShared = true;
}

// A cache is not made smaller than what it holds: with 40 pages cached and a limit of 32 its
// capacity becomes 40, and no page is pushed out here. Getting back to the limit is left to
// TrimCache.
void TIndexFile::SizeCaches() {
  for (TBufferCache<TPage>& cache : caches_) cache.SetCapacity(std::max(cache.Count(), CacheLimit()));
}

// The second call matters for a file that is not open; after CloseFile it finds no temporary index
// and no temporary file, and does nothing more.
TIndexFile::~TIndexFile() {
  if (open) TIndexFile::CloseFile();
  DropTemporaryIndexes();
}

// The limit of one index's cache in pages. A buffer memory of 65536 gives 8 pages, and a value
// below 8192 still gives 1, because a cache needs room for the page in use. Under a byte budget
// the count does not limit at all.
size_t TIndexFile::CacheLimit() const {
  if (ByteBudget() != 0) return kUnbounded;
  return std::max<size_t>(owner_->Settings().indexBufferMemory / 8192, 1);
}

bool TIndexFile::MayFlush(int index) const {
  // Changed pages of an open transaction or of a write under way reach the
  // file only with the table's flush (temporary indexes are not shared).
  return !owner_->TransactionLocked() && (IsTemporary(index) || !owner_->WriteLocked());
}

// Takes a page out of the byte total and hands it to the stack for reuse. Zeroing CountedBytes
// keeps the same bytes from being subtracted a second time, which would wrap the unsigned total.
void TIndexFile::Discard(std::unique_ptr<TPage>& page) {
  cachedBytes_ -= page->CountedBytes;
  page->CountedBytes = 0;
  stack_.Push(page);
}

// Saves the image of a page that leaves its cache, so a later miss in GetPage can unpack it
// without reading the file. The images are found by page number alone. Pages of temporary indexes
// must therefore stay out: they are numbered separately and would be mistaken for pages of this
// file.
void TIndexFile::KeepLeavingImage(const TPage& page) {
  const uint8_t* image = page.ImageAsRead();
  if (image == nullptr || encrypted || (page.IndexNumber <= kMaxSecondaryIndexes && IsTemporary(page.IndexNumber)))
    return;
  images_.Store(page.PageNumber, image);
  if (page.TakePlaces(placesFound_)) images_.KeepPlaces(page.PageNumber, placesFound_);
}

// Gives up pages until the cached bytes fit the budget, and returns the first one for the caller
// to fill again; further ones go to the stack. With a budget of 100000, 108000 bytes cached and
// pages of 5000, two pages go (103000, then 98000). The result is null when nothing had to go or
// nothing could, so the total may still be over the budget afterwards. When trimming, flushing is
// allowed without asking MayFlush.
std::unique_ptr<TPage> TIndexFile::ReclaimBytes(size_t budget, bool trimming) {
  std::unique_ptr<TPage> first;
  std::array<bool, kIndexSlots> spent{};
  while (cachedBytes_ > budget) {
    // The index whose least recently used page was used longest ago gives
    // it up; one that has nothing to give is passed over from then on.
    int pick = -1;
    uint64_t oldest = UINT64_MAX;
    for (int slot = 0; slot < kIndexSlots; ++slot) {
      const TPage* page = caches_[static_cast<size_t>(slot)].OldestBuffer();
      if (page != nullptr && !spent[static_cast<size_t>(slot)] && page->LastUse < oldest) {
        oldest = page->LastUse;
        pick = slot;
      }
    }
    // No cache has anything left to give. Stopping here, over the budget, is what keeps the loop
    // from running forever.
    if (pick < 0) break;
    TBufferCache<TPage>& cache = caches_[static_cast<size_t>(pick)];
    const bool temporary = IsTemporary(pick);
    // A cache at its capacity gives up its least recently used clean page.
    cache.SetCapacity(cache.Count());
    bool missing = false;
    std::unique_ptr<TPage> page = cache.Reclaim(
        trimming || MayFlush(pick),
        [&] {
          if (trimming) {
            FlushPages(temporary);
          } else {
            FlushOldestPages(pick);
          }
        },
        0, missing);
    // Undoes the capacity set for this one step; under a byte budget, a cache left at its count
    // would be treated as full at the next page.
    cache.SetCapacity(kUnbounded);
    if (missing) RaiseError(VTDB_INDEXCORRUPT);
    if (!page) {
      spent[static_cast<size_t>(pick)] = true;
      continue;
    }
    KeepLeavingImage(*page);
    if (first) {
      Discard(page);
    } else {
      cachedBytes_ -= page->CountedBytes;
      // The returned page is no longer in the total, so ObtainEntry's own subtraction takes off
      // zero.
      page->CountedBytes = 0;
      first = std::move(page);
    }
  }
  return first;
}

std::string TIndexFile::GetTableName() const {
  return owner_->TableName().empty() ? fileName : owner_->TableName();
}

std::string TIndexFile::GetDirectoryName() const {
  return owner_->DirectoryName();
}

void TIndexFile::RaiseError(TErrorCode code) const {
  RaiseEngineError(code, {}, {}, GetDirectoryName(), GetTableName());
}

// The stored header of an earlier opening is forgotten first, as it may no longer match the file.
// A wrong version or too many indexes closes the file again before the error goes on, so a failed
// opening does not leave it open. The count has to be checked here because it is used to find
// slots in header_.
void TIndexFile::OpenFile() {
  if (open) return;
  ForgetStoredHeader();
  TFileHandler::OpenFile();
  SizeCaches();
  try {
    ReadHeader();
    CheckVersion();
    if (GetSecondaryIndexCount() > kMaxSecondaryIndexes) RaiseError(VTDB_HEADERCORRUPT);
  } catch (...) {
    TFileHandler::CloseFile();
    throw;
  }
}

// Writes nothing: changed pages are discarded with the others, so a caller that wants them kept
// must flush the pages and the header before. Temporary indexes go first, while their slots still
// tell which caches are theirs.
void TIndexFile::CloseFile() {
  DropTemporaryIndexes();
  DropPages(false);
  ForgetStoredHeader();
  if (open) TFileHandler::CloseFile();
}

void TIndexFile::CreateFile() {
  ForgetStoredHeader();
  TFileHandler::CreateFile();
  SizeCaches();
  // The new header exists in memory until WriteHeader stores it; MarkChanged makes an unforced
  // WriteHeader do so. Page numbers start at 1, as 0 stands for no page.
  header_.fill(0);
  header_[kVersionOffset] = kIndexFileVersion;
  WriteInt(&header_[kNextPageOffset], 1);
  WriteSystemSlots();
  if (languageId != 0) RecordCollationVersion(languageId, sortId);
  MarkChanged();
}

// Brings the two system slots to their fixed settings without losing their trees: root, free chain
// and data root are carried over, and for the text index its key fields too. On a new file the old
// slots are all zero, so the same code also creates them. VerifyHeader uses it to repair.
void TIndexFile::WriteSystemSlots() {
  for (int slot : {kDeletedIndex, kTextIndex}) {
    TIndexDefinition fixed = FixedDefinition(slot);
    TIndexDefinition old = TIndexDefinition::Decode(Slot(slot));
    if (slot == kTextIndex) {
      fixed.KeyFieldCount = old.KeyFieldCount;
      fixed.KeyFields = old.KeyFields;
      fixed.KeyFieldDescending = old.KeyFieldDescending;
    }
    fixed.RootPage = old.RootPage;
    fixed.FreePage = old.FreePage;
    fixed.DataRootPage = old.DataRootPage;
    fixed.Encode(Slot(slot));
  }
}

// Uses the same two keys as its counterpart below and as the header reads and writes in this
// class; changing one place alone would make stored headers unreadable.
void TIndexFile::ScrambleHeader(uint8_t* bytes, size_t length) {
  ScrambleBuffer(bytes, length, kHeaderKey1, kHeaderKey2);
}

void TIndexFile::UnscrambleHeader(uint8_t* bytes, size_t length) {
  UnscrambleBuffer(bytes, length, kHeaderKey1, kHeaderKey2);
}

void TIndexFile::ReadHeader() {
  pageGeneration_ = NewPageGeneration();
  std::array<uint8_t, kIndexHeaderSize> image{};
  {
    TFileSection section(*this);
    Seek(0, 0);
    ReadBuffer(image.data(), kIndexHeaderSize, false);
  }
  // Kept as it lies in the file, still scrambled if it is so there, because WriteHeader compares
  // its finished bytes with this image.
  const std::array<uint8_t, kIndexHeaderSize> stored = image;
  if (encrypted) UnscrambleBuffer(image.data(), image.size(), kHeaderKey1, kHeaderKey2);
  header_ = image;
  // The stored flag has no meaning for this copy, which equals the file at this moment and so has
  // nothing to write.
  header_[kHeaderChangedOffset] = 0;
  KnowStoredHeader(stored, GetChangeCount());
}

// Takes a header that arrives in a reply instead of from the file. Its bytes are used as they
// come, without unscrambling. The stored image is forgotten because it no longer belongs to
// header_, so the next WriteHeader stores the header whole. If the index count is out of range the
// previous header is put back before the error.
void TIndexFile::ReceiveHeader(const TReplyParamReader& next) {
  const std::string image = next();
  if (image.size() != kIndexHeaderSize) RaiseError(VTDB_HEADERCORRUPT);
  ForgetStoredHeader();
  std::array<uint8_t, kIndexHeaderSize> previous = header_;
  std::memcpy(header_.data(), image.data(), kIndexHeaderSize);
  header_[kHeaderChangedOffset] = 0;
  if (GetSecondaryIndexCount() > kMaxSecondaryIndexes) {
    header_ = previous;
    RaiseError(VTDB_HEADERCORRUPT);
  }
}

// Sets the count without marking the header as changed, so it causes no write by itself.
void TIndexFile::ReceiveChangeCount(int32_t count) {
  WriteInt(&header_[kChangeCountOffset], count);
}

// The scramble key stream starts at the first byte, so the count
// unscrambles alone.
TStoredCount TIndexFile::StoredCount() {
  // Compares the count in the file with the one in memory without reading through the file
  // handler. When the leading bytes can't be peeked at the answer is kUnseen, and HeaderChanged
  // then reads them.
  uint8_t lead[4];
  if (!PeekStoredLead(lead)) return TStoredCount::kUnseen;
  if (encrypted) UnscrambleBuffer(lead, 4, kHeaderKey1, kHeaderKey2);
  return ReadInt(lead) == GetChangeCount() ? TStoredCount::kSame : TStoredCount::kMoved;
}

// True means that the count in the file differs and header_ has been replaced by the stored one,
// so unwritten changes to it are gone. Cached pages are not dropped here.
bool TIndexFile::HeaderChanged() {
  // Every page miss of a shared table asks, and nearly always nothing
  // moved: the header's room is taken only past that answer.
  const TStoredCount seen = StoredCount();
  if (seen == TStoredCount::kSame) return false;
  std::array<uint8_t, kIndexHeaderSize> image{};
  // Reads the four bytes of the count first; the whole header follows only if they differ.
  if (seen == TStoredCount::kUnseen) {
    {
      TFileSection section(*this);
      Seek(0, 0);
      ReadBuffer(image.data(), 4, false);
    }
    if (encrypted) UnscrambleBuffer(image.data(), 4, kHeaderKey1, kHeaderKey2);
    if (ReadInt(image.data()) == GetChangeCount()) return false;
  }
  {
    TFileSection section(*this);
    Seek(0, 0);
    ReadBuffer(image.data(), kIndexHeaderSize, false);
  }
  const std::array<uint8_t, kIndexHeaderSize> stored = image;
  if (encrypted) UnscrambleBuffer(image.data(), image.size(), kHeaderKey1, kHeaderKey2);
  header_ = image;
  header_[kHeaderChangedOffset] = 0;
  KnowStoredHeader(stored, GetChangeCount());
  return true;
}

// headerImages_ has two places, and storedImage_ says which one equals the file. Image and count
// are set together, as WriteHeader uses the image only while the count fits.
void TIndexFile::KnowStoredHeader(const std::array<uint8_t, kIndexHeaderSize>& image, int32_t count) {
  headerImages_[storedImage_] = image;
  storedCount_ = count;
  storedKnown_ = true;
  pendingStored_ = false;
}

// WriteHeader built the new image in the other place, so switching the index (0 to 1 or 1 to 0)
// makes it the stored one without copying.
void TIndexFile::TakeWrittenHeader(int32_t count) {
  storedImage_ ^= 1;
  storedCount_ = count;
  storedKnown_ = true;
  pendingStored_ = false;
}

// Stores the header with its count raised by one, and returns false without writing if nothing
// changed and the write isn't forced. The bytes are built in the spare image, compared with those
// known to be in the file, and written from the first difference to the last. The slots of
// temporary indexes are left out of that image but stay in header_, where they are still in use.
bool TIndexFile::WriteHeader(bool force) {
  if (!force && header_[kHeaderChangedOffset] == 0) return false;
  // The stored header is the base of a partial write only while it holds
  // the count this write raises.
  const bool known = storedKnown_ && storedCount_ == GetChangeCount();
  // Forgotten before the write begins: if the write fails, the file's bytes are uncertain, and the
  // next attempt then stores the whole header instead of a part.
  ForgetStoredHeader();
  WriteInt(&header_[kChangeCountOffset], GetChangeCount() + 1);
  // Indexes still being built never reach the file: their slots are taken
  // out and the later definitions close up.
  std::array<uint8_t, kIndexHeaderSize>& copy = headerImages_[storedImage_ ^ 1];
  const std::array<uint8_t, kIndexHeaderSize>& stored = headerImages_[storedImage_];
  copy = header_;
  int count = std::min(GetSecondaryIndexCount(), kMaxSecondaryIndexes);
  // Goes from the last slot down, so the slots that move have already been looked at. With count 3
  // and slot 2 temporary, slot 3 moves into 2, slot 3 is cleared and the count becomes 2. Slot 0
  // has a fixed place and is cleared instead of being closed up.
  for (int slot = count; slot >= 0; --slot) {
    uint8_t* at = copy.data() + 14 + kIndexDefinitionSize * static_cast<size_t>(slot);
    if (at[101] == 0) continue;
    if (slot == 0) {
      std::memset(at, 0, kIndexDefinitionSize);
      continue;
    }
    std::memmove(at, at + kIndexDefinitionSize, kIndexDefinitionSize * static_cast<size_t>(count - slot));
    std::memset(copy.data() + 14 + kIndexDefinitionSize * static_cast<size_t>(count), 0, kIndexDefinitionSize);
    --count;
  }
  copy[kSecondaryCountOffset] = static_cast<uint8_t>(count);
  copy[kHeaderChangedOffset] = 0;
  // Scrambled before the comparison, since the stored image is held in the file's form.
  if (encrypted) ScrambleBuffer(copy.data(), copy.size(), kHeaderKey1, kHeaderKey2);
  size_t first = 0;
  size_t end = kIndexHeaderSize;
  // If an unscrambled header differs only in its count, going from 5 to 6, first stays 0 and end
  // falls to 1, so one byte is written. Without a known image the range stays the whole header.
  if (known) {
    // Equal blocks are passed over whole, then the bytes at either edge.
    constexpr size_t kBlock = 64;
    while (first + kBlock <= end && std::memcmp(&copy[first], &stored[first], kBlock) == 0) first += kBlock;
    while (first < end && copy[first] == stored[first]) ++first;
    while (end >= first + kBlock && std::memcmp(&copy[end - kBlock], &stored[end - kBlock], kBlock) == 0) end -= kBlock;
    while (end > first && copy[end - 1] == stored[end - 1]) --end;
  }
  if (first < end) {
    TFileSection section(*this);
    Seek(0, static_cast<int64_t>(first));
    WriteBuffer(copy.data() + first, static_cast<int64_t>(end - first));
  }
  owner_->MarkWritten();
  // A captured write is not in the file yet. The header then stays marked as changed and its image
  // is only pending, until MarkFlushed confirms both.
  if (capture == nullptr) {
    header_[kHeaderChangedOffset] = 0;
    TakeWrittenHeader(GetChangeCount());
  } else {
    pendingCount_ = GetChangeCount();
    pendingStored_ = true;
  }
  return true;
}

// Raises the count in memory ahead of the write, and WriteHeader raises it again: stored 5, here
// 6, written 7. As 6 no longer equals the stored count, that write covers the whole header.
void TIndexFile::MarkHeaderChanged() {
  WriteInt(&header_[kChangeCountOffset], GetChangeCount() + 1);
  MarkChanged();
  owner_->MarkWritten();
}

// Removes all pages but keeps the index definitions. The cached pages go first, because their
// numbers mean nothing once the file is cut behind the header.
void TIndexFile::Empty() {
  DropPages(false);
  {
    TFileSection section(*this);
    Seek(0, kIndexHeaderSize);
    // A write of no bytes cuts the file at the current position.
    WriteBuffer(nullptr, 0);
  }
  if (owner_->Settings().forceBufferFlush) FlushBuffers();
  header_[kVersionOffset] = kIndexFileVersion;
  WriteInt(&header_[kNextPageOffset], 1);
  WriteInt(&header_[kRecordCountOffset], 0);
  // Root, free chain and data root of each slot would otherwise still name pages that are gone.
  for (int slot = 0; slot < kIndexSlots; ++slot) {
    WriteInt(Slot(slot) + 86, 0);
    WriteInt(Slot(slot) + 90, 0);
    WriteInt(Slot(slot) + 96, 0);
  }
  MarkChanged();
}

// ---------------------------------------------------------------------------
// Header values

int32_t TIndexFile::GetChangeCount() const {
  return ReadInt(&header_[kChangeCountOffset]);
}
int32_t TIndexFile::GetRecordCount() const {
  return ReadInt(&header_[kRecordCountOffset]);
}
void TIndexFile::SetRecordCount(int32_t count) {
  WriteInt(&header_[kRecordCountOffset], count);
  MarkChanged();
}
void TIndexFile::IncRecordCount() {
  SetRecordCount(GetRecordCount() + 1);
}
void TIndexFile::DecRecordCount() {
  SetRecordCount(GetRecordCount() - 1);
}
int32_t TIndexFile::GetRootPageNumber(int index) const {
  return ReadInt(Slot(index) + 86);
}
// This setter and the two like it below skip an equal value, so the header isn't marked as changed
// and written for nothing.
void TIndexFile::SetRootPageNumber(int index, int32_t number) {
  if (GetRootPageNumber(index) == number) return;
  WriteInt(Slot(index) + 86, number);
  MarkChanged();
}
int32_t TIndexFile::GetDataRootPageNumber(int index) const {
  return ReadInt(Slot(index) + 96);
}
void TIndexFile::SetDataRootPageNumber(int index, int32_t number) {
  if (GetDataRootPageNumber(index) == number) return;
  WriteInt(Slot(index) + 96, number);
  MarkChanged();
}
int32_t TIndexFile::GetFreePage(int index) const {
  return ReadInt(Slot(index) + 90);
}
void TIndexFile::SetFreePage(int index, int32_t number) {
  if (GetFreePage(index) == number) return;
  WriteInt(Slot(index) + 90, number);
  MarkChanged();
}
// The page the next allocation will use: the head of the index's free chain, or with an empty
// chain the number just past the end. AllocatePage and FreePage tell the two cases apart by
// comparing with GetNextPageNumber.
int32_t TIndexFile::NextAllocation(int index) const {
  const int32_t free = GetFreePage(index);
  return free != 0 ? free : GetNextPageNumber(index);
}
// The range check keeps the system slots, which lie above the secondary ones, from being taken for
// temporary.
bool TIndexFile::IsTemporary(int index) const {
  return index >= 0 && index <= kMaxSecondaryIndexes && Slot(index)[101] != 0;
}
// Each temporary index draws its numbers from the one counter of the temporary file, the others
// from the header. The same number can thus mean two different pages.
int32_t TIndexFile::GetNextPageNumber(int index) const {
  return IsTemporary(index) ? tempNextPage_ : ReadInt(&header_[kNextPageOffset]);
}
void TIndexFile::SetNextPageNumber(int index, int32_t number) {
  if (IsTemporary(index)) {
    tempNextPage_ = number;
    return;
  }
  WriteInt(&header_[kNextPageOffset], number);
  MarkChanged();
}
// Counts the pages of this file, free ones included and temporary ones not: with a next number of
// 1 there are none.
int32_t TIndexFile::GetPageCount() const {
  return ReadInt(&header_[kNextPageOffset]) - 1;
}
bool TIndexFile::UsesInternalPrimary() const {
  return header_[kInternalPrimaryOffset] != 0;
}
int TIndexFile::GetSecondaryIndexCount() const {
  return header_[kSecondaryCountOffset];
}
void TIndexFile::SetSecondaryIndexCount(int count) {
  header_[kSecondaryCountOffset] = static_cast<uint8_t>(count);
  MarkChanged();
}
TIndexDefinition TIndexFile::GetIndexDefinition(int index) const {
  return TIndexDefinition::Decode(Slot(index));
}
uint16_t TIndexFile::GetKeySize(int index) const {
  return static_cast<uint16_t>(platform::ReadLittleEndian16(Slot(index) + 31));
}
uint8_t TIndexFile::GetKeyFieldCount(int index) const {
  return Slot(index)[37];
}
// Reads the field numbers straight from the slot and stops at the first 0, which ends the list.
// Field 0 is therefore never found.
bool TIndexFile::ListsKeyField(int index, uint16_t field) const {
  const uint8_t* bytes = Slot(index);
  for (int i = 0; i < kMaxKeyFields; ++i) {
    const auto listed = static_cast<uint16_t>(platform::ReadLittleEndian16(bytes + 54 + 2 * i));
    if (listed == 0) return false;
    if (listed == field) return true;
  }
  return false;
}
std::array<uint16_t, kMaxKeyFields> TIndexFile::GetKeyFields(int index) const {
  return GetIndexDefinition(index).KeyFields;
}
// Starts at slot 0, the primary index, whose name SetPrimaryIndex leaves empty. A blank name thus
// counts as existing when that slot has no name, unlike in CheckNewName, which starts at slot 1.
bool TIndexFile::IndexNameExists(const std::string& name) const {
  const std::string wanted = foundation::UpperAscii(TrimBlanks(name));
  const int count = std::min(GetSecondaryIndexCount(), kMaxSecondaryIndexes);
  for (int slot = 0; slot <= count; ++slot) {
    if (foundation::UpperAscii(TrimBlanks(GetIndexDefinition(slot).IndexName)) == wanted) return true;
  }
  return false;
}

// Gathers from the slot what a page needs to pack and unpack its keys. A compression value above 3
// is treated as none, and the text index goes without key counts whatever its slot says.
TPageFormat TIndexFile::PageFormat(int index) const {
  const uint8_t* slot = Slot(index);
  TPageFormat format;
  format.KeySize = static_cast<uint16_t>(platform::ReadLittleEndian16(slot + 31));
  format.Descending = slot[33] != 0;
  format.Unique = slot[35] != 0;
  format.Compression = slot[36] <= 3 ? slot[36] : 0;
  format.NoKeyCounts = slot[100] != 0 || index == kTextIndex;
  return format;
}

void TIndexFile::RecordCollationVersion(uint16_t languageId, uint16_t sortId) {
  std::array<uint8_t, 4> bytes = VersionBytes(languageId, sortId);
  std::memcpy(&header_[kCollationOffset], bytes.data(), bytes.size());
  MarkChanged();
}

std::array<uint8_t, 4> TIndexFile::GetCollationVersion() const {
  std::array<uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &header_[kCollationOffset], bytes.size());
  return bytes;
}

// Compares the recorded version with the current one. Keys sorted under one collation version may
// be out of order under another, so a mismatch means that the stored order can't be relied on. For
// language 0 the recorded bytes must be zero.
bool TIndexFile::CollationVersionMatches(uint16_t languageId, uint16_t sortId) const {
  return GetCollationVersion() == VersionBytes(languageId, sortId);
}

// ---------------------------------------------------------------------------
// Pages

TFileHandler& TIndexFile::FileOf(int index) {
  if (IsTemporary(index)) {
    if (!tempFile_) RaiseError(VTDB_INDEXCORRUPT);
    return *tempFile_;
  }
  return *this;
}

// Finds a page object for the given number: one given up by a cache if there is one, otherwise one
// from the stack. The result is in no cache and not counted yet; GetPage inserts it and calls
// Counted. With `reset` false the old content is still there, and the caller has to unpack over
// it.
std::unique_ptr<TPage> TIndexFile::ObtainEntry(int index, int32_t number, bool reset) {
  TBufferCache<TPage>& cache = caches_[static_cast<size_t>(index)];
  std::unique_ptr<TPage> page;
  if (const size_t budget = ByteBudget(); budget != 0) {
    // Room for a page of about its image's size.
    if (cachedBytes_ + kPageSize > budget) page = ReclaimBytes(budget - std::min(budget, kPageSize), false);
  } else {
    bool missing = false;
    page = cache.Reclaim(
        MayFlush(index), [&] { FlushOldestPages(index); }, kCapacityStep, missing);
    if (missing) RaiseError(VTDB_INDEXCORRUPT);
    if (page) KeepLeavingImage(*page);
  }
  if (page) {
    cachedBytes_ -= page->CountedBytes;
    page->CountedBytes = 0;
  } else {
    page = stack_.Pop();
  }
  // The object may have served another index, so number, slot, format and pins are all set anew.
  page->IndexFile = this;
  page->PageNumber = number;
  page->IndexNumber = index;
  page->Format = PageFormat(index);
  page->ClearPins();
  if (reset) page->Reset();
  page->Changed = false;
  return page;
}

// Hands out a page pinned, and each successful call needs its ReleasePage. The number just past
// the end makes a new page in memory and moves the end on; a higher one, or one below 1, is an
// error. A cached page is returned at once. On a miss the call returns false, with `page` null, if
// the cursor finds the table changed; otherwise the page is unpacked from a kept image or read
// from its file.
bool TIndexFile::GetPage(TStorageCursor* cursor, int index, int32_t number, bool newPage, TPage*& page) {
  page = nullptr;
  if (number <= 0) RaiseError(VTDB_INDEXCORRUPT);
  TBufferCache<TPage>& cache = caches_[static_cast<size_t>(index)];
  const int32_t next = GetNextPageNumber(index);
  if (number == next) {
    // The last byte of the page counts, not its first: number 976561 ends at 3999997952 and passes
    // this size limit, 976562 does not.
    if (number > kMaxIndexPages || int64_t{number} * 4096 + 4096 > kMaxIndexFileBytes) RaiseError(VTDB_TABLEFULL);
    std::unique_ptr<TPage> added = ObtainEntry(index, number);
    added->Pin();
    page = added.get();
    cache.Insert(std::move(added));
    Counted(*page);
    SetNextPageNumber(index, number + 1);
    MarkChanged();
    return true;
  }
  // A page past the end is no page of this file.
  if (number > next) RaiseError(VTDB_INDEXCORRUPT);
  if (TPage* hit = cache.Find(number)) {
    cache.MoveToNewest(hit);
    hit->LastUse = ++useClock_;
    hit->Pin();
    page = hit;
    return true;
  }
  // Asked only after a miss, so a page already in the cache is used without this check.
  if (cursor != nullptr && cursor->TableChanged()) return false;
  TFileHandler& file = FileOf(index);
  GrowIoBuffer(readBuffer_, kPageSize);
  const bool temporary = IsTemporary(index);
  // The room first: pages that make it may leave their images among
  // images_, which must not move the image read from there meanwhile.
  // Unpacking resets the page itself.
  std::unique_ptr<TPage> entry = ObtainEntry(index, number, false);
  const TEntryPlaces* places = nullptr;
  // Temporary pages are not looked up, as the images are known by numbers of the main file.
  const uint8_t* image = temporary ? nullptr : images_.Find(number, &places);
  const bool kept = image != nullptr;
  int64_t got = static_cast<int64_t>(kPageSize);
  try {
    if (!kept) {
      {
        TFileSection section(file);
        file.Seek(0, int64_t{number} * static_cast<int64_t>(kPageSize));
        got = file.ReadBuffer(readBuffer_.data(), kPageSize, true);
      }
      image = readBuffer_.data();
    }
    if (got < static_cast<int64_t>(kPageSize)) {
      // A page can be allocated and still lie past the end of the file while its index is
      // temporary or a transaction is open, provided something was written. In other cases a short
      // read is an error.
      bool accepted = (IsTemporary(index) || owner_->TransactionLocked()) && owner_->Written();
      if (!accepted) RaiseError(VTDB_READERR);
      // The part the file does not hold yet reads as zeros.
      std::fill(readBuffer_.begin() + std::max<int64_t>(got, 0), readBuffer_.begin() + kPageSize, 0);
    }
  } catch (...) {
    // The entry is in no cache yet, so it goes back to the stack to be used again before the error
    // goes on.
    stack_.Push(entry);
    throw;
  }
  try {
    entry->Unpack(image, newPage, encrypted, places);
  } catch (...) {
    stack_.Push(entry);
    RaiseError(VTDB_INDEXCORRUPT);
  }
  // The page holds its image now, until the caches give it up again.
  if (kept) images_.Forget(number, 1);
  entry->Pin();
  page = entry.get();
  cache.Insert(std::move(entry));
  Counted(*page);
  return true;
}

// Expects a page whose earlier bytes are already out of the total, as ObtainEntry leaves it;
// otherwise they would be counted twice. The rising clock gives each page a distinct time of use,
// by which ReclaimBytes picks the oldest.
void TIndexFile::Counted(TPage& page) {
  page.LastUse = ++useClock_;
  page.CountedBytes = page.MemoryBytes();
  cachedBytes_ += page.CountedBytes;
}

// Null is accepted, so clean-up code needs no test. The size is measured again only when the last
// pin goes, and the pointer should not be used after that, since an unpinned page may be given up
// at the next request.
void TIndexFile::ReleasePage(TPage* page) {
  if (page == nullptr) return;
  page->Unpin();
  if (page->PinCount != 0) return;
  // What the page's users unpacked is counted once they let it go.
  page->TrimSlots();
  CountBytes(*page);
}

// Returns an empty, changed and pinned page, or null if GetPage reports a changed table. The next
// number is read before GetPage is called, because making a page raises it. A page from the chain
// is checked before it is cleared.
TPage* TIndexFile::AllocatePage(TStorageCursor* cursor, int index) {
  const int32_t number = NextAllocation(index);
  const int32_t next = GetNextPageNumber(index);
  const bool fromChain = number != next;
  if (fromChain && (number < 1 || number >= next)) RaiseError(VTDB_INDEXCORRUPT);
  TPage* page = nullptr;
  if (!GetPage(cursor, index, number, !fromChain, page)) return nullptr;
  if (fromChain) {
    // Only a page on the chain may be handed out: a live page would be
    // overwritten, and a bad link would send the next allocation astray.
    const int32_t link = page->NextPage;
    // The link may be 0, the end of the chain, or another page of the file. A page linked to
    // itself would be handed out again while in use.
    const bool linkValid = link == 0 || (link >= 1 && link < next && link != number);
    if (!page->Free || !linkValid) {
      ReleasePage(page);
      RaiseError(VTDB_INDEXCORRUPT);
    }
    // The chain's second page becomes its head: with 7 leading to 4, allocating 7 leaves 4 at the
    // front.
    SetFreePage(index, link);
  }
  page->Format = PageFormat(index);
  page->IndexNumber = index;
  page->Reset();
  page->MarkChanged();
  return page;
}

// Puts the page at the front of its index's free chain. With pages 1 to 9 and an empty chain,
// freeing 7 stores link 0 and head 7; freeing 4 next stores link 7 and head 4. The page stays
// pinned, so the caller still has to release it.
void TIndexFile::FreePage(int index, TPage* page) {
  const int32_t next = NextAllocation(index);
  page->SetKeyCount(0);
  page->NextPage = next == GetNextPageNumber(index) ? 0 : next;
  page->PrevPage = 0;
  page->UsedBytes = 0;
  if (page->PageKind == kDataPage) page->PageKind = kLeafPage;
  page->Free = true;
  page->MarkChanged();
  SetFreePage(index, page->PageNumber);
}

// Writes the changed pages of either the temporary indexes or all the others, and returns whether
// there were any. The system slots belong to the second group. Pinned pages are passed over,
// because their users may still be changing them.
bool TIndexFile::FlushPages(bool temporary) {
  if (GetSecondaryIndexCount() > kMaxSecondaryIndexes) return false;
  auto ofFlush = [&](int slot) { return slot <= kMaxSecondaryIndexes ? IsTemporary(slot) == temporary : !temporary; };
  // The pages noted as changed, each once: a page written early by a full
  // cache and changed again is noted twice, one cleaned since not at all.
  std::sort(changedPages_.begin(), changedPages_.end());
  changedPages_.erase(std::unique(changedPages_.begin(), changedPages_.end()), changedPages_.end());
  // The list's room serves every flush (a row written through flushes
  // once a row); it is taken out while in use.
  std::vector<TPage*> pages = std::move(flushList_);
  pages.clear();
  for (const auto& [index, number] : changedPages_) {
    if (!ofFlush(index)) continue;
    TPage* page = caches_[static_cast<size_t>(index)].Find(number);
    if (page != nullptr && page->Changed && page->PinCount == 0) pages.push_back(page);
  }
  // The list may come back in another order, as WritePages sorts it by page number.
  if (!pages.empty()) WritePages(temporary ? (tempFile_ ? *tempFile_ : *this) : *this, pages);
  // What is still changed stays noted: pinned pages, pages of the other
  // kind, and captured pages until MarkFlushed (or the next flush, should
  // the capture fail).
  SweepChangedPages();
  const bool wrote = !pages.empty();
  flushList_ = std::move(pages);
  return wrote;
}

// Sweeping costs a pass over the whole list, so it is done only when the list outgrows the caches.
// With sweepAt_ at 1000 and 1200 pages cached, a list of 1000 is left alone and the limit goes to
// 2400; with 800 cached it is swept.
void TIndexFile::NoteChangedPage(const TPage& page) {
  changedPages_.emplace_back(page.IndexNumber, page.PageNumber);
  if (changedPages_.size() < sweepAt_) return;
  // Without repeats the list holds no more than the caches (a transaction's
  // pages all stay cached and changed): only a longer one is swept.
  size_t cached = 0;
  for (const TBufferCache<TPage>& cache : caches_) cached += cache.Count();
  if (changedPages_.size() <= cached) {
    sweepAt_ = std::max(sweepAt_, 2 * cached);
    return;
  }
  SweepChangedPages();
}

// Drops notes of pages that have left the cache or are clean. Repeated notes of a page still
// changed stay; FlushPages removes those.
void TIndexFile::SweepChangedPages() {
  std::erase_if(changedPages_, [this](const std::pair<int, int32_t>& noted) {
    const TPage* page = caches_[static_cast<size_t>(noted.first)].Find(noted.second);
    return page == nullptr || !page->Changed;
  });
  // Pages written early by a full cache and changed again are noted again:
  // a sweep keeps the list near the count of changed pages.
  sweepAt_ = std::max<size_t>(kSweepMinimum, changedPages_.size() * 2);
}

// Writing every changed page of every index whenever one index's cache is
// full would write the pages still in use (the root, the pages of the last
// inserts) again and again; the table's flush writes what is left.
void TIndexFile::MarkFlushed() {
  // To be called once captured writes have reached the file. Until then the header and the
  // captured pages keep their changed marks, so a capture that fails loses nothing: the next flush
  // writes them again.
  header_[kHeaderChangedOffset] = 0;
  if (pendingStored_) TakeWrittenHeader(pendingCount_);
  // The pages the captured writes held, found by number: the caches hold
  // many more, which the flush looked at already. Nothing changes a page
  // between its capture and this call.
  for (const auto& [index, number] : capturedPages_) {
    TPage* page = caches_[static_cast<size_t>(index)].Find(number);
    if (page != nullptr && page->Changed && page->PinCount == 0) page->Changed = false;
  }
  capturedPages_.clear();
}

// Makes room in one full cache by writing up to a quarter of its size from the least recently used
// end: 10 pages for a size of 40, and at least 1 for a size of 3. Under a byte budget the capacity
// is set to no real limit, so the count of pages held is used instead. Pages pinned or unchanged
// don't qualify.
bool TIndexFile::FlushOldestPages(int index) {
  if (GetSecondaryIndexCount() > kMaxSecondaryIndexes) return false;
  TBufferCache<TPage>& cache = caches_[static_cast<size_t>(index)];
  const size_t size = ByteBudget() != 0 ? cache.Count() : cache.Capacity();
  std::vector<TPage*> pages =
      cache.Oldest(std::max<size_t>(1, size / 4), [](const TPage& page) { return page.Changed && page.PinCount == 0; });
  if (pages.empty()) return false;
  const bool temporary = IsTemporary(index);
  WritePages(temporary ? (tempFile_ ? *tempFile_ : *this) : *this, pages);
  return true;
}

// Expects pages of one file, unpinned and each listed once. It sorts them by number, works out
// each page's changed bytes, and then writes run by run, marking the pages of a run only after its
// write.
void TIndexFile::WritePages(TFileHandler& file, std::vector<TPage*>& pages) {
  std::sort(pages.begin(), pages.end(), [](const TPage* a, const TPage* b) { return a->PageNumber < b->PageNumber; });
  // A page that knows where it changed is written from its first changed
  // byte to its last (a subtree count is four bytes of its page), the others
  // whole (a scrambled page always). Consecutive pages go out in one write,
  // from the first one's first change to the last one's last: a system call
  // costs more than the unchanged bytes between (less than two pages).
  auto written = [&](TPage* page) {
    // Clean only once written: a failed write keeps the page to retry.
    // Captured writes are written later; MarkFlushed cleans them then.
    if (file.capture == nullptr)
      page->Changed = false;
    else
      capturedPages_.emplace_back(page->IndexNumber, page->PageNumber);
  };
  // Each page's changed bytes [from, to) (none when from == to) and, for a
  // page that knows them, its image.
  changedRanges_.resize(pages.size());
  // The default is the whole page without an image. For a page that knows its changes, the range
  // goes from the start of its first span to the end of its last, and is empty if it has none.
  for (size_t k = 0; k < pages.size(); ++k) {
    TChangedRange& range = changedRanges_[k];
    range = {0, kPageSize, nullptr};
    if (encrypted || !pages[k]->KnowsChanges()) continue;
    std::span<const TImageSpan> spans;
    range.image = pages[k]->ChangedImage(spans);
    range.from = spans.empty() ? 0 : spans.front().From;
    range.to = spans.empty() ? 0 : spans.back().To;
  }
  // Turns a place within the k-th page into a position in the file.
  auto at = [&](size_t k, size_t offset) {
    return int64_t{pages[k]->PageNumber} * static_cast<int64_t>(kPageSize) + static_cast<int64_t>(offset);
  };
  size_t i = 0;
  while (i < pages.size()) {
    // The run: where its changes begin and end, and whether any page of it
    // is written by its changes.
    bool ranged = changedRanges_[i].image != nullptr;
    bool any = changedRanges_[i].from < changedRanges_[i].to;
    int64_t first = at(i, changedRanges_[i].from);
    int64_t last = at(i, changedRanges_[i].to);
    size_t j = i + 1;
    // A run ends where the numbers stop being consecutive: pages 5, 6, 7 and 9 make the runs 5 to
    // 7 and 9.
    for (; j < pages.size() && pages[j]->PageNumber == pages[j - 1]->PageNumber + 1; ++j) {
      const TChangedRange& range = changedRanges_[j];
      if (range.from == range.to) {
        // A page without differences doesn't widen the run, but it rules out writing the run as
        // whole pages.
        ranged = true;
        continue;
      }
      // Pages before this one had nothing changed, so the run's bytes begin here.
      if (!any) first = at(j, range.from);
      any = true;
      ranged = ranged || range.image != nullptr;
      last = at(j, range.to);
    }
    const size_t count = j - i;
    // Images kept of these pages are out of date from now on. Temporary pages have none there, and
    // forgetting their numbers would remove images of unrelated pages.
    if (&file == this) images_.Forget(pages[i]->PageNumber, count);
    // No page of the run has a usable image, so each is packed whole. This is also the way of each
    // run in an encrypted file, since its ranges carry no image.
    if (!ranged) {
      GrowIoBuffer(writeBuffer_, count * kPageSize);
      // Bytes a buffer grows by are zero.
      writeBufferZeroFrom_.resize(writeBuffer_.size() / kPageSize, 0);
      // Each image is packed over what its room held before, zeroing only
      // what that left of its tail.
      auto pack = [&](uint8_t* images, uint16_t* zeroFrom) {
        for (size_t k = 0; k < count; ++k) {
          uint8_t* image = images + k * kPageSize;
          zeroFrom[k] = static_cast<uint16_t>(pages[i + k]->Pack(image, encrypted, zeroFrom[k]));
          if (!encrypted) pages[i + k]->KeepImage(image);
        }
      };
      TFileSection section(file);
      file.Seek(0, at(i, 0));
      // When no page of the run has changed bytes nothing is written, yet the pages still lose
      // their changed mark below.
      file.WritePages(writeBuffer_.data(), writeBufferZeroFrom_.data(), kPageSize, count, pack);
    } else if (any) {
      // Pages with their images copy the bytes of the run they hold; the
      // others lie in the run whole and are packed into it.
      GrowIoBuffer(spanBuffer_, static_cast<size_t>(last - first));
      auto fill = [&](uint8_t* to) {
        for (size_t k = i; k < j; ++k) {
          // Cuts the page to the part inside the run. With 4096-byte pages, page 5 changed at 100
          // to 104 and page 6 at 20 to 24, page 5 gives its bytes from 100 on and page 6 its first
          // 24: one write of 4020 bytes.
          const int64_t begin = std::max(first, at(k, 0));
          const int64_t end = std::min(last, at(k, kPageSize));
          if (begin >= end) continue;
          uint8_t* out = to + (begin - first);
          const TChangedRange& range = changedRanges_[k];
          if (range.image != nullptr) {
            std::memcpy(out, range.image + (begin - at(k, 0)), static_cast<size_t>(end - begin));
            continue;
          }
          pages[k]->Pack(out, encrypted);
          pages[k]->KeepImage(out);
        }
      };
      TFileSection section(file);
      file.Seek(0, first);
      file.WriteFilled(spanBuffer_.data(), last - first, fill);
    }
    for (size_t k = i; k < j; ++k) written(pages[k]);
    owner_->MarkWritten();
    i = j;
  }
}

// One counter serves the whole process, so two files or two loads never get the same number, and 0
// is not handed out. Being atomic, it needs no lock.
uint64_t TIndexFile::NewPageGeneration() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

// Discards the cached pages of one kind, changed ones included, without writing them. The kept
// images all belong to the main file and so go only with its pages.
void TIndexFile::DropPages(bool temporary) {
  pageGeneration_ = NewPageGeneration();
  if (!temporary) {
    images_.Clear();
    capturedPages_.clear();
  }
  for (int slot = 0; slot < kIndexSlots; ++slot) {
    if ((slot <= kMaxSecondaryIndexes && IsTemporary(slot)) != temporary) continue;
    caches_[static_cast<size_t>(slot)].Clear([this](std::unique_ptr<TPage>& page) { Discard(page); });
  }
  // Has to follow the clearing: a note is dropped because its page is no longer found in the
  // cache.
  SweepChangedPages();
}

// Brings the caches back to their limits, by bytes or by pages. Neither way asks MayFlush, so
// changed pages may reach the file here, and the call belongs where that is allowed.
void TIndexFile::TrimCache() {
  if (const size_t budget = ByteBudget(); budget != 0) {
    std::unique_ptr<TPage> page = ReclaimBytes(budget, true);
    // ReclaimBytes keeps its first page for a new use; there is none here, so it joins the others
    // on the stack.
    if (page) stack_.Push(page);
    return;
  }
  const size_t limit = CacheLimit();
  for (int slot = 0; slot < kIndexSlots; ++slot) {
    const bool temporary = IsTemporary(slot);
    bool sound = caches_[static_cast<size_t>(slot)].TrimTo(
        limit, [&] { FlushPages(temporary); }, [this](std::unique_ptr<TPage>& page) { Discard(page); });
    if (!sound) RaiseError(VTDB_INDEXCORRUPT);
  }
}

// ---------------------------------------------------------------------------
// Defining indexes

void TIndexFile::SetIndexDefinition(int slot, const TIndexDefinition& definition) {
  // The slot's new index starts without a tree, but the free chain, data root and remove mark of
  // the slot's previous definition are kept. An index added in a slot that was used before can
  // thus take over its freed pages.
  TIndexDefinition stored = definition;
  TIndexDefinition old = GetIndexDefinition(slot);
  stored.IndexName = stored.IndexName.substr(0, 30);
  stored.RootPage = 0;
  stored.FreePage = old.FreePage;
  stored.DataRootPage = old.DataRootPage;
  stored.RemoveMark = old.RemoveMark;
  stored.Encode(Slot(slot));
  MarkChanged();
}

void TIndexFile::SetIndexNameAndFields(int slot, const TIndexDefinition& definition) {
  // The tree, key size and key field count stay as they are, so the new list must have as many
  // fields as the old one and give keys of the same form.
  TIndexDefinition stored = GetIndexDefinition(slot);
  stored.IndexName = definition.IndexName.substr(0, 30);
  stored.KeyFields = definition.KeyFields;
  stored.Encode(Slot(slot));
  MarkChanged();
}

void TIndexFile::ClearIndexDefinition(TIndexDefinition& definition) {
  // Returns a definition to its defaults, root page included, but leaves the free chain, data root
  // and remove mark, so freed pages can still be reused.
  TIndexDefinition cleared;
  cleared.FreePage = definition.FreePage;
  cleared.RemoveMark = definition.RemoveMark;
  cleared.DataRootPage = definition.DataRootPage;
  definition = cleared;
}

// A key size other than 0 means that a primary index exists, which must not be replaced here. A
// definition without key fields turns on the internal primary index instead. Otherwise the stored
// definition is made unique, unnamed and permanent whatever the caller passed, as CheckHeader
// expects of slot 0.
void TIndexFile::SetPrimaryIndex(const TIndexDefinition& definition, const std::vector<TFieldDefinition>& fields) {
  if (GetIndexDefinition(0).KeySize != 0) RaiseError(VTDB_PRIMARYKEYREDEFINE);
  if (definition.KeyFieldCount > kMaxKeyFields) RaiseError(VTDB_INDEXLIMIT);
  if (definition.KeyFieldCount == 0) {
    SetInternalPrimary(true);
    return;
  }
  header_[kInternalPrimaryOffset] = 0;
  for (int i = 0; i < definition.KeyFieldCount; ++i) {
    const TFieldDefinition* field = FieldNumbered(fields, definition.KeyFields[static_cast<size_t>(i)]);
    if (field != nullptr && field->DataType == kFieldTypeBlob) {
      RaiseEngineError(VTDB_SEARCHCOLREQD, {}, {}, GetDirectoryName(), GetTableName(), field->FieldName, "Primary");
    }
  }
  TIndexDefinition stored = definition;
  stored.IndexName.clear();
  stored.Unique = 1;
  stored.TemporaryIndex = 0;
  SetIndexDefinition(0, stored);
}

// Names are compared without outer blanks and without ASCII case, so " byname" clashes with
// "ByName". `except` is a slot that may already hold the name; AddIndex passes -1, which matches
// none.
void TIndexFile::CheckNewName(const std::string& name, int except) const {
  if (TrimBlanks(name).empty()) RaiseError(VTDB_INDEXNAMEREQUIRED);
  if (!ValidFirstCharacter(name)) {
    RaiseEngineError(VTDB_INVALIDINDEXNAME, {}, {}, GetDirectoryName(), GetTableName(), {}, name);
  }
  const std::string wanted = foundation::UpperAscii(TrimBlanks(name));
  const int count = std::min(GetSecondaryIndexCount(), kMaxSecondaryIndexes);
  for (int slot = 1; slot <= count; ++slot) {
    if (slot != except && foundation::UpperAscii(TrimBlanks(GetIndexDefinition(slot).IndexName)) == wanted) {
      RaiseEngineError(VTDB_INDEXEXISTS, {}, {}, GetDirectoryName(), GetTableName(), {}, name);
    }
  }
}

void TIndexFile::AddIndex(const TIndexDefinition& definition, const std::vector<TFieldDefinition>& fields) {
  if (GetSecondaryIndexCount() >= kMaxSecondaryIndexes || definition.KeyFieldCount > kMaxKeyFields) {
    RaiseError(VTDB_INDEXLIMIT);
  }
  CheckNewName(definition.IndexName, -1);
  for (int i = 0; i < definition.KeyFieldCount; ++i) {
    const TFieldDefinition* field = FieldNumbered(fields, definition.KeyFields[static_cast<size_t>(i)]);
    if (field != nullptr && field->DataType == kFieldTypeBlob) {
      RaiseEngineError(VTDB_SEARCHCOLREQD, {}, {}, GetDirectoryName(), GetTableName(), field->FieldName,
                       definition.IndexName);
    }
  }
  // The temporary file is made with the first temporary index and then shared by the later ones.
  // It lives in memory if this file does.
  if (definition.TemporaryIndex != 0 && !tempFile_) {
    auto temp = std::make_unique<TFileHandler>(list_);
    temp->inMemory = inMemory;
    temp->temporary = true;
    TFileList& files = List();
    const bool memory = inMemory;
    temp->fileName = MakeTempFileName(owner_->Settings().privateDirectory, kIndexFileExtension,
                                      [&](const std::string& name) { return !files.FileExists(name, memory); });
    if (temp->fileName.empty()) RaiseError(VTDB_WRITEERR);
    temp->CreateFile();
    // Taken over only once CreateFile has succeeded, so a failure leaves no half-made temporary
    // file behind in tempFile_.
    tempFile_ = std::move(temp);
    tempNextPage_ = 1;
  }
  const int slot = GetSecondaryIndexCount() + 1;
  header_[kSecondaryCountOffset] = static_cast<uint8_t>(slot);
  SetIndexDefinition(slot, definition);
}

// For the primary index this switches to the internal one, whatever `remove` says. For a secondary
// index, `remove` false only marks the header as changed. Removing closes the gap: with three
// indexes, taking out slot 2 moves slot 3 into 2, puts the removed definition into 3 and sets the
// count to 2, so the next AddIndex uses slot 3.
void TIndexFile::RemoveIndex(int slot, bool remove) {
  if (slot == 0) {
    SetInternalPrimary(true);
    return;
  }
  if (remove) {
    const int count = std::min(GetSecondaryIndexCount(), kMaxSecondaryIndexes);
    if (slot < 1 || slot > count) RaiseError(VTDB_HEADERCORRUPT);
    uint8_t removed[kIndexDefinitionSize];
    std::memcpy(removed, Slot(slot), kIndexDefinitionSize);
    std::memmove(Slot(slot), Slot(slot + 1), kIndexDefinitionSize * static_cast<size_t>(count - slot));
    // Kept just after the last one, where a later AddIndex takes over its
    // free-page chain.
    std::memcpy(Slot(count), removed, kIndexDefinitionSize);
    header_[kSecondaryCountOffset] = static_cast<uint8_t>(count - 1);
  }
  MarkChanged();
}

// Turning the flag on also clears slot 0, except for what ClearIndexDefinition keeps. Turning it
// off leaves the slot alone.
void TIndexFile::SetInternalPrimary(bool flag) {
  if (UsesInternalPrimary() != flag) {
    header_[kInternalPrimaryOffset] = flag ? 1 : 0;
    if (flag) {
      TIndexDefinition definition = GetIndexDefinition(0);
      ClearIndexDefinition(definition);
      definition.Encode(Slot(0));
    }
  }
  MarkChanged();
}

void TIndexFile::DropTemporaryIndexes() {
  int count = GetSecondaryIndexCount();
  // A count out of range would lead past the secondary slots, so the slots are left alone then;
  // the temporary file is still removed.
  if (count <= kMaxSecondaryIndexes) {
    bool any = false;
    for (int slot = count; slot >= 0; --slot) {
      if (Slot(slot)[101] == 0) continue;
      // Done before the slots move, while the slot number still leads to this index's own cache.
      caches_[static_cast<size_t>(slot)].Clear([this](std::unique_ptr<TPage>& page) { Discard(page); });
      if (slot > 0) {
        std::memmove(Slot(slot), Slot(slot + 1), kIndexDefinitionSize * static_cast<size_t>(count - slot));
        std::memset(Slot(count), 0, kIndexDefinitionSize);
        --count;
      } else {
        std::memset(Slot(0), 0, kIndexDefinitionSize);
      }
      any = true;
    }
    // The header isn't marked as changed, because WriteHeader has kept these slots out of the file
    // anyway.
    if (any) header_[kSecondaryCountOffset] = static_cast<uint8_t>(count);
  }
  if (tempFile_) {
    // Deleted here as well: a file created new is not deleted by its close.
    try {
      tempFile_->CloseFile();
      tempFile_->DeleteFile();
    } catch (const EVTDBEngineError&) {
    }
    tempFile_.reset();
  }
  tempNextPage_ = 1;
}

// ---------------------------------------------------------------------------
// Locks

bool TIndexFile::ReadLock(int32_t& slot) {
  // Locks one random byte among 65535, so readers rarely meet and many can hold the lock at once.
  // Each try draws a new slot, which lets a reader get past one that has the same byte. The slot
  // goes back to the caller, who needs it for ReadUnlock. A generator per thread avoids sharing
  // its state.
  static thread_local std::minstd_rand random(std::random_device{}());
  return RetryLock(owner_->Settings().fileLockRule, [&] {
    slot = static_cast<int32_t>(random() % 65536);
    if (slot == 0) slot = 1;
    return LockRange(true, static_cast<int64_t>(kReadLockTop - static_cast<uint64_t>(slot)), 1);
  });
}

bool TIndexFile::ReadUnlock(int32_t slot) {
  return LockRange(false, static_cast<int64_t>(kReadLockTop - static_cast<uint64_t>(slot)), 1);
}

// Locks the bytes of all reader slots in one range, so it succeeds only when no reader and no
// other writer holds any of them.
bool TIndexFile::WriteLock() {
  return RetryLock(owner_->Settings().fileLockRule,
                   [&] { return LockRange(true, static_cast<int64_t>(kWriteLockStart), 65536); });
}

bool TIndexFile::WriteUnlock() {
  return LockRange(false, static_cast<int64_t>(kWriteLockStart), 65536);
}

// ---------------------------------------------------------------------------
// Checks

void TIndexFile::CheckVersion() const {
  if (header_[kVersionOffset] != kIndexFileVersion) RaiseError(VTDB_OLDVERSION);
}

// 0 means no page and is valid. With a next number of 10, the numbers 1 to 9 are valid too; with 1
// the file has no pages. The end of this file is used, not that of the temporary one.
bool TIndexFile::IsPagePointerValid(int32_t number) const {
  if (number == 0) return true;
  const int32_t next = ReadInt(&header_[kNextPageOffset]);
  if (next == 1) return false;
  return number > 0 && number <= next - 1;
}

// Raises an error at the first thing that doesn't hold and changes nothing; VerifyHeader is the
// variant that reports and repairs. It checks names, key field lists, key sizes and page numbers
// against the table's fields.
void TIndexFile::CheckHeader(const std::vector<TFieldDefinition>& fields) const {
  CheckVersion();
  const int count = GetSecondaryIndexCount();
  if (count > kMaxSecondaryIndexes) RaiseError(VTDB_HEADERCORRUPT);
  const bool internal = UsesInternalPrimary();
  auto checkPointers = [&](const TIndexDefinition& d) {
    if (!IsPagePointerValid(d.RootPage) || !IsPagePointerValid(d.FreePage) || !IsPagePointerValid(d.DataRootPage)) {
      RaiseError(VTDB_HEADERCORRUPT);
    }
  };
  for (int slot = 0; slot <= count; ++slot) {
    const TIndexDefinition d = GetIndexDefinition(slot);
    if (slot >= 1) {
      if (!ValidFirstCharacter(foundation::UpperAscii(TrimBlanks(d.IndexName)))) RaiseError(VTDB_HEADERCORRUPT);
      for (int other = 1; other <= count; ++other) {
        if (other != slot && foundation::UpperAscii(TrimBlanks(GetIndexDefinition(other).IndexName)) ==
                                 foundation::UpperAscii(TrimBlanks(d.IndexName))) {
          RaiseError(VTDB_HEADERCORRUPT);
        }
      }
    } else {
      if (!d.IndexName.empty() || (!internal && d.Unique == 0)) RaiseError(VTDB_HEADERCORRUPT);
    }
    if (d.KeyFieldCount > kMaxKeyFields) RaiseError(VTDB_HEADERCORRUPT);
    size_t sum = 0;
    bool ended = false;
    for (int i = 0; i < kMaxKeyFields; ++i) {
      const uint16_t number = d.KeyFields[static_cast<size_t>(i)];
      if (number == 0) {
        ended = true;
        continue;
      }
      // The list must be filled from the front: 3, 5, 0, 0 is accepted, 3, 0, 5 is not.
      if (ended) RaiseError(VTDB_HEADERCORRUPT);
      const TFieldDefinition* field = FieldNumbered(fields, number);
      // The internal primary index may name a field the table doesn't have, so its list isn't
      // checked further.
      if (slot == 0 && internal && field == nullptr) break;
      if (field == nullptr || field->DataType == kFieldTypeBlob) RaiseError(VTDB_HEADERCORRUPT);
      sum += GetFieldKeySize(*field) + 1;
    }
    // Each field adds its key size and one byte more. A sum of 0, an index without fields, is
    // accepted only for the internal primary index.
    if (sum > kMaxKeyBytes || (sum == 0 && !(slot == 0 && internal))) RaiseError(VTDB_HEADERCORRUPT);
    checkPointers(d);
  }
  const TIndexDefinition text = GetIndexDefinition(kTextIndex);
  if (text.KeyFieldCount > kMaxKeyFields) RaiseError(VTDB_HEADERCORRUPT);
  bool ended = false;
  for (uint16_t number : text.KeyFields) {
    if (number == 0) {
      ended = true;
      continue;
    }
    if (ended) RaiseError(VTDB_HEADERCORRUPT);
    const TFieldDefinition* field = FieldNumbered(fields, number);
    if (field == nullptr) RaiseError(VTDB_HEADERCORRUPT);
    // The text index takes string fields and memos; other fields, including other blobs, are
    // refused.
    const bool memo = field->DataType == kFieldTypeBlob && field->SubType == kSubTypeMemo;
    if (field->DataType != kFieldTypeString && !memo) RaiseError(VTDB_HEADERCORRUPT);
  }
  checkPointers(text);
}

// Returns whether the header was sound before any repair. With verifyOnly it reports and leaves
// header_ alone; otherwise each slot is corrected in a decoded copy and encoded back, and the
// result still has to be stored by WriteHeader. The cursor may be null, and then nothing is
// logged.
bool TIndexFile::VerifyHeader(TStorageCursor* cursor, bool verifyOnly, const std::vector<TFieldDefinition>& fields) {
  bool sound = true;
  auto report = [&](const std::string& text, const std::string& ending) {
    sound = false;
    if (cursor != nullptr) cursor->ReportRepairLog(verifyOnly ? text : text + ending);
  };
  const int count = std::min(GetSecondaryIndexCount(), kMaxSecondaryIndexes);
  std::vector<int> slots;
  for (int slot = 0; slot <= count; ++slot) slots.push_back(slot);
  slots.push_back(kTextIndex);
  for (int slot : slots) {
    TIndexDefinition d = GetIndexDefinition(slot);
    const bool text = slot == kTextIndex;
    const std::string name = d.IndexName;
    // The mark is reused as this run's note that an index has to go, so one left from before must
    // not count.
    d.RemoveMark = 0;
    if (!text && slot >= 1) {
      bool duplicate = false;
      for (int other = 1; other <= count; ++other) {
        if (other != slot && foundation::UpperAscii(TrimBlanks(GetIndexDefinition(other).IndexName)) ==
                                 foundation::UpperAscii(TrimBlanks(name))) {
          duplicate = true;
        }
      }
      if (!ValidFirstCharacter(name)) {
        report("Invalid index name for index " + name, ", error fixed");
        // The underscore makes the first character valid: "1st" becomes "_1st". The name is cut to
        // the 30 bytes its field holds.
        if (!verifyOnly) d.IndexName = ("_" + name).substr(0, 30);
      } else if (duplicate) {
        report("Duplicate index name for index " + name, ", error fixed");
        if (!verifyOnly) d.IndexName = ("_" + name).substr(0, 30);
      }
    }
    const bool internal = UsesInternalPrimary();
    if (slot == 0 && !verifyOnly && (!d.IndexName.empty() || d.Unique == 0) && !internal) {
      d.IndexName.clear();
      d.Unique = 1;
    }
    int valid = 0;
    size_t sum = 0;
    std::array<uint16_t, kMaxKeyFields> kept{};
    std::array<uint8_t, kMaxKeyFields> keptDescending{};
    bool ended = false;
    for (int i = 0; i < kMaxKeyFields; ++i) {
      const uint16_t number = d.KeyFields[static_cast<size_t>(i)];
      if (number == 0) {
        ended = true;
        continue;
      }
      const TFieldDefinition* field = FieldNumbered(fields, number);
      // The internal primary index should have no field of the table in its list. If one is found
      // the flag is what's wrong, and it is taken off so that the slot counts as a normal primary
      // index.
      if (!text && slot == 0 && UsesInternalPrimary()) {
        if (field == nullptr) break;
        report("Invalid internal primary index flag in header", ", error fixed");
        if (!verifyOnly) header_[kInternalPrimaryOffset] = 0;
      }
      // The good numbers move together: 3, 99, 5 with no field 99 becomes 3, 5. After a 0 no
      // number is accepted, so 3, 0, 5 keeps just 3.
      if (ended || field == nullptr) {
        report("Invalid field number " + std::to_string(number) + " in index " + name,
               ", error fixed and field removed from index");
        continue;
      }
      kept[static_cast<size_t>(valid)] = number;
      keptDescending[static_cast<size_t>(valid)] = d.KeyFieldDescending[static_cast<size_t>(i)];
      ++valid;
      sum += GetFieldKeySize(*field) + 1;
    }
    if (!verifyOnly) {
      d.KeyFields = kept;
      d.KeyFieldDescending = keptDescending;
    }
    if (!text) {
      if (sum > 0 || slot >= 1 || UsesInternalPrimary()) {
        // A key that is too long, or a secondary index left without fields, can't be repaired, so
        // the index is marked for removal.
        if (sum > kMaxKeyBytes || (sum == 0 && slot >= 1)) {
          report("Invalid key size of " + std::to_string(sum) + " for index " + name,
                 ", error fixed and index removed");
          if (!verifyOnly) d.RemoveMark = 1;
        }
      } else {
        report("Invalid internal primary index flag in header", ", error fixed");
        if (!verifyOnly) {
          // A primary index left without fields is replaced by the internal one.
          header_[kInternalPrimaryOffset] = 1;
          ClearIndexDefinition(d);
        }
      }
      if (d.RemoveMark == 0 && !(slot == 0 && UsesInternalPrimary())) {
        // Secondary indexes that are not unique have four bytes more in the key. Two fields of key
        // size 10 and 4 give 11 + 5 = 16 for a unique index and 20 for another.
        const size_t expected = sum + ((d.Unique == 0 && slot != 0) ? 4 : 0);
        if (d.KeySize != expected) {
          report("Invalid key size of " + std::to_string(d.KeySize) + " for index " + name, ", error fixed");
          if (!verifyOnly) d.KeySize = static_cast<uint16_t>(expected);
        }
      }
    }
    if (d.KeyFieldCount != valid) {
      report("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " + name, ", error fixed");
      if (!verifyOnly) d.KeyFieldCount = static_cast<uint8_t>(valid);
    }
    if (!IsPagePointerValid(d.RootPage)) {
      report("Invalid root page pointer for index " + name, ", error fixed");
      if (!verifyOnly) d.RootPage = 0;
    }
    if (!IsPagePointerValid(d.FreePage)) {
      report("Invalid free page pointer for index " + name, ", error fixed");
      if (!verifyOnly) d.FreePage = 0;
    }
    if (!IsPagePointerValid(d.DataRootPage)) {
      report("Invalid data root page pointer for index " + name, ", error fixed");
      if (!verifyOnly) d.DataRootPage = 0;
    }
    if (!verifyOnly) d.Encode(Slot(slot));
  }
  if (!verifyOnly) {
    // Runs after all slots are encoded and from the last one down, since RemoveIndex moves later
    // definitions and would shift slots still to be looked at.
    for (int slot = count; slot >= 0; --slot) {
      if (Slot(slot)[95] != 0) RemoveIndex(slot, true);
    }
    WriteSystemSlots();
    TIndexDefinition deleted = GetIndexDefinition(kDeletedIndex);
    deleted.KeyFieldCount = 0;
    deleted.KeyFields = {};
    deleted.Encode(Slot(kDeletedIndex));
    header_[kVersionOffset] = kIndexFileVersion;
    MarkChanged();
  }
  return sound;
}

// ---------------------------------------------------------------------------
// The tree operations' cursor

int TIndexTreeCursor::CompareKey(const uint8_t* entryKey, const uint8_t* key) {
  // Uses the comparison function if one was given, otherwise the byte order of memcmp. Both get
  // the key size from the index's slot, so both keys must have at least that many bytes. The
  // result is below 0 when the entry's key comes first.
  const size_t size = file_.PageFormat(index_).KeySize;
  if (compare_ != nullptr) return compare_(context_, entryKey, key, size);
  return std::memcmp(entryKey, key, size);
}

TPage* TIndexTreeCursor::GetPage(int32_t number) {
  // The tree operations follow stored links (parents, siblings, the leaf
  // chain) to pages that exist: a number at NextPageNumber would not be
  // read but made, one past it is no page of the file.
  if (number < 1 || number >= file_.GetNextPageNumber(index_)) file_.RaiseError(VTDB_INDEXCORRUPT);
  TPage* page = nullptr;
  if (!file_.GetPage(cursor_, index_, number, false, page)) file_.RaiseError(VTDB_INDEXCORRUPT);
  return page;
}

// The tree operations can't go on without a page, so the null that TIndexFile returns for a
// changed table becomes an error here. The page comes back pinned.
TPage* TIndexTreeCursor::AllocatePage() {
  TPage* page = file_.AllocatePage(cursor_, index_);
  if (page == nullptr) file_.RaiseError(VTDB_INDEXCORRUPT);
  return page;
}

void TIndexTreeCursor::FreePage(TPage* page) {
  // The tree links have to be cleared before the page joins the free chain, because the chain uses
  // the same next-page link and would be cut if this came after.
  page->SetPrevPage(0);
  page->SetNextPage(0);
  file_.FreePage(index_, page);
}

}  // namespace vt::tables
