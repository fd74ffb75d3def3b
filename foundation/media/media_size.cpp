/*
 * Chooses a size probe by searching the media type text for known format names, then hands it the
 * caller's buffer.
 */
#include "foundation/media/media_size.h"

#include "foundation/media/movie_size.h"
#include "foundation/media/picture_size.h"

namespace vt::foundation {

namespace {

using TProbe = bool (*)(const uint8_t*, int64_t, TMediaSize&);

// The first row whose text the type contains chooses the probe.
struct TProbeRow {
  const char* typePart;
  TProbe probe;
};

const TProbeRow kProbes[] = {
    {"gif", ProbeGifSize},      {"png", ProbePngSize},      {"jpeg", ProbeJpegSize},    {"jpg", ProbeJpegSize},
    {"j2c", ProbeJpeg2000Size}, {"jp2", ProbeJpeg2000Size}, {"j2k", ProbeJpeg2000Size}, {"bmp", ProbeBmpSize},
    {"flash", ProbeSwfSize},    {"flv", ProbeFlvSize},
};

// A GIF needs exactly this much: 6 bytes of signature and 2 for each side.
constexpr int64_t kMinProbeCount = 10;

}  // namespace

bool ProbeMediaSize(const std::string& mimeType, const uint8_t* bytes, int64_t count, TMediaSize& size) {
  // The movie probes compare bytes without a null check of their own, so this test must come
  // first.
  if (bytes == nullptr || count < kMinProbeCount) return false;
  for (const TProbeRow& row : kProbes) {
    if (mimeType.find(row.typePart) != std::string::npos) return row.probe(bytes, count, size);
  }
  return false;
}

}  // namespace vt::foundation
