// The base-tag rule over arbitrary values. The input's first line is the
// base value, the second the page's URL. The rule must keep BaseHref a
// prefix of BaseHrefFull and count at least one level.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/links/html_scanner.h"
#include "engine/model/get_rec.h"
#include "engine/storage/url_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view value = input.substr(0, split);
  TGetRec rec;
  rec.URL = split == std::string_view::npos ? "http://page.example/a/b.htm" : std::string(input.substr(split + 1));
  TDocParseState state;
  state.Rec = &rec;
  std::string host;
  SplitUrl(rec.URL, state.PageDir, state.PageScheme, host, state.PageServer);
  state.PageLocalName = "page.example/a/b.htm";
  SetBaseHref(state, value);
  if (!state.BaseHref.empty()) {
    if (state.BaseHrefFull.compare(0, state.BaseHref.size(), state.BaseHref) != 0) std::abort();
    if (state.BaseDepth < 1) std::abort();
  }
  (void)ForwardSlashes(value);
  return 0;
}
