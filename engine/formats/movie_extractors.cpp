/*
 * Registers the handlers for Flash and Director movies. The Flash one scans and rewrites the text
 * it is given, while the Director one ignores the text and passes on the path of a file on disk.
 */
#include "engine/document/document_processor.h"
#include "engine/formats/format_extractors.h"
#include "engine/formats/movie_links.h"
#include "engine/links/doc_parse_state.h"
#include "platform/file_system.h"

namespace vt::engine {

namespace {

// The saved copy of a Director movie: the destination once written, else the
// downloaded file.
std::string DirectorMovieFile(const TDocParseState& state) {
  // The destination counts only if it already exists; otherwise the library would be given a path
  // it cannot open.
  if (state.Writable && !state.DestFile.empty() &&
      platform::GetFileAttributes(state.DestFile) != platform::kInvalidFileAttributes)
    return state.DestFile;
  return state.SourceFile;
}

}  // namespace

void InstallMovieExtractors() {
  SetExtractor(TExtractor::kFlash, [](TDocParseState& state, std::string& text) {
    ExtractFlashLinks(text, state);
    return true;
  });
  SetExtractor(TExtractor::kDirector, [](TDocParseState& state, std::string&) {
    const std::string file = DirectorMovieFile(state);
    if (!file.empty()) ExtractDirectorLinks(file, state);
    return true;
  });
}

}  // namespace vt::engine
