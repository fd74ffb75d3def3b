// The Flash movie scan with rewriting over arbitrary movies. The first byte
// picks the link translation method (low 2 bits), whether the record has a
// project (bit 2) and a deep embedding page (bit 3, so links grow); the rest
// is the body. The scan must stay inside the body, and a movie whose tags
// were framed soundly before (each inside its parent, the file length its
// size) must be framed soundly after.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/formats/movie_companion.h"
#include "engine/formats/movie_links.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/link_probe.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"

namespace {

uint32_t Le(std::string_view s, size_t i, int bytes) {
  uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
  return v;
}

bool TagsFit(std::string_view body, size_t tag, size_t end) {
  while (tag < end) {
    if (tag + 2 > end) return false;
    const uint32_t header = Le(body, tag, 2);
    size_t length = header & 63, headerSize = 2;
    if (length == 63) {
      if (tag + 6 > end) return false;
      length = Le(body, tag + 2, 4);
      headerSize = 6;
    }
    if (length > end - tag - headerSize) return false;
    if ((header >> 6) == 39 && (length < 4 || !TagsFit(body, tag + headerSize + 4, tag + headerSize + length)))
      return false;
    tag += headerSize + length;
  }
  return true;
}

bool Framed(std::string_view body) {
  const size_t first = vt::engine::FirstMovieTag(body);
  return first != std::string_view::npos && Le(body, 4, 4) == body.size() && TagsFit(body, first, body.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  static TDClass* project = [] {
    InitParams();
    auto* p = new TDClass();
    p->ResetDefaults();
    p->SetURL("http://s.ex/pages/page.htm");
    p->Lev = 3;
    p->Emails = std::make_unique<TSharedSortedStrings>();
    return p;
  }();
  static TDocumentCompanion noCompanion("/nonexistent-folder");
  const uint8_t flags = data[0];
  project->LTMethod = flags & 3;

  TGetRec rec;
  rec.URL = "http://s.ex/movies/m.swf";
  rec.Referer = (flags & 8) != 0 ? "http://s.ex/a/b/c/d/e/f/g/page.htm" : "http://s.ex/pages/page.htm";
  rec.Project = (flags & 4) != 0 ? nullptr : project;
  rec.Lev = 2;
  rec.Img = true;
  rec.Depth = 2;
  TFoundLinkCollector collector;
  rec.Parser = collector.ParserToken();
  TDocParseState state;
  state.Rec = &rec;
  state.Writable = true;
  SetPageParts(state);
  state.UseAltLocalName = true;

  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool framed = Framed(body);
  ExtractFlashLinks(body, state, noCompanion);
  if (framed && !Framed(body)) std::abort();
  return 0;
}
