// Sixteen bytes of text compared at once: a block of bytes as a vector, and
// the places of the bytes a comparison marked as bits. The vector compares
// run as SSE2 where the processor has it and as plain code elsewhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt::foundation {

using TByteBlock = unsigned char __attribute__((vector_size(16)));

// The places of the set bytes of a block of compare results (each byte all
// ones or zero) as the low sixteen bits: bit i for byte i.
template <typename TMask>
uint32_t BitsOf(const TMask& hit) {
  static_assert(sizeof hit == 16);
#if defined(__SSE2__)
  __m128i bytes;
  std::memcpy(&bytes, &hit, sizeof hit);
  return static_cast<uint32_t>(_mm_movemask_epi8(bytes));
#else
  uint64_t halves[2];
  std::memcpy(halves, &hit, sizeof hit);
  // Each byte's top bit gathered into the top byte of the product.
  constexpr uint64_t kTops = 0x8080808080808080ULL;
  constexpr uint64_t kGather = 0x0002040810204081ULL;
  const auto low = static_cast<uint32_t>(((halves[0] & kTops) * kGather) >> 56);
  const auto high = static_cast<uint32_t>(((halves[1] & kTops) * kGather) >> 56);
  return low | high << 8;
#endif
}

// Hands `take` every position of `text` from `from` on whose byte is one of
// `bytes`, in order, while it answers true. One pass sixteen bytes a step:
// no call per place found.
template <size_t K, typename TTake>
void ForEachByteOf(std::string_view text, size_t from, const std::array<char, K>& bytes, TTake&& take) {
  constexpr size_t kBlock = sizeof(TByteBlock);
  std::array<TByteBlock, K> wanted;
  for (size_t i = 0; i < K; ++i) wanted[i] = TByteBlock{} + static_cast<unsigned char>(bytes[i]);
  const char* const data = text.data();
  size_t p = from;
  for (; p + kBlock <= text.size(); p += kBlock) {
    TByteBlock here;
    std::memcpy(&here, data + p, kBlock);
    auto hit = here == wanted[0];
    for (size_t i = 1; i < K; ++i) hit |= here == wanted[i];
    for (uint32_t bits = BitsOf(hit); bits != 0; bits &= bits - 1) {
      if (!take(p + static_cast<size_t>(__builtin_ctz(bits)))) return;
    }
  }
  if (p >= text.size()) return;
  if (text.size() >= kBlock) {
    // The rest is shorter than a block: the text's last block is compared,
    // the places before `p` (seen already, or before `from`) left out.
    const size_t last = text.size() - kBlock;
    TByteBlock here;
    std::memcpy(&here, data + last, kBlock);
    auto hit = here == wanted[0];
    for (size_t i = 1; i < K; ++i) hit |= here == wanted[i];
    for (uint32_t bits = BitsOf(hit) & (~0U << (p - last)); bits != 0; bits &= bits - 1) {
      if (!take(last + static_cast<size_t>(__builtin_ctz(bits)))) return;
    }
    return;
  }
  for (; p < text.size(); ++p) {
    for (const char b : bytes) {
      if (data[p] != b) continue;
      if (!take(p)) return;
      break;
    }
  }
}

// Writes the `n` bytes at `from` to `to` with their ASCII letters lowered,
// sixteen bytes a step: one pass, no copy first. `to` is `from` (lowering
// in place) or room of its own that does not overlap it. Lowering is the
// same done twice, so a text of a block or more ends with its last block
// lowered whole, overlapping the one before: no byte-at-a-time tail.
// Shorter texts go byte by byte.
inline void LowerAsciiCopy(const char* from, char* to, size_t n) {
  constexpr size_t kBlock = sizeof(TByteBlock);
  const auto lowerBlock = [from, to](size_t at) {
    TByteBlock here;
    std::memcpy(&here, from + at, kBlock);
    // A byte is a capital when, moved down by "A", it stands below 26
    // (compared as a signed byte after a shift by 128, as SSE2 compares).
    using TSigned = signed char __attribute__((vector_size(16)));
    const TByteBlock shifted = here - static_cast<unsigned char>('A') + static_cast<unsigned char>(128);
    const auto capital = reinterpret_cast<TSigned>(shifted) < static_cast<signed char>(-128 + 26);
    here += reinterpret_cast<TByteBlock>(capital) & static_cast<unsigned char>('a' - 'A');
    std::memcpy(to + at, &here, kBlock);
  };
  if (n < kBlock) {
    for (size_t i = 0; i < n; ++i)
      to[i] = from[i] >= 'A' && from[i] <= 'Z' ? static_cast<char>(from[i] + ('a' - 'A')) : from[i];
    return;
  }
  size_t p = 0;
  for (; p + kBlock <= n; p += kBlock) lowerBlock(p);
  if (p < n) lowerBlock(n - kBlock);
}

// Lowers the ASCII letters of the `n` bytes at `text` in place.
inline void LowerAsciiBytes(char* text, size_t n) {
  LowerAsciiCopy(text, text, n);
}

// The first place at or after `from` where `word` stands in `text`, or
// npos (an empty word stands at `from`). Sixteen places a step: a place is
// compared whole only where the word's first and last bytes both stand, so
// a byte the text holds often (as "<" in a page) costs no call per place.
inline size_t FindWord(std::string_view text, size_t from, std::string_view word) {
  constexpr size_t kBlock = sizeof(TByteBlock);
  const size_t n = word.size();
  if (from > text.size() || n > text.size() - from) return std::string_view::npos;
  if (n <= 1) return n == 0 ? from : text.find(word[0], from);
  const size_t last = text.size() - n;  // the last place the word fits
  const char* const data = text.data();
  const TByteBlock first = TByteBlock{} + static_cast<unsigned char>(word[0]);
  const TByteBlock final = TByteBlock{} + static_cast<unsigned char>(word[n - 1]);
  size_t p = from;
  // Four blocks a step while they fit, then two, then one. Few steps hold a
  // place where both bytes stand: the four blocks' marks are tested
  // together, and gathered by place only where one is set. Each block is a
  // variable of its own, not an array element: an array would be copied to
  // the stack and read back on every step.
  for (; p + 4 * kBlock - 1 <= last; p += 4 * kBlock) {
    TByteBlock head0;
    TByteBlock head1;
    TByteBlock head2;
    TByteBlock head3;
    TByteBlock tail0;
    TByteBlock tail1;
    TByteBlock tail2;
    TByteBlock tail3;
    std::memcpy(&head0, data + p, kBlock);
    std::memcpy(&head1, data + p + kBlock, kBlock);
    std::memcpy(&head2, data + p + 2 * kBlock, kBlock);
    std::memcpy(&head3, data + p + 3 * kBlock, kBlock);
    std::memcpy(&tail0, data + p + n - 1, kBlock);
    std::memcpy(&tail1, data + p + kBlock + n - 1, kBlock);
    std::memcpy(&tail2, data + p + 2 * kBlock + n - 1, kBlock);
    std::memcpy(&tail3, data + p + 3 * kBlock + n - 1, kBlock);
    const auto both0 = (head0 == first) & (tail0 == final);
    const auto both1 = (head1 == first) & (tail1 == final);
    const auto both2 = (head2 == first) & (tail2 == final);
    const auto both3 = (head3 == first) & (tail3 == final);
    if (BitsOf(both0 | both1 | both2 | both3) == 0) continue;
    uint64_t bits = uint64_t{BitsOf(both0)} | uint64_t{BitsOf(both1)} << kBlock |
                    uint64_t{BitsOf(both2)} << 2 * kBlock | uint64_t{BitsOf(both3)} << 3 * kBlock;
    for (; bits != 0; bits &= bits - 1) {
      const size_t at = p + static_cast<size_t>(__builtin_ctzll(bits));
      if (std::memcmp(data + at + 1, word.data() + 1, n - 2) == 0) return at;
    }
  }
  for (; p + 2 * kBlock - 1 <= last; p += 2 * kBlock) {
    TByteBlock head0;
    TByteBlock head1;
    TByteBlock tail0;
    TByteBlock tail1;
    std::memcpy(&head0, data + p, kBlock);
    std::memcpy(&head1, data + p + kBlock, kBlock);
    std::memcpy(&tail0, data + p + n - 1, kBlock);
    std::memcpy(&tail1, data + p + kBlock + n - 1, kBlock);
    uint32_t bits = BitsOf((head0 == first) & (tail0 == final)) | BitsOf((head1 == first) & (tail1 == final)) << kBlock;
    for (; bits != 0; bits &= bits - 1) {
      const size_t at = p + static_cast<size_t>(__builtin_ctz(bits));
      if (std::memcmp(data + at + 1, word.data() + 1, n - 2) == 0) return at;
    }
  }
  for (; p + kBlock - 1 <= last; p += kBlock) {
    TByteBlock heads;
    TByteBlock tails;
    std::memcpy(&heads, data + p, kBlock);
    std::memcpy(&tails, data + p + n - 1, kBlock);
    for (uint32_t bits = BitsOf((heads == first) & (tails == final)); bits != 0; bits &= bits - 1) {
      const size_t at = p + static_cast<size_t>(__builtin_ctz(bits));
      if (std::memcmp(data + at + 1, word.data() + 1, n - 2) == 0) return at;
    }
  }
  for (; p <= last; ++p) {
    if (data[p] == word[0] && std::memcmp(data + p + 1, word.data() + 1, n - 1) == 0) return p;
  }
  return std::string_view::npos;
}

// Which of a set of bytes a text holds: Of(text) has bit i set when
// bytes[i] stands anywhere in it. One pass sixteen bytes a step, so that a
// caller with several searches can skip those whose byte is absent. Made
// once (constexpr) per set: wanted bytes below "0" are caught together by
// one comparison (texts such as URLs hold few bytes down there), the others
// one by one, and only the places a block marks are looked up in a table.
template <size_t K>
class TBytePresence {
 public:
  static_assert(K <= 32);
  constexpr explicit TBytePresence(const std::array<char, K>& bytes) {
    for (size_t i = 0; i < K; ++i) {
      const auto u = static_cast<unsigned char>(bytes[i]);
      marks_[u] |= 1U << i;
      if (u < kLowBound)
        lowTop_ = u > lowTop_ ? u : lowTop_;
      else
        high_[highCount_++] = u;
    }
  }

  uint32_t Of(std::string_view text) const {
    constexpr size_t kBlock = sizeof(TByteBlock);
    uint32_t present = 0;
    if (text.size() < kBlock) {
      for (const char c : text) present |= marks_[static_cast<unsigned char>(c)];
      return present;
    }
    const TByteBlock low = TByteBlock{} + lowTop_;
    const auto look = [&](size_t at) {
      TByteBlock here;
      std::memcpy(&here, text.data() + at, kBlock);
      auto hit = here <= low;
      for (size_t i = 0; i < highCount_; ++i) hit |= here == (TByteBlock{} + high_[i]);
      for (uint32_t bits = BitsOf(hit); bits != 0; bits &= bits - 1)
        present |= marks_[static_cast<unsigned char>(text[at + static_cast<size_t>(__builtin_ctz(bits))])];
    };
    // The last block may overlap the one before it: only presence counts.
    for (size_t p = 0; p + kBlock < text.size(); p += kBlock) look(p);
    look(text.size() - kBlock);
    return present;
  }

 private:
  static constexpr unsigned char kLowBound = '0';
  std::array<uint32_t, 256> marks_{};
  // The highest wanted byte below the bound stands for all of them (zero
  // when there is none: a zero byte in the text then only costs a look).
  unsigned char lowTop_ = 0;
  std::array<unsigned char, K> high_{};
  size_t highCount_ = 0;
};

}  // namespace vt::foundation
