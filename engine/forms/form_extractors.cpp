#include "engine/forms/form_extractors.h"

#include "engine/document/document_processor.h"
#include "engine/forms/form_collector.h"
#include "engine/forms/postback_links.h"
#include "engine/links/doc_parse_state.h"

namespace vt::engine {

void InstallFormExtractors() {
  SetExtractor(TExtractor::kForm, [](TDocParseState& state, std::string&) {
    CollectFormTag(state);
    return true;
  });
  SetExtractor(TExtractor::kPostback, [](TDocParseState& state, std::string&) {
    // An "<a " tag comes before its values are handed over: the text is
    // written up to the tag at most.
    const TTagEntry& entry = state.CurrentEntry();
    if (state.TagIndex == kTagAnchor && state.ScanPos <= entry.Pos && state.LowFrom(entry.Pos).starts_with("<a ")) {
      RewriteAspNetAnchor(state);
      return true;
    }
    HandleScriptLink(state);
    return true;
  });
}

}  // namespace vt::engine
