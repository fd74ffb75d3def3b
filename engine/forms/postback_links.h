// Script links that stand for requests: the postback calls of ASP.NET-style
// pages, a form-posting call, and the paging calls of a few catalogue sites.
// The tag loop hands over a hyperlink, form or frame value beginning
// "javascript:" or "__dopostback('" with the text written up to its start
// (ScanPos), or an event handler's value at the handler's entry.
//
// Thread rule: the thread processing the document.
#pragma once

namespace vt::engine {

struct TDocParseState;

// Turns the known call forms into records for found-link processing and
// writes a local link in place of the call; any other script goes to the
// script extractor. False when the value has no end: the rest of the page
// has then been written.
bool HandleScriptLink(TDocParseState& state);

}  // namespace vt::engine
