// Where the values of the keys a transfer asks about stand in a response
// header, found in one pass over its text.
//
// A lookup answers exactly what foundation::KeywordValueView gives for the
// key's text on the header: the first place the key stands, wherever that
// is (a longer name ending in it, a value quoting it), its letter case
// ignored; the value up to the line's end, trimmed. The index keeps
// positions, not the text: a lookup is given the text again, and a text of
// another length than the one indexed is searched as it is instead. A value
// type, cheap to copy; stateless otherwise, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vt::net {

enum class THeaderKey : uint8_t {
  kConnection,
  kContentDisposition,
  kContentEncoding,
  kContentLength,
  kContentType,
  kLastModified,
  kTransferEncoding,
};
inline constexpr size_t kHeaderKeyCount = 7;

// The key as it is looked for, lower case with its colon ("content-type:").
std::string_view HeaderKeyText(THeaderKey key);

class THeaderIndex {
 public:
  // An index of nothing: every lookup searches the text it is given.
  THeaderIndex() = default;
  // One pass over `header`.
  explicit THeaderIndex(std::string_view header);

  // The value of `key` in `header`, a view into it; "" when the key is absent.
  // `header` is the text indexed (or one of its length holding the same bytes).
  std::string_view Value(std::string_view header, THeaderKey key) const;

  // The index of the first `size` bytes of the text indexed: keys that stood
  // beyond them are absent.
  void Truncate(size_t size);

 private:
  static constexpr size_t kAbsent = 0;
  bool Indexes(std::string_view header) const { return indexed_ && header.size() == size_; }

  bool indexed_ = false;
  size_t size_ = 0;
  // Per key, the position just behind its first occurrence (its value
  // starts there), kAbsent when it does not occur.
  std::array<size_t, kHeaderKeyCount> valueStart_{};
};

}  // namespace vt::net
