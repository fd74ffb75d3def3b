// A page record and document state for the format extractors' fuzz
// targets: a project on a fixed site, found links collected per input.
#pragma once

#include <cstdlib>
#include <memory>
#include <string_view>

#include "engine/links/doc_parse_state.h"
#include "engine/links/link_probe.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"

namespace vt::engine::fuzzing {

class TFuzzDocument {
 public:
  explicit TFuzzDocument(std::string_view text, const char* url = "http://site.example/dir/doc.bin") {
    static TDClass* project = [] {
      InitParams();
      auto* p = new TDClass();
      p->ResetDefaults();
      p->SetURL("http://site.example/dir/page.htm");
      p->Lev = 3;
      p->Emails = std::make_unique<TSharedSortedStrings>();
      return p;
    }();
    page_.URL = url;
    page_.Project = project;
    page_.Lev = 2;
    page_.Parser = collector_.ParserToken();
    state_.Rec = &page_;
    SetPageParts(state_);
    state_.SetText(text);
    state_.TextEnd = kNoPos;
  }

  TDocParseState& State() { return state_; }
  TGetRec& Page() { return page_; }

  // The scan stayed inside the text and kept both copies the same length.
  void Check(size_t length) const {
    if (state_.ScanPos > length || state_.LowText.size() != length || state_.OrigText.size() != length) std::abort();
    if (state_.TextEnd != kNoPos) std::abort();
  }

 private:
  TFoundLinkCollector collector_;
  TGetRec page_;
  TDocParseState state_;
};

}  // namespace vt::engine::fuzzing
