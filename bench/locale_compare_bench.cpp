// Index keys under a locale compare through the platform's collator; the
// byte order of locale 0 is the reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/locale.h"

namespace {

std::vector<std::string> Words() {
  std::vector<std::string> words;
  for (int i = 0; i < 1000; ++i) {
    // 7919 shares no factor with 1000, so each folder number from 0 to 999 occurs once, in
    // scattered order: 0, 919, 838 and so on.
    words.push_back("http://example.com/pictures/" + std::to_string(i * 7919 % 1000) + "/M\xC3\xBCller-" +
                    std::to_string(i) + ".jpg");
  }
  return words;
}

void BM_CollatorCompare(benchmark::State& state) {
  std::vector<std::string> words = Words();
  auto localeId = static_cast<uint32_t>(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& a = words[i % words.size()];
    // The index wraps, so the last word is compared with the first. Neighbours share the 28 bytes
    // up to the folder number and differ within it or just after.
    const std::string& b = words[(i + 1) % words.size()];
    benchmark::DoNotOptimize(vt::platform::CompareLocaleTexts(localeId, a, b, state.range(1)));
    ++i;
  }
}
BENCHMARK(BM_CollatorCompare)->Args({1033, 0})->Args({1033, 1})->Args({0x10407, 0});

void BM_ByteCompare(benchmark::State& state) {
  std::vector<std::string> words = Words();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& a = words[i % words.size()];
    const std::string& b = words[(i + 1) % words.size()];
    // Only the shorter length is compared, which keeps memcmp inside both strings. DoNotOptimize
    // keeps the otherwise unused result from being dropped.
    benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), std::min(a.size(), b.size())));
    ++i;
  }
}
BENCHMARK(BM_ByteCompare);

}  // namespace
