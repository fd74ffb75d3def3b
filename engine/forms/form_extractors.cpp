#include "engine/forms/form_extractors.h"

#include "engine/document/document_processor.h"
#include "engine/forms/form_collector.h"
#include "engine/forms/postback_links.h"
#include "engine/links/doc_parse_state.h"

namespace vt::engine {

namespace {

// An "<a " tag before its values are handed over: the text is written up to
// the tag at most.
bool AnchorBeforeValues(const TDocParseState& state) {
  const TTagEntry& entry = state.CurrentEntry();
  return state.TagIndex == kTagAnchor && state.ScanPos <= entry.Pos && state.LowFrom(entry.Pos).starts_with("<a ");
}

}  // namespace

void InstallFormExtractors() {
  SetExtractor(TExtractor::kForm, [](TDocParseState& state, std::string&) {
    CollectFormTag(state);
    return true;
  });
  SetExtractor(
      TExtractor::kPostback,
      [](TDocParseState& state, std::string&) {
        if (AnchorBeforeValues(state)) {
          RewriteAspNetAnchor(state);
          return true;
        }
        HandleScriptLink(state);
        return true;
      },
      // Every "<a " tag is sent here; only a page with a postback form
      // action has anchors to rewrite.
      [](TDocParseState& state) { return state.AspNetAction.empty() && AnchorBeforeValues(state); });
}

}  // namespace vt::engine
