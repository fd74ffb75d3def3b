// Pieces with which tests and the engine probe drive the link funnel outside
// a parser thread: found-link handlers that collect what found-link
// processing passes on (accepted and refused records with their flags), the
// page parts of a state, and value lines with marked values.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/links/doc_parse_state.h"
#include "engine/links/found_links.h"
#include "engine/model/get_rec.h"

namespace vt::engine {

// What found-link processing handed on while the collector was installed.
class TFoundLinkCollector {
 public:
  // Installs the collector as the found-link handlers; the previous ones are
  // put back when it is destroyed.
  TFoundLinkCollector();
  ~TFoundLinkCollector();
  TFoundLinkCollector(const TFoundLinkCollector&) = delete;
  TFoundLinkCollector& operator=(const TFoundLinkCollector&) = delete;

  // A stand-in for the parser thread a page record names: the handlers only
  // compare it, never use it.
  TParser* ParserToken() { return reinterpret_cast<TParser*>(&token_); }

  std::vector<std::unique_ptr<TGetRec>> Found;
  std::vector<std::unique_ptr<TGetRec>> Refused;

 private:
  TFoundLinkHandlers previous_;
  int token_ = 0;
};

// One value of a page line: the line with "[[" and "]]" around the value (the
// markers are removed); a line without them is the value alone.
struct TValueLine {
  std::string Text;
  size_t ValueStart = 0;
  size_t ValueEnd = 0;
};
TValueLine SplitValueLine(std::string_view line);

// Sets the page parts of `state` from its record's URL (PageDir, PageScheme,
// PageServer, PageHost and the local names of the URL and the referer).
void SetPageParts(TDocParseState& state);

}  // namespace vt::engine
