// The attribute-value scanner over arbitrary values. The first byte picks
// the tag kind (its low 6 bits name the tag-table entry), the second the
// flags (script value, link translation method, no-follow mark, refiling,
// base tag, primary source); the bytes up to the first 0 byte after them
// are the text before the value, then the value up to the next 0 byte, then
// the text after it. The scanner must stay inside the text, never move
// backwards over what was written, and keep both text copies the same
// length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/links/attr_value_scanner.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/html_scanner.h"
#include "engine/links/link_probe.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 2) return 0;
  static TDClass* project = [] {
    InitParams();
    auto* p = new TDClass();
    p->ResetDefaults();
    p->SetURL("http://site.example/dir/page.htm");
    p->Lev = 3;
    p->Emails = std::make_unique<TSharedSortedStrings>();
    return p;
  }();
  const int32_t entry = (data[0] & 63) % kTagCount;
  const uint8_t flags = data[1];
  const bool script = (flags & 1) != 0;
  project->LTMethod = (flags >> 1) & 3;
  project->LTNoFollow = (flags & 8) != 0;

  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t first = rest.find('\0');
  const std::string_view before = rest.substr(0, first);
  std::string_view value;
  std::string_view after;
  if (first != std::string_view::npos) {
    const std::string_view tail = rest.substr(first + 1);
    const size_t second = tail.find('\0');
    value = tail.substr(0, second);
    if (second != std::string_view::npos) after = tail.substr(second + 1);
  }

  TGetRec page;
  page.URL = (flags & 64) != 0 ? "https://site.example/dir/page.htm" : "http://site.example/dir/page.htm";
  page.Project = (flags & 128) != 0 ? nullptr : project;
  page.Lev = 2;
  page.Img = true;
  page.Depth = 2;
  TFoundLinkCollector collector;
  page.Parser = collector.ParserToken();
  TDocParseState state;
  state.Rec = &page;
  state.Refiling = (flags & 16) != 0;
  state.SourceIsPrimary = (flags & 32) != 0;
  SetPageParts(state);
  if ((flags & 48) == 48) SetBaseHref(state, "http://base.example/a/b/");
  state.SetText(std::string(before) + std::string(value) + std::string(after));
  state.TagIndex = entry;
  state.TagTable[static_cast<size_t>(entry)].Pos = 0;
  state.ScanPos = before.size();
  const size_t start = state.ScanPos;
  const size_t length = state.LowText.size();
  ScanAttrValue(state, state.ScanPos, before.size() + value.size(), script, false, false, false);
  if (state.ScanPos > length) std::abort();
  if (state.ScanPos < start && !(script && state.ScanPos + 5 == start)) std::abort();
  if (state.LowText.size() != length || state.OrigText.size() != length) std::abort();
  return 0;
}
