// The index file's pages as last read from the file, kept beside the
// unpacked pages the page caches hold: a page read again while the table is
// unchanged costs an unpack instead of a read from the file. The images are
// forgotten whenever the unpacked pages are dropped (another writer changed
// the table, a rollback, a replayed journal, a closed file) and a page
// written is forgotten at once, so an image is always what the file holds.
// At most `capacity` images; the least recently used one makes room. Not
// thread-safe: the index file's callers serialise use.
//
// Beside an image it may keep where the image's entries lie (TEntryPlaces):
// locating the entries of a compressed leaf walks every one of them, which
// a page unpacked again from the same image then skips. They are dropped
// with their image and whenever the image is stored anew.
#pragma once

#include <cstdint>
#include <cstring>
#include <unordered_map>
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
    auto at = slots_.find(number);
    if (at == slots_.end()) return nullptr;
    Touch(at->second);
    if (places != nullptr && known_[at->second]) *places = &places_[at->second];
    return &bytes_[size_t{at->second} * kImageSize];
  }

  // Keeps the entries' places of the image held for page `number` (none
  // held: nothing is kept).
  void KeepPlaces(int32_t number, const TEntryPlaces& places) {
    auto at = slots_.find(number);
    if (at == slots_.end()) return;
    TEntryPlaces& kept = places_[at->second];
    kept.places.assign(places.places.begin(), places.places.end());
    kept.values.assign(places.values.begin(), places.values.end());
    kept.usedBytes = places.usedBytes;
    kept.shape = places.shape;
    known_[at->second] = true;
  }

  // Keeps a copy of page `number`'s image as the most recently used.
  void Store(int32_t number, const uint8_t* image) {
    uint32_t slot;
    auto at = slots_.find(number);
    if (at != slots_.end()) {
      slot = at->second;
      Touch(slot);
    } else if (links_.size() < capacity_) {
      slot = static_cast<uint32_t>(links_.size());
      links_.push_back({});
      numbers_.push_back(number);
      places_.emplace_back();
      known_.push_back(false);
      bytes_.resize(links_.size() * kImageSize);
      LinkNewest(slot);
      slots_.emplace(number, slot);
    } else {
      slot = oldest_;
      slots_.erase(numbers_[slot]);
      numbers_[slot] = number;
      Touch(slot);
      slots_.emplace(number, slot);
    }
    std::memcpy(&bytes_[size_t{slot} * kImageSize], image, kImageSize);
    known_[slot] = false;
  }

  // Forgets `count` pages from `first` on.
  void Forget(int32_t first, size_t count) {
    if (slots_.empty()) return;
    for (size_t i = 0; i < count; ++i) {
      auto at = slots_.find(first + static_cast<int32_t>(i));
      if (at == slots_.end()) continue;
      // The slot goes to the oldest end, to be re-used first.
      const uint32_t slot = at->second;
      slots_.erase(at);
      numbers_[slot] = kNoPage;
      known_[slot] = false;
      Unlink(slot);
      LinkOldest(slot);
    }
  }

  // Forgets every page; the memory is given back.
  void Clear() {
    slots_.clear();
    links_.clear();
    numbers_.clear();
    places_.clear();
    known_.clear();
    std::vector<uint8_t>().swap(bytes_);
    newest_ = oldest_ = kNone;
  }

  size_t Count() const { return slots_.size(); }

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

  size_t capacity_;
  std::unordered_map<int32_t, uint32_t> slots_;
  std::vector<TLink> links_;
  std::vector<int32_t> numbers_;
  std::vector<TEntryPlaces> places_;
  std::vector<bool> known_;
  std::vector<uint8_t> bytes_;
  uint32_t newest_ = kNone;
  uint32_t oldest_ = kNone;
};

}  // namespace vt::tables
