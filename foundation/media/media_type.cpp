#include "foundation/media/media_type.h"

#include <cstring>

namespace vt::foundation {

namespace {

// Signatures, chosen by the first byte; each needs `minCount` bytes.
//
//   "%PDF-"                      5   application/pdf
//   "BM", bytes 6..9 all zero   10   image/bmp
//   "CWS" / "FWS"                3   application/x-shockwave-flash
//   "FLV"                        3   video/flv
//   "GIF"                        3   image/gif
//   0x89 "PNG"                   4   image/png
//   FF D8 FF                     3   image/jpeg
//   any other first byte with "ftypqt" at 4..9   10   video/quicktime
struct TSignature {
  const char* prefix;
  int64_t minCount;
  const char* mimeType;
};

const TSignature kSignatures[] = {
    {"%PDF-", 5, "application/pdf"},
    {"BM", 10, "image/bmp"},
    {"CWS", 3, "application/x-shockwave-flash"},
    {"FWS", 3, "application/x-shockwave-flash"},
    {"FLV", 3, "video/flv"},
    {"GIF", 3, "image/gif"},
    {"\x89PNG", 4, "image/png"},
    {"\xFF\xD8\xFF", 3, "image/jpeg"},
};

constexpr char kQuickTimeBrand[] = "ftypqt";
constexpr int64_t kQuickTimeMinCount = 10;

bool HasPrefix(const uint8_t* bytes, int64_t count, const char* prefix) {
  const auto length = static_cast<int64_t>(std::strlen(prefix));
  return count >= length && std::memcmp(bytes, prefix, static_cast<size_t>(length)) == 0;
}

}  // namespace

std::string MimeTypeFromBuffer(const uint8_t* bytes, int64_t count) {
  if (bytes == nullptr || count <= 0) return "";
  bool firstByteKnown = false;
  for (const TSignature& signature : kSignatures) {
    if (bytes[0] != static_cast<uint8_t>(signature.prefix[0])) continue;
    firstByteKnown = true;
    if (count < signature.minCount || !HasPrefix(bytes, count, signature.prefix)) continue;
    // A BMP file header keeps its two reserved words at 6..9 zero; "BM" alone is too common in text.
    if (signature.prefix[0] == 'B' && (bytes[6] | bytes[7] | bytes[8] | bytes[9]) != 0) continue;
    return signature.mimeType;
  }
  if (!firstByteKnown && count >= kQuickTimeMinCount &&
      std::memcmp(bytes + 4, kQuickTimeBrand, sizeof(kQuickTimeBrand) - 1) == 0) {
    return "video/quicktime";
  }
  return "";
}

}  // namespace vt::foundation
