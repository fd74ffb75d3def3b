#include "tables/storage/buffer_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace vt::tables {
namespace {

// Counts how often the cache looks at a buffer's changed mark.
int dirtyLooks = 0;

struct TTestBuffer {
  int32_t Number = 0;
  bool Changed = false;
  int PinCount = 0;
  TTestBuffer* Newer = nullptr;
  TTestBuffer* Older = nullptr;
};

int32_t BufferNumber(const TTestBuffer& buffer) {
  return buffer.Number;
}

bool BufferDirty(const TTestBuffer& buffer) {
  ++dirtyLooks;
  return buffer.Changed;
}

std::unique_ptr<TTestBuffer> Buffer(int32_t number, bool changed) {
  auto buffer = std::make_unique<TTestBuffer>();
  buffer->Number = number;
  buffer->Changed = changed;
  return buffer;
}

// Inside a transaction every buffer read is changed and cannot be written:
// each read must not walk all the changed buffers before it again.
TEST(BufferCacheTest, ReclaimWithoutWritingSkipsTheChangedBuffersAnEarlierScanFound) {
  TBufferCache<TTestBuffer> cache;
  cache.SetCapacity(4);
  constexpr int kReads = 5000;
  dirtyLooks = 0;
  for (int32_t n = 1; n <= kReads; ++n) {
    bool missing = false;
    std::unique_ptr<TTestBuffer> reused = cache.Reclaim(
        false, [] {}, 4, missing);
    ASSERT_FALSE(missing);
    EXPECT_EQ(reused, nullptr) << "every cached buffer is changed";
    cache.Insert(Buffer(n, true));
  }
  EXPECT_EQ(cache.Count(), static_cast<size_t>(kReads));
  EXPECT_LT(dirtyLooks, 4 * kReads);

  // A clean buffer among them is found and re-used; a later flush-capable
  // reclaim starts again from the oldest.
  cache.Insert(Buffer(kReads + 1, false));
  cache.SetCapacity(cache.Count());
  bool missing = false;
  std::unique_ptr<TTestBuffer> reused = cache.Reclaim(
      false, [] {}, 4, missing);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(reused->Number, kReads + 1);
  TTestBuffer* oldest = cache.Find(1);
  ASSERT_NE(oldest, nullptr);
  oldest->Changed = false;
  cache.SetCapacity(cache.Count());
  reused = cache.Reclaim(
      true, [] {}, 4, missing);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(reused->Number, 1) << "the least recently used clean buffer goes first";
}

}  // namespace
}  // namespace vt::tables
