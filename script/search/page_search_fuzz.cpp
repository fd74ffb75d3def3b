// Feeds arbitrary pages to the text search: the first line is the query,
// the rest the page. Checks that the snippets come from the converted text
// and that the caller's bytes stay as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/search/page_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::script;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = input.find('\n');
  const std::string query = lineEnd == std::string::npos ? input : input.substr(0, lineEnd);
  const std::string page = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1);
  const std::string copy = page;
  for (const bool allTerms : {true, false}) {
    std::string after, match, before;
    uint32_t checksum = 0;
    const bool found = SearchTextInFile("", page.data(), static_cast<int64_t>(page.size()), false, after, match, before,
                                        checksum, allTerms, query);
    if (checksum == 0 || page != copy) std::abort();
    if (found && !allTerms && match.empty()) std::abort();
    if (before.size() + match.size() + after.size() > page.size()) std::abort();
  }
  return 0;
}
