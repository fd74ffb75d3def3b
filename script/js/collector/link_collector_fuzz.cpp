// Runs arbitrary bytes as a page script, twice through one collector (so the
// second run meets the globals of the first), and checks that every run ends
// with one of the result codes within the step limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "script/js/collector/link_collector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::script;
  const std::string script(reinterpret_cast<const char*>(data), size);
  TJSParser parser;
  parser.PageURL = "http://fuzz.example/dir/page.html?q=1";
  for (int run = 0; run < 2; ++run) {
    std::vector<std::string> list;
    std::string report;
    const int result = parser.Parse(script, list, report);
    if (result < -3 || result > 1) std::abort();
    // A script function counts an instruction before running it and its
    // caller's loop after, so each running call may add one step at the end.
    const int steps = parser.Interpreter->Steps;
    if (steps > TJSParser::kStepLimit + TInterpret::kMaxNestedCalls + 1) std::abort();
    if (result == -3 && steps < TJSParser::kStepLimit) std::abort();
    if (parser.Interpreter->Scopes.Count() != 1) std::abort();  // every scope pushed was popped
  }
  return 0;
}
