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
  // long, searched from the start, from inside the first and the second
  // block and from the last place.
  for (size_t size = 1; size <= 48; ++size) {
    for (size_t first = 0; first < size; ++first) {
      for (const size_t second : {first, (first + 17) % size, size - 1}) {
        std::string text(size, 'a');
        text[first] = '/';
        text[second] = '?';
        for (const size_t from : {size_t{0}, size_t{3}, size_t{17}, size - 1}) {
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

TEST(ByteBlocksTest, FindWordAgreesWithAPlainSearchAtEveryPlace) {
  // Each word put whole, and as near misses (its first and last bytes with
  // another middle, its last byte cut off by the end), at every place of
  // texts up to eight and a half blocks long (four blocks a step, then two,
  // then one, then bytes), searched from every place.
  const std::string words[] = {"<", "<s", "<st", "<script", "<script src=\"http://example.test/x.js"};
  for (const std::string& word : words) {
    std::string nearMiss = word;
    if (nearMiss.size() > 2) nearMiss[nearMiss.size() / 2] = 'X';
    for (size_t size = 0; size <= 136; ++size) {
      for (size_t at = 0; at <= size; ++at) {
        for (const std::string& piece : {word, nearMiss}) {
          std::string text(size, '<');
          for (size_t i = 1; i < size; i += 3) text[i] = 't';
          text.replace(at, std::min(piece.size(), size - at), piece.substr(0, size - at));
          for (size_t from = 0; from <= size + 1; ++from) {
            const size_t expected = from > size ? std::string_view::npos : std::string_view(text).find(word, from);
            ASSERT_EQ(FindWord(text, from, word), expected) << word << " in \"" << text << "\" from " << from;
          }
        }
      }
    }
  }
  EXPECT_EQ(FindWord("abc", 1, ""), 1U);
  EXPECT_EQ(FindWord("abc", 4, ""), std::string_view::npos);
}

TEST(ByteBlocksTest, PresenceIsSeenAtEveryPlaceOfEveryLength) {
  // Wanted bytes below "0" and above it, and unwanted ones among them ("!",
  // "$", "." and bytes above 127), at every place of texts up to three
  // blocks long: short texts, whole blocks and an overlapping last block.
  constexpr std::array<char, 4> kBytes = {'#', '?', '&', '_'};
  constexpr TBytePresence<4> kPresence(kBytes);
  const auto expected = [&](const std::string& text) {
    uint32_t marks = 0;
    for (size_t i = 0; i < kBytes.size(); ++i) marks |= text.find(kBytes[i]) != std::string::npos ? 1U << i : 0U;
    return marks;
  };
  EXPECT_EQ(kPresence.Of(""), 0U);
  for (size_t size = 1; size <= 48; ++size) {
    EXPECT_EQ(kPresence.Of(std::string(size, 'a')), 0U) << size;
    for (size_t at = 0; at < size; ++at) {
      for (const char other : {'&', '_', '!', '\xff'}) {
        std::string text(size, '.');
        text[size - 1 - at] = other;
        text[at] = at % 2 == 0 ? '?' : '#';
        if (size > 20) text[(at + 7) % size] = '$';
        EXPECT_EQ(kPresence.Of(text), expected(text)) << text;
      }
    }
  }
  EXPECT_EQ(kPresence.Of(std::string("\xff\0\x80!$#", 6)), 0b0001U);
  EXPECT_EQ(kPresence.Of(std::string(30, '\0') + "_"), 0b1000U);
}

// Every byte value at every place of texts around the block size (the last
// block overlaps the one before it), and nothing beside the text touched.
TEST(ByteBlocksTest, LoweringChangesTheCapitalsAloneAtEveryPlaceOfEveryLength) {
  for (size_t length = 0; length <= 40; ++length) {
    for (int value = 0; value < 256; ++value) {
      for (size_t at = 0; at < length; ++at) {
        std::string room = "#" + std::string(length, 'Q') + "#";
        room[1 + at] = static_cast<char>(value);
        std::string expected = room;
        for (size_t i = 1; i <= length; ++i)
          if (expected[i] >= 'A' && expected[i] <= 'Z') expected[i] = static_cast<char>(expected[i] + 32);
        // Into room of its own, the text read left as it was.
        std::string copy = "#" + std::string(length, '-') + "#";
        LowerAsciiCopy(room.data() + 1, copy.data() + 1, length);
        ASSERT_EQ(copy.substr(1, length), expected.substr(1, length))
            << "copy, length " << length << ", byte " << value;
        ASSERT_EQ(copy.front(), '#');
        ASSERT_EQ(copy.back(), '#');
        LowerAsciiBytes(room.data() + 1, length);
        ASSERT_EQ(room, expected) << "length " << length << ", byte " << value << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace vt::foundation
