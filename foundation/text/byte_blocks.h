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
  for (; p < text.size(); ++p) {
    for (const char b : bytes) {
      if (data[p] != b) continue;
      if (!take(p)) return;
      break;
    }
  }
}

// Which of `bytes` the text holds: bit i set when bytes[i] stands anywhere
// in it. One pass sixteen bytes a step, so that a caller with several
// searches can skip those whose byte is absent. A zero byte must not be
// among `bytes` (a short text is read padded with zero bytes).
template <size_t K>
uint32_t BytesPresent(std::string_view text, const std::array<char, K>& bytes) {
  static_assert(K <= 32);
  constexpr size_t kBlock = sizeof(TByteBlock);
  std::array<TByteBlock, K> wanted;
  for (size_t i = 0; i < K; ++i) wanted[i] = TByteBlock{} + static_cast<unsigned char>(bytes[i]);
  std::array<TByteBlock, K> seen{};
  const auto look = [&](const char* at) {
    TByteBlock here;
    std::memcpy(&here, at, kBlock);
    for (size_t i = 0; i < K; ++i) seen[i] |= here == wanted[i];
  };
  if (text.size() < kBlock) {
    char padded[kBlock] = {};
    if (!text.empty()) std::memcpy(padded, text.data(), text.size());
    look(padded);
  } else {
    // The last block may overlap the one before it: only presence counts.
    for (size_t p = 0; p + kBlock < text.size(); p += kBlock) look(text.data() + p);
    look(text.data() + text.size() - kBlock);
  }
  uint32_t present = 0;
  for (size_t i = 0; i < K; ++i) present |= BitsOf(seen[i]) != 0 ? 1U << i : 0U;
  return present;
}

}  // namespace vt::foundation
