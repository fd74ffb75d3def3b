#include "foundation/text/byte_blocks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace vt::foundation {
namespace {

std::vector<size_t> Places(const std::string& text, size_t from) {
  std::vector<size_t> places;
  ForEachByteOf(text, from, std::array<char, 2>{'/', '?'}, [&](size_t i) {
    places.push_back(i);
    return true;
  });
  return places;
}

TEST(ByteBlocksTest, EveryWantedByteIsHandedOverOnceInOrderWhereverItStands) {
  // Two wanted bytes at every pair of places of texts up to three blocks
  // long, searched from the start and from inside the first block.
  for (size_t size = 1; size <= 48; ++size) {
    for (size_t first = 0; first < size; ++first) {
      for (const size_t second : {first, (first + 17) % size, size - 1}) {
        std::string text(size, 'a');
        text[first] = '/';
        text[second] = '?';
        for (const size_t from : {size_t{0}, size_t{3}}) {
          std::vector<size_t> expected;
          for (size_t i = from; i < size; ++i)
            if (text[i] == '/' || text[i] == '?') expected.push_back(i);
          EXPECT_EQ(Places(text, from), expected) << text << " from " << from;
        }
      }
    }
  }
}

TEST(ByteBlocksTest, TheWalkEndsWhereTheTakerSaysSo) {
  const std::string text = "a/b/c/" + std::string(20, 'x') + "/d?e/";
  std::vector<size_t> seen;
  ForEachByteOf(text, 0, std::array<char, 2>{'/', '?'}, [&](size_t i) {
    seen.push_back(i);
    return text[i] != '?';
  });
  EXPECT_EQ(seen, (std::vector<size_t>{1, 3, 5, 26, 28}));
  // A zero byte is a byte like any other.
  const std::string zeros("a\0b\0", 4);
  std::vector<size_t> found;
  ForEachByteOf(zeros, 0, std::array<char, 1>{'\0'}, [&](size_t i) {
    found.push_back(i);
    return true;
  });
  EXPECT_EQ(found, (std::vector<size_t>{1, 3}));
}

}  // namespace
}  // namespace vt::foundation
