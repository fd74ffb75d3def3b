// What the document companion library does, as plain functions the exported
// entries wrap and the tests call directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::companion {

// The uncompressed "FWS" movie of a compressed one ("CWS" or "FWC": zlib data
// after the 8-byte header), its length field set to its size. Inflating stops
// at the length the header declares; a body declaring more than `limit`
// bytes, or one that does not inflate at all, gives nothing.
std::optional<std::string> ExpandMovie(std::string_view body, uint32_t limit);

// The link-like strings of a Director movie's bytes, one a line (each line
// ended by LF): runs of printable bytes that hold a URL scheme ("http://",
// "https://", "ftp://", "mms://", "rtsp://") from the scheme on, or that end
// in a file extension of a page or medium. At most `maxLinks` lines, each
// string once, each of 5 to 300 bytes.
std::string DirectorStrings(std::string_view bytes, size_t maxLinks = 4096);

// How much of a Director file is read.
inline constexpr uint64_t kMaxDirectorBytes = 64u * 1024u * 1024u;

}  // namespace vt::companion
