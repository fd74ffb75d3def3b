// The value of a run of decimal or hexadecimal digits, held at a limit: the
// numbers of character references, which a page may spell with any number
// of digits. Header-only; stateless: any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vt::foundation {

// The value of `digits` in `base` (10, or 16 with digits in either case),
// held at `limit` once it passes it; empty when `digits` is empty or holds
// any other character. `limit` stays below 2^59.
inline std::optional<int64_t> DigitsValue(std::string_view digits, int base, int64_t limit) {
  if (digits.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = std::min(value * base + digit, limit);
  }
  return value;
}

}  // namespace vt::foundation
