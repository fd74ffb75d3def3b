/*
 * Swaps the shared found-link handlers for ones that keep each record, and prepares a scan's
 * input: text with a value range, and a state whose page parts follow from its record. The
 * handlers point back at the collector, so it must outlive the scan. The record, URL table and
 * substitutions feed the local names, so they are set before the page parts.
 */
#include "engine/links/link_probe.h"

#include "engine/storage/url_names.h"
#include "engine/storage/url_table.h"

namespace vt::engine {

TFoundLinkCollector::TFoundLinkCollector() : previous_(FoundLinkHandlers()) {
  TFoundLinkHandlers& handlers = FoundLinkHandlers();
  handlers.AddFound = [this](TParser&, std::unique_ptr<TGetRec> record) {
    Found.push_back(std::move(record));
    // The returned pointer stays valid while Found grows, because the vector moves only the owning
    // pointers, not the records.
    return Found.back().get();
  };
  handlers.KeepsRefused = [](TParser&) { return true; };
  handlers.AddRefused = [this](TParser&, std::unique_ptr<TGetRec> record) { Refused.push_back(std::move(record)); };
}

TFoundLinkCollector::~TFoundLinkCollector() {
  FoundLinkHandlers() = previous_;
}

TValueLine SplitValueLine(std::string_view line) {
  TValueLine result;
  const size_t open = line.find("[[");
  const size_t close = open == std::string_view::npos ? std::string_view::npos : line.find("]]", open + 2);
  if (close == std::string_view::npos) {
    result.Text.assign(line);
    result.ValueEnd = result.Text.size();
    return result;
  }
  // `<a href="[[x]]">` becomes `<a href="x">` with ValueStart 9 and ValueEnd 10, the end being
  // exclusive.
  result.Text.assign(line.substr(0, open));
  result.ValueStart = result.Text.size();
  result.Text.append(line.substr(open + 2, close - open - 2));
  result.ValueEnd = result.Text.size();
  result.Text.append(line.substr(close + 2));
  return result;
}

namespace {

std::string LowerLocalName(const TDocParseState& state, const std::string& url) {
  std::string name;
  bool stored = false;
  const TUrlTableHooks hooks = UrlTableHooksOf(state.UrlTable);
  UrlToFileName(state.Rec, url, name, stored, 0, state.Substs.get(), &hooks, false, false, false);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

}  // namespace

void SetPageParts(TDocParseState& state) {
  if (state.Rec == nullptr) return;
  SplitUrl(state.Rec->URL, state.PageDir, state.PageScheme, state.PageHost, state.PageServer);
  if (state.PageScheme.empty()) state.PageScheme = "http://";
  state.PageLocalName = LowerLocalName(state, state.Rec->URL);
  state.AltLocalName = LowerLocalName(state, state.Rec->Referer);
  // The folder ends are positions within the local names, so they are computed after both names.
  state.PageFolderEnd = LocalFolderEnd(state.PageLocalName);
  state.AltFolderEnd = LocalFolderEnd(state.AltLocalName);
}

}  // namespace vt::engine
