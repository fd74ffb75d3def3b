/*
 * Packs a block into a zlib stream and unpacks it again, returning a vector cut to the exact size.
 * Failures, running out of memory included, are gathered in a flag and raised as one error code
 * per direction after cleanup.
 */
#include "tables/base/compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "tables/errors/engine_error.h"

namespace vt::tables {
namespace {

constexpr int kLevel = 9;

Bytef* In(const void* input) {
  return static_cast<Bytef*>(const_cast<void*>(input));
}

}  // namespace

std::vector<uint8_t> CompressBuffer(const void* input, size_t length) {
  std::vector<uint8_t> output;
  bool ok = length <= UINT_MAX && (input != nullptr || length == 0);
  if (ok) {
    try {
      // An upper bound for the output, so one call suffices; compress2 then replaces size with the
      // bytes written.
      uLongf size = compressBound(static_cast<uLong>(length));
      output.resize(size);
      // Stands in for a possibly null pointer when there is nothing to compress.
      static const Bytef kEmpty = 0;
      ok = compress2(output.data(), &size, length == 0 ? &kEmpty : In(input), static_cast<uLong>(length), kLevel) ==
           Z_OK;
      output.resize(size);
      output.shrink_to_fit();
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) {
    std::vector<uint8_t>().swap(output);
    RaiseEngineError(VTDB_COMPRESS);
  }
  return output;
}

std::vector<uint8_t> DecompressBuffer(const void* input, size_t length) {
  std::vector<uint8_t> output;
  z_stream stream{};
  // inflateInit comes last, so the inflateEnd below runs only for a stream that was set up.
  bool ok = length <= UINT_MAX && input != nullptr && inflateInit(&stream) == Z_OK;
  if (ok) {
    try {
      stream.next_in = In(input);
      stream.avail_in = static_cast<uInt>(length);
      output.resize(length * 2 + 64);
      int result = Z_OK;
      while (result == Z_OK) {
        if (stream.total_out == output.size()) output.resize(output.size() * 2);
        // Set again on each pass because a resize can move the buffer; total_out marks where
        // writing continues.
        stream.next_out = output.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(std::min<size_t>(output.size() - stream.total_out, UINT_MAX));
        result = inflate(&stream, Z_NO_FLUSH);
        // Input used up before the stream's end: the stream is truncated.
        if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
        if (result == Z_BUF_ERROR) result = Z_OK;
      }
      ok = result == Z_STREAM_END;
      output.resize(stream.total_out);
      output.shrink_to_fit();
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    // Outside the try block, so zlib's state is freed after a failed allocation too.
    inflateEnd(&stream);
  }
  if (!ok) {
    std::vector<uint8_t>().swap(output);
    RaiseEngineError(VTDB_UNCOMPRESS);
  }
  return output;
}

}  // namespace vt::tables
