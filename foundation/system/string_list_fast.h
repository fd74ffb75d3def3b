// A sorted list of 8-bit strings compared byte by byte.
//
// The crawl engine keeps large sorted lists of names; comparing plain bytes
// instead of locale-aware text keeps their searches fast. Duplicates are
// ignored. Not thread-safe: one thread at a time, or the owner's lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt::foundation {

class TStringListFast {
 public:
  // Negative, 0 or positive: the bytes compared as unsigned numbers over the
  // shorter length decide; with equal bytes the shorter string is smaller.
  static int CompareStrings(std::string_view a, std::string_view b);

  // Index of `s` found by binary search; -1 when absent.
  int IndexOf(std::string_view s) const;

  // Inserts `s` in sorted position and returns its index; a string already in
  // the list is not added again and its index is returned.
  int Add(std::string_view s);

  void Delete(int index);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int index) const { return items_.at(static_cast<size_t>(index)); }

 private:
  // Index of the first item not less than `s`.
  size_t LowerBound(std::string_view s) const;

  std::vector<std::string> items_;
};

}  // namespace vt::foundation
