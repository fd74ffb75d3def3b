/*
 * Connects three of the document processor's extractor slots to the page functions that do their
 * work; each handler ignores its string argument and returns true whatever the function it calls
 * found or changed.
 */
#include "engine/pages/page_extractors.h"

#include "engine/document/document_processor.h"
#include "engine/pages/page_elements.h"
#include "engine/pages/site_rules.h"

namespace vt::engine {

void InstallPageExtractors() {
  SetExtractor(TExtractor::kSiteRules, [](TDocParseState& state, std::string&) {
    ApplySiteRules(state);
    return true;
  });
  SetExtractor(TExtractor::kTitle, [](TDocParseState& state, std::string&) {
    ReportPageTitle(state);
    return true;
  });
  SetExtractor(TExtractor::kImageMap, [](TDocParseState& state, std::string&) {
    ExpandImageMap(state, kImageMapCell);
    return true;
  });
}

}  // namespace vt::engine
