// Wildcard masks of the URL filters and the FTP listing filters.
//
// A mask is found anywhere in the text unless anchored: a leading "^" ties it
// to the text's first byte, a trailing "$" to its last. "*" stands for any run
// of bytes, "[...]" for one byte of a set ("a-z" ranges, "x-" up to 255).
// "?" is an ordinary byte. Matching is case-sensitive and byte-wise; callers
// that want case-insensitive filters lower-case the text and write lower-case masks.
// No state: any thread may call these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt::foundation {

// True when `mask` is exactly "*", or when the mask matches `text`. False when
// either is empty (except for the mask "*").
bool MatchMask(std::string_view text, std::string_view mask);

// True when `MatchMask` holds for any mask of the list (tried in order); false
// for a missing list.
bool MatchesAnyMask(std::string_view text, const std::vector<std::string>* masks);

// Lower-cases "A" to "Z" of `text`, then `MatchesAnyMask`.
bool MatchesAnyMaskLower(std::string_view text, const std::vector<std::string>* masks);

}  // namespace vt::foundation
