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

}  // namespace
}  // namespace vt::tables
