/*
 * Exercises the hashed string set through its public calls and its stored bytes. Damaged and
 * unusual files are made by saving a set and splicing headers, filler words or node records, so
 * loads meet exact layouts. Blocks of 1,024 bytes hold 64 nodes, which makes a second block cheap
 * to reach. Injected write errors and a stream that cannot flush cover failed saves, and four
 * threads at once cover the lock.
 */
#include "foundation/containers/hash_strings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/support/faulty_system_calls.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

std::string Url(int i) {
  return "http://www.example.com/gallery/" + std::to_string(i) + "/picture.jpg";
}

std::string Saved(const THashStrings& set) {
  std::ostringstream out;
  EXPECT_TRUE(set.SaveToFile(out));
  return out.str();
}

// Lowest byte first, as the stored header has it: 4096 gives the bytes 00 10 00 00.
std::string LE32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// The MD5 words of "abc" are 0x98500190, 0xB04FD23C, 0x7D3F96D6 and 0x727FE128. The first and
// third add up to 0x1158F9866, of which the low 32 bits stay; the second and fourth wrap in the
// same way.
TEST(THashStringsTest, KeyOfAbc) {
  THashStrings set;
  const THashKey key = set.KeyOf("abc");
  EXPECT_EQ(key.key0, 0x158F9866u);
  EXPECT_EQ(key.key1, 0x22CFB364u);
}

TEST(THashStringsTest, Membership) {
  THashStrings set;
  set.Add("abc");
  set.Add("abc");
  EXPECT_EQ(set.Count(), 1u);
  EXPECT_TRUE(set.Contains("abc"));
  EXPECT_FALSE(set.Contains("ABC"));  // keys are case-sensitive
  set.Add("ABC");
  set.Add("");  // the empty string is a member like any other
  EXPECT_TRUE(set.Contains(""));
  EXPECT_EQ(set.Count(), 3u);

  set.Remove("not a member");
  EXPECT_EQ(set.Count(), 3u);
  set.Remove("abc");
  EXPECT_FALSE(set.Contains("abc"));
  EXPECT_TRUE(set.Contains("ABC"));
  EXPECT_EQ(set.Count(), 3u);  // the dead node still counts
  // The removed node's key has moved on, so the search misses it and a new node is appended: dead
  // abc, ABC, the empty string and the new abc make four.
  set.Add("abc");
  EXPECT_TRUE(set.Contains("abc"));
  EXPECT_EQ(set.Count(), 4u);
  EXPECT_TRUE(set.ContainsKey(set.KeyOf("ABC")));

  set.Clear();
  EXPECT_EQ(set.Count(), 0u);
  EXPECT_FALSE(set.Contains("ABC"));
  EXPECT_EQ(set.BlockCount(), 1u);
}

TEST(THashStringsTest, BlockSizes) {
  struct {
    int64_t asked;
    uint32_t blockSize;
  } const cases[] = {{0, 65536}, {1000, 65536}, {20000000, 65536}, {-5, 65536}, {1024, 1024}, {17500, 17500}};
  for (const auto& c : cases) EXPECT_EQ(THashStrings(c.asked).BlockSize(), c.blockSize) << c.asked;

  // 17,500-byte blocks hold 1,093 nodes: the 1,093rd node opens a second block.
  THashStrings odd(17500);
  // 1,092 nodes take 17,472 bytes and leave room for one more. The next brings `used` to 17,488,
  // where 16 more would pass 17,500, so an empty block is opened at once and 12 bytes stay unused.
  for (int i = 0; i < 1092; ++i) odd.Add(Url(i));
  EXPECT_EQ(odd.BlockCount(), 1u);
  odd.Add(Url(1092));
  EXPECT_EQ(odd.BlockCount(), 2u);
  EXPECT_EQ(odd.Used(), 0u);
}

TEST(THashStringsTest, FullBlockSavesAndReloads) {
  THashStrings set;
  // 65,536 / 16 = 4,096 nodes fill the first block exactly, so the set ends with an empty second
  // block that is saved too.
  for (int i = 0; i < 4096; ++i) set.Add(Url(i));
  EXPECT_EQ(set.BlockCount(), 2u);
  EXPECT_EQ(set.Used(), 0u);
  const std::string file = Saved(set);
  ASSERT_EQ(file.size(), 12u + 2 * 65536);
  EXPECT_EQ(file.substr(0, 12), LE32(0) + LE32(4096) + LE32(2));

  THashStrings loaded;
  std::istringstream in(file);
  EXPECT_EQ(loaded.LoadFromFile(in), 4096);
  EXPECT_EQ(loaded.Count(), 4096u);
  for (int i = 0; i < 4096; ++i) ASSERT_TRUE(loaded.Contains(Url(i))) << i;
  EXPECT_FALSE(loaded.Contains(Url(4096)));
  loaded.Add(Url(4096));  // goes on in the block after the last full one
  EXPECT_TRUE(loaded.Contains(Url(4096)));
  EXPECT_EQ(Saved(loaded).size(), 12u + 2 * 65536);
}

TEST(THashStringsTest, EmptySetAndTombstonesRoundTrip) {
  THashStrings empty;
  const std::string file = Saved(empty);
  EXPECT_EQ(file.size(), 12u + 65536);
  THashStrings loaded;
  loaded.Add("stale");
  std::istringstream in(file);
  EXPECT_EQ(loaded.LoadFromFile(in), 0);
  EXPECT_EQ(loaded.Count(), 0u);
  EXPECT_FALSE(loaded.Contains("stale"));

  THashStrings set(1024);
  set.Add("kept");
  set.Add("gone");
  set.Remove("gone");
  std::istringstream again(Saved(set));
  THashStrings reloaded(1024);
  // Both records come back, the dead one under its moved key, so the count is 2 while the lookup
  // of "gone" fails.
  EXPECT_EQ(reloaded.LoadFromFile(again), 2);
  EXPECT_TRUE(reloaded.Contains("kept"));
  EXPECT_FALSE(reloaded.Contains("gone"));
}

TEST(THashStringsTest, ZeroBlockCountSkipsFillerWords) {
  // Three members in 1,024-byte blocks: the block count is 3 div 64 + 1 = 1.
  THashStrings set(1024);
  for (const char* s : {"a", "b", "c"}) set.Add(s);
  const std::string blocks = Saved(set).substr(12);
  // 7 and 0xFFFFFFFF are filler to be skipped; the word 1 equals the computed block count and ends
  // the search.
  const std::string file = LE32(48) + LE32(3) + LE32(0) + LE32(7) + LE32(0xFFFFFFFF) + LE32(1) + blocks;
  THashStrings loaded(1024);
  std::istringstream in(file);
  EXPECT_EQ(loaded.LoadFromFile(in), 3);
  for (const char* s : {"a", "b", "c"}) EXPECT_TRUE(loaded.Contains(s)) << s;
}

TEST(THashStringsTest, DamagedFilesAreRejected) {
  THashStrings set(1024);
  THashStrings wide;  // default blocks
  for (int i = 0; i < 100; ++i) {
    set.Add(Url(i));  // two blocks, used 36 * 16
    wide.Add(Url(i));
  }
  const std::string good = Saved(set);
  const std::string blocks = good.substr(12);
  // Node records of "a" and "b", to forge blocks from.
  THashStrings pair(1024);
  pair.Add("a");
  pair.Add("b");
  // Records follow the 12-byte header and take 16 bytes each, hence offsets 12 and 28. Their link
  // words need no care, since a load resets them.
  const std::string a = Saved(pair).substr(12, 16), b = Saved(pair).substr(28, 16);
  auto block = [](const std::string& records) { return records + std::string(1024 - records.size(), '\0'); };
  // The wide file fails because its `used` of 100 * 16 = 1,600 is more than a 1,024-byte block can
  // hold. The last two rows have consistent headers and fail later, when the repeated key is hung
  // into the tree.
  struct {
    const char* what;
    std::string file;
  } const cases[] = {
      {"empty", ""},
      {"short header", good.substr(0, 8)},
      {"truncated blocks", good.substr(0, good.size() - 1)},
      {"huge block count", LE32(576) + LE32(100) + LE32(0x7FFFFFFF) + blocks},
      {"count beyond the nodes", LE32(576) + LE32(5000) + LE32(2) + blocks},
      {"count below the nodes", LE32(576) + LE32(99) + LE32(2) + blocks},
      {"used not a node multiple", LE32(577) + LE32(100) + LE32(2) + blocks},
      {"used past the block", LE32(1024) + LE32(164) + LE32(2) + blocks},
      {"zero block count without its word", LE32(576) + LE32(100) + LE32(0) + LE32(9) + LE32(9)},
      {"written with another block size", Saved(wide)},
      {"one key twice", LE32(32) + LE32(2) + LE32(1) + block(a + a)},
      {"a key again after another", LE32(48) + LE32(3) + LE32(1) + block(a + b + a)},
  };
  for (const auto& c : cases) {
    THashStrings loaded(1024);
    // An old member shows that a failed load empties the set rather than keeping the former
    // contents.
    loaded.Add("before");
    std::istringstream in(c.file);
    EXPECT_EQ(loaded.LoadFromFile(in), THashStrings::kDamagedFile) << c.what;
    EXPECT_EQ(loaded.Count(), 0u) << c.what;
    EXPECT_FALSE(loaded.Contains("before")) << c.what;
    EXPECT_EQ(loaded.BlockCount(), 1u) << c.what;
  }
}

TEST(THashStringsTest, FailedWritesAreReported) {
  using TCall = vt::testing::TFaultySystemCalls::TCall;
  vt::testing::TTempFolder folder;
  const std::string path = folder.Path("visited.hsh");
  auto create = [&path] {
    return platform::TFile::Open(path, platform::kGenericWrite, 0, platform::TCreation::kCreateAlways);
  };
  THashStrings set(1024);
  for (int i = 0; i < 100; ++i) set.Add(Url(i));  // the header and two blocks: three writes
  // A save must stop at the write that fails: a call count of `n` shows that nothing is written
  // after it.
  for (int n = 1; n <= 3; ++n) {
    auto file = create();
    ASSERT_NE(file, nullptr);
    vt::testing::TFaultySystemCalls faults;
    faults.FailNth(TCall::kWrite, n, ENOSPC);
    EXPECT_FALSE(set.SaveToFile(*file)) << n;
    EXPECT_EQ(faults.Calls(TCall::kWrite), n);
  }
  auto file = create();
  ASSERT_TRUE(set.SaveToFile(*file));
  file.reset();
  std::ifstream in(path, std::ios::binary);
  THashStrings loaded(1024);
  EXPECT_EQ(loaded.LoadFromFile(in), 100);
  EXPECT_TRUE(loaded.Contains(Url(99)));

  // A stream that keeps the last bytes until a flush that fails.
  struct TUnflushable : std::stringbuf {
    // The string buffer accepts the bytes, but a sync of -1 makes the stream's flush fail, so the
    // final flush alone causes the false.
    int sync() override { return -1; }
  } buffer;
  std::ostream out(&buffer);
  EXPECT_FALSE(set.SaveToFile(out));
}

TEST(THashStringsTest, ThreadsAddAndTestAtOnce) {
  // 8,000 nodes fill 125 blocks of 64, so the block list grows many times while other threads
  // search.
  THashStrings set(1024);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&set, t] {
      for (int i = 0; i < 2000; ++i) {
        set.Add(Url(t * 2000 + i));
        // The threads add separate ranges of URLs and the count never drops here, so after i + 1
        // adds of its own a thread sees at least i + 1, whatever the others do.
        ASSERT_GE(set.Count(), static_cast<uint32_t>(i + 1));
        ASSERT_TRUE(set.Contains(Url(t * 2000 + i)));
        ASSERT_TRUE(set.ContainsKey(set.KeyOf(Url(t * 2000 + i))));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(set.Count(), 8000u);
  for (int i = 0; i < 8000; ++i) ASSERT_TRUE(set.Contains(Url(i)));
}

}  // namespace
}  // namespace vt::foundation
