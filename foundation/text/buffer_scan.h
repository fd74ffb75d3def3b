// Scanning 8-bit text held in a caller's buffer: prefix tests, the first of
// several patterns, a pattern inside a stretch (forwards or backwards).
//
// A buffer is handed over as a std::string_view that starts at the byte to
// scan from and runs to the end of the bytes the caller holds. The end of
// the view counts as the terminating NUL, so no routine reads past it, and a
// view whose data() is null stands for a null pointer. Results are pointers
// into the view (null: nothing found).
//
// Case-insensitive routines (names ending in NoCase, and
// FindFirstPatternSkipBlanks) fold only the bytes "A" to "Z" of the text
// searched; the patterns are never folded, so callers write them in lower
// case. Nothing here depends on the locale, keeps state or allocates: any
// thread may call these routines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"

namespace vt::foundation {

// "A" to "Z" become "a" to "z"; every other byte stays.
using platform::LowerAsciiChar;

// An ordered set of patterns; where two match at one place the earlier wins.
// Every pattern must be non-empty (an empty one never matches).
using TPatterns = std::span<const std::string_view>;

// True when `buffer` begins with `prefix`. False for a null buffer or prefix;
// true for an empty prefix.
bool BufStartsWith(std::string_view buffer, std::string_view prefix);
bool BufStartsWithNoCase(std::string_view buffer, std::string_view prefix);
// True when BufStartsWith holds for any of `prefixes`; false for a null buffer.
bool BufStartsWithAny(std::string_view buffer, TPatterns prefixes);

// The first or the last `c` in `buffer`; null when there is none. As memchr
// and memrchr, but handed a few kilobytes at a time: a caller that asks
// again after each hit in a text full of them (a search's near-misses) then
// pays for the bytes between hits only, also where every call first checks
// the whole range it is given (the sanitizer build).
const char* FindByte(std::string_view buffer, char c);
const char* FindLastByte(std::string_view buffer, char c);

// True when the first `count` bytes of `a` and `b` are equal (NUL like any
// byte). False when either is null or shorter than `count`; true for count <= 0
// on two non-null views.
bool BufEqualBytes(std::string_view a, std::string_view b, int64_t count);

// Leftmost start at which one of `patterns` matches, or null. Start
// positions run while they are not beyond `endP` (null: no bound) and, unless
// `pastNul`, until the first NUL; no match spans a NUL or the end of the view,
// but a match starting at or before endP may end beyond it. On success
// `index` is the pattern's number (from 0) and `matchEnd` points at the last
// byte of the match; before the search they are set to -1 and null, so a
// failed search leaves them so.
const char* FindFirstPattern(std::string_view buffer, TPatterns patterns, const char*& matchEnd, int& index,
                             const char* endP = nullptr, bool pastNul = false);
const char* FindFirstPatternNoCase(std::string_view buffer, TPatterns patterns, const char*& matchEnd, int& index,
                                   const char* endP = nullptr, bool pastNul = false);
const char* FindFirstListPattern(std::string_view buffer, const std::vector<std::string>& patterns,
                                 const char*& matchEnd, int& index, const char* endP = nullptr, bool pastNul = false);
const char* FindFirstListPatternNoCase(std::string_view buffer, const std::vector<std::string>& patterns,
                                       const char*& matchEnd, int& index, const char* endP = nullptr,
                                       bool pastNul = false);

// The NoCase search that, after the pattern's first byte, skips buffer bytes
// of value 32 or less without consuming pattern bytes (markup split by blanks
// and line breaks). Always stops at a NUL; a match starts at the pattern's
// first byte itself.
const char* FindFirstPatternSkipBlanks(std::string_view buffer, TPatterns patterns, const char*& matchEnd, int& index,
                                       const char* endP = nullptr);

// First occurrence of `sub` at or after the start of `buffer` lying wholly
// before `endP` (null: no bound). Start positions run past NULs only with
// `pastNul`; no match spans a NUL. Null when none, `buffer` is null or `sub`
// is empty.
const char* FindInRange(std::string_view buffer, std::string_view sub, const char* endP = nullptr,
                        bool pastNul = false);
const char* FindInRangeNoCase(std::string_view buffer, std::string_view sub, const char* endP = nullptr,
                              bool pastNul = false);

// Last occurrence of `sub` wholly inside `range` (its first byte is Begin,
// its last byte Last), searched from the end over raw bytes. Null when none,
// when `range` is null, `sub` empty, or Begin is not below Last.
const char* FindBackward(std::string_view range, std::string_view sub);
const char* FindBackwardNoCase(std::string_view range, std::string_view sub);

// Walks back from `from` to the start of `buffer` (inclusive) and returns the
// first position where the buffer begins with `sub` (case-sensitive); null
// as soon as one of `stopBytes` is met first (at one position the `sub` test
// comes first). Null when `from` is null or outside `buffer`, or `sub` empty.
const char* FindBackwardUntil(std::string_view buffer, const char* from, std::string_view sub,
                              std::string_view stopBytes);

}  // namespace vt::foundation
