// The attribute-value scanner: the routine every extractor calls with one
// link value found in the page text. It decides what absolute URL the value
// stands for, hands a new record to found-link processing and writes the
// translated link into the rewritten page in place of the value.
#pragma once

#include <memory>
#include <string_view>

#include "engine/links/doc_parse_state.h"

namespace vt::engine {

class TGetRec;

// The value occupies LowText from `pos` up to `valueEnd`; `pos` is normally
// the state's ScanPos, and the page text up to it has been written. On
// return `pos` is behind the value (and behind the closing quotes when the
// no-follow mark was written) and the translation has been written when the
// state is Writable. isScript: a string from a script or flash variables.
// scriptFile, noPageGuess and keepRecord go to found-link processing.
// The result is the record found-link processing accepted for the value's
// main link, or null. With keepRecord an accepted record is moved into
// `kept` (the caller owns it; the result then points at it); without
// `kept` such a record is freed and the result is null.
TGetRec* ScanAttrValue(TDocParseState& state, size_t& pos, size_t valueEnd, bool isScript, bool scriptFile,
                       bool noPageGuess, bool keepRecord, std::unique_ptr<TGetRec>* kept = nullptr);

// Relative values that start with "../" (or "..\"): repairs the backslashes,
// reads a link to the site's top folder back into ResolvedUrl and drops
// surplus "../" groups by moving `pos` on.
void ClimbOut(TDocParseState& state, size_t& pos, size_t valueEnd);

// The fragment of `url` (behind its first "#") when the link-form name of
// `url` is the name of the URL up to and with that "#" followed by the
// fragment, so that links differing in their fragments alone share one name;
// empty when that is not sure. Only http and https URLs without "=" (nor
// "%" or "_" in the last three bytes) before a fragment of letters, digits,
// ".", "_" and "-" qualify: no naming rule reads across such a "#".
std::string_view NameNeutralFragment(std::string_view url);

}  // namespace vt::engine
