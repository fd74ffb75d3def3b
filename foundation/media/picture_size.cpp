#include "foundation/media/picture_size.h"

#include <cstring>

#include "platform/byte_order.h"

namespace vt::foundation {

using platform::ReadBigEndian16;
using platform::ReadBigEndian24;
using platform::ReadBigEndian32;
using platform::ReadLittleEndian16;
using platform::ReadLittleEndian32;
using platform::ReadLittleEndian64;

namespace {

// GIF:  "GIF" 87a/89a | width u16 LE @6 | height u16 LE @8
constexpr int64_t kGifMinCount = 10;

// PNG:  8-byte signature | chunk length u32 @8 | "IHDR" @12 | width u32 BE @16 | height u32 BE @20
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int64_t kPngMinCount = 24;

// BMP:  "BM" | file header to @14 | header size u32 LE @14 | then by header size:
//         12 (core):               width u16 LE @18, height u16 LE @20
//         13..64 or 108 (info):    width s32 LE @18, height s32 LE @22 (negative: top-down)
constexpr int64_t kBmpMinCount = 26;

// JPEG: segments of FF xx markers; SOI (D8) and EOI (D9) stand alone, every other
// marker is followed by a u16 BE length that counts itself. A start-of-frame
// segment holds precision (1 byte), height u16 BE, width u16 BE.
constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSos = 0xDA;

// JPEG 2000 codestream: like JPEG, with SOC (4F) also standing alone; the SIZ
// segment (51) holds after its length: Rsiz u16, Xsiz u32 BE, Ysiz u32 BE.
constexpr uint8_t kSoc = 0x4F;
constexpr uint8_t kSiz = 0x51;

bool IsStartOfFrame(uint8_t marker) {
  // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) share the range but are no frames.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool Fits(int64_t position, int64_t length, int64_t count) {
  return position >= 0 && position + length <= count;
}

}  // namespace

bool ProbeGifSize(const uint8_t* bytes, int64_t count, TMediaSize& size) {
  if (count < kGifMinCount || std::memcmp(bytes, "GIF", 3) != 0) return false;
  size = {static_cast<int32_t>(ReadLittleEndian16(bytes + 6)), static_cast<int32_t>(ReadLittleEndian16(bytes + 8))};
  return true;
}

bool ProbePngSize(const uint8_t* bytes, int64_t count, TMediaSize& size) {
  if (count < kPngMinCount || std::memcmp(bytes, kPngSignature, sizeof(kPngSignature)) != 0 ||
      std::memcmp(bytes + 12, "IHDR", 4) != 0) {
    return false;
  }
  size = {static_cast<int32_t>(ReadBigEndian32(bytes + 16)), static_cast<int32_t>(ReadBigEndian32(bytes + 20))};
  return true;
}

bool ProbeBmpSize(const uint8_t* bytes, int64_t count, TMediaSize& size) {
  if (count < kBmpMinCount || bytes[0] != 'B' || bytes[1] != 'M') return false;
  const uint32_t headerSize = ReadLittleEndian32(bytes + 14);
  if (headerSize == 12) {
    size = {static_cast<int32_t>(ReadLittleEndian16(bytes + 18)), static_cast<int32_t>(ReadLittleEndian16(bytes + 20))};
    return true;
  }
  if ((headerSize >= 13 && headerSize <= 64) || headerSize == 108) {
    size = {static_cast<int32_t>(ReadLittleEndian32(bytes + 18)), static_cast<int32_t>(ReadLittleEndian32(bytes + 22))};
    return true;
  }
  return false;
}

namespace {

class TBufferSource : public TByteSource {
 public:
  TBufferSource(const uint8_t* bytes, int64_t count) : bytes_(bytes), count_(count) {}
  int64_t Count() const override { return count_; }
  const uint8_t* Bytes(int64_t position, int64_t length) override {
    return Fits(position, length, count_) ? bytes_ + position : nullptr;
  }

 private:
  const uint8_t* bytes_;
  int64_t count_;
};

}  // namespace

bool ProbeJpegSize(const uint8_t* bytes, int64_t count, TMediaSize& size) {
  if (bytes == nullptr) return false;
  TBufferSource source(bytes, count);
  return ProbeJpegSize(source, size);
}

bool ProbeJpegSize(TByteSource& source, TMediaSize& size) {
  const int64_t count = source.Count();
  int64_t position = 0;
  for (;;) {
    const uint8_t* markerBytes = source.Bytes(position, 2);
    if (markerBytes == nullptr || markerBytes[0] != 0xFF) return false;
    const uint8_t marker = markerBytes[1];
    position += 2;
    if (marker == kSoi) continue;
    if (marker == kEoi) return false;
    if (IsStartOfFrame(marker)) {
      // length (2), precision (1), height (2), width (2)
      const uint8_t* frame = source.Bytes(position, 7);
      if (frame == nullptr) return false;
      size = {static_cast<int32_t>(ReadBigEndian16(frame + 5)), static_cast<int32_t>(ReadBigEndian16(frame + 3))};
      return true;
    }
    const uint8_t* length = source.Bytes(position, 2);
    if (length == nullptr) return false;
    const int64_t next = position + ReadBigEndian16(length);
    if (next >= count || marker == kSos) return false;
    position = next;
  }
}

bool ProbeJpeg2000Size(const uint8_t* bytes, int64_t count, TMediaSize& size) {
  int64_t position = 0;
  for (;;) {
    if (!Fits(position, 2, count) || bytes[position] != 0xFF) return false;
    const uint8_t marker = bytes[position + 1];
    position += 2;
    if (marker == kEoi || marker == kSos) return false;
    if (marker == kSoc || marker == kSoi) continue;
    if (!Fits(position, 2, count)) return false;
    if (marker == kSiz) {
      // length (2), Rsiz (2), Xsiz (4), Ysiz (4)
      if (!Fits(position, 12, count)) return false;
      size = {static_cast<int32_t>(ReadBigEndian32(bytes + position + 4)),
              static_cast<int32_t>(ReadBigEndian32(bytes + position + 8))};
      return true;
    }
    const int64_t next = position + ReadBigEndian16(bytes + position);
    if (next >= count) return false;
    position = next;
  }
}

}  // namespace vt::foundation
