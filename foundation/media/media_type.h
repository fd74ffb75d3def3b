// Media type of a file or buffer, told from its first bytes.
//
// Only a handful of formats are recognised: those whose pictures the results
// browser can measure and show, plus PDF and QuickTime so that the file map
// can name them. The routines never raise and keep no state.
#pragma once

#include <cstdint>
#include <string>

namespace vt::foundation {

// Media type text of the first `count` bytes ("image/png", "video/flv", ...),
// or "" when the bytes match no known signature or are too short for theirs.
// `count` of 0 or less gives "". Thread-safe.
std::string MimeTypeFromBuffer(const uint8_t* bytes, int64_t count);

}  // namespace vt::foundation
