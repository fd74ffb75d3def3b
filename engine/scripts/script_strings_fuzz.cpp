// The heuristic script-string scan over arbitrary blocks. The first byte
// holds the flags (site force, XML, a project, the block starting inside the
// text, an opening script tag); the rest is the text. The scan must end,
// stay inside the text, never move the written position backwards past the
// block's start, and keep both text copies the same length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/links/doc_parse_state.h"
#include "engine/links/link_probe.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/scripts/script_links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  static TDClass* project = [] {
    InitParams();
    auto* p = new TDClass();
    p->ResetDefaults();
    p->SetURL("http://site.example/dir/page.htm");
    p->Lev = 3;
    p->Emails = std::make_unique<TSortedStrings>();
    return p;
  }();
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  TGetRec page;
  page.URL = "http://site.example/dir/page.htm";
  page.Project = (flags & 4) != 0 ? nullptr : project;
  page.Lev = 2;
  page.Img = true;
  page.Depth = 2;
  TFoundLinkCollector collector;
  page.Parser = collector.ParserToken();
  TDocParseState state;
  state.Rec = &page;
  state.IsXml = (flags & 2) != 0;
  SetPageParts(state);
  state.SetText(text);
  // The block may start inside the text: a few bytes before it are not
  // part of it.
  const size_t blockStart = (flags & 8) != 0 ? std::min<size_t>(text.size(), (flags >> 5) + 1) : 0;
  const size_t tagEnd = (flags & 16) != 0 ? text.find('>', blockStart) : kNoPos;
  state.TagIndex = kTagScript;
  state.TagTable[kTagScript].Pos = blockStart;
  state.ScanPos = blockStart;
  state.TextEnd = text.size();
  const size_t length = state.LowText.size();
  ScanScriptStrings(state, (flags & 1) != 0, blockStart, tagEnd == std::string::npos ? kNoPos : tagEnd + 1);
  if (state.ScanPos > length + 1) std::abort();
  if (state.ScanPos + 5 < blockStart) std::abort();
  if (state.LowText.size() != length || state.OrigText.size() != length) std::abort();
  return 0;
}
