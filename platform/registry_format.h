// The registry store's file: one tree of keys and values per root.
//
// Layout (all integers unsigned 32-bit little-endian):
//
//   offset 0   8 bytes   magic "VTREG1\r\n"
//   offset 8   key       the root key (its name is empty)
//   then nothing: the file ends exactly after the root key
//
//   key      = u32 nameLength, name bytes,
//              u32 valueCount, valueCount x value,
//              u32 subkeyCount, subkeyCount x key
//   value    = u32 nameLength, name bytes, u32 type, u32 dataLength, data bytes
//
// Names and string data are 8-bit text (UTF-8), stored as given; string data
// carries its terminating NUL when the writer stored one. Values keep the
// order in which they were first set; subkeys are kept sorted by their name
// folded to lower case (A-Z only). Keys nest at most kMaxRegistryDepth deep.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt::platform {

inline constexpr int kMaxRegistryDepth = 512;

struct TRegValueEntry {
  std::string name;
  uint32_t type = 0;
  std::string data;
};

struct TRegKeyNode {
  std::string name;
  std::vector<TRegValueEntry> values;
  std::vector<std::unique_ptr<TRegKeyNode>> subkeys;
};

// The file's bytes for `root`.
std::string EncodeRegistry(const TRegKeyNode& root);

// Reads `bytes` into `root` (which the caller passes empty). False when the
// bytes are not a whole, well-formed store; `root` then holds every key and
// value read before the damage, so a damaged file loses no more than it must.
bool DecodeRegistry(std::string_view bytes, TRegKeyNode& root);

// Name comparison of the registry: bytes, with A-Z folded to a-z.
bool RegNamesEqual(std::string_view a, std::string_view b);
// Order of subkeys: by folded bytes.
bool RegNameLess(std::string_view a, std::string_view b);

}  // namespace vt::platform
