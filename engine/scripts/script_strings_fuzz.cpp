// The heuristic script-string scan over arbitrary blocks. The first byte
// holds the flags (site force, XML, a project, the block starting inside the
// text, an opening script tag); the rest is the text. The scan must end,
// stay inside the text, never move the written position backwards past the
// block's start, and keep both text copies the same length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/links/doc_parse_state.h"
#include "engine/scripts/script_fuzz_support.h"
#include "engine/scripts/script_links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  fuzzing::TFuzzPage fuzz(text, (flags & 4) == 0);
  TDocParseState& state = fuzz.state;
  state.IsXml = (flags & 2) != 0;
  // The block may start inside the text: a few bytes before it are not
  // part of it.
  const size_t blockStart = (flags & 8) != 0 ? std::min<size_t>(text.size(), (flags >> 5) + 1) : 0;
  const size_t tagEnd = (flags & 16) != 0 ? text.find('>', blockStart) : kNoPos;
  state.TagIndex = kTagScript;
  state.TagTable[kTagScript].Pos = blockStart;
  state.ScanPos = blockStart;
  state.TextEnd = text.size();
  const size_t length = state.LowText.size();
  ScanScriptStrings(state, (flags & 1) != 0, blockStart, tagEnd == std::string::npos ? kNoPos : tagEnd + 1);
  if (state.ScanPos > length + 1) std::abort();
  if (state.ScanPos + 5 < blockStart) std::abort();
  if (state.LowText.size() != length || state.OrigText.size() != length) std::abort();
  return 0;
}
