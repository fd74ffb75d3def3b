// Links in Flash and Director movies. A Flash movie (body beginning "FWS",
// or "CWS" / "FWC" once the companion library has expanded it) is scanned
// byte by byte for URL-like strings; each becomes a found link and, where the
// page is rewritten, the movie takes the link's local name in place of the
// URL with its tag lengths and file length kept valid. A Director movie is
// listed by the companion library and each line becomes a found link.
//
// Thread rule: runs on the thread processing the document, on that
// document's state; the companion binding is shared (see movie_companion.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::engine {

class TDocumentCompanion;
struct TDocParseState;

// Scans and rewrites the Flash movie `body` (in and out: it may be expanded,
// changed in place and resized) of `state`'s record. `companion` expands a
// compressed body; without one that yields nothing.
void ExtractFlashLinks(std::string& body, TDocParseState& state, TDocumentCompanion& companion);
// The same with the process-wide companion binding.
void ExtractFlashLinks(std::string& body, TDocParseState& state);

// Adds the links the companion lists for the Director movie saved in
// `fileName`.
void ExtractDirectorLinks(const std::string& fileName, TDocParseState& state, TDocumentCompanion& companion);
void ExtractDirectorLinks(const std::string& fileName, TDocParseState& state);

// Where the first tag of the uncompressed movie `body` starts (after the
// header and its frame rectangle); npos when the header does not fit.
size_t FirstMovieTag(std::string_view body);

// Adds `delta` to the lengths of the tags that enclose the byte at `pos` of
// `body` (a DoAction tag, the DefineSprite around it, a DefineButton2 and its
// condition-action record). False, and the body unchanged, when a tag header
// or length leaves the body, the walk does not reach `pos`, or a short-form
// length would reach 63.
bool UpdateMovieTagLengths(std::string& body, size_t pos, int64_t delta);

}  // namespace vt::engine
