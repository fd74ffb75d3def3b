// Playlists, reference files, metalink files and station files: small files
// that only name the real stream. Every URL found goes through the
// attribute-value scanner and found-link processing. Files that list
// alternatives of one stream make their first URL the record that is
// downloaded and keep the others in its AltURLs (sorted, each once).
#pragma once

#include <string>

namespace vt::engine {

struct TDocParseState;

// Plain playlists and reference files ("[reference]" at the start: their
// http links become "mms://" links). Alternatives are collected for a
// reference file and for a text holding "--stop--". Without any of the
// known URL prefixes the "ref1=" line is taken.
void ExtractPlaylistLinks(TDocParseState& state);

// The "<url" elements of a metalink file that carry a "type" attribute: the
// first is the entry record, the others its alternatives.
void ExtractMetalinkUrls(TDocParseState& state);

// The stream addresses of a station file ("unicast url=" and its encoded
// run); each becomes a found link and the last one is returned ("" when
// none).
std::string ExtractStationUrl(TDocParseState& state);

}  // namespace vt::engine
