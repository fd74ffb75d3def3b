#include "net/client/body_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::net {
namespace {

using namespace std::string_literals;

// Feeds `body` in the pieces the cut positions make; returns the payload.
std::string Decode(TBodyDecoder& decoder, const std::string& body, const std::vector<size_t>& cuts) {
  std::string payload;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : body.size();
    decoder.Feed(std::string_view(body).substr(from, to - from), [&](const char* bytes, int32_t count) {
      payload.append(bytes, static_cast<size_t>(count));
      return true;
    });
    from = to;
  }
  return payload;
}

TEST(BodyDecoderTest, ChunksSplitAtEveryPositionDecodeExactly) {
  // The last data chunk is itself made of CR and LF bytes, the hardest case
  // for a decoder that looks for line ends.
  const std::string crLfData = "\r\n\r\n\r\n\r\n\r\n\r";
  const std::string body =
      "5\r\nhello\r\n1a;ext=1\r\n" + std::string(26, 'x') + "\r\nB\r\n" + crLfData + "\r\n0\r\n\r\n";
  const std::string expected = "hello" + std::string(26, 'x') + crLfData;
  for (size_t a = 0; a <= body.size(); ++a) {
    for (size_t b = a; b <= body.size(); ++b) {
      TBodyDecoder decoder;
      ASSERT_EQ(Decode(decoder, body, {a, b}), expected) << "cut at " << a << " and " << b;
      ASSERT_TRUE(decoder.Finished()) << a << " " << b;
    }
  }
  TBodyDecoder decoder;
  Decode(decoder, body, {});
  // Everything but the payload, except the blank line after the last chunk:
  // the body ends at the last chunk's size line.
  EXPECT_EQ(decoder.FramingBytes(), static_cast<int64_t>(body.size() - expected.size() - 2));
}

TEST(BodyDecoderTest, UltravoxFramesOfMediaClassOnly) {
  const std::string media = "Z\x00\x70\x01\x00\x04"s + "abcd";
  const std::string control = "\x00Z\x00\x20\x01\x00\x03"s + "xyz";
  const std::string body = media + control + media;
  for (size_t a = 0; a <= body.size(); ++a) {
    TBodyDecoder decoder(TBodyDecoder::TFraming::kUltravox);
    ASSERT_EQ(Decode(decoder, body, {a}), "abcdabcd") << "cut at " << a;
    EXPECT_FALSE(decoder.Broken());
  }
}

TEST(BodyDecoderTest, BrokenFramingAndStop) {
  for (const std::string& body : {"xyz\r\nhello"s, std::string(2000, '1'), "12345678901234567\r\n"s}) {
    TBodyDecoder decoder;
    EXPECT_EQ(Decode(decoder, body, {}), "") << body.substr(0, 20);
    EXPECT_TRUE(decoder.Broken());
  }
  TBodyDecoder ultravox(TBodyDecoder::TFraming::kUltravox);
  Decode(ultravox, "Q\x00\x70"s, {});
  EXPECT_TRUE(ultravox.Broken());

  TBodyDecoder decoder;
  int calls = 0;
  EXPECT_FALSE(decoder.Feed("3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", [&](const char*, int32_t) { return ++calls > 1; }));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vt::net
