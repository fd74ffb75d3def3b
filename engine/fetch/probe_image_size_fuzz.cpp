// ProbeImageSize over arbitrary bytes. The first byte picks the announced
// type; the rest is the start of a body, copied to a block of exactly its
// size so that any read past the end is caught. A size found is never
// negative, and a GIF's size comes from its first ten bytes only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/fetch/fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::array<const char*, 8> kTypes = {"image/gif", "image/png",   "image/jpeg", "image/jpg",
                                                    "image/jp2", "image/x-j2c", "image/j2k",  "text/html"};
  if (size < 1) return 0;
  const std::string type = kTypes[data[0] % kTypes.size()];
  const size_t length = size - 1;
  auto bytes = std::make_unique<char[]>(length == 0 ? 1 : length);
  if (length > 0) std::memcpy(bytes.get(), data + 1, length);
  int32_t width = -1, height = -1;
  const bool found = vt::engine::ProbeImageSize(type, bytes.get(), static_cast<int64_t>(length), width, height);
  if (!found) return 0;
  if (width < 0 || height < 0 || length < 10) std::abort();
  if (type == "image/gif") {
    int32_t w = -1, h = -1;
    if (!vt::engine::ProbeImageSize(type, bytes.get(), 10, w, h) || w != width || h != height) std::abort();
  }
  return 0;
}
