/*
 * Feeds the bencoding reader short hand-written inputs and compares its tokens, peers, info hash
 * and error text with the expected ones. The wording of an error is left free: damaged input only
 * has to give a non-empty text. The last two tests cover key lookup and the hex conversions on
 * their own, without the reader.
 */
#include "net/bittorrent/bencode.h"

#include <gtest/gtest.h>

namespace vt::net {
namespace {

using TTokens = std::vector<std::string>;

TEST(BDecodeTokensTest, FlattensInputInOrder) {
  struct TCase {
    std::string input;
    TTokens tokens;
  };
  const TCase cases[] = {
      {"d3:foo3:bar4:spami-42ee", {"<DICT>", "foo", "bar", "spam", "-42", "</DICT>"}},
      {"l0:li1eee", {"<LIST>", "", "<LIST>", "1", "</LIST>", "</LIST>"}},
      {std::string("4:a\0b\0", 6), {std::string("a\0b\0", 4)}},
      // Any other byte ends the walk quietly: a NUL after the data.
      {std::string("i7e\0i8e", 7), {"7"}},
      // An "e" with nothing open adds nothing.
      {"ei3e", {"3"}},
  };
  for (const TCase& c : cases) {
    const TBDecodeResult result = BDecodeTokens(c.input);
    EXPECT_EQ(result.Tokens, c.tokens) << c.input;
    EXPECT_EQ(result.Error, "") << c.input;
  }
}

TEST(BDecodeTokensTest, CompactPeersNeedOneByteBehindTheLastPeer) {
  const std::string peers("\x7F\x00\x00\x01\x1A\xE1\x0A\x00\x00\x02\x00\x50", 12);
  const TBDecodeResult reply = BDecodeTokens("d5:peers12:" + peers + "e");
  EXPECT_EQ(reply.Peers, (TTokens{"127.0.0.1:6881", "10.0.0.2:80"}));
  EXPECT_EQ(reply.Tokens, (TTokens{"<DICT>", "peers", "127.0.0.1:6881", "10.0.0.2:80", "</DICT>"}));
  // The string at the very end of the input leaves its last peer out.
  EXPECT_EQ(BDecodeTokens("5:peers12:" + peers).Peers, (TTokens{"127.0.0.1:6881"}));
}

TEST(BDecodeTokensTest, DamagedInputIsReportedWithTheTokensReadSoFar) {
  const std::string deep(kBDecodeMaxDepth + 1, 'l');
  const char* damaged[] = {"d3:foo", "5:ab", "99999999999999999999:x", "i12", "3x", "d1:a"};
  for (const char* input : damaged) {
    EXPECT_NE(BDecodeTokens(input).Error, "") << input;
  }
  // There are as many closing as opening bytes, so depth is the one thing wrong: with a limit of
  // 64 the 65th list is refused and 64 tokens remain.
  const TBDecodeResult tooDeep = BDecodeTokens(deep + std::string(kBDecodeMaxDepth + 1, 'e'));
  EXPECT_NE(tooDeep.Error, "");
  EXPECT_EQ(tooDeep.Tokens.size(), static_cast<size_t>(kBDecodeMaxDepth));
  EXPECT_EQ(BDecodeTokens("d1:a").Tokens, (TTokens{"<DICT>", "a"}));
}

TEST(BDecodeTokensTest, InfoHashCoversTheInfoDictionaryBytes) {
  const std::string info = "d6:lengthi5e4:name1:x6:pieces20:" + std::string(20, '\0') + "e";
  const TBDecodeResult result = BDecodeTokens("d8:announce1:a4:info" + info + "e");
  // The hash runs from the info dictionary's own "d" to its matching "e", without the key before
  // it or the outer "e" behind it.
  EXPECT_EQ(result.InfoHash, Sha1Hex(info));
  EXPECT_EQ(Sha1Hex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(BDecodeTokensTest, KeyLookupIgnoresCase) {
  const TTokens tokens = {"<DICT>", "Announce", "u", "last", "</DICT>"};
  EXPECT_EQ(TokenAfter(tokens, "announce"), "u");
  EXPECT_EQ(TokenAfter(tokens, "missing"), "");
  EXPECT_EQ(TokenAfter({"<DICT>", "k"}, "k"), "");
}

TEST(HexTextsTest, RoundTrip) {
  const std::string bytes("\x00\x1F\xAB\xFF", 4);
  EXPECT_EQ(StrToHex(bytes), "001FABFF");
  EXPECT_EQ(HexToBinStr("001FABFF"), bytes);
  EXPECT_EQ(HexToUrlEscaped("001FAB"), "%00%1F%AB");
}

}  // namespace
}  // namespace vt::net
