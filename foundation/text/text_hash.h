// A hash of byte texts for the memos a thread keeps in memory (names of
// links and files looked up once per found link): it reads eight bytes a
// step where the standard one reads a byte at a time. Not stable across
// builds or machines: never stored or sent.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vt::foundation {

inline size_t QuickTextHash(std::string_view text) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  uint64_t hash = (text.size() + 1) * kMultiplier;
  const char* p = text.data();
  size_t left = text.size();
  for (; left >= 8; p += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    hash = (std::rotl(hash, 23) ^ word) * kMultiplier;
  }
  uint64_t tail = 0;
  if (left > 0 && text.size() >= 8) {
    // The text's last eight bytes, those before the rest shifted out: no
    // loop a byte at a time.
    std::memcpy(&tail, text.data() + text.size() - 8, sizeof tail);
    tail >>= 8 * (8 - left);
  } else {
    for (size_t i = 0; i < left; ++i) tail |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  }
  hash = (std::rotl(hash, 23) ^ tail) * kMultiplier;
  return static_cast<size_t>(hash ^ (hash >> 29));
}

}  // namespace vt::foundation
