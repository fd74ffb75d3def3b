// One 4096-byte page of an index's B+-tree held in memory, the spare-page
// stack, and the tree operations that keep a tree balanced.
//
// Page image (integers little-endian):
//   0      PageKind   0 root node, 1 node, 2 leaf, 3 root leaf, 4 data page
//   1-2    KeyCount   entries; 0 for a free page
//   3-6    PrevPage   previous page of the level (0 = none)
//   7-10   NextPage   next page of the level; in a free page the next free one
//   11-12  UsedBytes  packed entry bytes of a compressed leaf, else 0
//   13..   4083 bytes of packed entries (raw bytes in a data page)
//
// Packed entries (k = KeySize; a non-unique key ends in 4 suffix bytes that
// are never counted as trailing bytes):
//   node         key (k), child page (4), subtree count (4, absent without
//                counts)
//   leaf, none   key (k), record number (4)
//   leaf, 1      p (1), key[p..k), record (4); p = prefix shared with the
//                previous key, at most 254, 0 for the first entry
//   leaf, 2      t (1), key without its t trailing zero bytes (at most 254;
//                in a non-unique key the zeros before the suffix, the
//                suffix kept), record (4)
//   leaf, 3      p (1), t (1), key[p..] without the t trailing zeros (with
//                the suffix after them), record (4); in a non-unique key t
//                is counted only when k - p >= 5, over bytes p .. k - 5
//
// In memory every entry is unpacked to k + 10 bytes: key, value (record or
// child page), subtree count, prefix length and trailing count, so that
// searches bisect and inserts shift memory once. A page read from an image
// keeps the image and unpacks an entry only when it is first asked for (a
// search of a leaf of long keys reads a few of its entries, not all of
// them), into a slot of its own: such a page holds its 4 KB image and the
// entries read so far, not room for every entry (a leaf of 250-byte keys
// would take over 40 KB). Changes that keep the page within its 4083 bytes are made in the
// image itself: values and subtree counts in place, an inserted or removed
// entry by moving the bytes after it, the entry following it packed again
// against its new neighbour; the image is then what Pack writes. Only a
// change the image cannot take (a page that overflows and splits, entries
// moved between pages) unpacks every entry first. Page images come from a
// file and are not trusted: anything that would read outside the page or
// the entry buffer raises 8965, when the image is read.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/containers/unset_allocator.h"
#include "tables/errors/engine_error.h"
#include "tables/storage/page_images.h"

namespace vt::tables {

class TIndexFile;
class TPage;
class TRecordsBitmap;

inline constexpr size_t kPageSize = 4096;
inline constexpr size_t kPageHeaderSize = 13;
inline constexpr size_t kPageEntryBytes = kPageSize - kPageHeaderSize;  // 4083
inline constexpr int kMaxPathLevels = 64;
inline constexpr int kCompressedCap = 254;

enum TPageKind : uint8_t { kRootNode = 0, kNodePage = 1, kLeafPage = 2, kRootLeaf = 3, kDataPage = 4 };

// The index properties a page is unpacked and packed with.
struct TPageFormat {
  uint16_t KeySize = 0;
  bool Descending = false;
  bool Unique = true;
  bool NoKeyCounts = false;
  uint8_t Compression = 0;
};

// The cursor's way down the tree: the current level (1 = the root's) and,
// per level, the 1-based position in that level's page and the number of
// that page's parent (0 at level 1).
struct TKeyPath {
  int Level = 1;
  std::array<int32_t, kMaxPathLevels + 1> Slots{};
  std::array<int32_t, kMaxPathLevels + 1> Parents{};
};

// What the tree operations need of the cursor that walks a tree: its key
// path, its key comparison, and page access for its active index. Pages
// handed out are pinned; every one is given back through ReleasePage.
class TTreeCursor {
 public:
  virtual ~TTreeCursor() = default;
  virtual TKeyPath& Path() = 0;
  // The entry's key against the search key over KeySize bytes: < 0 below,
  // 0 equal, > 0 above.
  virtual int CompareKey(const uint8_t* entryKey, const uint8_t* key) = 0;
  virtual TPage* GetPage(int32_t number) = 0;
  virtual TPage* AllocatePage() = 0;
  // Unlinks the page and puts it on the index's free chain.
  virtual void FreePage(TPage* page) = 0;
  virtual void ReleasePage(TPage* page) = 0;
  virtual void SetRootPage(int32_t number) = 0;
  // Raises with the error context of the cursor's table.
  [[noreturn]] virtual void Raise(TErrorCode code) = 0;
};

// Bytes [From, To) of a page's image.
struct TImageSpan {
  uint16_t From = 0;
  uint16_t To = 0;
};

class TPage {
 public:
  // Changed spans a page tracks before it counts them as one.
  static constexpr size_t kMaxSpans = 4;

  explicit TPage(TIndexFile* indexFile = nullptr) : IndexFile(indexFile) {}
  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;

  size_t EntrySize() const { return size_t{Format.KeySize} + 10; }
  bool IsLeaf() const { return PageKind == kLeafPage || PageKind == kRootLeaf; }
  bool IsCompressedLeaf() const { return IsLeaf() && Format.Compression != 0; }
  bool HasCounts() const { return !Format.NoKeyCounts; }

  // Zero entries and header values; unchanged; not free.
  void Reset();
  void Assign(const TPage& other);
  // Reads a 4096-byte image (unscrambled first when `scrambled`). A new page
  // keeps no entries. A page without entries (other than a data page) is a
  // free one. Raises 8965 for an image that cannot be a page of this
  // format; the page is then reset. Entries are unpacked as they are asked
  // for (EntryAt, GetValue) or changed. `places`, when given, are the
  // entries' places a page found in this same image before (TakePlaces):
  // the image is then not walked again.
  void Unpack(const uint8_t* image, bool newPage, bool scrambled = false, const TEntryPlaces* places = nullptr);
  // The entries' places of a compressed leaf just read lazily from its
  // image, for a later Unpack of the same image; false for any other page.
  bool TakePlaces(TEntryPlaces& out) const;
  // The image the page was read from, while nothing changed the page since
  // and the image is kept: the bytes the file holds for the page. Null for
  // a new, reset or changed page and one read from a scrambled image.
  const uint8_t* ImageAsRead() const { return asRead_ ? image_.get() : nullptr; }
  // Unpacks every entry not unpacked yet, with its prefix and trailing
  // counts, and the page's UsedBytes as ComputeCompression finds them.
  // Every change of entries does this first.
  void UnpackAll();
  // Writes the 4096-byte image (scrambled when asked); 8965 when a
  // compressed leaf uses more than 4083 bytes. The bytes of `image` from
  // `zeroFrom` on are taken to be zero already (a buffer that holds an image
  // Pack wrote before, with the answer it gave then). Answers where the
  // image's trailing zero bytes begin (kPageSize when scrambled).
  size_t Pack(uint8_t* image, bool scrambled = false, size_t zeroFrom = kPageSize) const;
  // After a write: a page held unpacked (one made by a split, or changed in
  // a way its image could not take) keeps `image`, what Pack wrote
  // unscrambled, as its kept image, so that later changes edit the image
  // and later writes copy it instead of packing every entry again. Its
  // entries stay unpacked too. Nothing changes for a page that keeps an
  // image already, a free or data page, or an image only a full unpack
  // measures.
  void KeepImage(const uint8_t* image);
  // Makes the page an empty data page: no links, all 4083 entry bytes zero
  // and open to writes.
  void ClearData();

  void SetKeyCount(uint16_t count);
  void SetPrevPage(int32_t value);
  void SetNextPage(int32_t value);
  void SetPageKind(uint8_t value);
  void Pin() { ++PinCount; }
  void Unpin() {
    if (PinCount > 0) --PinCount;
  }
  void ClearPins() { PinCount = 0; }
  // Called once no user holds the page: a page read from an image that
  // unpacked more entries than its kept blocks of slots hold forgets them
  // all (they are unpacked again when asked for), so that a cached page
  // costs about its image, not an unpacked copy of every entry that walks
  // and searches passed. Bytes EntryAt gave before are then no longer valid.
  void TrimSlots();
  // The bytes the page holds in memory: itself, its image, its entries
  // (unpacked at a fixed stride or in slots) and the lists of their places.
  size_t MemoryBytes() const {
    return sizeof(TPage) + Entries.capacity() + (image_ ? kPageSize : 0) + places_.capacity() * sizeof(uint16_t) +
           values_.capacity() * sizeof(int32_t) + (slots_.capacity() + freeSlots_.capacity()) * sizeof(uint16_t) +
           blocks_.capacity() * sizeof(blocks_[0]) + blocks_.size() * kSlotBlock * blockEntrySize_;
  }
  // Every change of a page goes through here: the index file's flush
  // writes the pages it was told of, not every cached one. A change that
  // does not say where it lies has the page written whole.
  void MarkChanged() {
    if (!Changed) NoteChange();
    spansWhole_ = true;
  }
  // For a write of only what changed since the page was last clean: while
  // the page keeps its image and every change of its entries said where it
  // lies, brings the image's header up to date (a header byte that differs
  // from what the image held counts as changed) and answers the image, with
  // `spans` set to the changed bytes (none when nothing changed). Null when
  // the page is to be packed and written whole. The image is what Pack
  // would write, unscrambled, and the file holds it outside the spans.
  const uint8_t* ChangedImage(std::span<const TImageSpan>& spans);
  // Whether ChangedImage answers an image (nothing is brought up to date).
  bool KnowsChanges() const { return lazy_ && !spansWhole_ && !Free && PageKind != kDataPage && image_ != nullptr; }

  // Entries, positions 1-based. The prefix and trailing counts of an entry
  // (its last two bytes) hold only after UnpackAll. The bytes stay where
  // they are until the page is read anew, reset or given its image to keep
  // (KeepImage), or until a change of its entries count or order that
  // unpacks them all: then Entries holds them at a fixed stride.
  uint8_t* EntryAt(int position);
  const uint8_t* EntryAt(int position) const;
  // The key bytes of the entry at `position` (1..KeyCount), to compare
  // with; valid until the page changes or is released. A page read from an
  // image and stored plain gives them straight from the image: a search
  // that passes an entry on the way needs no unpacked copy of it.
  const uint8_t* KeyAt(int position) const {
    if (lazy_ && !IsCompressedLeaf()) return image_.get() + PlaceOf(position);
    return EntryAt(position);
  }
  // The key of entry `position` (2..KeyCount) written over `key`, which
  // holds the key of the entry before it: a compressed leaf's entry writes
  // only the bytes past the prefix it shares with that key, and no entry is
  // unpacked. A walk forward through a leaf reads each key this way.
  void KeyOverPrevious(int position, uint8_t* key) const;
  int32_t GetValue(int position) const {
    if (KeyCount == 0 || position < 1 || position > KeyCount) return 0;
    // A page read from an image took every value from it.
    if (lazy_) return values_[static_cast<size_t>(position - 1)];
    int32_t value;
    std::memcpy(&value, Entries.data() + static_cast<size_t>(position - 1) * EntrySize() + Format.KeySize,
                sizeof value);
    return value;
  }
  void SetValue(int position, int32_t value);
  int64_t GetWeight(int position) const;
  void SetWeight(int position, int64_t count);
  int64_t TotalKeys() const;
  int64_t KeysBefore(int position) const;
  void InsertEntry(const uint8_t* key, int& position);
  void SetKeyAt(const uint8_t* key, int position);
  void DeleteEntry(int& position);
  // Recomputes the prefix and trailing counts of entries `from` to `to`
  // (all by default; an entry's counts depend only on itself and the entry
  // before it) and the page's UsedBytes. 0 used bytes for other pages. A
  // page that keeps its image has nothing to do: the edits measured every
  // entry they packed against the entry before it.
  void ComputeCompression(int from = 1, int to = 65535);
  // Entries a page of this kind holds; a compressed leaf is limited by its
  // bytes instead (this is then the uncompressed figure).
  int Capacity() const;
  bool Overflows() const;

  // In-page searches with the cursor's key comparison; each raises 8965 on a
  // page without entries.
  bool FindKey(TTreeCursor& cursor, const uint8_t* key, int& position);
  bool FindKeyOrZero(TTreeCursor& cursor, const uint8_t* key, int& position);
  void FindKeyPosition(TTreeCursor& cursor, const uint8_t* key, int& position);
  bool FindKeyCounting(TTreeCursor& cursor, const uint8_t* key, bool firstAtLeast, int& position, int64_t& count);
  void FindFirstAtLeast(TTreeCursor& cursor, const uint8_t* key, int& position, int64_t& count);
  void FindLastAtMost(TTreeCursor& cursor, const uint8_t* key, int& position, int64_t& count);
  bool ScanKeyCounting(TTreeCursor& cursor, const uint8_t* key, const uint8_t* upperKey, bool firstAtLeast,
                       int& position, int64_t& count);
  int FirstPosition();
  int LastPosition(int64_t& count);

  // Leaves: entries from `position` whose record numbers run on by one
  // (forward) or back by one, at most `limit`.
  int CountConsecutive(int limit, bool forward, int position) const;
  // Sets the record of every entry from `position` that is not above the
  // upper key; true at the page's end, false at an entry above the key
  // (`position` then points at it).
  bool MarkRecordsUpTo(TTreeCursor& cursor, const uint8_t* upperKey, int& position, TRecordsBitmap& bitmap);

  // Tree operations on the page at the path's current level.
  void InsertKey(TTreeCursor& cursor, const uint8_t* key, int64_t subtreeCount, int32_t value);
  void DeleteKey(TTreeCursor& cursor);
  void PropagateFirstKey(TTreeCursor& cursor, const uint8_t* key);
  // Moves the last `moved` entries to `newPage`, linked in after this page
  // (fewer stay on this page if a compressed leaf's half would not fit).
  void Split(TTreeCursor& cursor, TPage& newPage, int moved);
  void BalanceWithLeft(TPage& left);
  void BalanceWithRight(TPage& right);
  void MergeIntoLeft(TTreeCursor& cursor, TPage& left);
  void MergeIntoRight(TTreeCursor& cursor, TPage& right);

  TIndexFile* IndexFile;
  int32_t PageNumber = 0;
  int IndexNumber = 0;
  TPageFormat Format;
  uint8_t PageKind = kRootNode;
  uint16_t KeyCount = 0;
  int32_t PrevPage = 0;
  int32_t NextPage = 0;
  uint16_t UsedBytes = 0;
  bool Free = false;
  std::vector<uint8_t, foundation::TUnsetAllocator<uint8_t>> Entries;
  bool Changed = false;
  uint16_t PinCount = 0;
  TPage* Newer = nullptr;
  TPage* Older = nullptr;
  // Kept by the index file's cache: the bytes it counts for the page (its
  // MemoryBytes when last looked at) and when the page was last asked for.
  size_t CountedBytes = 0;
  uint64_t LastUse = 0;

 private:
  template <typename TProbe>
  bool Bisect(TTreeCursor& cursor, const uint8_t* key, int& position, const TProbe& probe);
  void MoveEntries(TPage& to, int from, int count, int at);
  void CheckEntries(TTreeCursor& cursor) const;
  // The format and kind that the entries' places depend on, as one mark.
  uint64_t Shape() const;
  void UnpackEntries(const uint8_t* image);
  // The packed image's entries: checked as UnpackEntries checks them, each
  // one's place noted, none unpacked. False where the image holds a count
  // no writer makes (a prefix or a trailing run of 255), which only a full
  // unpack measures as the page's used bytes.
  bool IndexEntries();
  // Unpacks the entry at `position` from the kept image: its own bytes, then
  // the shared prefix from the entries before it (back to one unpacked
  // already or one without a prefix).
  void UnpackEntry(int position);
  // Writes bytes [from, to) of the key of entry `position` (from at least
  // its stored prefix) from its packed form into `key`.
  void CopyPackedKey(int position, size_t from, size_t to, uint8_t* key) const;
  size_t PackedEntryStride() const;
  // Pack's entries of a page other than a compressed leaf or a data page,
  // and of a compressed leaf: written from `at`, 8965 past `end`; answer
  // where they end.
  uint8_t* PackPlainEntries(uint8_t* at, uint8_t* end) const;
  uint8_t* PackCompressedEntries(uint8_t* at, uint8_t* end) const;
  // An entry's packed size by its prefix and trailing counts (0 outside a
  // compressed leaf), and UsedBytes changed by `change`.
  size_t PackedSize(const uint8_t* entry) const;
  void AddUsedBytes(int64_t change);
  bool Unpacked(int position) const { return !lazy_ || (places_[static_cast<size_t>(position - 1)] & kUnpacked) != 0; }
  // The bytes of unpacked entry slot `slot`; a new slot (a freed one
  // first); the slots all let go, `reserve` blocks of them kept for the
  // next image.
  uint8_t* SlotBytes(uint16_t slot) const {
    return blocks_[slot / kSlotBlock].get() + (slot % kSlotBlock) * EntrySize();
  }
  uint16_t NewSlot();
  void ForgetSlots(size_t reserve);
  // Gives back the memory of the entries held at a fixed stride.
  void DropEntries();
  size_t PlaceOf(int position) const { return places_[static_cast<size_t>(position - 1)] & ~kUnpacked; }
  // Edits of the kept image. Each answers false, changing nothing, where
  // the page would not fit in its image afterwards (the caller unpacks the
  // page and changes it there); `at` counts the entries before the new one.
  bool InsertInImage(const uint8_t* key, int at);
  bool DeleteInImage(int position);
  // Writes `added` bytes over the `removed` bytes at image offset `from`,
  // moving the entries after them; the places of the entries from index
  // `first` on move with them.
  void SpliceImage(size_t from, size_t removed, const uint8_t* bytes, size_t added, size_t first);
  // The image's bytes past the header that its entries take.
  size_t ImageEntryBytes() const;
  // Where the value of the entry at `position` lies in the image.
  size_t ValueOffset(int position) const;
  // A packed compressed entry's length in the image.
  size_t PackedLength(int position) const;
  // The prefix and trailing counts of a compressed leaf's entry after
  // `previous` (null for the first entry), as the packing shares them.
  void MeasureEntry(const uint8_t* entry, const uint8_t* previous, size_t& p, size_t& t) const;
  // Packs one compressed entry (key, counts and value) from `at`, 8965
  // past `end`; answers where it ends.
  uint8_t* PackCompressedEntry(const uint8_t* key, size_t p, size_t t, int32_t value, uint8_t* at,
                               const uint8_t* end) const;
  void Shrink(TTreeCursor& cursor);
  void NoteChange();
  // A change of the kept image's bytes [from, to) (a header field alone
  // passes an empty span: ChangedImage compares the header).
  void MarkSpan(size_t from, size_t to) {
    if (!Changed) NoteChange();
    if (!spansWhole_ && from < to) AddSpan(from, to);
  }
  void AddSpan(size_t from, size_t to);
  void ResetHeader();
  // Zeroes the entry bytes from `from` on that may hold anything else.
  void ZeroEntriesFrom(size_t from);
  // Room for `needed` entry bytes, the new bytes unset (counted as written).
  void GrowEntries(size_t needed);

  // Entries' bytes past this many are zero: Reset clears no more than the
  // entries written since the last clear (a page that once held long keys
  // keeps a large buffer).
  size_t written_ = 0;

  // While lazy_, image_ holds the page's entries packed (read from the file
  // and no longer scrambled, then edited in place): places_ holds each
  // entry's offset in it, with kUnpacked once the entry is in Entries too,
  // and values_ each entry's value (record or child page); all three are
  // let go once every entry is unpacked.
  static constexpr uint16_t kUnpacked = 0x8000;
  bool lazy_ = false;
  // UsedBytes is the sum of PackedSize over the entries, as kept by inserts
  // and deletes of single entries: ComputeCompression then remeasures only
  // the entries it is given. Any other change of the entries clears it.
  bool usedKnown_ = true;
  std::vector<uint16_t> places_;
  std::vector<int32_t> values_;
  std::unique_ptr<uint8_t[]> image_;
  // image_ is still the file's image of the page (see ImageAsRead).
  bool asRead_ = false;
  // While lazy_, the entries unpacked so far: slots_ holds the slot of each
  // entry places_ marks kUnpacked. The slots lie in blocks of kSlotBlock
  // entries that never move while the page is in use (so bytes EntryAt gave
  // stay valid), each `blockEntrySize_` bytes an entry; a deleted entry's
  // slot is used again.
  static constexpr size_t kSlotBlock = 8;
  std::vector<uint16_t> slots_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  std::vector<uint16_t> freeSlots_;
  size_t slotCount_ = 0;
  size_t blockEntrySize_ = 0;
  // The image's bytes changed since the page was last clean, in order and
  // apart, while not spansWhole_ (reset by the first change after clean).
  std::array<TImageSpan, kMaxSpans> spans_{};
  uint8_t spanCount_ = 0;
  bool spansWhole_ = true;
};

inline int32_t BufferNumber(const TPage& page) {
  return page.PageNumber;
}
inline bool BufferDirty(const TPage& page) {
  return page.Changed;
}

// Spare pages kept for re-use, at most 4.
class TPageStack {
 public:
  static constexpr size_t kCapacity = 4;
  explicit TPageStack(TIndexFile* indexFile) : indexFile_(indexFile) {}
  std::unique_ptr<TPage> Pop();
  void Push(std::unique_ptr<TPage>& page);
  void Clear() { spares_.clear(); }
  size_t Count() const { return spares_.size(); }

 private:
  TIndexFile* indexFile_;
  std::vector<std::unique_ptr<TPage>> spares_;
};

}  // namespace vt::tables
