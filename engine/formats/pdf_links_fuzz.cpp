// The PDF scan over arbitrary text (0 bytes kept, as a PDF keeps them): the
// values' ends must stay inside the text and the scan must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/formats/format_fuzz_support.h"
#include "engine/formats/text_scanners.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vt::engine::fuzzing::TFuzzDocument document(text, "http://site.example/dir/doc.pdf");
  vt::engine::TDocParseState& state = document.State();
  state.TextEnd = state.DocLen;
  state.TagIndex = vt::engine::kTagAnchor;
  vt::engine::ScanPdfLinks(state);
  if (state.ScanPos != size) std::abort();
  state.TextEnd = vt::engine::kNoPos;
  document.Check(size);
  return 0;
}
