// ApplySubstitutions over arbitrary URLs and rules: the first byte picks
// OnlyMarked and ApplyAll, the first line is the URL, the rest the rules.
#include <cstddef>
#include <cstdint>

#include "engine/admission/fuzz_support.h"
#include "engine/admission/url_admission.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  std::vector<std::string> lines = fuzzing::InputLines(data + 1, size - 1);
  std::string url = lines[0];
  const TSubstitutionRules rules(lines.begin() + 1, lines.end());
  ApplySubstitutions(url, rules, (data[0] & 1) != 0, (data[0] & 2) != 0);
  return 0;
}
