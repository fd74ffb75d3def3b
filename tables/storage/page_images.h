// Images of index pages the page caches gave up unchanged, as the file
// holds them, kept beside the unpacked pages those caches hold: a page read
// again while the table is unchanged costs an unpack instead of a read from
// the file, and an image takes less than half the room of its unpacked page,
// so the two together hold more of a large index than the caches alone. The
// images are forgotten whenever the unpacked pages are dropped (another
// writer changed the table, a rollback, a replayed journal, a closed file)
// and a page written is forgotten at once, so an image is always what the
// file holds.
// At most `capacity` images; the least recently used one makes room. The
// images are found by page number in an open-addressed table of slot
// numbers sized once for the capacity: storing an image in place of another
// allocates nothing. Not thread-safe: the index file's callers serialise use.
//
// Beside an image it may keep where the image's entries lie (TEntryPlaces):
// locating the entries of a compressed leaf walks every one of them, which
// a page unpacked again from the same image then skips. They are dropped
// with their image and whenever the image is stored anew.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vt::tables {

// Where each entry of a packed page lies in its image and the value (record
// or child page) it holds, and the entry bytes the image uses, as a page
// finds them when it reads the image lazily; `shape` names the page format
// and kind they were found under (the page's own mark, compared on use).
struct TEntryPlaces {
  std::vector<uint16_t> places;
  std::vector<int32_t> values;
  uint16_t usedBytes = 0;
  uint64_t shape = 0;
};

class TPageImages {
 public:
  static constexpr size_t kImageSize = 4096;

  explicit TPageImages(size_t capacity) : capacity_(capacity) {}

  // The image of page `number`, made the most recently used, or null;
  // `places` gets its entries' places when they were kept (else null).
  const uint8_t* Find(int32_t number, const TEntryPlaces** places = nullptr) {
    if (places != nullptr) *places = nullptr;
    const uint32_t slot = SlotOf(number);
    if (slot == kNone) return nullptr;
    Touch(slot);
    if (places != nullptr && known_[slot]) *places = &places_[slot];
    return &bytes_[size_t{slot} * kImageSize];
  }

  // Keeps the entries' places of the image held for page `number` (none
  // held: nothing is kept).
  void KeepPlaces(int32_t number, const TEntryPlaces& places) {
    const uint32_t at = SlotOf(number);
    if (at == kNone) return;
    TEntryPlaces& kept = places_[at];
    kept.places.assign(places.places.begin(), places.places.end());
    kept.values.assign(places.values.begin(), places.values.end());
    kept.usedBytes = places.usedBytes;
    kept.shape = places.shape;
    known_[at] = true;
  }

  // Keeps a copy of page `number`'s image as the most recently used.
  void Store(int32_t number, const uint8_t* image) {
    uint32_t slot = SlotOf(number);
    if (slot != kNone) {
      Touch(slot);
    } else if (links_.size() < capacity_) {
      slot = static_cast<uint32_t>(links_.size());
      links_.push_back({});
      numbers_.push_back(number);
      places_.emplace_back();
      known_.push_back(false);
      bytes_.resize(links_.size() * kImageSize);
      LinkNewest(slot);
      Index(slot);
    } else {
      slot = oldest_;
      if (numbers_[slot] != kNoPage) Unindex(slot);
      numbers_[slot] = number;
      Touch(slot);
      Index(slot);
    }
    std::memcpy(&bytes_[size_t{slot} * kImageSize], image, kImageSize);
    known_[slot] = false;
  }

  // Forgets `count` pages from `first` on.
  void Forget(int32_t first, size_t count) {
    if (count_ == 0) return;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t slot = SlotOf(first + static_cast<int32_t>(i));
      if (slot == kNone) continue;
      // The slot goes to the oldest end, to be re-used first.
      Unindex(slot);
      numbers_[slot] = kNoPage;
      known_[slot] = false;
      Unlink(slot);
      LinkOldest(slot);
    }
  }

  // Forgets every page; the memory is given back.
  void Clear() {
    std::vector<uint32_t>().swap(table_);
    count_ = 0;
    links_.clear();
    numbers_.clear();
    places_.clear();
    known_.clear();
    std::vector<uint8_t>().swap(bytes_);
    newest_ = oldest_ = kNone;
  }

  size_t Count() const { return count_; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr int32_t kNoPage = INT32_MIN;
  struct TLink {
    uint32_t newer = kNone;
    uint32_t older = kNone;
  };

  void Touch(uint32_t slot) {
    if (slot == newest_) return;
    Unlink(slot);
    LinkNewest(slot);
  }
  void Unlink(uint32_t slot) {
    TLink& link = links_[slot];
    if (link.newer != kNone)
      links_[link.newer].older = link.older;
    else
      newest_ = link.older;
    if (link.older != kNone)
      links_[link.older].newer = link.newer;
    else
      oldest_ = link.newer;
    link = {};
  }
  void LinkNewest(uint32_t slot) {
    links_[slot] = {kNone, newest_};
    if (newest_ != kNone) links_[newest_].newer = slot;
    newest_ = slot;
    if (oldest_ == kNone) oldest_ = slot;
  }
  void LinkOldest(uint32_t slot) {
    links_[slot] = {oldest_, kNone};
    if (oldest_ != kNone) links_[oldest_].older = slot;
    oldest_ = slot;
    if (newest_ == kNone) newest_ = slot;
  }

  // The table: at most half full, so that a probe for a page not held
  // meets an empty entry soon.
  size_t Home(int32_t number) const {
    return static_cast<size_t>((uint64_t{static_cast<uint32_t>(number)} * 0x9E3779B97F4A7C15ULL) >> 32) &
           (table_.size() - 1);
  }
  uint32_t SlotOf(int32_t number) const {
    if (count_ == 0) return kNone;
    for (size_t i = Home(number);; i = (i + 1) & (table_.size() - 1)) {
      const uint32_t slot = table_[i];
      if (slot == kNone || numbers_[slot] == number) return slot;
    }
  }
  // Enters a slot whose page is not in the table yet.
  void Index(uint32_t slot) {
    if (table_.empty()) {
      size_t size = 16;
      while (size < capacity_ * 2) size *= 2;
      table_.assign(size, kNone);
    }
    size_t i = Home(numbers_[slot]);
    while (table_[i] != kNone) i = (i + 1) & (table_.size() - 1);
    table_[i] = slot;
    ++count_;
  }
  // Takes a slot's page out of the table; the entries after it move back
  // into the hole unless their home lies between the hole and them.
  void Unindex(uint32_t slot) {
    const size_t mask = table_.size() - 1;
    size_t hole = Home(numbers_[slot]);
    while (table_[hole] != slot) hole = (hole + 1) & mask;
    table_[hole] = kNone;
    --count_;
    for (size_t j = (hole + 1) & mask; table_[j] != kNone; j = (j + 1) & mask) {
      if (((j - Home(numbers_[table_[j]])) & mask) >= ((j - hole) & mask)) {
        table_[hole] = table_[j];
        table_[j] = kNone;
        hole = j;
      }
    }
  }

  size_t capacity_;
  std::vector<uint32_t> table_;
  size_t count_ = 0;
  std::vector<TLink> links_;
  std::vector<int32_t> numbers_;
  std::vector<TEntryPlaces> places_;
  std::vector<bool> known_;
  std::vector<uint8_t> bytes_;
  uint32_t newest_ = kNone;
  uint32_t oldest_ = kNone;
};

}  // namespace vt::tables
