// Compression of whole buffers as one zlib stream (RFC 1950) at level 9. The
// compressed form carries no length of its own; callers keep the lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt::tables {

// Raises VTDB_COMPRESS on any failure.
std::vector<uint8_t> CompressBuffer(const void* input, size_t length);
// Inflates until the stream ends. Raises VTDB_UNCOMPRESS for a damaged,
// truncated or otherwise failing stream.
std::vector<uint8_t> DecompressBuffer(const void* input, size_t length);

}  // namespace vt::tables
