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

TEST(ByteBlocksTest, PresenceIsSeenAtEveryPlaceOfEveryLength) {
  // One marked byte at every place of texts up to three blocks long (the
  // padded short text, whole blocks and an overlapping last block), and a
  // second one that stands in none of them.
  constexpr std::array<char, 3> kBytes = {'#', '%', '&'};
  EXPECT_EQ(BytesPresent("", kBytes), 0U);
  for (size_t size = 1; size <= 48; ++size) {
    EXPECT_EQ(BytesPresent(std::string(size, 'a'), kBytes), 0U) << size;
    for (size_t at = 0; at < size; ++at) {
      std::string text(size, 'a');
      text[at] = '%';
      text[size - 1 - at] = '&';
      const uint32_t expected = (text.find('%') != std::string::npos ? 0b010U : 0U) | 0b100U;
      EXPECT_EQ(BytesPresent(text, kBytes), expected) << text;
    }
  }
  // Bytes above 127 and zero bytes in the text mark nothing.
  EXPECT_EQ(BytesPresent(std::string("\xff\0\x80#", 4), kBytes), 0b001U);
}

}  // namespace
}  // namespace vt::foundation
