#include "tables/files/write_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vt::tables {
namespace {

// One write as a test gives it: its file, offset and bytes.
struct TGiven {
  uint8_t file;
  int64_t offset;
  std::string bytes;
};

std::vector<TGiven> Seen(const std::vector<TCapturedWrite>& writes) {
  std::vector<TGiven> seen;
  for (const TCapturedWrite& write : writes)
    seen.push_back({write.file, write.offset, std::string(write.bytes.begin(), write.bytes.end())});
  return seen;
}

bool operator==(const TGiven& a, const TGiven& b) {
  return a.file == b.file && a.offset == b.offset && a.bytes == b.bytes;
}

// Room kept from earlier groups is reused, whatever it held and whatever its
// size: every group hands on exactly the bytes it was given, whether they
// were copied in or put down in place, cut or not, spilled or held.
TEST(WriteCaptureTest, ReusedRoomHoldsExactlyEachGroupsBytes) {
  const std::vector<std::vector<TGiven>> groups = {
      {{0, 0, std::string(4096, 'a')}, {1, 8192, std::string(100, 'b')}, {2, 64, std::string(64, 'c')}},
      // Shorter writes into longer room, longer into shorter, and a cut.
      {{0, 4096, "xyz"}, {1, 0, std::string(5000, 'd')}, {2, 10, ""}, {0, 1, std::string(70, 'e')}},
      // More writes than room was kept for.
      {{0, 0, "1"}, {0, 1, "22"}, {1, 2, "333"}, {1, 3, "4444"}, {2, 4, "55555"}, {2, 5, std::string(9000, 'f')}},
      {{1, 7, std::string(3, 'g')}},
  };
  for (bool inPlace : {false, true}) {
    for (size_t limit : {size_t{0}, size_t{6000}}) {
      TWriteCapture capture;
      std::vector<TGiven> spilled;
      if (limit > 0) {
        capture.SetSpill(limit, [&](const std::vector<TCapturedWrite>& writes) {
          for (const TGiven& given : Seen(writes)) spilled.push_back(given);
        });
      }
      for (const std::vector<TGiven>& group : groups) {
        spilled.clear();
        for (const TGiven& given : group) {
          const auto count = static_cast<int64_t>(given.bytes.size());
          if (inPlace) {
            capture.AddFilled(given.file, given.offset, count,
                              [&](uint8_t* to) { std::copy(given.bytes.begin(), given.bytes.end(), to); });
          } else {
            capture.Add(given.file, given.offset, given.bytes.data(), count);
          }
        }
        std::vector<TGiven> all = spilled;
        for (const TGiven& given : Seen(capture.Writes())) all.push_back(given);
        EXPECT_EQ(all, group) << "in place " << inPlace << ", limit " << limit;
        for (const TCapturedWrite& write : capture.Writes()) EXPECT_EQ(write.cut, write.bytes.empty());
        capture.Clear();
        EXPECT_TRUE(capture.Empty());
        EXPECT_EQ(capture.ByteCount(), 0u);
      }
    }
  }
}

// Paged fills learn where each page of their room ends in zeros, and a
// filler that clears a page's tail only up to there (as index pages are
// packed) hands on exactly its bytes: whatever the room held before (pages
// of other lengths, plain bytes, another page size), however it grew, and
// whether the group was spilled.
TEST(WriteCaptureTest, PagedFillsKnowWhereTheirRoomEndsInZeros) {
  constexpr size_t kPage = 64;
  // A group's writes: a page count with each page's length of non-zero
  // bytes, or (no lengths) a plain write of `pages` bytes of 0xEE.
  struct TWrite {
    size_t pages;
    std::vector<size_t> lengths;
    size_t pageSize = kPage;
  };
  const std::vector<std::vector<TWrite>> groups = {
      {{2, {60, 10}}, {1, {5}}},
      {{2, {3, 64}}, {3, {}}},           // the second takes the one-page room
      {{1, {40}}, {2, {0, 1}}},          // the one-page room held plain bytes
      {{3, {9, 9, 9}}, {2, {}}},         // room that grew, then bytes over pages
      {{4, {1, 2, 3, 4}}},               // longer than any room kept
      {{2, {20, 30}, 32}, {2, {7, 7}}},  // another page size over the pages
      {{1, {64}}, {1, {0}}},
  };
  for (size_t limit : {size_t{0}, size_t{100}}) {
    TWriteCapture capture;
    std::vector<std::string> spilled;
    if (limit > 0) {
      capture.SetSpill(limit, [&](const std::vector<TCapturedWrite>& writes) {
        for (const TCapturedWrite& write : writes) spilled.emplace_back(write.bytes.begin(), write.bytes.end());
      });
    }
    for (size_t g = 0; g < groups.size(); ++g) {
      spilled.clear();
      std::vector<std::string> expected;
      for (const TWrite& given : groups[g]) {
        if (given.lengths.empty()) {
          expected.emplace_back(given.pages, '\xEE');
          capture.AddFilled(0, 0, static_cast<int64_t>(given.pages),
                            [&](uint8_t* to) { std::fill_n(to, given.pages, uint8_t{0xEE}); });
          continue;
        }
        std::string bytes;
        for (size_t length : given.lengths)
          bytes += std::string(length, 'p') + std::string(given.pageSize - length, '\0');
        expected.push_back(bytes);
        capture.AddPages(1, static_cast<int64_t>(given.pages % 2), given.pageSize, given.pages,
                         [&](uint8_t* to, uint16_t* zeros) {
                           for (size_t k = 0; k < given.pages; ++k) {
                             uint8_t* page = to + k * given.pageSize;
                             ASSERT_LE(zeros[k], given.pageSize);
                             for (size_t at = zeros[k]; at < given.pageSize; ++at)
                               ASSERT_EQ(page[at], 0) << "group " << g << " page " << k << " byte " << at;
                             const size_t length = given.lengths[k];
                             std::fill_n(page, length, uint8_t{'p'});
                             if (length < zeros[k]) std::fill(page + length, page + zeros[k], uint8_t{0});
                             zeros[k] = static_cast<uint16_t>(length);
                           }
                         });
      }
      std::vector<std::string> all = spilled;
      for (const TCapturedWrite& write : capture.Writes()) all.emplace_back(write.bytes.begin(), write.bytes.end());
      EXPECT_EQ(all, expected) << "group " << g << ", limit " << limit;
      capture.Clear();
    }
  }
}

}  // namespace
}  // namespace vt::tables
