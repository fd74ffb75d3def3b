#include "foundation/media/media_size.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/media/media_fixtures_test.h"
#include "foundation/media/movie_size.h"

namespace vt::foundation {
namespace {

using namespace fixtures;

// Probe result, or (-7, -7) (a size no probe gives) when the probe fails.
TMediaSize Probe(const std::string& type, const std::string& bytes) {
  TMediaSize size{-7, -7};
  const bool found =
      ProbeMediaSize(type, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()), size);
  if (!found) {
    EXPECT_EQ(size, (TMediaSize{-7, -7})) << "a failed probe changed the size";
  }
  return found ? size : TMediaSize{-7, -7};
}

const TMediaSize kNone{-7, -7};

TEST(ProbeMediaSizeTest, PictureHeaders) {
  const struct {
    const char* name;
    std::string type;
    std::string bytes;
    TMediaSize expected;
  } cases[] = {
      {"gif", "image/gif", Gif(640, 480), {640, 480}},
      {"gif of 9 bytes", "image/gif", Gif(640, 480).substr(0, 9), kNone},
      {"png", "image/png", Png(70000, 3), {70000, 3}},
      {"png without IHDR", "image/png",
       [] {
         auto s = Png(1, 1);
         s[12] = 'X';
         return s;
       }(),
       kNone},
      {"png cut before height", "image/png", Png(5, 6).substr(0, 23), kNone},
      {"jpeg", "image/jpeg", Jpeg(1024, 768), {1024, 768}},
      {"jpg type", "image/jpg", Jpeg(3, 2), {3, 2}},
      {"progressive jpeg", "image/pjpeg", Jpeg(17, 9, 0, 0xC2), {17, 9}},
      {"jpeg huffman table is no frame", "image/jpeg", Jpeg(17, 9, 0, 0xC4), kNone},
      {"jpeg cut inside frame", "image/jpeg", Jpeg(17, 9).substr(0, 20 + 8), kNone},
      {"jpeg 2000", "image/jp2", Jpeg2000(4000, 3000), {4000, 3000}},
      {"j2k codestream type", "image/j2k", Jpeg2000(12, 34), {12, 34}},
      {"bmp core header", "image/bmp", Bmp(12, 300, 200), {300, 200}},
      {"bmp info header", "image/bmp", Bmp(40, 300, 200), {300, 200}},
      {"bmp top-down", "image/bmp", Bmp(40, 300, -200), {300, -200}},
      {"bmp v4 header", "image/bmp", Bmp(108, 8, 9), {8, 9}},
      {"bmp v5 header", "image/bmp", Bmp(124, 8, 9), kNone},
      {"no probe for the type", "application/pdf", Png(5, 6), kNone},
      {"nine bytes are too few", "image/gif", std::string("GIF89a\x01\0\x01", 9), kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(Probe(c.type, c.bytes), c.expected) << c.name;
}

TEST(ProbeMediaSizeTest, JpegMarkerWalkStopsAtEndMarkersAndBufferEnd) {
  // EOI before any frame, a scan before any frame, a segment running past the end.
  EXPECT_EQ(Probe("image/jpeg", std::string("\xFF\xD8\xFF\xD9") + Jpeg(5, 5)), kNone);
  EXPECT_EQ(Probe("image/jpeg", std::string("\xFF\xD8\xFF\xDA\0\x02", 6) + Jpeg(5, 5).substr(2)), kNone);
  EXPECT_EQ(Probe("image/jpeg", std::string("\xFF\xD8\xFF\xE1\xFF\xF0", 6) + Jpeg(5, 5).substr(2)), kNone);
  // A zero length lands on the length bytes themselves, which are no marker.
  EXPECT_EQ(Probe("image/jpeg", std::string("\xFF\xD8\xFF\xE1\0\0", 6) + Jpeg(5, 5).substr(2)), kNone);
}

TEST(ProbeMediaSizeTest, FlashMovieFrameRectangle) {
  // 550 x 400 pixels in twips, from an origin that is not zero.
  const std::string rect = SwfRect(15, 100, 100 + 11000, 40, 40 + 8000);
  EXPECT_EQ(Probe("application/x-shockwave-flash", Swf(rect, false)), (TMediaSize{550, 400}));
  EXPECT_EQ(Probe("application/x-shockwave-flash", Swf(rect, true)), (TMediaSize{550, 400}));
  // Widest fields: the rectangle fills 17 bytes.
  const std::string wide = SwfRect(31, 0, 20u * 100000, 0, 20u * 7);
  EXPECT_EQ(Probe("application/x-shockwave-flash", Swf(wide, true)), (TMediaSize{100000, 7}));
  EXPECT_EQ(Probe("application/x-shockwave-flash", Swf(rect, false).substr(0, 39)), kNone);
}

TEST(ProbeMediaSizeTest, CompressedMovieNeedsAWholeRectangle) {
  // A zlib stream that opens with empty stored blocks: its first 64 bytes
  // inflate to nothing, so the rest of the buffer must be inflated too.
  const std::string body = SwfRect(15, 0, 20 * 8, 0, 20 * 6) + std::string(20, '\x01');
  std::string stream("\x78\x01", 2);
  for (int i = 0; i < 15; ++i) stream += std::string("\x00\x00\x00\xFF\xFF", 5);
  stream += '\x01';  // final stored block
  PutLittleEndian(stream, static_cast<uint32_t>(body.size()), 2);
  PutLittleEndian(stream, static_cast<uint32_t>(~body.size()), 2);
  stream += body;
  PutBigEndian(stream, static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(body.data()), body.size())), 4);
  std::string movie = "CWS\x09";
  PutLittleEndian(movie, static_cast<uint32_t>(8 + body.size()), 4);
  movie += stream;
  EXPECT_EQ(Probe("application/x-shockwave-flash", movie), (TMediaSize{8, 6}));

  // Corrupt zlib data fails.
  std::string corrupt = movie;
  corrupt[8] = '\x00';
  EXPECT_EQ(Probe("application/x-shockwave-flash", corrupt), kNone);

  // A 13-byte body whose field width says 31 bits needs 17 bytes: reading on
  // would run past the inflated bytes.
  const std::string shortBody = SwfRect(31, 0, 20, 0, 20).substr(0, 13);
  std::string shortMovie = "CWS\x09";
  PutLittleEndian(shortMovie, 21, 4);
  shortMovie += Zlib(shortBody);
  shortMovie.resize(80, '\0');
  EXPECT_EQ(Probe("application/x-shockwave-flash", shortMovie), kNone);
}

TEST(ProbeMediaSizeTest, FlashVideoCodecs) {
  const struct {
    const char* name;
    int codec;
    std::string data;
    TMediaSize expected;
  } cases[] = {
      // H.263: start code 0000 0000 0000 0000 1, version, reference, size code, sizes.
      {"h263 size code 0 (8-bit sides)", 2, std::string("\x00\x00\x84\x00\x00\xB0\x48\x00\x00", 9), {1, 96}},
      {"h263 size code 1 (16-bit sides)", 2, std::string("\x00\x00\x84\x00\x80\xA0\x80\x3C\x00", 9), {321, 120}},
      {"h263 size code 2 (CIF)", 2, std::string("\x00\x00\x84\x01\x00\x00\x00\x00\x00", 9), {352, 288}},
      {"h263 size code 6", 2, std::string("\x00\x00\x84\x03\x00\x00\x00\x00\x00", 9), {160, 120}},
      {"h263 size code 7 keeps the size", 2, std::string("\x00\x00\x84\x03\x80\x00\x00\x00\x00", 9), {-7, -7}},
      {"h263 without start code keeps the size", 2, std::string(9, '\x11'), {-7, -7}},
      {"screen video", 3, std::string("\x11\x40\x20\xF0", 4), {320, 240}},
      {"screen video 2", 6, std::string("\x12\x80\x21\xE0", 4), {640, 480}},
      {"vp6", 4, std::string("\x00\x00\x00\x0F\x14", 5), {320, 240}},
      {"vp6 cropped", 4, std::string("\x48\x00\x00\x0F\x14", 5), {316, 232}},
      {"vp6 alpha", 5, std::string("\x00\x00\x00\x00\x00\x00\x0F\x14", 8), {320, 240}},
  };
  for (const auto& c : cases) {
    TMediaSize size{-7, -7};
    const std::string movie = Flv(c.codec, c.data);
    EXPECT_TRUE(ProbeMediaSize("video/flv", reinterpret_cast<const uint8_t*>(movie.data()),
                               static_cast<int64_t>(movie.size()), size))
        << c.name;
    EXPECT_EQ(size, c.expected) << c.name;
  }
  for (int codec : {0, 1, 7, 15}) EXPECT_EQ(Probe("video/flv", Flv(codec, std::string(9, '\x10'))), kNone) << codec;
}

TEST(ProbeMediaSizeTest, FlashVideoTagWalkStaysInsideTheBuffer) {
  const std::string movie = Flv(4, std::string("\x00\x00\x00\x0F\x14", 5));
  // Cut inside the video tag's first 21 bytes (header 9, previous size 4, audio tag 35).
  EXPECT_EQ(Probe("video/flv", movie.substr(0, 48 + 20)), kNone);
  // A header length that points far beyond the buffer.
  std::string farHeader = movie;
  farHeader[5] = '\xFF';
  EXPECT_EQ(Probe("video/flv", farHeader), kNone);
  // An audio tag whose data size runs past the end.
  std::string longAudio = movie;
  longAudio[14] = '\x7F';
  EXPECT_EQ(Probe("video/flv", longAudio), kNone);
}

// A tag of `type` with `size` bytes of data at `milliseconds` (24 bits and
// the 8 above them), and the size that follows it.
std::string TimedTag(uint8_t type, size_t size, uint32_t milliseconds) {
  std::string out(1, static_cast<char>(type));
  PutBigEndian(out, static_cast<uint32_t>(size), 3);
  PutBigEndian(out, milliseconds & 0xFFFFFF, 3);
  out += static_cast<char>(milliseconds >> 24);
  out += std::string(3, '\0') + std::string(size, '\x2A');
  PutBigEndian(out, static_cast<uint32_t>(11 + size), 4);
  return out;
}

// A movie's length when its streams give none: the last tag's time, read
// from the file's end alone.
TEST(ProbeFlvEndTimeTest, TheLastTagsTimeIsTheMoviesLength) {
  const std::string start = Flv(2, std::string("\x00\x00\x84\x03\x00\x00\x00\x00\x00", 9));
  const struct {
    const char* name;
    std::string movie;
    int64_t expected;  // -1: none
  } cases[] = {
      {"a video tag last", start + TimedTag(9, 30, 3900), 3900},
      {"a sound tag last", start + TimedTag(9, 30, 3900) + TimedTag(8, 12, 3950), 3950},
      {"a script tag last", start + TimedTag(18, 40, 0), 0},
      {"the 8 bits above the 24", start + TimedTag(9, 30, 0x01000010), 0x01000010},
      {"only the end of the file in hand", (start + TimedTag(9, 30, 2500)).substr(start.size() - 4), 2500},
      {"a last size larger than the tail", start + TimedTag(9, 30, 3900) + std::string("\x00\x01\x00\x00", 4), -1},
      {"a last size that disagrees with its tag",
       start + TimedTag(9, 30, 3900).substr(0, 41) + std::string("\x00\x00\x00\x30", 4), -1},
      {"a tag of an unknown type", start + TimedTag(7, 30, 3900), -1},
      {"a file cut in its last tag", (start + TimedTag(9, 30, 3900)).substr(0, start.size() + 20), -1},
      {"too short", std::string("\x00\x00\x00\x0B", 4), -1},
  };
  for (const auto& c : cases) {
    int64_t milliseconds = -1;
    const bool found = ProbeFlvEndTime(reinterpret_cast<const uint8_t*>(c.movie.data()),
                                       static_cast<int64_t>(c.movie.size()), milliseconds);
    EXPECT_EQ(found, c.expected >= 0) << c.name;
    if (found) {
      EXPECT_EQ(milliseconds, c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace vt::foundation
