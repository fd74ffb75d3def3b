#include "tables/storage/index_page.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/byte_order.h"
#include "tables/base/numbers.h"
#include "tables/expr/records_bitmap.h"
#include "tables/storage/index_file.h"

namespace vt::tables {
namespace {

constexpr uint8_t kPageKey1 = 0x3A;
constexpr uint8_t kPageKey2 = 0xE5;
constexpr size_t kBufferStep = 4096;
constexpr size_t kSuffixSize = 4;
// Blocks of unpacked entry slots a page keeps for its next image: a search
// of a leaf unpacks about as many entries as it bisects.
constexpr size_t kKeptBlocks = 2;

[[noreturn]] void Corrupt() {
  RaiseEngineError(VTDB_INDEXCORRUPT);
}

int32_t LoadInt(const uint8_t* p) {
  int32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

void StoreInt(uint8_t* p, int32_t value) {
  std::memcpy(p, &value, 4);
}

uint64_t LoadWord(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Shared leading bytes, at most 254; eight at a time.
int PrefixLength(const uint8_t* a, const uint8_t* b, size_t count) {
  const size_t limit = std::min<size_t>(count, kCompressedCap);
  size_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    const uint64_t difference = LoadWord(a + n) ^ LoadWord(b + n);
    if (difference != 0) {
      if constexpr (std::endian::native == std::endian::little)
        return static_cast<int>(n + static_cast<size_t>(std::countr_zero(difference)) / 8);
      break;
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return static_cast<int>(n);
}

// The head of a packed compressed entry: its stored prefix and trailing
// counts; answers where its bytes begin.
const uint8_t* ReadHead(const uint8_t* entry, uint8_t scheme, size_t& p, size_t& t) {
  p = t = 0;
  if (scheme == 1 || scheme == 3) p = *entry++;
  if (scheme == 2 || scheme == 3) t = *entry++;
  return entry;
}

// The key bytes a packed compressed entry stores after its head: those
// after its prefix, less the trailing zeros (which come before the suffix of
// a non-unique key).
size_t StoredKeyBytes(size_t p, size_t t, size_t k, size_t stem) {
  return p <= stem ? stem - p - t + (k - stem) : k - p;
}

// Zero bytes ending [begin, begin + count), at most 254; eight at a time.
int TrailingZeros(const uint8_t* begin, size_t count) {
  const size_t limit = std::min<size_t>(count, kCompressedCap);
  size_t n = 0;
  while (n + 8 <= limit && LoadWord(begin + count - n - 8) == 0) n += 8;
  while (n < limit && begin[count - 1 - n] == 0) ++n;
  return static_cast<int>(n);
}

// Holds a page obtained from the cursor and gives it back on every exit.
class TPageHold {
 public:
  TPageHold(TTreeCursor& cursor, TPage* page) : cursor_(cursor), page_(page) {}
  ~TPageHold() { cursor_.ReleasePage(page_); }
  TPageHold(const TPageHold&) = delete;
  TPageHold& operator=(const TPageHold&) = delete;
  TPage* operator->() const { return page_; }
  TPage& operator*() const { return *page_; }
  TPage* get() const { return page_; }

 private:
  TTreeCursor& cursor_;
  TPage* page_;
};

// Restores the path's level on every exit.
class TLevelHold {
 public:
  explicit TLevelHold(TKeyPath& path) : path_(path), level_(path.Level) {}
  ~TLevelHold() { path_.Level = level_; }
  TLevelHold(const TLevelHold&) = delete;
  TLevelHold& operator=(const TLevelHold&) = delete;

 private:
  TKeyPath& path_;
  int level_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Page buffer

void TPage::Reset() {
  asRead_ = false;
  ResetHeader();
  ZeroEntriesFrom(0);
  ForgetSlots(kKeptBlocks);
}

uint16_t TPage::NewSlot() {
  if (!freeSlots_.empty()) {
    const uint16_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slot;
  }
  const size_t slot = slotCount_;
  if (slot / kSlotBlock >= blocks_.size())
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kSlotBlock * blockEntrySize_));
  ++slotCount_;
  return static_cast<uint16_t>(slot);
}

void TPage::ForgetSlots(size_t reserve) {
  slotCount_ = 0;
  freeSlots_.clear();
  slots_.clear();
  // Blocks are sized for one key size.
  if (blockEntrySize_ != EntrySize()) blocks_.clear();
  if (blocks_.size() > reserve) blocks_.resize(reserve);
  blockEntrySize_ = EntrySize();
}

void TPage::TrimSlots() {
  if (!lazy_ || blocks_.size() <= kKeptBlocks) return;
  for (uint16_t& place : places_) place &= static_cast<uint16_t>(~kUnpacked);
  ForgetSlots(kKeptBlocks);
  slots_.resize(KeyCount);
}

void TPage::DropEntries() {
  decltype(Entries)().swap(Entries);
  written_ = 0;
}

void TPage::ResetHeader() {
  lazy_ = false;
  usedKnown_ = true;
  PageKind = kRootNode;
  KeyCount = 0;
  PrevPage = NextPage = 0;
  UsedBytes = 0;
  Free = false;
}

void TPage::ZeroEntriesFrom(size_t from) {
  if (written_ > from)
    std::fill(Entries.begin() + static_cast<std::ptrdiff_t>(from),
              Entries.begin() + static_cast<std::ptrdiff_t>(std::min(written_, Entries.size())), 0);
  written_ = std::min(written_, from);
}

void TPage::GrowEntries(size_t needed) {
  if (Entries.size() >= needed) {
    written_ = std::max(written_, needed);
    return;
  }
  Entries.resize((needed + kBufferStep - 1) / kBufferStep * kBufferStep);
  written_ = Entries.size();
}

void TPage::ClearData() {
  lazy_ = false;
  PageKind = kDataPage;
  Free = false;
  KeyCount = 0;
  NextPage = PrevPage = 0;
  Entries.assign(std::max(Entries.size(), kPageEntryBytes), 0);
  written_ = kPageEntryBytes;
  MarkChanged();
}

void TPage::Assign(const TPage& other) {
  // Unpacking is no change of the other page's value.
  const_cast<TPage&>(other).UnpackAll();
  lazy_ = false;
  asRead_ = false;
  PageNumber = other.PageNumber;
  IndexNumber = other.IndexNumber;
  Format = other.Format;
  PageKind = other.PageKind;
  KeyCount = other.KeyCount;
  PrevPage = other.PrevPage;
  NextPage = other.NextPage;
  UsedBytes = other.UsedBytes;
  usedKnown_ = other.usedKnown_;
  Free = other.Free;
  Entries = other.Entries;
  written_ = other.written_;
  Changed = false;
  if (other.Changed) MarkChanged();
}

void TPage::NoteChange() {
  Changed = true;
  asRead_ = false;
  spanCount_ = 0;
  spansWhole_ = false;
  if (IndexFile != nullptr) IndexFile->NoteChangedPage(*this);
}

void TPage::SetKeyCount(uint16_t count) {
  usedKnown_ = false;
  if (lazy_) {
    // Entries dropped whole need no unpacking.
    if (count == 0) {
      lazy_ = false;
      ZeroEntriesFrom(0);
    } else {
      UnpackAll();
    }
  }
  if (count == KeyCount) return;
  const size_t size = EntrySize();
  const size_t needed = size_t{count} * size;
  if (Entries.size() < needed) Entries.resize((needed + kBufferStep - 1) / kBufferStep * kBufferStep, 0);
  written_ = std::max(written_, needed);
  if (count < KeyCount) {
    // A page whose entries were all dropped unpacked holds none of them.
    const size_t held = std::min(size_t{KeyCount} * size, Entries.size());
    if (held > needed)
      std::fill(Entries.begin() + static_cast<std::ptrdiff_t>(needed),
                Entries.begin() + static_cast<std::ptrdiff_t>(held), 0);
  }
  KeyCount = count;
  MarkChanged();
}

void TPage::SetPrevPage(int32_t value) {
  if (PrevPage == value) return;
  PrevPage = value;
  MarkSpan(0, 0);
}

void TPage::SetNextPage(int32_t value) {
  if (NextPage == value) return;
  NextPage = value;
  MarkSpan(0, 0);
}

void TPage::SetPageKind(uint8_t value) {
  if (PageKind == value) return;
  if (IsLeaf() != (value == kLeafPage || value == kRootLeaf)) {
    // A kept image is laid out for the page's kind.
    UnpackAll();
    usedKnown_ = false;
    PageKind = value;
    MarkChanged();
    return;
  }
  PageKind = value;
  MarkSpan(0, 0);
}

int TPage::Capacity() const {
  const int k = Format.KeySize;
  if (!IsLeaf() && HasCounts()) return static_cast<int>(kPageEntryBytes) / (k + 8);
  return static_cast<int>(kPageEntryBytes) / (k + 4);
}

bool TPage::Overflows() const {
  if (IsCompressedLeaf()) return UsedBytes > kPageEntryBytes;
  return KeyCount > Capacity();
}

// ---------------------------------------------------------------------------
// Image codec

void TPage::Unpack(const uint8_t* source, bool newPage, bool scrambled, const TEntryPlaces* places) {
  if (!image_) image_ = std::make_unique_for_overwrite<uint8_t[]>(kPageSize);
  uint8_t* image = image_.get();
  std::memcpy(image, source, kPageSize);
  if (scrambled) UnscrambleBuffer(image, kPageSize, kPageKey1, kPageKey2);
  asRead_ = !newPage && !scrambled;
  // The entries the image holds overwrite the older ones; only the bytes
  // past them are cleared.
  ResetHeader();
  Changed = false;
  if (newPage) {
    ZeroEntriesFrom(0);
    return;
  }
  const size_t k = Format.KeySize;
  if (k == 0 || k + 8 > kPageEntryBytes) {
    Reset();
    Corrupt();
  }
  PageKind = image[0];
  const uint16_t count = static_cast<uint16_t>(platform::ReadLittleEndian16(image + 1));
  PrevPage = static_cast<int32_t>(platform::ReadLittleEndian32(image + 3));
  NextPage = static_cast<int32_t>(platform::ReadLittleEndian32(image + 7));
  UsedBytes = static_cast<uint16_t>(platform::ReadLittleEndian16(image + 11));
  try {
    if (PageKind > kDataPage) Corrupt();
    if (PageKind == kDataPage) {
      if (Entries.size() < kPageEntryBytes) Entries.resize(kBufferStep, 0);
      ZeroEntriesFrom(kPageEntryBytes);
      std::memcpy(Entries.data(), image + kPageHeaderSize, kPageEntryBytes);
      written_ = kPageEntryBytes;
      KeyCount = count;
      return;
    }
    Free = count == 0;
    const size_t most = IsCompressedLeaf() ? kPageEntryBytes / 5 : static_cast<size_t>(Capacity());
    if (count > most) Corrupt();
    // Every entry is written before it is read: unpacked from the image
    // whole, or at its first use.
    usedKnown_ = false;
    KeyCount = count;
    // The entries are unpacked when asked for; the bytes past them are
    // cleared when all are. Where that is not possible, this fills each
    // compressed entry's prefix and zero-run lengths and the used bytes as
    // ComputeCompression would.
    const bool known = places != nullptr && places->shape == Shape() && places->places.size() == count &&
                       places->values.size() == count;
    if (known) {
      places_ = places->places;
      values_ = places->values;
      UsedBytes = IsCompressedLeaf() ? places->usedBytes : 0;
    }
    if (count != 0 && (known || IndexEntries())) {
      lazy_ = true;
      // The stored counts' sizes until UnpackAll measures the entries.
      usedKnown_ = false;
      ForgetSlots(kKeptBlocks);
      slots_.resize(count);
      DropEntries();
    } else {
      GrowEntries(size_t{count} * EntrySize());
      ZeroEntriesFrom(size_t{count} * EntrySize());
      UnpackEntries(image);
    }
    if (Overflows()) Corrupt();
  } catch (...) {
    Reset();
    throw;
  }
  Changed = false;
}

bool TPage::TakePlaces(TEntryPlaces& out) const {
  // Other pages find their entries at a fixed stride: nothing to keep.
  if (!lazy_ || !IsCompressedLeaf()) return false;
  out.places.resize(places_.size());
  for (size_t i = 0; i < places_.size(); ++i) out.places[i] = static_cast<uint16_t>(places_[i] & ~kUnpacked);
  out.values = values_;
  out.usedBytes = UsedBytes;
  out.shape = Shape();
  return true;
}

uint64_t TPage::Shape() const {
  return uint64_t{Format.KeySize} | uint64_t{Format.Compression} << 16 | uint64_t{Format.Unique} << 24 |
         uint64_t{Format.NoKeyCounts} << 25 | uint64_t{Format.Descending} << 26 | uint64_t{PageKind} << 32;
}

void TPage::UnpackEntries(const uint8_t* image) {
  const size_t k = Format.KeySize;
  const uint8_t* at = image + kPageHeaderSize;
  const uint8_t* end = image + kPageSize;
  auto take = [&](size_t n) {
    if (static_cast<size_t>(end - at) < n) Corrupt();
    const uint8_t* from = at;
    at += n;
    return from;
  };
  const bool compressed = IsCompressedLeaf();
  const size_t stem = Format.Unique ? k : k - kSuffixSize;  // bytes that may end in dropped zeros
  const size_t fixed = Format.Compression == 3 ? 6 : 5;
  size_t used = 0;
  for (int i = 1; i <= KeyCount; ++i) {
    uint8_t* entry = EntryAt(i);
    // Every byte of the entry is written: the key below, the rest here.
    std::memset(entry + k, 0, EntrySize() - k);
    if (!compressed) {
      std::memcpy(entry, take(k), k);
      StoreInt(entry + k, static_cast<int32_t>(platform::ReadLittleEndian32(take(4))));
      if (!IsLeaf() && HasCounts())
        StoreInt(entry + k + 4, static_cast<int32_t>(platform::ReadLittleEndian32(take(4))));
      continue;
    }
    size_t p = 0;
    size_t t = 0;
    const uint8_t scheme = Format.Compression;
    if (scheme == 1 || scheme == 3) p = *take(1);
    if (scheme == 2 || scheme == 3) t = *take(1);
    // A prefix needs a previous key; a trailing run must lie in the key.
    if (p > k || (i == 1 && p != 0)) Corrupt();
    if (p != 0) std::memcpy(entry, EntryAt(i - 1), p);
    if (t != 0 && (p > stem || t > stem - p)) Corrupt();
    const size_t body = stem - p - t;  // stored bytes before the zeros (p <= stem here when t != 0)
    if (p <= stem) {
      std::memcpy(entry + p, take(body), body);
      std::memset(entry + p + body, 0, t);
      if (!Format.Unique) std::memcpy(entry + stem, take(kSuffixSize), kSuffixSize);
    } else {
      std::memcpy(entry + p, take(k - p), k - p);
    }
    StoreInt(entry + k, static_cast<int32_t>(platform::ReadLittleEndian32(take(4))));
    // The lengths ComputeCompression finds: the longest shared prefix and
    // the longest zero run after it (both capped). The stored ones are
    // known to hold, so only the bytes past them are compared.
    size_t prefix = 0;
    if (scheme != 2 && i > 1) {
      const uint8_t* previous = EntryAt(i - 1);
      const size_t limit = std::min<size_t>(k, kCompressedCap);
      prefix = std::min(p, limit);
      while (prefix < limit && entry[prefix] == previous[prefix]) ++prefix;
    }
    size_t zeros = 0;
    const bool zeroRun = scheme == 2 || (scheme == 3 && prefix < stem && (Format.Unique || k - prefix >= 5));
    if (zeroRun) {
      const size_t from = scheme == 2 ? 0 : prefix;
      const size_t length = stem - from;
      const size_t limit = std::min<size_t>(length, kCompressedCap);
      zeros = t <= stem - p ? std::min(t, limit) : 0;
      while (zeros < limit && entry[stem - 1 - zeros] == 0) ++zeros;
    }
    entry[k + 8] = static_cast<uint8_t>(prefix);
    entry[k + 9] = static_cast<uint8_t>(zeros);
    used += k - prefix - zeros + fixed;
  }
  UsedBytes = compressed ? static_cast<uint16_t>(std::min<size_t>(used, 65535)) : 0;
  usedKnown_ = used <= 65535;
}

void TPage::UnpackAll() {
  if (!lazy_) return;
  lazy_ = false;
  GrowEntries(size_t{KeyCount} * EntrySize());
  ZeroEntriesFrom(size_t{KeyCount} * EntrySize());
  UnpackEntries(image_.get());
  // A changed page stays in the cache until it is written, and may be
  // one of many in a long transaction: it does not keep the image and the
  // entries' places too.
  image_.reset();
  std::vector<uint16_t>().swap(places_);
  std::vector<int32_t>().swap(values_);
  // The slots keep their bytes (a caller may still hold an entry's) until
  // the page is read anew or reset.
  std::vector<uint16_t>().swap(slots_);
}

size_t TPage::PackedEntryStride() const {
  return size_t{Format.KeySize} + (!IsLeaf() && HasCounts() ? 8 : 4);
}

bool TPage::IndexEntries() {
  places_.resize(KeyCount);
  values_.resize(KeyCount);
  const size_t k = Format.KeySize;
  if (!IsCompressedLeaf()) {
    // The key count is within the page's capacity: every entry lies in it.
    const size_t stride = PackedEntryStride();
    for (size_t i = 0; i < KeyCount; ++i) {
      const size_t at = kPageHeaderSize + i * stride;
      places_[i] = static_cast<uint16_t>(at);
      values_[i] = static_cast<int32_t>(platform::ReadLittleEndian32(image_.get() + at + k));
    }
    UsedBytes = 0;
    return true;
  }
  // The checks of UnpackEntries, on the stored counts alone.
  const uint8_t* image = image_.get();
  const uint8_t scheme = Format.Compression;
  const size_t stem = Format.Unique ? k : k - kSuffixSize;
  const size_t head = scheme == 3 ? 2 : 1;
  size_t at = kPageHeaderSize;
  for (size_t i = 0; i < KeyCount; ++i) {
    if (kPageSize - at < head) Corrupt();
    places_[i] = static_cast<uint16_t>(at);
    size_t p = 0;
    size_t t = 0;
    ReadHead(image + at, scheme, p, t);
    if (p > k || (i == 0 && p != 0)) Corrupt();
    if (t != 0 && (p > stem || t > stem - p)) Corrupt();
    if (p > kCompressedCap || t > kCompressedCap) return false;
    const size_t stored = head + StoredKeyBytes(p, t, k, stem) + 4;
    if (kPageSize - at < stored) Corrupt();
    at += stored;
    values_[i] = static_cast<int32_t>(platform::ReadLittleEndian32(image + at - 4));
  }
  // What the entries take as stored; a full unpack may find them taking
  // less (a writer that shared fewer bytes than it could), never more.
  UsedBytes = static_cast<uint16_t>(at - kPageHeaderSize);
  return true;
}

void TPage::CopyPackedKey(int position, size_t from, size_t to, uint8_t* key) const {
  if (from >= to) return;
  const size_t k = Format.KeySize;
  const size_t stem = Format.Unique ? k : k - kSuffixSize;
  size_t p = 0;
  size_t t = 0;
  const uint8_t* body =
      ReadHead(image_.get() + (places_[static_cast<size_t>(position - 1)] & ~kUnpacked), Format.Compression, p, t);
  if (p > stem) {
    std::memcpy(key + from, body + (from - p), to - from);
    return;
  }
  // Stored bytes [p, stem - t), then t zeros, then the suffix (stored after
  // the bytes before the zeros).
  const size_t zeros = stem - t;
  size_t x = from;
  if (x < zeros) {
    const size_t n = std::min(to, zeros) - x;
    std::memcpy(key + x, body + (x - p), n);
    x += n;
  }
  if (x < to && x < stem) {
    const size_t n = std::min(to, stem) - x;
    std::memset(key + x, 0, n);
    x += n;
  }
  if (x < to) std::memcpy(key + x, body + (zeros - p) + (x - stem), to - x);
}

void TPage::KeyOverPrevious(int position, uint8_t* key) const {
  const size_t k = Format.KeySize;
  if (!lazy_ || position < 2 || position > KeyCount || Unpacked(position)) {
    std::memcpy(key, EntryAt(position), k);
    return;
  }
  const size_t place = PlaceOf(position);
  if (!IsCompressedLeaf()) {
    std::memcpy(key, image_.get() + place, k);
    return;
  }
  size_t p = 0;
  size_t t = 0;
  ReadHead(image_.get() + place, Format.Compression, p, t);
  CopyPackedKey(position, std::min(p, k), k, key);
}

void TPage::UnpackEntry(int position) {
  const size_t k = Format.KeySize;
  const uint16_t slot = NewSlot();
  slots_[static_cast<size_t>(position - 1)] = slot;
  uint8_t* entry = SlotBytes(slot);
  uint16_t& place = places_[static_cast<size_t>(position - 1)];
  const uint8_t* packed = image_.get() + place;
  std::memset(entry + k, 0, EntrySize() - k);
  if (!IsCompressedLeaf()) {
    std::memcpy(entry, packed, k);
    StoreInt(entry + k, static_cast<int32_t>(platform::ReadLittleEndian32(packed + k)));
    if (!IsLeaf() && HasCounts())
      StoreInt(entry + k + 4, static_cast<int32_t>(platform::ReadLittleEndian32(packed + k + 4)));
    place |= kUnpacked;
    return;
  }
  const size_t stem = Format.Unique ? k : k - kSuffixSize;
  size_t p = 0;
  size_t t = 0;
  const uint8_t* body = ReadHead(packed, Format.Compression, p, t);
  CopyPackedKey(position, p, k, entry);
  StoreInt(entry + k, static_cast<int32_t>(platform::ReadLittleEndian32(body + StoredKeyBytes(p, t, k, stem))));
  // The shared prefix: each entry before holds the bytes from its own
  // prefix on; the first entry has none. An entry whose own prefix is no
  // shorter than the bytes still needed holds none of them (keys sharing a
  // long head, as URLs do, pass many such entries). The prefix is the head's
  // first byte here: an entry compressed by trailing zeros alone has none.
  size_t need = p;
  for (int j = position - 1; need > 0 && j >= 1; --j) {
    const uint16_t placed = places_[static_cast<size_t>(j - 1)];
    if ((placed & kUnpacked) != 0) {
      std::memcpy(entry, SlotBytes(slots_[static_cast<size_t>(j - 1)]), need);
      break;
    }
    const size_t pj = image_[placed];
    if (pj >= need) continue;
    CopyPackedKey(j, pj, need, entry);
    need = pj;
  }
  place |= kUnpacked;
}

size_t TPage::Pack(uint8_t* image, bool scrambled, size_t zeroFrom) const {
  image[0] = PageKind;
  platform::WriteLittleEndian16(image + 1, Free ? 0 : KeyCount);
  platform::WriteLittleEndian32(image + 3, static_cast<uint32_t>(PrevPage));
  platform::WriteLittleEndian32(image + 7, static_cast<uint32_t>(NextPage));
  platform::WriteLittleEndian16(image + 11, Free ? 0 : UsedBytes);
  uint8_t* at = image + kPageHeaderSize;
  uint8_t* const end = image + kPageSize;
  if (Free) {
  } else if (lazy_) {
    // The kept image holds the entries as they are to be written.
    const size_t bytes = ImageEntryBytes();
    std::memcpy(at, image_.get() + kPageHeaderSize, bytes);
    at += bytes;
  } else if (PageKind == kDataPage) {
    if (Entries.size() >= kPageEntryBytes) {
      std::memcpy(at, Entries.data(), kPageEntryBytes);
      at = end;
    }
  } else if (IsCompressedLeaf()) {
    if (UsedBytes > kPageEntryBytes) Corrupt();
    at = PackCompressedEntries(at, end);
  } else {
    at = PackPlainEntries(at, end);
  }
  uint8_t* const zero = image + std::min<size_t>(zeroFrom, kPageSize);
  if (at < zero) std::memset(at, 0, static_cast<size_t>(zero - at));
  if (scrambled) {
    ScrambleBuffer(image, kPageSize, kPageKey1, kPageKey2);
    return kPageSize;
  }
  return static_cast<size_t>(at - image);
}

const uint8_t* TPage::ChangedImage(std::span<const TImageSpan>& spans) {
  if (!KnowsChanges()) return nullptr;
  if (!Changed) {
    spans = {};
    return image_.get();
  }
  // The header as Pack writes it, against the one the image holds.
  std::array<uint8_t, kPageHeaderSize> head;
  head[0] = PageKind;
  platform::WriteLittleEndian16(head.data() + 1, KeyCount);
  platform::WriteLittleEndian32(head.data() + 3, static_cast<uint32_t>(PrevPage));
  platform::WriteLittleEndian32(head.data() + 7, static_cast<uint32_t>(NextPage));
  platform::WriteLittleEndian16(head.data() + 11, UsedBytes);
  uint8_t* image = image_.get();
  size_t first = 0;
  size_t end = kPageHeaderSize;
  while (first < end && head[first] == image[first]) ++first;
  while (end > first && head[end - 1] == image[end - 1]) --end;
  if (first < end) {
    std::memcpy(image + first, head.data() + first, end - first);
    AddSpan(first, end);
  }
  spans = std::span<const TImageSpan>(spans_.data(), spanCount_);
  return image;
}

void TPage::AddSpan(size_t from, size_t to) {
  // Spans closer than a write's own cost are written as one.
  constexpr size_t kGap = 32;
  size_t at = 0;
  while (at < spanCount_ && spans_[at].To + kGap < from) ++at;
  // spans_[at] is the first that ends near `from` or after it: the new
  // span joins it and every later one it comes near, or goes before it.
  size_t last = at;
  while (last < spanCount_ && spans_[last].From <= to + kGap) ++last;
  if (last > at) {
    const TImageSpan joined{static_cast<uint16_t>(std::min<size_t>(from, spans_[at].From)),
                            static_cast<uint16_t>(std::max<size_t>(to, spans_[last - 1].To))};
    spans_[at] = joined;
    std::copy(spans_.begin() + static_cast<std::ptrdiff_t>(last), spans_.begin() + spanCount_,
              spans_.begin() + static_cast<std::ptrdiff_t>(at + 1));
    spanCount_ = static_cast<uint8_t>(spanCount_ - (last - at - 1));
    return;
  }
  if (spanCount_ == kMaxSpans) {
    // Too many apart: one span over all of them.
    spans_[0] = {static_cast<uint16_t>(std::min<size_t>(from, spans_[0].From)),
                 static_cast<uint16_t>(std::max<size_t>(to, spans_[spanCount_ - 1].To))};
    spanCount_ = 1;
    return;
  }
  std::copy_backward(spans_.begin() + static_cast<std::ptrdiff_t>(at), spans_.begin() + spanCount_,
                     spans_.begin() + spanCount_ + 1);
  spans_[at] = {static_cast<uint16_t>(from), static_cast<uint16_t>(to)};
  ++spanCount_;
}

void TPage::KeepImage(const uint8_t* image) {
  // Written whole: until it is clean, a write again is whole too (the file
  // may not hold the image yet).
  spansWhole_ = true;
  // A page that keeps its image holds its entries as written already; its
  // header, which ChangedImage measures the next changes against, becomes
  // the one written.
  if (lazy_) std::memcpy(image_.get(), image, kPageHeaderSize);
  if (lazy_ || Free || PageKind == kDataPage || KeyCount == 0) return;
  if (!image_) image_ = std::make_unique_for_overwrite<uint8_t[]>(kPageSize);
  std::memcpy(image_.get(), image, kPageSize);
  const uint16_t used = UsedBytes;
  if (!IndexEntries()) {
    UsedBytes = used;
    image_.reset();
    std::vector<uint16_t>().swap(places_);
    std::vector<int32_t>().swap(values_);
    return;
  }
  // The entries are unpacked again where asked for: a page kept after a
  // write holds its image, not room for every entry.
  ForgetSlots(kKeptBlocks);
  slots_.resize(KeyCount);
  DropEntries();
  lazy_ = true;
  // As for a page read from an image: UnpackAll measures the entries again.
  usedKnown_ = false;
}

uint8_t* TPage::PackPlainEntries(uint8_t* at, uint8_t* end) const {
  // An entry held in memory starts with its packed form: the key, then the
  // value and the subtree count as little-endian numbers.
  static_assert(std::endian::native == std::endian::little);
  const size_t stride = PackedEntryStride();
  const size_t size = EntrySize();
  if (size_t{KeyCount} * stride > static_cast<size_t>(end - at)) Corrupt();
  const uint8_t* entry = Entries.data();
  const uint8_t* const entriesEnd = Entries.data() + Entries.size();
  constexpr size_t kChunk = 16;
  int i = 0;
  if (stride <= kChunk) {
    // Short entries go a fixed-size chunk at a time, each chunk's surplus
    // overwritten by the next entry, while the chunk lies within both
    // buffers.
    for (; i < KeyCount && end - at >= static_cast<std::ptrdiff_t>(kChunk) &&
           entriesEnd - entry >= static_cast<std::ptrdiff_t>(kChunk);
         ++i, at += stride, entry += size)
      std::memcpy(at, entry, kChunk);
  }
  for (; i < KeyCount; ++i, at += stride, entry += size) std::memcpy(at, entry, stride);
  return at;
}

uint8_t* TPage::PackCompressedEntries(uint8_t* at, uint8_t* end) const {
  const size_t k = Format.KeySize;
  const uint8_t* entry = Entries.data();
  for (int i = 1; i <= KeyCount; ++i, entry += EntrySize())
    at = PackCompressedEntry(entry, entry[k + 8], entry[k + 9], LoadInt(entry + k), at, end);
  return at;
}

uint8_t* TPage::PackCompressedEntry(const uint8_t* key, size_t p, size_t t, int32_t value, uint8_t* at,
                                    const uint8_t* end) const {
  const size_t k = Format.KeySize;
  const size_t stem = Format.Unique ? k : k - kSuffixSize;
  const uint8_t scheme = Format.Compression;
  const size_t head = scheme == 3 ? 2 : 1;
  if (p <= stem && t > stem - p) Corrupt();
  const size_t body = p <= stem ? stem - p - t : k - p;
  const size_t suffix = p <= stem && !Format.Unique ? kSuffixSize : 0;
  if (static_cast<size_t>(end - at) < head + body + suffix + 4) Corrupt();
  if (scheme == 1 || scheme == 3) *at++ = static_cast<uint8_t>(p);
  if (scheme == 2 || scheme == 3) *at++ = static_cast<uint8_t>(t);
  std::memcpy(at, key + p, body);
  at += body;
  if (suffix != 0) {
    std::memcpy(at, key + stem, kSuffixSize);
    at += kSuffixSize;
  }
  platform::WriteLittleEndian32(at, static_cast<uint32_t>(value));
  return at + 4;
}

void TPage::MeasureEntry(const uint8_t* entry, const uint8_t* previous, size_t& p, size_t& t) const {
  const size_t k = Format.KeySize;
  const size_t stem = Format.Unique ? k : k - kSuffixSize;
  p = t = 0;
  if (Format.Compression != 2 && previous != nullptr) p = static_cast<size_t>(PrefixLength(entry, previous, k));
  if (Format.Compression == 2) {
    t = static_cast<size_t>(TrailingZeros(entry, stem));
  } else if (Format.Compression == 3 && p < stem && (Format.Unique || k - p >= 5)) {
    t = static_cast<size_t>(TrailingZeros(entry + p, stem - p));
  }
}

// ---------------------------------------------------------------------------
// Edits of a kept image

size_t TPage::ImageEntryBytes() const {
  return IsCompressedLeaf() ? UsedBytes : size_t{KeyCount} * PackedEntryStride();
}

size_t TPage::PackedLength(int position) const {
  const size_t k = Format.KeySize;
  const size_t stem = Format.Unique ? k : k - kSuffixSize;
  size_t p = 0;
  size_t t = 0;
  const uint8_t* packed = image_.get() + PlaceOf(position);
  const uint8_t* body = ReadHead(packed, Format.Compression, p, t);
  return static_cast<size_t>(body - packed) + StoredKeyBytes(p, t, k, stem) + 4;
}

size_t TPage::ValueOffset(int position) const {
  if (!IsCompressedLeaf()) return PlaceOf(position) + Format.KeySize;
  return PlaceOf(position) + PackedLength(position) - 4;
}

void TPage::SpliceImage(size_t from, size_t removed, const uint8_t* bytes, size_t added, size_t first) {
  uint8_t* image = image_.get();
  const size_t end = kPageHeaderSize + ImageEntryBytes();
  std::memmove(image + from + added, image + from + removed, end - from - removed);
  std::memcpy(image + from, bytes, added);
  // The bytes the entries left are zero again, as Pack leaves them.
  if (removed > added) std::memset(image + end - (removed - added), 0, removed - added);
  MarkSpan(from, std::max(end, end + added - removed));
  for (size_t j = first; j < places_.size(); ++j) places_[j] = static_cast<uint16_t>(places_[j] + added - removed);
}

bool TPage::InsertInImage(const uint8_t* key, int at) {
  const size_t k = Format.KeySize;
  const size_t index = static_cast<size_t>(at);
  // The new entry, and the entry after it packed against it.
  std::array<uint8_t, 2 * kPageSize> bytes;
  size_t added = 0;
  size_t removed = 0;
  size_t from = 0;
  // The new entry's packed length, and whether the next entry was packed
  // again behind it.
  size_t own = 0;
  bool repacked = false;
  if (!IsCompressedLeaf()) {
    if (KeyCount + 1 > Capacity()) return false;
    own = added = PackedEntryStride();
    std::memcpy(bytes.data(), key, k);
    std::memset(bytes.data() + k, 0, added - k);
    from = kPageHeaderSize + index * added;
  } else {
    size_t p = 0;
    size_t t = 0;
    MeasureEntry(key, at >= 1 ? EntryAt(at) : nullptr, p, t);
    uint8_t* const end = bytes.data() + bytes.size();
    uint8_t* out = PackCompressedEntry(key, p, t, 0, bytes.data(), end);
    own = static_cast<size_t>(out - bytes.data());
    if (at < KeyCount) {
      const uint8_t* next = EntryAt(at + 1);
      MeasureEntry(next, key, p, t);
      out = PackCompressedEntry(next, p, t, values_[index], out, end);
      from = PlaceOf(at + 1);
      removed = PackedLength(at + 1);
      repacked = true;
    } else {
      from = kPageHeaderSize + UsedBytes;
    }
    added = static_cast<size_t>(out - bytes.data());
    if (size_t{UsedBytes} + added - removed > kPageEntryBytes) return false;
  }
  const uint16_t slot = NewSlot();
  places_.insert(places_.begin() + at, static_cast<uint16_t>(from));
  SpliceImage(from, removed, bytes.data(), added, index + (repacked ? 2 : 1));
  if (repacked) places_[index + 1] = static_cast<uint16_t>((places_[index + 1] & kUnpacked) | (from + own));
  if (IsCompressedLeaf()) UsedBytes = static_cast<uint16_t>(UsedBytes + added - removed);
  values_.insert(values_.begin() + at, 0);
  // The new entry gets a slot of its own; the unpacked entries after it
  // keep theirs (an entry packed again behind it keeps its key and value).
  slots_.insert(slots_.begin() + at, slot);
  uint8_t* entry = SlotBytes(slot);
  std::memcpy(entry, key, k);
  std::memset(entry + k, 0, EntrySize() - k);
  places_[index] |= kUnpacked;
  ++KeyCount;
  MarkSpan(0, 0);
  return true;
}

bool TPage::DeleteInImage(int position) {
  // A page left empty is dropped whole by the plain way.
  if (KeyCount <= 1) return false;
  const size_t index = static_cast<size_t>(position - 1);
  const size_t from = PlaceOf(position);
  std::array<uint8_t, kPageSize> bytes;
  size_t added = 0;
  size_t removed = 0;
  if (!IsCompressedLeaf()) {
    removed = PackedEntryStride();
  } else {
    removed = PackedLength(position);
    if (position < KeyCount) {
      // The next entry packed against the entry before the one that goes.
      size_t p = 0;
      size_t t = 0;
      const uint8_t* next = EntryAt(position + 1);
      MeasureEntry(next, position > 1 ? EntryAt(position - 1) : nullptr, p, t);
      added = static_cast<size_t>(
          PackCompressedEntry(next, p, t, values_[index + 1], bytes.data(), bytes.data() + bytes.size()) -
          bytes.data());
      removed += PackedLength(position + 1);
    }
    if (size_t{UsedBytes} + added - removed > kPageEntryBytes) return false;
  }
  // The next entry, packed again, takes the place of the one that goes.
  const bool repacked = IsCompressedLeaf() && position < KeyCount;
  if ((places_[index] & kUnpacked) != 0) freeSlots_.push_back(slots_[index]);
  slots_.erase(slots_.begin() + position - 1);
  places_.erase(places_.begin() + position - 1);
  SpliceImage(from, removed, bytes.data(), added, index + (repacked ? 1 : 0));
  if (repacked) places_[index] = static_cast<uint16_t>((places_[index] & kUnpacked) | from);
  if (IsCompressedLeaf()) UsedBytes = static_cast<uint16_t>(UsedBytes + added - removed);
  values_.erase(values_.begin() + position - 1);
  --KeyCount;
  MarkSpan(0, 0);
  return true;
}

// ---------------------------------------------------------------------------
// Entries

uint8_t* TPage::EntryAt(int position) {
  if (lazy_) {
    if (position >= 1 && position <= KeyCount) {
      if (!Unpacked(position)) UnpackEntry(position);
      return SlotBytes(slots_[static_cast<size_t>(position - 1)]);
    }
    // The bytes past the entries read as zeros.
    UnpackAll();
  }
  return Entries.data() + static_cast<size_t>(position - 1) * EntrySize();
}

const uint8_t* TPage::EntryAt(int position) const {
  // Unpacking is no change of the page's value.
  return const_cast<TPage*>(this)->EntryAt(position);
}

void TPage::SetValue(int position, int32_t value) {
  if (lazy_ && position >= 1 && position <= KeyCount) {
    const size_t at = ValueOffset(position);
    platform::WriteLittleEndian32(image_.get() + at, static_cast<uint32_t>(value));
    values_[static_cast<size_t>(position - 1)] = value;
    if (Unpacked(position)) StoreInt(EntryAt(position) + Format.KeySize, value);
    MarkSpan(at, at + 4);
    return;
  }
  UnpackAll();
  StoreInt(EntryAt(position) + Format.KeySize, value);
  MarkChanged();
}

int64_t TPage::GetWeight(int position) const {
  if (IsLeaf()) return 1;
  if (position >= 1 && position <= KeyCount && !Unpacked(position)) {
    if (!HasCounts()) return 0;
    const uint8_t* packed = image_.get() + places_[static_cast<size_t>(position - 1)];
    return platform::ReadLittleEndian32(packed + Format.KeySize + 4);
  }
  return static_cast<uint32_t>(LoadInt(EntryAt(position) + Format.KeySize + 4));
}

void TPage::SetWeight(int position, int64_t count) {
  if (IsLeaf() || !HasCounts()) return;
  if (lazy_ && position >= 1 && position <= KeyCount) {
    const size_t at = PlaceOf(position) + Format.KeySize + 4;
    platform::WriteLittleEndian32(image_.get() + at, static_cast<uint32_t>(count));
    if (Unpacked(position)) StoreInt(EntryAt(position) + Format.KeySize + 4, static_cast<int32_t>(count));
    MarkSpan(at, at + 4);
    return;
  }
  UnpackAll();
  StoreInt(EntryAt(position) + Format.KeySize + 4, static_cast<int32_t>(count));
  MarkChanged();
}

int64_t TPage::TotalKeys() const {
  return KeysBefore(KeyCount + 1);
}

// Every descent sums the weights of a node's entries before its way down
// (and the root's all): one pass over the entries as GetWeight reads each,
// from the image where it is not unpacked.
int64_t TPage::KeysBefore(int position) const {
  if (IsLeaf()) return position - 1;
  const int last = std::min<int>(position - 1, KeyCount);
  if (last <= 0) return 0;
  const size_t stride = EntrySize();
  const uint8_t* entry = Entries.data() + Format.KeySize + 4;
  int64_t sum = 0;
  if (!lazy_) {
    for (int i = 0; i < last; ++i, entry += stride) sum += static_cast<uint32_t>(LoadInt(entry));
    return sum;
  }
  // The image holds every count, the ones of entries unpacked too (a change
  // of a count writes both); without counts they are all zero.
  if (!HasCounts()) return 0;
  const uint8_t* counts = image_.get() + Format.KeySize + 4;
  for (int i = 0; i < last; ++i)
    sum += platform::ReadLittleEndian32(counts + (places_[static_cast<size_t>(i)] & ~kUnpacked));
  return sum;
}

void TPage::InsertEntry(const uint8_t* key, int& position) {
  if (lazy_) {
    // The key may lie in this page's own entries, which the insert moves.
    std::array<uint8_t, kPageSize> copy;
    std::memcpy(copy.data(), key, Format.KeySize);
    const int at = std::clamp(position, 0, static_cast<int>(KeyCount));
    if (InsertInImage(copy.data(), at)) {
      position = at + 1;
      return;
    }
    UnpackAll();
    return InsertEntry(copy.data(), position);
  }
  const bool known = usedKnown_;
  const size_t size = EntrySize();
  const int at = std::clamp(position, 0, static_cast<int>(KeyCount));
  SetKeyCount(static_cast<uint16_t>(KeyCount + 1));
  uint8_t* slot = Entries.data() + static_cast<size_t>(at) * size;
  std::memmove(slot + size, slot, static_cast<size_t>(KeyCount - 1 - at) * size);
  std::memset(slot, 0, size);
  std::memcpy(slot, key, Format.KeySize);
  position = at + 1;
  // The new entry counts whole until its prefix and trailing run are known.
  if (known) AddUsedBytes(static_cast<int64_t>(PackedSize(slot)));
}

size_t TPage::PackedSize(const uint8_t* entry) const {
  if (!IsCompressedLeaf()) return 0;
  const size_t k = Format.KeySize;
  return k - entry[k + 8] - entry[k + 9] + (Format.Compression == 3 ? 6 : 5);
}

void TPage::AddUsedBytes(int64_t change) {
  const int64_t used = int64_t{UsedBytes} + change;
  usedKnown_ = used >= 0 && used <= 65535;
  if (usedKnown_) UsedBytes = static_cast<uint16_t>(used);
}

void TPage::SetKeyAt(const uint8_t* key, int position) {
  if (lazy_ && !IsCompressedLeaf() && position >= 1 && position <= KeyCount) {
    const size_t at = PlaceOf(position);
    std::memmove(image_.get() + at, key, Format.KeySize);
    if (Unpacked(position)) std::memmove(EntryAt(position), key, Format.KeySize);
    MarkSpan(at, at + Format.KeySize);
    return;
  }
  UnpackAll();
  std::memmove(EntryAt(position), key, Format.KeySize);
  MarkChanged();
}

void TPage::DeleteEntry(int& position) {
  if (position < 1 || position > KeyCount) Corrupt();
  if (lazy_ && DeleteInImage(position)) {
    if (position > KeyCount) position = KeyCount;
    return;
  }
  UnpackAll();
  const bool known = usedKnown_;
  const size_t size = EntrySize();
  uint8_t* slot = EntryAt(position);
  const size_t packed = PackedSize(slot);
  std::memmove(slot, slot + size, static_cast<size_t>(KeyCount - position) * size);
  SetKeyCount(static_cast<uint16_t>(KeyCount - 1));
  if (position > KeyCount) position = KeyCount;
  if (known) AddUsedBytes(-static_cast<int64_t>(packed));
}

void TPage::ComputeCompression(int from, int to) {
  if (lazy_) return;
  if (!IsCompressedLeaf()) {
    UsedBytes = 0;
    usedKnown_ = true;
    return;
  }
  const size_t k = Format.KeySize;
  const size_t stem = Format.Unique ? k : k - kSuffixSize;
  auto measure = [&](int i) {
    uint8_t* entry = EntryAt(i);
    size_t p = 0;
    size_t t = 0;
    if (Format.Compression != 2 && i > 1) p = static_cast<size_t>(PrefixLength(entry, EntryAt(i - 1), k));
    if (Format.Compression == 2) {
      t = static_cast<size_t>(TrailingZeros(entry, stem));
    } else if (Format.Compression == 3 && p < stem && (Format.Unique || k - p >= 5)) {
      t = static_cast<size_t>(TrailingZeros(entry + p, stem - p));
    }
    entry[k + 8] = static_cast<uint8_t>(p);
    entry[k + 9] = static_cast<uint8_t>(t);
  };
  const int first = std::max(from, 1);
  const int last = std::min(to, static_cast<int>(KeyCount));
  if (usedKnown_ && (first > 1 || last < KeyCount)) {
    // UsedBytes holds every entry's size: only the remeasured ones change.
    int64_t change = 0;
    for (int i = first; i <= last; ++i) {
      change -= static_cast<int64_t>(PackedSize(EntryAt(i)));
      measure(i);
      change += static_cast<int64_t>(PackedSize(EntryAt(i)));
    }
    AddUsedBytes(change);
    if (usedKnown_) return;
  }
  size_t used = 0;
  for (int i = 1; i <= KeyCount; ++i) {
    if (i >= first && i <= last) measure(i);
    used += PackedSize(EntryAt(i));
  }
  UsedBytes = static_cast<uint16_t>(std::min<size_t>(used, 65535));
  usedKnown_ = used <= 65535;
}

// ---------------------------------------------------------------------------
// Searches

void TPage::CheckEntries(TTreeCursor& cursor) const {
  if (KeyCount == 0) cursor.Raise(VTDB_INDEXCORRUPT);
}

// Bisection: true at an equal entry (position at it); otherwise position is
// the last entry below the key (0 when none) and probe gets the first above.
template <typename TProbe>
bool TPage::Bisect(TTreeCursor& cursor, const uint8_t* key, int& position, const TProbe& probe) {
  CheckEntries(cursor);
  int low = 1;
  int high = KeyCount;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const int order = cursor.CompareKey(KeyAt(middle), key);
    if (order < 0) {
      low = middle + 1;
    } else if (order > 0) {
      high = middle - 1;
    } else {
      position = middle;
      return true;
    }
  }
  position = high;
  probe(low);
  return false;
}

bool TPage::FindKey(TTreeCursor& cursor, const uint8_t* key, int& position) {
  if (Bisect(cursor, key, position, [](int) {})) return IsLeaf();
  position = std::max(position, 1);
  return false;
}

bool TPage::FindKeyOrZero(TTreeCursor& cursor, const uint8_t* key, int& position) {
  return Bisect(cursor, key, position, [](int) {});
}

void TPage::FindKeyPosition(TTreeCursor& cursor, const uint8_t* key, int& position) {
  FindKey(cursor, key, position);
}

bool TPage::FindKeyCounting(TTreeCursor& cursor, const uint8_t* key, bool firstAtLeast, int& position, int64_t& count) {
  int above = 0;
  const bool equal = Bisect(cursor, key, position, [&](int low) { above = low; });
  if (!equal) position = IsLeaf() && firstAtLeast ? std::min<int>(above, KeyCount) : std::max(position, 1);
  count += KeysBefore(position);
  return equal;
}

void TPage::FindFirstAtLeast(TTreeCursor& cursor, const uint8_t* key, int& position, int64_t& count) {
  FindKeyCounting(cursor, key, true, position, count);
}

void TPage::FindLastAtMost(TTreeCursor& cursor, const uint8_t* key, int& position, int64_t& count) {
  if (!Bisect(cursor, key, position, [](int) {})) position = std::max(position, 1);
  count += KeysBefore(position);
}

bool TPage::ScanKeyCounting(TTreeCursor& cursor, const uint8_t* key, const uint8_t* upperKey, bool firstAtLeast,
                            int& position, int64_t& count) {
  CheckEntries(cursor);
  position = 1;
  bool moved = false;
  while (true) {
    const int order = cursor.CompareKey(EntryAt(position), key);
    if (order == 0) return IsLeaf();
    if (order > 0 && IsLeaf() && firstAtLeast) return false;
    const bool beyondUpper = upperKey != nullptr && cursor.CompareKey(EntryAt(position), upperKey) > 0;
    if (order > 0 || beyondUpper || position == KeyCount) break;
    count += GetWeight(position);
    ++position;
    moved = true;
  }
  if (moved) {
    --position;
    count -= GetWeight(position);
  }
  return false;
}

int TPage::FirstPosition() {
  return 1;
}

int TPage::LastPosition(int64_t& count) {
  count += KeysBefore(KeyCount);
  return KeyCount;
}

int TPage::CountConsecutive(int limit, bool forward, int position) const {
  int n = 0;
  const int step = forward ? 1 : -1;
  for (int i = position; n < limit && i + step >= 1 && i + step <= KeyCount; i += step) {
    if (GetValue(i + step) != GetValue(i) + step) break;
    ++n;
  }
  return n;
}

bool TPage::MarkRecordsUpTo(TTreeCursor& cursor, const uint8_t* upperKey, int& position, TRecordsBitmap& bitmap) {
  for (; position <= KeyCount; ++position) {
    if (upperKey != nullptr && cursor.CompareKey(EntryAt(position), upperKey) > 0) return false;
    const int32_t record = GetValue(position);
    // A record number outside the table is a damaged leaf, not a bit to set.
    if (record < 1 || record > bitmap.RecordCount) cursor.Raise(VTDB_INDEXCORRUPT);
    bitmap.Include(record);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Tree operations

void TPage::InsertKey(TTreeCursor& cursor, const uint8_t* key, int64_t subtreeCount, int32_t value) {
  TKeyPath& path = cursor.Path();
  const int level = path.Level;
  int position = path.Slots[static_cast<size_t>(level)];
  InsertEntry(key, position);
  path.Slots[static_cast<size_t>(level)] = position;
  SetValue(position, value);
  SetWeight(position, subtreeCount);
  ComputeCompression(position, position + 1);
  // Only a page's first key stands in its parent: no copy of any other.
  if (position == 1) {
    std::vector<uint8_t> first(key, key + Format.KeySize);
    PropagateFirstKey(cursor, first.data());
  }
  if (!Overflows()) return;

  const bool wasRoot = PageKind == kRootNode || PageKind == kRootLeaf;
  TPageHold fresh(cursor, cursor.AllocatePage());
  // A key that lands after every other of its level (keys appended in
  // order: ascending numbers, times) goes alone to the new page, and the
  // old one stays full: the next keys arrive there too, so halves would
  // leave every page of the level half empty for good. Any other split
  // halves the page.
  const bool appended = position == KeyCount && NextPage == 0;
  Split(cursor, *fresh, appended ? 1 : KeyCount / 2);
  if (wasRoot) {
    if (level != 1) cursor.Raise(VTDB_TABLEFULL);
    TPageHold root(cursor, cursor.AllocatePage());
    root->SetPageKind(kRootNode);
    int at = 0;
    root->InsertEntry(EntryAt(1), at);
    root->SetValue(at, PageNumber);
    root->SetWeight(at, TotalKeys());
    root->InsertEntry(fresh->EntryAt(1), at);
    root->SetValue(at, fresh->PageNumber);
    root->SetWeight(at, fresh->TotalKeys());
    cursor.SetRootPage(root->PageNumber);
    path.Slots[1] = 2;
    return;
  }
  if (level <= 1 || path.Parents[static_cast<size_t>(level)] == 0) cursor.Raise(VTDB_INDEXCORRUPT);
  TPageHold parent(cursor, cursor.GetPage(path.Parents[static_cast<size_t>(level)]));
  TLevelHold keep(path);
  path.Level = level - 1;
  parent->SetWeight(path.Slots[static_cast<size_t>(level - 1)], TotalKeys());
  std::vector<uint8_t> freshKey(fresh->EntryAt(1), fresh->EntryAt(1) + Format.KeySize);
  parent->InsertKey(cursor, freshKey.data(), fresh->TotalKeys(), fresh->PageNumber);
}

// Moves `count` entries from position `from` of this page to `to`, in front
// of its position `at` + 1 (0 = the front).
void TPage::MoveEntries(TPage& to, int from, int count, int at) {
  if (count <= 0) return;
  UnpackAll();
  to.UnpackAll();
  const size_t size = EntrySize();
  const uint16_t old = to.KeyCount;
  to.SetKeyCount(static_cast<uint16_t>(old + count));
  uint8_t* slot = to.Entries.data() + static_cast<size_t>(at) * size;
  std::memmove(slot + static_cast<size_t>(count) * size, slot, static_cast<size_t>(old - at) * size);
  std::memcpy(slot, EntryAt(from), static_cast<size_t>(count) * size);
  uint8_t* gap = EntryAt(from);
  std::memmove(gap, gap + static_cast<size_t>(count) * size, static_cast<size_t>(KeyCount - from + 1 - count) * size);
  SetKeyCount(static_cast<uint16_t>(KeyCount - count));
  MarkChanged();
  to.MarkChanged();
}

void TPage::Split(TTreeCursor& cursor, TPage& newPage, int moved) {
  const int n = KeyCount;
  const uint8_t kind = IsLeaf() ? kLeafPage : kNodePage;
  newPage.SetKeyCount(0);
  MoveEntries(newPage, n - moved + 1, moved, 0);
  SetPageKind(kind);
  newPage.SetPageKind(kind);
  const int32_t oldNext = NextPage;
  newPage.SetPrevPage(PageNumber);
  newPage.SetNextPage(oldNext);
  if (oldNext != 0) {
    TPageHold next(cursor, cursor.GetPage(oldNext));
    next->SetPrevPage(newPage.PageNumber);
  }
  SetNextPage(newPage.PageNumber);
  MarkChanged();
  newPage.MarkChanged();
  ComputeCompression();
  newPage.ComputeCompression();
  if (!IsCompressedLeaf()) return;
  TPage* receiver = nullptr;
  if (UsedBytes > kPageEntryBytes) {
    receiver = &newPage;
    while (UsedBytes > kPageEntryBytes && KeyCount > 1) {
      MoveEntries(newPage, KeyCount, 1, 0);
      ComputeCompression();
      newPage.ComputeCompression();
    }
  } else if (newPage.UsedBytes > kPageEntryBytes) {
    receiver = this;
    while (newPage.UsedBytes > kPageEntryBytes && newPage.KeyCount > 1) {
      newPage.MoveEntries(*this, 1, 1, KeyCount);
      ComputeCompression();
      newPage.ComputeCompression();
    }
  }
  if (receiver != nullptr &&
      (receiver->UsedBytes > kPageEntryBytes || UsedBytes > kPageEntryBytes || newPage.UsedBytes > kPageEntryBytes)) {
    cursor.Raise(VTDB_INDEXCORRUPT);
  }
}

void TPage::PropagateFirstKey(TTreeCursor& cursor, const uint8_t* key) {
  TKeyPath& path = cursor.Path();
  const int level = path.Level;
  if (level <= 1 || path.Parents[static_cast<size_t>(level)] == 0 || path.Slots[static_cast<size_t>(level)] != 1) {
    return;
  }
  TPageHold parent(cursor, cursor.GetPage(path.Parents[static_cast<size_t>(level)]));
  TLevelHold keep(path);
  path.Level = level - 1;
  parent->SetKeyAt(key, path.Slots[static_cast<size_t>(level - 1)]);
  parent->PropagateFirstKey(cursor, key);
}

void TPage::DeleteKey(TTreeCursor& cursor) {
  TKeyPath& path = cursor.Path();
  const int level = path.Level;
  int position = path.Slots[static_cast<size_t>(level)];
  int at = position;
  DeleteEntry(at);
  ComputeCompression(position, position);
  if (KeyCount > 0 && position == 1) {
    std::vector<uint8_t> first(EntryAt(position), EntryAt(position) + Format.KeySize);
    PropagateFirstKey(cursor, first.data());
  }
  const bool root = PageKind == kRootNode || PageKind == kRootLeaf;
  const bool hasParent = level > 1 && path.Parents[static_cast<size_t>(level)] != 0;
  if (IsCompressedLeaf()) {
    if (KeyCount != 0) return;
    if (root) {
      cursor.FreePage(this);
      cursor.SetRootPage(0);
      return;
    }
    if (!hasParent) cursor.Raise(VTDB_INDEXCORRUPT);
    if (PrevPage != 0) {
      TPageHold prev(cursor, cursor.GetPage(PrevPage));
      prev->SetNextPage(NextPage);
    }
    if (NextPage != 0) {
      TPageHold next(cursor, cursor.GetPage(NextPage));
      next->SetPrevPage(PrevPage);
    }
    cursor.FreePage(this);
    TPageHold parent(cursor, cursor.GetPage(path.Parents[static_cast<size_t>(level)]));
    TLevelHold keep(path);
    path.Level = level - 1;
    parent->DeleteKey(cursor);
    return;
  }
  if (KeyCount >= Capacity() / 2) return;
  if (root) {
    if (PageKind == kRootLeaf && KeyCount == 0) {
      cursor.FreePage(this);
      cursor.SetRootPage(0);
    } else if (PageKind == kRootNode && KeyCount == 1) {
      TPageHold child(cursor, cursor.GetPage(GetValue(1)));
      cursor.SetRootPage(child->PageNumber);
      cursor.FreePage(this);
      child->SetPageKind(child->IsLeaf() ? kRootLeaf : kRootNode);
      child->SetPrevPage(0);
      child->SetNextPage(0);
    }
    return;
  }
  if (!hasParent) cursor.Raise(VTDB_INDEXCORRUPT);
  Shrink(cursor);
}

// A page below half full borrows from or merges into a sibling under the
// same parent.
void TPage::Shrink(TTreeCursor& cursor) {
  TKeyPath& path = cursor.Path();
  const int level = path.Level;
  TPageHold parent(cursor, cursor.GetPage(path.Parents[static_cast<size_t>(level)]));
  TLevelHold keep(path);
  path.Level = level - 1;
  const int c = path.Slots[static_cast<size_t>(level - 1)];
  if (c < 1 || c > parent->KeyCount || parent->GetValue(c) != PageNumber) cursor.Raise(VTDB_INDEXCORRUPT);
  const bool useLeft = c == parent->KeyCount || c != 1;
  // The sibling must be this page's neighbour under the same parent.
  const int32_t sibling = useLeft ? PrevPage : NextPage;
  const int siblingSlot = useLeft ? c - 1 : c + 1;
  if (sibling == 0 || siblingSlot < 1 || siblingSlot > parent->KeyCount || parent->GetValue(siblingSlot) != sibling) {
    cursor.Raise(VTDB_INDEXCORRUPT);
  }
  TPageHold other(cursor, cursor.GetPage(sibling));
  const bool merge = KeyCount + other->KeyCount < Capacity();
  if (useLeft) {
    if (merge) {
      MergeIntoLeft(cursor, *other);
      parent->SetWeight(c - 1, other->TotalKeys());
      path.Slots[static_cast<size_t>(level - 1)] = c;
      parent->DeleteKey(cursor);
    } else {
      BalanceWithLeft(*other);
      parent->SetKeyAt(EntryAt(1), c);
      parent->SetWeight(c, TotalKeys());
      parent->SetWeight(c - 1, other->TotalKeys());
    }
  } else {
    if (merge) {
      MergeIntoRight(cursor, *other);
      parent->SetKeyAt(other->EntryAt(1), c + 1);
      parent->SetWeight(c + 1, other->TotalKeys());
      path.Slots[static_cast<size_t>(level - 1)] = c;
      parent->DeleteKey(cursor);
    } else {
      BalanceWithRight(*other);
      parent->SetWeight(c, TotalKeys());
      parent->SetKeyAt(other->EntryAt(1), c + 1);
      parent->SetWeight(c + 1, other->TotalKeys());
    }
  }
}

void TPage::BalanceWithLeft(TPage& left) {
  const int total = KeyCount + left.KeyCount;
  const int keepLeft = total - total / 2;
  if (left.KeyCount > keepLeft) {
    left.MoveEntries(*this, keepLeft + 1, left.KeyCount - keepLeft, 0);
  } else {
    MoveEntries(left, 1, keepLeft - left.KeyCount, left.KeyCount);
  }
  ComputeCompression();
  left.ComputeCompression();
}

void TPage::BalanceWithRight(TPage& right) {
  const int total = KeyCount + right.KeyCount;
  const int keepHere = total / 2;
  if (KeyCount > keepHere) {
    MoveEntries(right, keepHere + 1, KeyCount - keepHere, 0);
  } else {
    right.MoveEntries(*this, 1, keepHere - KeyCount, KeyCount);
  }
  ComputeCompression();
  right.ComputeCompression();
}

void TPage::MergeIntoLeft(TTreeCursor& cursor, TPage& left) {
  MoveEntries(left, 1, KeyCount, left.KeyCount);
  left.ComputeCompression();
  left.SetNextPage(NextPage);
  if (NextPage != 0) {
    TPageHold next(cursor, cursor.GetPage(NextPage));
    next->SetPrevPage(left.PageNumber);
  }
  SetPrevPage(0);
  SetNextPage(0);
  ComputeCompression();
  cursor.FreePage(this);
}

void TPage::MergeIntoRight(TTreeCursor& cursor, TPage& right) {
  MoveEntries(right, 1, KeyCount, 0);
  right.ComputeCompression();
  right.SetPrevPage(PrevPage);
  if (PrevPage != 0) {
    TPageHold prev(cursor, cursor.GetPage(PrevPage));
    prev->SetNextPage(right.PageNumber);
  }
  SetPrevPage(0);
  SetNextPage(0);
  ComputeCompression();
  cursor.FreePage(this);
}

// ---------------------------------------------------------------------------
// Spare pages

std::unique_ptr<TPage> TPageStack::Pop() {
  if (spares_.empty()) return std::make_unique<TPage>(indexFile_);
  std::unique_ptr<TPage> page = std::move(spares_.back());
  spares_.pop_back();
  page->Reset();
  page->ClearPins();
  page->Changed = false;
  page->Newer = page->Older = nullptr;
  return page;
}

void TPageStack::Push(std::unique_ptr<TPage>& page) {
  if (spares_.size() < kCapacity) spares_.push_back(std::move(page));
  page.reset();
}

}  // namespace vt::tables
