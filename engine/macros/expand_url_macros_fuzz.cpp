// ExpandUrlMacros over arbitrary texts in both modes, with lowered caps so
// that each input stays quick. Texts that name files are passed over: a
// macro may read any local file, and a fuzzer must not block on a device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/admission/fuzz_support.h"
#include "engine/admission/url_text.h"
#include "engine/macros/url_macros.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (FindNoCase(text, "file") != std::string::npos || FindNoCase(text, "mapfile") != std::string::npos) return 0;
  TDClass& project = fuzzing::FuzzProject();
  project.MacroVariables.Clear();
  const TMacroLimits limits{20000, 2000, 16 * 1024};
  TMacroTexts texts;
  std::string result;
  const bool list = (data[0] & 1) != 0;
  const TMacroOutcome outcome = ExpandUrlMacros(
      &project, text, list, result, (data[0] & 2) != 0 ? "http://b.example/d/f.html" : "", 45000.5, 1, &texts, limits);
  if (texts.size() > limits.Texts) std::abort();
  for (const TMacroText& t : texts) {
    if (t.Text.size() > limits.TextSize) std::abort();
  }
  if (!list && !outcome.Stopped() && result.find("{:") != std::string::npos) std::abort();
  return 0;
}
