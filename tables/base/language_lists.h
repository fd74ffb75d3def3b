// Lists that order texts under a locale: the cache of character orders per
// locale and the string list that sorts and searches under a locale.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vt::tables {

// The 256 byte values in a locale's collation order (entry i is the i-th
// smallest); the identity for language 0. Bytes that compare equal keep
// their byte order.
using TCharMap = std::array<uint8_t, 256>;

// Character maps built once per (language, sort) and kept until the list is
// destroyed. Thread-safe.
class TLanguageCharMapsList {
 public:
  TLanguageCharMapsList();
  TLanguageCharMapsList(const TLanguageCharMapsList&) = delete;
  TLanguageCharMapsList& operator=(const TLanguageCharMapsList&) = delete;

  void Get(uint16_t language, uint16_t sort, TCharMap& map);
  // Number of maps built so far.
  size_t Count();

 private:
  struct TEntry {
    uint16_t language;
    uint16_t sort;
    TCharMap map;
  };
  std::mutex lock_;
  std::vector<TEntry> entries_;
};

// The process's list. The engine start creates it and the engine stop frees
// it; a use outside that span makes a fresh one. Create and free run while
// no other thread uses the engine.
TLanguageCharMapsList& LanguageCharMaps();
void CreateLanguageCharMaps();
void FreeLanguageCharMaps();
// Whether the process's list exists at the moment.
bool LanguageCharMapsExist();

// The character map of a locale from the process's list.
void GetLanguageCharMap(uint16_t language, uint16_t sort, TCharMap& map);

enum class TDuplicates { kIgnore, kAccept, kError };

// A string list whose entries carry a 32-bit number each, kept sorted (when
// `sorted`) by CompareTexts under the list's locale, ignoring case. Not
// thread-safe.
class TLanguageStringList {
 public:
  struct TEntry {
    std::string text;
    int32_t number = 0;
  };

  explicit TLanguageStringList(uint16_t language = 0, uint16_t sort = 0, bool sorted = true,
                               TDuplicates duplicates = TDuplicates::kIgnore)
      : language_(language), sort_(sort), sorted_(sorted), duplicates_(duplicates) {}

  uint16_t Language() const { return language_; }
  uint16_t SortId() const { return sort_; }
  int Count() const { return static_cast<int>(entries_.size()); }
  const TEntry& operator[](int index) const { return entries_[static_cast<size_t>(index)]; }
  TEntry& operator[](int index) { return entries_[static_cast<size_t>(index)]; }
  void Clear() { entries_.clear(); }

  // Sorted lists insert in order: with kIgnore a text already present is not
  // added and its index is returned; kError throws std::invalid_argument.
  // Unsorted lists append.
  int Add(std::string text, int32_t number = 0);
  // Inserts at `index` (0 to Count()) without looking at the order.
  void Insert(int index, std::string text, int32_t number = 0);

  // Binary search: true when found; `index` is the match (the leftmost one
  // when duplicates are accepted) or where the text would be inserted.
  bool Find(std::string_view text, int& index) const;
  // The same search from `index` on, comparing only the first `length` bytes
  // (the whole texts when 0); finds the leftmost entry with that prefix.
  bool FindPrefix(std::string_view text, int& index, size_t length) const;

  // Sorts with the list's comparison (stable) and marks the list sorted.
  void Sort();

 private:
  int Compare(std::string_view a, std::string_view b, size_t length) const;

  uint16_t language_;
  uint16_t sort_;
  bool sorted_;
  TDuplicates duplicates_;
  std::vector<TEntry> entries_;
};

}  // namespace vt::tables
