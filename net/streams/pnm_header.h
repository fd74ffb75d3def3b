// The header read of a PNM server: RealMedia chunks, each preceded by its
// length as a 16-bit big-endian number, found by searching the bytes for
// their identifiers, and the challenge record that may follow them.
//
//   len (2) ".RMF" ...   len (2) "PROP" ...   len (2) "CONT" ...
//   len (2) "MDPR" ... (one or more)          len (2) "DATA" ...
//   "L" ? ? ? ? "#" ? n, then n bytes (n = 64: the server's challenge)
//
// A header may arrive over several reads: the reader tells a header that is
// complete from one still arriving (a chunk or record cut by the end of the
// bytes, or a required chunk not there yet while the bytes end at a chunk's
// end) and from one that is broken (a required chunk missing with other
// bytes in its place, or a chunk too short for its fields). Pure code: no
// client, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::net {

struct TPnmStreamChunk {
  std::string Name, MimeType;
  uint32_t DurationPosition = 0;  // of the duration field in the header bytes
};

struct TPnmHeader {
  // ".RMF" (the server's or an 18-byte one of ours), "PROP", "CONT", the
  // "MDPR" chunks and an 18-byte "DATA" chunk (the server's or ours), with
  // the data chunk's offset written into "PROP".
  std::string HeaderBytes;
  std::vector<TPnmStreamChunk> Streams;
  uint32_t TotalDuration = 0;     // ms, from "PROP"
  uint32_t DataSizePosition = 0;  // of the data chunk's size field
  // Where the challenge record starts in the bytes read, or npos.
  size_t RecordAt = std::string_view::npos;
  // The bytes end right at a chunk's end: the whole header, or one cut
  // between two chunks whose rest (a further stream, the data chunk, the
  // challenge record) is still on its way.
  bool MayContinue = false;
};

enum class TPnmHeaderResult { kComplete, kIncomplete, kBroken };

// Reads the header chunks of `bytes`. kComplete fills `header`.
TPnmHeaderResult ReadPnmHeaderChunks(std::string_view bytes, TPnmHeader& header);

// The length of the challenge record at `at` (8 + its byte 7), or 0 when
// the bytes there hold no whole record of the "#" kind.
size_t PnmRecordLength(std::string_view bytes, size_t at);

}  // namespace vt::net
