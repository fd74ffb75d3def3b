// Fixes some sites' pages need before their links can be found or before the
// saved copy works from the disk: scripts that would leave the page,
// trackers, players that load their video from elsewhere, and one video site
// whose file address is computed. Each rule edits both texts in place at the
// same offsets, so the saved page carries the change.
//
// Thread rule: the parser thread that processes the document.
#pragma once

#include <string>
#include <string_view>

namespace vt::engine {

struct TDocParseState;

// The rules in their order, over ScanPos to TextEnd, before the tag loop.
void ApplySiteRules(TDocParseState& state);

// The video file's address for a page of the numbered video site, or empty:
// folder (number / 1000) and a nine-character name from `alphabet` (36
// characters), both derived from the page's number.
std::string VideoPageToFlvUrl(std::string_view pageUrl, std::string_view alphabet);
std::string VideoPageToFlvUrl(std::string_view pageUrl);

}  // namespace vt::engine
