// Pieces shared by the script fuzz targets: one project built once, and a
// page record of it with a state over the fuzzed text, whose found links
// are collected instead of queued.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/links/doc_parse_state.h"
#include "engine/links/link_probe.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"

namespace vt::engine::fuzzing {

inline constexpr const char* kFuzzPage = "http://site.example/dir/page.htm";

inline TDClass& ScriptFuzzProject() {
  static TDClass* project = [] {
    InitParams();
    auto* p = new TDClass();
    p->ResetDefaults();
    p->SetURL(kFuzzPage);
    p->Lev = 3;
    p->Emails = std::make_unique<TSharedSortedStrings>();
    return p;
  }();
  return *project;
}

// A page of the project (or of none) and the state over `text`.
struct TFuzzPage {
  TFuzzPage(const std::string& text, bool withProject) {
    page.URL = kFuzzPage;
    page.Project = withProject ? &ScriptFuzzProject() : nullptr;
    page.Lev = 2;
    page.Img = true;
    page.Depth = 2;
    page.Parser = collector.ParserToken();
    state.Rec = &page;
    SetPageParts(state);
    state.SetText(text);
  }
  TGetRec page;
  TFoundLinkCollector collector;
  TDocParseState state;
};

}  // namespace vt::engine::fuzzing
