// Links in documents of special formats: movies, style sheets, text lists,
// playlists, feeds and Java classes. Each registers its extractor kinds with
// the document processor at engine start.
#pragma once

namespace vt::engine {

// Flash and Director movies.
void InstallMovieExtractors();
// Style sheets, text formats, playlists, station files, feeds and classes.
void InstallFormatExtractors();

}  // namespace vt::engine
