// The parameter markers of an SQL text.
//
// A parameter is written :name (letters, digits and "_") or :"any name"; the
// engine's statement receives "?" in its place, and the parameters are
// bound by position, so a name used twice stands for two markers. "::" is
// a literal ":" (time literals). Nothing inside '...', "...", `...` or a
// bracketed name [...] is a marker; a doubled quote stays inside its
// literal. A ":" that starts no name is kept as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt::platform {

// The text with every marker replaced by "?"; `names` (when given) receives
// the marker names in text order, duplicates included.
std::string ParseSqlParams(std::string_view sql, std::vector<std::string>* names);

}  // namespace vt::platform
