#include "net/client/header_index.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "foundation/text/string_scan.h"
#include "platform/ascii.h"

namespace vt::net {
namespace {

// In the order of THeaderKey. Each holds one colon, its last byte: every
// occurrence of a key ends at a colon of the text, so the colons are all the
// pass has to stop at.
constexpr std::string_view kKeyTexts[kHeaderKeyCount] = {
    "connection:",   "content-disposition:", "content-encoding:",  "content-length:",
    "content-type:", "last-modified:",       "transfer-encoding:",
};

constexpr bool KeysEndAtTheirOnlyColon() {
  for (const std::string_view key : kKeyTexts) {
    if (key.size() < 2 || key.find(':') != key.size() - 1) return false;
  }
  return true;
}
static_assert(KeysEndAtTheirOnlyColon());

// Per byte, the keys whose name ends in that byte (in either letter case):
// most colons of a header follow a name that ends in no key's last letter
// (a date's time, "Server:", "ETag:") and are passed at one look.
using TKeySet = uint8_t;
static_assert(kHeaderKeyCount <= 8 * sizeof(TKeySet));
constexpr std::array<TKeySet, 256> kKeysEndingIn = [] {
  std::array<TKeySet, 256> table{};
  for (size_t key = 0; key < kHeaderKeyCount; ++key) {
    const char last = kKeyTexts[key][kKeyTexts[key].size() - 2];
    table[static_cast<unsigned char>(last)] |= static_cast<TKeySet>(1u << key);
    if (last >= 'a' && last <= 'z')
      table[static_cast<unsigned char>(last - ('a' - 'A'))] |= static_cast<TKeySet>(1u << key);
  }
  return table;
}();

// True when the folded `text` holds `key` (without its colon) just before `colon`.
bool KeyEndsAt(std::string_view text, size_t colon, std::string_view key) {
  const size_t length = key.size() - 1;
  if (colon < length) return false;
  const size_t start = colon - length;
  for (size_t i = length; i-- > 0;) {
    if (platform::LowerAsciiChar(text[start + i]) != key[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view HeaderKeyText(THeaderKey key) {
  return kKeyTexts[static_cast<size_t>(key)];
}

THeaderIndex::THeaderIndex(std::string_view header) : indexed_(true), size_(header.size()) {
  TKeySet left = static_cast<TKeySet>((1u << kHeaderKeyCount) - 1);
  const char* const begin = header.data();
  const char* const end = begin + header.size();
  for (const char* colon = begin; left != 0 && colon < end; ++colon) {
    colon = static_cast<const char*>(std::memchr(colon, ':', static_cast<size_t>(end - colon)));
    if (colon == nullptr) break;
    if (colon == begin) continue;
    const auto at = static_cast<size_t>(colon - begin);
    TKeySet candidates = kKeysEndingIn[static_cast<unsigned char>(colon[-1])] & left;
    while (candidates != 0) {
      const auto key = static_cast<size_t>(std::countr_zero(candidates));
      candidates &= static_cast<TKeySet>(candidates - 1);
      if (KeyEndsAt(header, at, kKeyTexts[key])) {
        valueStart_[key] = at + 1;
        left &= static_cast<TKeySet>(~(1u << key));
      }
    }
  }
}

std::string_view THeaderIndex::Value(std::string_view header, THeaderKey key) const {
  const std::string_view keyText = HeaderKeyText(key);
  if (!Indexes(header)) return foundation::KeywordValueView(header, keyText);
  const size_t start = valueStart_[static_cast<size_t>(key)];
  const std::string_view value = start == kAbsent ? std::string_view() : foundation::ValueAfterKey(header, start);
  assert(value == foundation::KeywordValueView(header, keyText));
  return value;
}

void THeaderIndex::Truncate(size_t size) {
  if (size >= size_) return;
  size_ = size;
  for (size_t& start : valueStart_) {
    if (start > size) start = kAbsent;
  }
}

}  // namespace vt::net
