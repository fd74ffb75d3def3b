// Playlists, metalink files and station files over arbitrary text. The
// first byte picks the extractor (0 playlist, 1 metalink, 2 station file)
// and the style sheet, line-list, map and project scanners share the rest
// of the choices; the text follows. Each must stay inside the text and
// leave TextEnd unset.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/formats/format_fuzz_support.h"
#include "engine/formats/playlists.h"
#include "engine/formats/text_scanners.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzzing::TFuzzDocument document(text, "http://site.example/dir/list.asx");
  TDocParseState& state = document.State();
  state.TagIndex = kTagAnchor;
  switch (data[0] % 8) {
    case 0:
      ExtractPlaylistLinks(state);
      break;
    case 1:
      ExtractMetalinkUrls(state);
      break;
    case 2:
      state.TagIndex = kTagFrame;
      ExtractStationUrl(state);
      break;
    case 3:
      state.TagIndex = kTagStyle;
      ScanStyleSheet(state);
      break;
    case 4:
      ScanLineList(state);
      break;
    case 5:
      ScanAuthorwareMap(state);
      break;
    case 6:
      ScanProjectFile(state);
      break;
    default:
      ScanTocFile(state);
      break;
  }
  document.Check(text.size());
  return 0;
}
