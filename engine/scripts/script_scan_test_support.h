// A fixture for the script-string and parameter-value scans: a page record
// of a project, a state over one text with the page written to a file, and
// the links found-link processing took, each with the state's flags at the
// moment it was taken.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/links/doc_parse_state.h"
#include "engine/links/found_links.h"
#include "engine/links/link_probe.h"
#include "engine/model/engine_test_support.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"

namespace vt::engine::testing {

inline constexpr const char* kScanPage = "http://site.example/dir/page.htm";

// One link as found-link processing took it.
struct TTakenLink {
  std::string Url;
  int32_t Lev = 0;
  bool FlashVarUrl = false;
  bool ScriptPageGuess = false;
};

// What one scan left: the page as written and the links taken.
struct TScanResult {
  std::string Page;
  std::vector<TTakenLink> Links;
  std::vector<std::string> Urls() const {
    std::vector<std::string> urls;
    for (const TTakenLink& l : Links) urls.push_back(l.Url);
    return urls;
  }
};

class ScriptScanTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project_ = std::make_unique<TDClass>();
    project_->ResetDefaults();
    project_->SetURL(kScanPage);
    project_->Dir = Path("dl");
    project_->Lev = 5;
    rec_.URL = kScanPage;
    rec_.Project = project_.get();
    rec_.FName = "page.htm";
    rec_.Lev = 3;
    rec_.Img = true;
    rec_.Depth = 2;
  }

  // Runs `scan` over `text` as tag entry `entry` (at position 0) with
  // ScanPos at `from` and TextEnd at `to` (the text's end when kNoPos);
  // the text outside is copied unchanged.
  TScanResult Run(const std::string& text, int32_t entry, size_t from, size_t to,
                  const std::function<void(TDocParseState&)>& scan) {
    TFoundLinkCollector collector;
    rec_.Parser = collector.ParserToken();
    state_ = std::make_unique<TDocParseState>();
    TDocParseState& state = *state_;
    TScanResult result;
    const auto previous = FoundLinkHandlers().AddFound;
    FoundLinkHandlers().AddFound = [&](TParser& parser, std::unique_ptr<TGetRec> record) {
      result.Links.push_back({record->URL, record->Lev, state.FlashVarUrl, state.ScriptPageGuess});
      return previous(parser, std::move(record));
    };
    state.Rec = &rec_;
    state.Writable = true;
    const std::string out = Path("out.htm");
    state.OutFile = foundation::CreateFileAlways(out);
    SetPageParts(state);
    state.SetText(text);
    state.TagIndex = entry;
    state.TagTable[static_cast<size_t>(entry)].Pos = 0;
    CopyUpTo(state, from);
    state.TextEnd = to == kNoPos ? state.LowText.size() : to;
    scan(state);
    state.TextEnd = state.LowText.size();
    CopyUpTo(state, state.LowText.size());
    CloseOut(state);
    FoundLinkHandlers().AddFound = previous;
    result.Page = ReadFile(out);
    rec_.Parser = nullptr;
    return result;
  }

  std::unique_ptr<TDClass> project_;
  TGetRec rec_;
  std::unique_ptr<TDocParseState> state_;
};

}  // namespace vt::engine::testing
