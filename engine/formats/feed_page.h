// Feeds as pages: an RSS feed is replaced by a plain HTML page that lists
// its channel and items with their links, so the tag loop finds the links
// and the page is what gets saved.
#pragma once

#include <string>

namespace vt::engine {

struct TDocParseState;

// Replaces `document` (the feed's bytes) by the page and sets the record's
// MIME type to "text/html". A feed that cannot be read gives the page of
// whatever the reader holds (the skeleton for an unreadable one). The feed's
// texts are copied as they are: item descriptions carry HTML whose links
// the tag loop must find. Never raises.
void FeedToPage(TDocParseState& state, std::string& document);

// The page for a feed's bytes (the part of FeedToPage that builds it).
std::string FeedPageText(const std::string& feed);

}  // namespace vt::engine
