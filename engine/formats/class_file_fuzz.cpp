// The class-file walk over arbitrary bytes: it must stay inside them and
// end, whatever the pool's count, lengths and indexes claim.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/formats/class_files.h"
#include "engine/formats/format_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vt::engine::fuzzing::TFuzzDocument document("");
  if (size > 0 && (data[0] & 1) != 0) document.Page().ClassBase = "http://site.example/code/";
  vt::engine::ExtractClassFileLinks(bytes, document.State());
  return 0;
}
