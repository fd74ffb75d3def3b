// Visited-URL sets: THashStrings beside std::unordered_set<std::string>, each
// filled with 10 million distinct URLs and then asked for every one of them.
// Reports the add and lookup times and the memory each keeps per URL.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>

#include "foundation/containers/hash_strings.h"

namespace {

// Fills each set with the same generated URLs in the same order, then asks for all of them again,
// timing the two phases apart. Both sides rebuild every URL with UrlOf inside the timed loops, so
// the formatting cost falls on both alike. The memory figure comes from block count times block
// size for THashStrings, and from the running total gAllocated for the standard set.
constexpr int kUrlCount = 10000000;

// A URL of the shape a crawl visits; distinct for every i.
std::string_view UrlOf(int i, char (&buffer)[128]) {
  // The longest result, for i = 9999999, has 54 characters, so nothing is cut and snprintf's
  // return value is the true length. For i = 1234 the path ends in 234/picture-1234.jpg. The view
  // points into the caller's buffer and holds only until the next call with that buffer.
  const int length =
      std::snprintf(buffer, sizeof buffer, "http://www.example.com/gallery/%d/picture-%d.jpg", i % 1000, i);
  return {buffer, static_cast<size_t>(length)};
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts the bytes a standard container allocates.
size_t gAllocated = 0;

template <class T>
struct TCountingAllocator {
  using value_type = T;
  TCountingAllocator() = default;
  // The set rebinds its allocator to its own node and bucket types, which needs this converting
  // constructor. All instantiations add to the one gAllocated.
  template <class U>
  TCountingAllocator(const TCountingAllocator<U>&) {}
  T* allocate(size_t n) {
    gAllocated += n * sizeof(T);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    gAllocated -= n * sizeof(T);
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const TCountingAllocator<U>&) const {
    return true;
  }
};

using TCountedString = std::basic_string<char, std::char_traits<char>, TCountingAllocator<char>>;

struct TCountedHash {
  // std::hash has no specialization for a string with a custom allocator, so the hash goes through
  // a view of its characters.
  size_t operator()(const TCountedString& s) const { return std::hash<std::string_view>()({s.data(), s.size()}); }
};

void BM_THashStrings(benchmark::State& state) {
  for (auto _ : state) {
    vt::foundation::THashStrings set;
    char buffer[128];
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kUrlCount; ++i) set.Add(UrlOf(i, buffer));
    const double addSeconds = SecondsSince(start);
    start = std::chrono::steady_clock::now();
    int found = 0;
    for (int i = 0; i < kUrlCount; ++i) found += set.Contains(UrlOf(i, buffer)) ? 1 : 0;
    const double lookupSeconds = SecondsSince(start);
    if (found != kUrlCount) state.SkipWithError("a member was not found");
    state.counters["add_s"] = addSeconds;
    state.counters["lookup_s"] = lookupSeconds;
    state.counters["bytes_per_url"] = static_cast<double>(set.BlockCount()) * set.BlockSize() / kUrlCount;
  }
}
BENCHMARK(BM_THashStrings)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_UnorderedSet(benchmark::State& state) {
  for (auto _ : state) {
    gAllocated = 0;
    {
      std::unordered_set<TCountedString, TCountedHash, std::equal_to<TCountedString>,
                         TCountingAllocator<TCountedString>>
          set;
      char buffer[128];
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kUrlCount; ++i) {
        const std::string_view url = UrlOf(i, buffer);
        set.emplace(url.data(), url.size());
      }
      const double addSeconds = SecondsSince(start);
      start = std::chrono::steady_clock::now();
      int found = 0;
      TCountedString probe;
      for (int i = 0; i < kUrlCount; ++i) {
        const std::string_view url = UrlOf(i, buffer);
        // Reusing one probe keeps its capacity, which spares an allocation per lookup.
        probe.assign(url.data(), url.size());
        found += set.count(probe) != 0 ? 1 : 0;
      }
      const double lookupSeconds = SecondsSince(start);
      if (found != kUrlCount) state.SkipWithError("a member was not found");
      state.counters["add_s"] = addSeconds;
      state.counters["lookup_s"] = lookupSeconds;
      // Read while the set is still alive, since its destructor would subtract everything. The
      // probe's own buffer, capacity plus the terminator, is taken off.
      state.counters["bytes_per_url"] = static_cast<double>(gAllocated - (probe.capacity() + 1)) / kUrlCount;
    }
  }
}
BENCHMARK(BM_UnorderedSet)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
