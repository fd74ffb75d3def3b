// Questions about counted 8-bit and UTF-16 strings: prefixes and suffixes,
// the first of several patterns, positions, simple masks, the value after a
// keyword, and digits grouped in thousands.
//
// Positions are 1-based; a routine answers 0 for "absent", except the -1
// routines CharPosFrom, WideCharPosFrom, WidePosEx, WidePos, WideStrPosEx and
// WideStrPos. NoCase routines fold only "A" to "Z" of the text searched (never
// the pattern, which callers write in lower case) and never depend on the
// locale. Stateless: any thread may call them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/text/buffer_scan.h"

namespace vt::foundation {

// False when `prefix` is empty or longer than `s`; a NUL in `s` within the
// prefix's span gives false. Inline: scanners ask it at every tag with a
// written prefix, which the compiler then compares in place.
inline bool StrStartsWith(std::string_view s, std::string_view prefix) {
  // A NUL in `s` could only match a NUL in the prefix, so a prefix without
  // one needs no further look at the NULs.
  return !prefix.empty() && prefix.size() <= s.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0 &&
         prefix.find('\0') == std::string_view::npos;
}
bool StrStartsWithNoCase(std::string_view s, std::string_view prefix);
// False when `s` or `suffix` is empty or the suffix is longer than `s`.
bool StrEndsWith(std::string_view s, std::string_view suffix);
bool StrEndsWithNoCase(std::string_view s, std::string_view suffix);
bool StrStartsWithAny(std::string_view s, TPatterns prefixes);
bool StrStartsWithAnyNoCase(std::string_view s, TPatterns prefixes);
bool StrEndsWithAny(std::string_view s, TPatterns suffixes);
bool StrEndsWithAnyNoCase(std::string_view s, TPatterns suffixes);

// True when one of `words` occurs in `s` starting exactly at `position`; a
// word running past the end of `s`, or an empty word, never matches. The
// NoCase form also fails at a NUL in `s`.
bool MatchesAnyAt(std::string_view s, int position, TPatterns words);
bool MatchesAnyAtNoCase(std::string_view s, int position, TPatterns words);

// Position of the leftmost match of any pattern (the earlier pattern first at
// one position); 0 when none or `s` is empty. The scan ends at a NUL in `s`.
int PosOfAnyNoCase(std::string_view s, TPatterns patterns);
bool ContainsAny(std::string_view s, TPatterns patterns);
bool ContainsAnyNoCase(std::string_view s, TPatterns patterns);

// Position of `sub` in `s` (from `start` on for PosExNoCase, start >= 1); 0
// when absent, when either is empty or `start` is beyond `s`. The scan ends
// at a NUL in `s`.
int PosNoCase(std::string_view sub, std::string_view s);
int PosExNoCase(std::string_view sub, std::string_view s, int start);

// Index of the first `c` at or after `start`; -1 when absent or `start` is
// below 1 or beyond `s`.
int CharPosFrom(std::string_view s, int start, char c);
// Index of the last `c`; 0 when absent.
int LastCharPos(char c, std::string_view s);
// Position of the first byte of `s` that is one of `chars`; 0 when none.
int PosOfAnyChar(std::string_view s, std::string_view chars);

// Simple lower-case masks: "*" matches any run of bytes, every other byte the
// folded byte of `s` at its place. A prefix match: bytes of `s` beyond the
// mask are ignored, and `s` must be at least as long as the mask.
bool MaskPrefixMatchNoCase(std::string_view s, std::string_view mask);
// First position of `s` at which MaskPrefixMatchNoCase holds for the rest;
// 0 when none, either is empty, or `start` (>= 1) is beyond `s`.
int MaskPosNoCase(std::string_view mask, std::string_view s);
int MaskPosExNoCase(std::string_view mask, std::string_view s, int start);

// UTF-16 positions, case-sensitive, by whole code units; -1 when absent.
int WideCharPosFrom(char16_t c, std::u16string_view s, int start);
// -1 also when `sub` is empty or `start` is below 1 or beyond
// Length(s) - Length(sub) + 1.
int WidePosEx(std::u16string_view sub, std::u16string_view s, int start);
int WidePos(std::u16string_view sub, std::u16string_view s);
int WideStrPosEx(std::u16string_view sub, std::u16string_view s, int start);
int WideStrPos(std::u16string_view sub, std::u16string_view s);

// The value after the lower-case `key` (such as "content-type:") up to the
// next CR or LF, trimmed of blanks and control characters; empty when the key
// is absent. `offset` (0 at first) advances past each key found, so repeated
// calls read repeated fields such as "set-cookie:".
std::string ReadKeywordValue(std::string_view s, std::string_view key, int& offset);
std::string GetKeywordValue(std::string_view s, std::string_view key);
// GetKeywordValue as a view into `s`.
std::string_view KeywordValueView(std::string_view s, std::string_view key);
// The value of a key whose bytes end just before `valueStart` in `s`: up to
// the next CR or LF, trimmed as above.
std::string_view ValueAfterKey(std::string_view s, size_t valueStart);

// `digits` with `separator` between groups of three from the right (a blank
// when the separator is empty or begins with a byte below 32); texts of 3
// characters or fewer unchanged. A sign counts like a digit.
std::string GroupThousands(std::string_view digits, std::string_view separator);
// GroupThousands with the user's thousands separator.
std::string GroupThousands(std::string_view digits);
std::string IntToStrGrouped(int32_t value);

}  // namespace vt::foundation
