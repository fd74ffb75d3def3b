// MatchFilterList over arbitrary entries: the first byte picks the level and
// include or exclude; the lines are the text, the server, the folder, the
// link text and then the entries.
#include <cstddef>
#include <cstdint>

#include "engine/admission/fuzz_support.h"
#include "engine/admission/url_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  std::vector<std::string> lines = fuzzing::InputLines(data + 1, size - 1);
  lines.resize(std::max<size_t>(lines.size(), 4));
  const TFilterLevel levels[] = {TFilterLevel::kPlain, TFilterLevel::kFolder, TFilterLevel::kFile};
  const TFilterContext context{levels[data[0] % 3], lines[1], lines[2], lines[3]};
  const std::vector<std::string> entries(lines.begin() + 4, lines.end());
  MatchFilterList(entries, lines[0], (data[0] & 4) != 0, context);
  std::vector<std::string> flagged = entries;
  flagged.push_back(" " + lines[3]);
  MatchFilterList(SwitchedOnEntries(flagged), lines[0], (data[0] & 4) == 0, context);
  return 0;
}
