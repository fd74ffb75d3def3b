// LIKE matching of the filter and SQL languages.
#pragma once

#include <cstdint>
#include <string_view>

namespace vt::tables {

// True when `subject` matches `pattern`: "%" matches any run of characters
// (also none, and a run of "%" likewise), "_" any one character (a whole
// UTF-8 sequence), and every other character compares by the locale's
// collation (bytes for language 0), so case counts unless both sides were
// case-mapped first. Both texts end at a zero byte or their end.
bool MatchLikePattern(uint16_t language, uint16_t sort, std::string_view subject, std::string_view pattern);

}  // namespace vt::tables
