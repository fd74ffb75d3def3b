/*
 * Builds and caches, per language and sort, the 256 byte values in collation order, and keeps
 * string lists ordered by the same locale rules. GetLanguageCharMap goes through one process-wide
 * cache, created on first use and guarded by its own mutex, while a second mutex inside the list
 * guards the entries.
 */
#include "tables/base/language_lists.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "tables/base/collation.h"

namespace vt::tables {

TLanguageCharMapsList::TLanguageCharMapsList() {
  entries_.reserve(256);
}

// The lock is held while a missing map is sorted, so a second caller waits and then finds the
// entry instead of adding it twice. The map is copied out, so later growth of the cache cannot
// affect the caller.
void TLanguageCharMapsList::Get(uint16_t language, uint16_t sort, TCharMap& map) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const TEntry& entry : entries_) {
    if (entry.language == language && entry.sort == sort) {
      map = entry.map;
      return;
    }
  }
  TEntry entry{language, sort, {}};
  std::iota(entry.map.begin(), entry.map.end(), 0);
  if (language != 0) {
    // Stable, so characters that compare equal stay in byte order and the result is repeatable.
    std::stable_sort(entry.map.begin(), entry.map.end(), [&](uint8_t a, uint8_t b) {
      return CompareChars(language, sort, static_cast<char>(a), static_cast<char>(b)) < 0;
    });
  }
  entries_.push_back(entry);
  map = entry.map;
}

size_t TLanguageCharMapsList::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

namespace {

std::mutex processMapsLock;
std::unique_ptr<TLanguageCharMapsList> processMaps;

}  // namespace

// The mutex covers only the lookup; the reference is valid until CreateLanguageCharMaps or
// FreeLanguageCharMaps drops the list.
TLanguageCharMapsList& LanguageCharMaps() {
  std::lock_guard<std::mutex> guard(processMapsLock);
  if (!processMaps) processMaps = std::make_unique<TLanguageCharMapsList>();
  return *processMaps;
}

void CreateLanguageCharMaps() {
  std::lock_guard<std::mutex> guard(processMapsLock);
  processMaps = std::make_unique<TLanguageCharMapsList>();
}

void FreeLanguageCharMaps() {
  std::lock_guard<std::mutex> guard(processMapsLock);
  processMaps.reset();
}

bool LanguageCharMapsExist() {
  std::lock_guard<std::mutex> guard(processMapsLock);
  return processMaps != nullptr;
}

void GetLanguageCharMap(uint16_t language, uint16_t sort, TCharMap& map) {
  LanguageCharMaps().Get(language, sort, map);
}

int TLanguageStringList::Compare(std::string_view a, std::string_view b, size_t length) const {
  return CompareTexts(language_, sort_, a, true, length, b);
}

int TLanguageStringList::Add(std::string text, int32_t number) {
  if (!sorted_) {
    entries_.push_back({std::move(text), number});
    return Count() - 1;
  }
  int index;
  // Find sets the index even without a match, to the place where the text belongs. With kAccept
  // that is the first equal entry, so a new duplicate goes in front of the older ones.
  if (Find(text, index)) {
    if (duplicates_ == TDuplicates::kIgnore) return index;
    if (duplicates_ == TDuplicates::kError) {
      throw std::invalid_argument("String list does not allow duplicates");
    }
  }
  entries_.insert(entries_.begin() + index, {std::move(text), number});
  return index;
}

void TLanguageStringList::Insert(int index, std::string text, int32_t number) {
  entries_.insert(entries_.begin() + index, {std::move(text), number});
}

bool TLanguageStringList::Find(std::string_view text, int& index) const {
  // FindPrefix reads the index as the start of its search range, so it has to be reset for a full
  // search.
  index = 0;
  return FindPrefix(text, index, 0);
}

// Binary search that needs sorted entries. After a match it goes on to the left: searching b in a,
// b, b, c with kAccept matches at 1, then rules out 0 and returns 1.
bool TLanguageStringList::FindPrefix(std::string_view text, int& index, size_t length) const {
  int low = std::max(index, 0);
  int high = Count() - 1;
  bool found = false;
  while (low <= high) {
    int middle = low + (high - low) / 2;
    int result = Compare(entries_[static_cast<size_t>(middle)].text, text, length);
    if (result < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (result == 0) {
        // With high already at middle - 1, raising low to middle ends the loop on the match.
        found = true;
        // Prefix searches always want the first entry with the prefix.
        if (duplicates_ != TDuplicates::kAccept && length == 0) low = middle;
      }
    }
  }
  index = low;
  return found;
}

void TLanguageStringList::Sort() {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [this](const TEntry& a, const TEntry& b) { return Compare(a.text, b.text, 0) < 0; });
  sorted_ = true;
}

}  // namespace vt::tables
