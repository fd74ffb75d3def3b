#include "foundation/media/movie_size.h"

#include <zlib.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"

namespace vt::foundation {

using platform::ReadBigEndian16;
using platform::ReadBigEndian24;
using platform::ReadBigEndian32;
using platform::ReadLittleEndian16;
using platform::ReadLittleEndian32;
using platform::ReadLittleEndian64;

namespace {

// SWF:  "FWS" or "CWS" | version (1) | file length u32 LE @4 | body @8
//       In a "CWS" movie the body is one zlib stream. The body opens with the
//       frame rectangle, a bit field read from the top bit of its first byte:
//         N (5 bits) | Xmin | Xmax | Ymin | Ymax (N bits each, unsigned), in twips.
constexpr int64_t kSwfBodyOffset = 8;
constexpr int64_t kFwsMinCount = 40;
constexpr int64_t kCwsMinCount = 72;
// A first inflate of only this much input is enough for almost every movie.
constexpr int64_t kCwsFirstInput = 64;
// The rectangle needs at most 5 + 4 * 31 bits; more output is never read.
constexpr size_t kInflateOutputLimit = 64;
// Fewer inflated bytes than this is no rectangle at all.
constexpr size_t kCwsMinRectBytes = 13;
constexpr int kTwipsPerPixel = 20;

// FLV:  "FLV" | version | flags | header length u32 BE @5 | previous tag size u32 | tags...
//       tag: type @0 (9 video) | data size u24 BE @1 | timestamp @4 (3+1) | stream id @8 (3)
//            | video: frame type << 4 | codec @11 | codec data @12 | then previous tag size u32
constexpr int64_t kFlvMinCount = 9;
constexpr int64_t kFlvTagHeader = 21;  // a tag is read only when this much of it is inside the buffer
constexpr uint8_t kFlvVideoTag = 9;
constexpr int64_t kFlvTagOverhead = 15;  // tag header (11) + previous tag size (4)

class TBitReader {
 public:
  TBitReader(const uint8_t* bytes, size_t count) : bytes_(bytes), count_(count) {}
  size_t BitsLeft() const { return count_ * 8 - position_; }
  // The caller makes sure that `bits` are left.
  uint32_t Read(int bits) {
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i, ++position_) {
      value = (value << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1);
    }
    return value;
  }

 private:
  const uint8_t* bytes_;
  size_t count_;
  size_t position_ = 0;
};

// Inflates `input` into at most kInflateOutputLimit bytes. A stream that ends
// early (truncated input) keeps what it gave; corrupt data is a failure.
bool InflatePrefix(const uint8_t* input, int64_t inputCount, std::vector<uint8_t>& output) {
  output.assign(kInflateOutputLimit, 0);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = static_cast<uInt>(inputCount);
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  const int result = inflate(&stream, Z_SYNC_FLUSH);
  // Only ever shrinks; erase rather than resize keeps the compiler from
  // warning about a growth path that cannot run.
  output.erase(output.end() - static_cast<std::ptrdiff_t>(stream.avail_out), output.end());
  inflateEnd(&stream);
  return result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR;
}

bool ReadFrameRect(const uint8_t* bytes, size_t count, TMediaSize& size) {
  TBitReader reader(bytes, count);
  if (reader.BitsLeft() < 5) return false;
  const int bits = static_cast<int>(reader.Read(5));
  // A wide field in a short inflated body would run past the bytes we have.
  if (reader.BitsLeft() < static_cast<size_t>(4 * bits)) return false;
  const int64_t xMin = reader.Read(bits);
  const int64_t xMax = reader.Read(bits);
  const int64_t yMin = reader.Read(bits);
  const int64_t yMax = reader.Read(bits);
  size = {static_cast<int32_t>((xMax - xMin) / kTwipsPerPixel), static_cast<int32_t>((yMax - yMin) / kTwipsPerPixel)};
  return true;
}

bool ReadFlvCodecSize(int codec, const uint8_t* d, TMediaSize& size) {
  switch (codec) {
    case 2: {  // Sorenson H.263: 17-bit picture start code, then version, reference, size code
      if ((ReadBigEndian24(d) >> 7) != 1) return true;
      static const TMediaSize kFixedSizes[] = {{352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}};
      const int sizeCode = (d[3] & 0x03) * 2 + (d[4] >> 7);
      if (sizeCode == 0) {
        size = {((d[4] << 1) | (d[5] >> 7)) & 0xFF, ((d[5] << 1) | (d[6] >> 7)) & 0xFF};
      } else if (sizeCode == 1) {
        size = {(d[4] & 0x7F) * 512 + d[5] * 2 + (d[6] >> 7), (d[6] & 0x7F) * 512 + d[7] * 2 + (d[8] >> 7)};
      } else if (sizeCode < 7) {
        size = kFixedSizes[sizeCode - 2];
      }
      return true;  // size code 7 carries no size; the movie is still a known one
    }
    case 3:
    case 6:  // screen video: 4-bit block size and 12-bit side, twice
      size = {static_cast<int32_t>(ReadBigEndian16(d) & 0x0FFF), static_cast<int32_t>(ReadBigEndian16(d + 2) & 0x0FFF)};
      return true;
    case 4:  // VP6: crop nibbles in d[0], macroblock counts further on
      size = {d[4] * 16 - (d[0] >> 4), d[3] * 16 - (d[0] & 0x0F)};
      return true;
    case 5:  // VP6 with alpha: a 3-byte alpha offset comes first
      size = {d[7] * 16 - (d[0] >> 4), d[6] * 16 - (d[0] & 0x0F)};
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ProbeSwfSize(const uint8_t* bytes, int64_t count, TMediaSize& size) {
  if (count >= kFwsMinCount && std::memcmp(bytes, "FWS", 3) == 0) {
    return ReadFrameRect(bytes + kSwfBodyOffset, static_cast<size_t>(count - kSwfBodyOffset), size);
  }
  if (count < kCwsMinCount || std::memcmp(bytes, "CWS", 3) != 0) return false;
  std::vector<uint8_t> body;
  if (!InflatePrefix(bytes + kSwfBodyOffset, kCwsFirstInput, body)) return false;
  if (body.size() < kCwsMinRectBytes && !InflatePrefix(bytes + kSwfBodyOffset, count - kSwfBodyOffset, body)) {
    return false;
  }
  if (body.size() < kCwsMinRectBytes) return false;
  return ReadFrameRect(body.data(), body.size(), size);
}

bool ProbeFlvSize(const uint8_t* bytes, int64_t count, TMediaSize& size) {
  if (count < kFlvMinCount || std::memcmp(bytes, "FLV", 3) != 0) return false;
  int64_t tag = int64_t{ReadBigEndian32(bytes + 5)} + 4;
  while (tag + kFlvTagHeader <= count) {
    if (bytes[tag] == kFlvVideoTag) return ReadFlvCodecSize(bytes[tag + 11] & 0x0F, bytes + tag + 12, size);
    tag += int64_t{ReadBigEndian24(bytes + tag + 1)} + kFlvTagOverhead;
    if (tag > count) return false;
  }
  return false;
}

bool ProbeFlvEndTime(const uint8_t* tail, int64_t count, int64_t& milliseconds) {
  // The file ends with the size of its last tag (header and data); the tag
  // lies just before it and tells its own data size, which must agree.
  constexpr int64_t kPreviousSize = 4;
  constexpr int64_t kTagHeader = 11;
  if (count < kPreviousSize + kTagHeader) return false;
  const int64_t last = ReadBigEndian32(tail + count - kPreviousSize);
  if (last < kTagHeader || last > count - kPreviousSize) return false;
  const uint8_t* tag = tail + count - kPreviousSize - last;
  const bool known = tag[0] == 8 || tag[0] == kFlvVideoTag || tag[0] == 18;
  if (!known || int64_t{ReadBigEndian24(tag + 1)} + kTagHeader != last) return false;
  // 24 bits of time and 8 more above them.
  milliseconds = int64_t{ReadBigEndian24(tag + 4)} | (int64_t{tag[7]} << 24);
  return true;
}

}  // namespace vt::foundation
