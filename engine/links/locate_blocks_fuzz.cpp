// LocateBlocks over arbitrary pages and pattern texts. The first byte picks
// the flags, the bytes up to the first 0 byte after it are the page, the rest
// the pattern text. Every block reported must lie inside the page (the
// backward rule reports one byte more, and a closing tag without ">" runs to
// the end of the page), and a run stopped
// by the distance limit must report nothing but warnings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/links/block_patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  const int32_t flags = data[0] & 0x1F;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = rest.find('\0');
  const std::string_view page = rest.substr(0, split);
  const std::string_view patterns = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
  std::vector<std::string> lines;
  const bool ran = LocateBlocks(page, patterns, 8, flags, &lines);
  for (const std::string& line : lines) {
    if (!ran && !line.starts_with("Warning=")) std::abort();
    if (!line.starts_with("Block=")) continue;
    const size_t colon = line.find(':');
    const int64_t start = std::stoll(line.substr(6, colon - 6));
    const int64_t length = std::stoll(line.substr(colon + 1));
    if (start < 0 || length <= 0 || start + length > static_cast<int64_t>(page.size()) + 2) std::abort();
  }
  return 0;
}
