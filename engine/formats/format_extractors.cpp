/*
 * Connects each special format's scanner to its kind in the document processor. All extractors
 * share one signature, but the string has different roles: most scanners ignore it, the movie and
 * class scanners read their bytes from it, and the station and feed ones write their result into
 * it.
 */
#include "engine/formats/format_extractors.h"

#include <string>

#include "engine/document/document_processor.h"
#include "engine/formats/class_files.h"
#include "engine/formats/feed_page.h"
#include "engine/formats/playlists.h"
#include "engine/formats/text_scanners.h"

namespace vt::engine {

namespace {

// An extractor that works on the state alone.
template <void (*Scan)(TDocParseState&)>
bool OnState(TDocParseState& state, std::string&) {
  // The scanner is a template argument, so every instance is a plain function with nothing
  // captured, and a void scanner gets the expected signature.
  Scan(state);
  return true;
}

}  // namespace

void InstallFormatExtractors() {
  SetExtractor(TExtractor::kStyleSheet, OnState<ScanStyleSheet>);
  SetExtractor(TExtractor::kToc, OnState<ScanTocFile>);
  SetExtractor(TExtractor::kM3u, OnState<ScanLineList>);
  SetExtractor(TExtractor::kAuthorware, OnState<ScanAuthorwareMap>);
  SetExtractor(TExtractor::kPdf, OnState<ScanPdfLinks>);
  SetExtractor(TExtractor::kProjectList, OnState<ScanProjectFile>);
  SetExtractor(TExtractor::kPlaylist, OnState<ExtractPlaylistLinks>);
  SetExtractor(TExtractor::kMetalink, OnState<ExtractMetalinkUrls>);
  // The movie and the class file arrive as `text`, before the state holds
  // any text.
  SetExtractor(TExtractor::kQuickTime, [](TDocParseState& state, std::string& movie) {
    ScanQuickTimeRef(state, movie);
    return true;
  });
  SetExtractor(TExtractor::kJavaClass, [](TDocParseState& state, std::string& bytes) {
    ExtractClassFileLinks(bytes, state);
    return true;
  });
  SetExtractor(TExtractor::kNsc, [](TDocParseState& state, std::string& url) {
    // Here the string is output only: it receives the station's address.
    url = ExtractStationUrl(state);
    return true;
  });
  SetExtractor(TExtractor::kFeed, [](TDocParseState& state, std::string& document) {
    // The feed goes in and the page comes back in the same string.
    FeedToPage(state, document);
    return true;
  });
}

}  // namespace vt::engine
