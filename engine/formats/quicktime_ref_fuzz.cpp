// The reference-movie scan over arbitrary bytes: the walk back from each
// ".mov" must stay inside the movie.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/formats/format_fuzz_support.h"
#include "engine/formats/text_scanners.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so reads past it are caught.
  const std::string movie(reinterpret_cast<const char*>(data), size);
  vt::engine::fuzzing::TFuzzDocument document("");
  vt::engine::ScanQuickTimeRef(document.State(), movie);
  return 0;
}
