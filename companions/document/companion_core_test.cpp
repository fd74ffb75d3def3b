/*
 * Checks both functions on inputs built in memory, with no files. The movie tests make their input
 * with Compressed, which lets the declared length differ from the real one, so that cut, short and
 * refused bodies can each be tried. The string tests place zero bytes between words to end the
 * runs.
 */
#include "companions/document/companion_core.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace vt::companion {
namespace {

// Writes the low byte first, as the header has it: 1008 is 0x3F0 and becomes F0 03 00 00.
std::string LengthBytes(uint32_t n) {
  std::string s(4, '\0');
  for (size_t k = 0; k < 4; ++k) s[k] = static_cast<char>((n >> (8 * k)) & 0xFF);
  return s;
}

// A compressed movie of signature `sig` whose header declares `declared`
// bytes and whose zlib data inflate to `payload`.
std::string Compressed(const std::string& sig, uint32_t declared, const std::string& payload) {
  // compressBound gives the worst case for the buffer; compress then sets packedSize to the bytes
  // really written, and the string is cut to that.
  uLongf packedSize = compressBound(static_cast<uLong>(payload.size()));
  std::string packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(payload.data()),
           static_cast<uLong>(payload.size()));
  packed.resize(packedSize);
  return sig + "\x08" + LengthBytes(declared) + packed;
}

TEST(ExpandMovieTest, InflatesCwsAndFwcIntoAnUncompressedMovie) {
  // The explicit count of 6 keeps the zero bytes, at which a plain literal would end. With 500
  // more bytes the movie is 8 + 506 = 514 long.
  const std::string payload = std::string("\x50\x00\x02\x00\x01\x00", 6) + std::string(500, 'x');
  for (const char* sig : {"CWS", "FWC"}) {
    const auto movie = ExpandMovie(Compressed(sig, static_cast<uint32_t>(8 + payload.size()), payload), 1u << 28);
    ASSERT_TRUE(movie) << sig;
    EXPECT_EQ(movie->substr(0, 4), "FWS\x08");
    EXPECT_EQ(movie->substr(4, 4), LengthBytes(static_cast<uint32_t>(8 + payload.size())));
    EXPECT_EQ(movie->substr(8), payload);
  }
}

TEST(ExpandMovieTest, StopsAtTheDeclaredLength) {
  const std::string payload(100000, 'a');
  // 1008 is the header and 1000 of the 100000 payload bytes.
  const auto movie = ExpandMovie(Compressed("CWS", 1008, payload), 1u << 28);
  ASSERT_TRUE(movie);
  EXPECT_EQ(movie->size(), 1008u);
  EXPECT_EQ(movie->substr(4, 4), LengthBytes(1008));
}

TEST(ExpandMovieTest, AShortStreamGivesWhatItHoldsWithTheLengthItHas) {
  const auto movie = ExpandMovie(Compressed("CWS", 5000, std::string(100, 'b')), 1u << 28);
  ASSERT_TRUE(movie);
  EXPECT_EQ(movie->size(), 108u);
  EXPECT_EQ(movie->substr(4, 4), LengthBytes(108));
}

TEST(ExpandMovieTest, RefusesBodiesItCannotOrMustNotExpand) {
  const std::string payload(100, 'c');
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"a claim above the limit", Compressed("CWS", 4000000000u, payload)},
      {"uncompressed", "FWS\x08" + LengthBytes(108) + payload},
      {"not zlib", "CWS\x08" + LengthBytes(108) + payload},
      {"header only", "CWS\x08" + LengthBytes(108)},
      {"short", "CWS"},
  };
  // The bodies fail at different steps: the claim of 4000000000 is above 1u << 28 (268435456),
  // "header only" passes the length checks but inflates to nothing, and "short" has 3 of the 8
  // header bytes.
  for (const Case& c : cases) EXPECT_FALSE(ExpandMovie(c.body, 1u << 28)) << c.what;
  EXPECT_FALSE(ExpandMovie(Compressed("CWS", 2000, payload), 1000)) << "the limit is the caller's";
}

TEST(DirectorStringsTest, ListsSchemeAndFileStringsOnce) {
  // Covers a scheme in mid-run, a repeated link, runs with no known ending ("ab.x") and an
  // upper-case scheme, which matches but keeps its case. The .zip needs no listed extension
  // because the scheme is enough.
  const std::string bytes = std::string("XFIR\x00\x01", 6) + "xxhttp://site.example/a.htm" + std::string(1, '\0') +
                            "movie2.dcr" + std::string("\x03\x00", 2) + "plain words" + std::string(1, '\0') +
                            "http://site.example/a.htm" + std::string(1, '\0') + "ab.x" + std::string(1, '\0') +
                            "FTP://files.example/c.zip";
  EXPECT_EQ(DirectorStrings(bytes), "http://site.example/a.htm\nmovie2.dcr\nFTP://files.example/c.zip\n");
}

TEST(DirectorStringsTest, BoundsLengthAndCount) {
  // The link is 7 + 400 + 4 = 411 bytes, over the 300 allowed, and is dropped rather than cut.
  EXPECT_EQ(DirectorStrings("http://" + std::string(400, 'a') + ".htm"), "");
  std::string many;
  for (int k = 0; k < 10; ++k) many += "f" + std::to_string(k) + ".htm" + std::string(1, '\0');
  EXPECT_EQ(DirectorStrings(many, 3), "f0.htm\nf1.htm\nf2.htm\n");
}

}  // namespace
}  // namespace vt::companion
