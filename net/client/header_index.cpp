#include "net/client/header_index.h"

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
  size_t left = kHeaderKeyCount;
  const char* const begin = header.data();
  const char* const end = begin + header.size();
  for (const char* colon = begin; left > 0 && colon < end; ++colon) {
    colon = static_cast<const char*>(std::memchr(colon, ':', static_cast<size_t>(end - colon)));
    if (colon == nullptr) break;
    const auto at = static_cast<size_t>(colon - begin);
    for (size_t key = 0; key < kHeaderKeyCount; ++key) {
      if (valueStart_[key] == kAbsent && KeyEndsAt(header, at, kKeyTexts[key])) {
        valueStart_[key] = at + 1;
        --left;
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
