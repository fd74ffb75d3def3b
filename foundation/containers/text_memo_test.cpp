#include "foundation/containers/text_memo.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vt::foundation {
namespace {

// Every key filed under one hash: the slots' hash halves all match, so only
// the key bytes and the tag tell the entries apart.
struct TOneHash {
  uint64_t operator()(std::string_view, uint8_t) const { return 0x123456789ABCDEF0ULL; }
};

// The memo `M` asked the same questions as a plain map keeps answering
// them: every answer it gives must be the map's; it may only forget. The
// keys are prefixes of one another and the empty key; each is asked under
// two tags. The answer made anew after a memo forgot differs from the one
// made before, so an answer kept across a Clear would be caught.
template <typename M>
void CheckAgainstMap(M& memo, size_t rounds) {
  const std::string keys[] = {"", "http://host/", "http://host/a", "http://host/ab", "http://host/abc"};
  std::map<std::pair<std::string, uint8_t>, std::string> truth;
  size_t hits = 0;
  uint32_t random = 12345;
  for (size_t i = 0; i < rounds; ++i) {
    random = random * 1103515245U + 12345U;
    const uint32_t pick = (random >> 16) % 10;
    const std::string& key = keys[pick / 2];
    const auto tag = static_cast<uint8_t>(pick % 2);
    std::string_view found;
    if (memo.Find(key, tag, found)) {
      ++hits;
      ASSERT_EQ(found, truth.at({key, tag})) << "key '" << key << "' tag " << int{tag};
    } else {
      const std::string value = key + "#" + std::to_string(i);
      memo.Put(key, tag, value);
      truth[{key, tag}] = value;
    }
  }
  EXPECT_GT(hits, rounds / 20);
}

TEST(TextMemoTest, AnswersAsAMapDoesWhetherRoomyFullOrColliding) {
  // Roomy; few entries (full often); a small block (full by bytes first);
  // every key colliding.
  TTextMemo roomy(1024, 1 << 16);
  CheckAgainstMap(roomy, 2000);
  TTextMemo fewEntries(3, 1 << 16);
  CheckAgainstMap(fewEntries, 2000);
  TTextMemo smallBlock(1024, 64);
  CheckAgainstMap(smallBlock, 2000);
  TTextMemoOf<TOneHash> colliding(16, 1 << 12);
  CheckAgainstMap(colliding, 2000);
}

TEST(TextMemoTest, AFullMemoForgetsBeforeItTakesMore) {
  TTextMemo memo(2, 1 << 10);
  memo.Put("a", 0, "1");
  memo.Put("b", 0, "2");
  EXPECT_EQ(memo.Count(), 2U);
  memo.Put("c", 0, "3");
  EXPECT_EQ(memo.Count(), 1U);
  std::string_view value;
  EXPECT_FALSE(memo.Find("a", 0, value));
  ASSERT_TRUE(memo.Find("c", 0, value));
  EXPECT_EQ(value, "3");

  // A key asked again takes its new answer and no second entry.
  memo.Put("c", 0, "4");
  EXPECT_EQ(memo.Count(), 1U);
  ASSERT_TRUE(memo.Find("c", 0, value));
  EXPECT_EQ(value, "4");

  // An entry larger than the block is not kept, and the memo stays as it was.
  TTextMemo small(4, 16);
  small.Put("k", 1, "v");
  small.Put("key", 1, std::string(16, 'x'));
  EXPECT_FALSE(small.Find("key", 1, value));
  ASSERT_TRUE(small.Find("k", 1, value));
  EXPECT_EQ(value, "v");
  EXPECT_FALSE(small.Find("k", 2, value));  // another tag is another question

  small.Clear();
  EXPECT_EQ(small.Count(), 0U);
  EXPECT_FALSE(small.Find("k", 1, value));
}

}  // namespace
}  // namespace vt::foundation
