// Every probe over any bytes, with and without the type the bytes claim.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/media/media_size.h"
#include "foundation/media/media_type.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::foundation;
  const auto count = static_cast<int64_t>(size);
  const std::string sniffed = MimeTypeFromBuffer(data, count);
  // Naming the type sends each probe bytes that sniffing would keep from it; "image/jp2" is a type
  // MimeTypeFromBuffer never returns.
  for (const char* type : {"image/gif", "image/png", "image/jpeg", "image/jp2", "image/bmp",
                           "application/x-shockwave-flash", "video/flv"}) {
    TMediaSize mediaSize;
    ProbeMediaSize(type, data, count, mediaSize);
  }
  TMediaSize mediaSize;
  // An empty or PDF type matches no row, so this call then returns false without probing.
  ProbeMediaSize(sniffed, data, count, mediaSize);
  return 0;
}
