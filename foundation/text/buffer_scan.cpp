/*
 * Searches a caller's view for prefixes, patterns and single bytes, with the main loops written
 * once as templates on a fold flag and most public functions reduced to a call that picks the
 * flag. The forward searches FindFirst and FindForward work out which starts are allowed, then
 * leave the comparison to MatchesAt, which refuses a NUL. The backward searches compare through
 * StartsWith, for which a NUL is a byte like the others. The blank-skipping search and the byte
 * searches have loops of their own.
 */
#include "foundation/text/buffer_scan.h"

#include <algorithm>
#include <cstring>

namespace vt::foundation {
namespace {

template <bool kFold>
char Fold(char c) {
  if constexpr (kFold) {
    return LowerAsciiChar(c);
  } else {
    return c;
  }
}

template <bool kFold>
bool StartsWith(std::string_view buffer, std::string_view prefix) {
  // Tested on data(), not on size: an empty prefix that points somewhere goes on to match after
  // zero rounds of the loop, while a default-made view is refused.
  if (buffer.data() == nullptr || prefix.data() == nullptr) return false;
  if (prefix.size() > buffer.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Fold<kFold>(buffer[i]) != prefix[i]) return false;
  }
  return true;
}

// Number of start positions a forward scan may try: up to and including
// `endP`, never beyond the view.
size_t StartLimit(std::string_view buffer, const char* endP) {
  if (endP == nullptr) return buffer.size();
  if (endP < buffer.data()) return 0;
  // The one added makes endP itself a permitted start: with endP at offset 2 of five bytes the
  // limit is 3, so starts 0, 1 and 2 are tried. The minimum covers an endP beyond the view.
  return std::min(buffer.size(), static_cast<size_t>(endP - buffer.data()) + 1);
}

// True when `pattern` matches at `at` without spanning a NUL or the view's end.
template <bool kFold>
bool MatchesAt(std::string_view buffer, size_t at, std::string_view pattern) {
  // Needs `at` to be no greater than the buffer's size, or the unsigned subtraction wraps; both
  // calling loops keep to that.
  if (pattern.empty() || pattern.size() > buffer.size() - at) return false;
  for (size_t j = 0; j < pattern.size(); ++j) {
    char c = buffer[at + j];
    // The NUL test stands apart from the compare, so a pattern that itself holds a NUL fails too,
    // even when the caller scans past NULs.
    if (c == '\0' || Fold<kFold>(c) != pattern[j]) return false;
  }
  return true;
}

// Places form the outer loop and patterns the inner, so the leftmost place beats pattern order. In
// "xabc" with "bc" and "abc", place 1 fails for the first and matches the second: index 1,
// matchEnd at offset 1 + 3 - 1 = 3. `Patterns` may be a span of views or a vector of strings, as
// each element converts to a view.
template <bool kFold, typename Patterns>
const char* FindFirst(std::string_view buffer, const Patterns& patterns, const char*& matchEnd, int& index,
                      const char* endP, bool pastNul) {
  matchEnd = nullptr;
  index = -1;
  if (buffer.data() == nullptr) return nullptr;
  const size_t limit = StartLimit(buffer, endP);
  for (size_t at = 0; at < limit; ++at) {
    if (!pastNul && buffer[at] == '\0') break;
    for (size_t k = 0; k < patterns.size(); ++k) {
      std::string_view pattern = patterns[k];
      if (MatchesAt<kFold>(buffer, at, pattern)) {
        index = static_cast<int>(k);
        matchEnd = buffer.data() + at + pattern.size() - 1;
        return buffer.data() + at;
      }
    }
  }
  return nullptr;
}

template <bool kFold>
const char* FindForward(std::string_view buffer, std::string_view sub, const char* endP, bool pastNul) {
  if (buffer.data() == nullptr || sub.empty()) return nullptr;
  // The byte at endP never belongs to a match, so a match must end before it.
  size_t usable = buffer.size();
  if (endP != nullptr) {
    // An endP at or before the start is handled apart, since a negative difference would turn into
    // a huge size. For "abcabc" with endP at offset 3, three bytes stay usable and "c" is found at
    // 2.
    usable = endP <= buffer.data() ? 0 : std::min(usable, static_cast<size_t>(endP - buffer.data()));
  }
  std::string_view bounded = buffer.substr(0, usable);
  // Written as a sum so that a `sub` longer than the bounded view ends the loop at once; a
  // subtraction would wrap.
  for (size_t at = 0; at + sub.size() <= bounded.size(); ++at) {
    if (!pastNul && bounded[at] == '\0') break;
    if (MatchesAt<kFold>(bounded, at, sub)) return bounded.data() + at;
  }
  return nullptr;
}

template <bool kFold>
const char* FindLast(std::string_view range, std::string_view sub) {
  // A range of one byte yields null even if it equals `sub`. The last size test keeps the
  // subtraction below from wrapping.
  if (range.data() == nullptr || sub.empty() || range.size() < 2 || sub.size() > range.size()) return nullptr;
  // The decrement follows the test, so the body sees the last fitting place first and 0 last: for
  // "abc" in "abcabc" it starts from 4 and tries 3 first.
  for (size_t at = range.size() - sub.size() + 1; at-- > 0;) {
    if (StartsWith<kFold>(range.substr(at), sub)) return range.data() + at;
  }
  return nullptr;
}

}  // namespace

bool BufStartsWith(std::string_view buffer, std::string_view prefix) {
  return StartsWith<false>(buffer, prefix);
}

bool BufStartsWithNoCase(std::string_view buffer, std::string_view prefix) {
  return StartsWith<true>(buffer, prefix);
}

bool BufStartsWithAny(std::string_view buffer, TPatterns prefixes) {
  if (buffer.data() == nullptr) return false;
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return BufStartsWith(buffer, prefix); });
}

namespace {

// The first window is short (the next hit is often near), the others longer.
constexpr size_t kFirstByteScanWindow = 64;
constexpr size_t kByteScanWindow = 4096;

}  // namespace

const char* FindByte(std::string_view buffer, char c) {
  // The step must add the window just searched before the larger one replaces it: the windows
  // begin at 0, 64, 4160 and so on, without gaps.
  for (size_t at = 0, window = kFirstByteScanWindow; at < buffer.size(); at += window, window = kByteScanWindow) {
    const size_t span = std::min(buffer.size() - at, window);
    if (const void* hit = std::memchr(buffer.data() + at, c, span)) return static_cast<const char*>(hit);
  }
  return nullptr;
}

const char* FindLastByte(std::string_view buffer, char c) {
  for (size_t end = buffer.size(), window = kFirstByteScanWindow; end > 0; window = kByteScanWindow) {
    const size_t span = std::min(end, window);
    // Lowered before the search, so `end` is both the start of this window and the limit of the
    // next. In 9000 bytes the windows begin at 8936, 4840, 744 and 0.
    end -= span;
    if (const void* hit = memrchr(buffer.data() + end, c, span)) return static_cast<const char*>(hit);
  }
  return nullptr;
}

bool BufEqualBytes(std::string_view a, std::string_view b, int64_t count) {
  if (a.data() == nullptr || b.data() == nullptr) return false;
  if (count <= 0) return true;
  // The count is positive here, so the cast keeps its value, and an oversized one is refused in 64
  // bits before it serves as a length.
  const auto n = static_cast<uint64_t>(count);
  if (n > a.size() || n > b.size()) return false;
  return a.substr(0, n) == b.substr(0, n);
}

const char* FindFirstPattern(std::string_view buffer, TPatterns patterns, const char*& matchEnd, int& index,
                             const char* endP, bool pastNul) {
  return FindFirst<false>(buffer, patterns, matchEnd, index, endP, pastNul);
}

const char* FindFirstPatternNoCase(std::string_view buffer, TPatterns patterns, const char*& matchEnd, int& index,
                                   const char* endP, bool pastNul) {
  return FindFirst<true>(buffer, patterns, matchEnd, index, endP, pastNul);
}

const char* FindFirstListPattern(std::string_view buffer, const std::vector<std::string>& patterns,
                                 const char*& matchEnd, int& index, const char* endP, bool pastNul) {
  return FindFirst<false>(buffer, patterns, matchEnd, index, endP, pastNul);
}

const char* FindFirstListPatternNoCase(std::string_view buffer, const std::vector<std::string>& patterns,
                                       const char*& matchEnd, int& index, const char* endP, bool pastNul) {
  return FindFirst<true>(buffer, patterns, matchEnd, index, endP, pastNul);
}

const char* FindFirstPatternSkipBlanks(std::string_view buffer, TPatterns patterns, const char*& matchEnd, int& index,
                                       const char* endP) {
  matchEnd = nullptr;
  index = -1;
  if (buffer.data() == nullptr) return nullptr;
  const size_t limit = StartLimit(buffer, endP);
  for (size_t at = 0; at < limit && buffer[at] != '\0'; ++at) {
    const char first = LowerAsciiChar(buffer[at]);
    for (size_t k = 0; k < patterns.size(); ++k) {
      std::string_view pattern = patterns[k];
      // The empty test must come first, as pattern[0] is read next.
      if (pattern.empty() || pattern[0] != first) continue;
      size_t next = at + 1;
      size_t matched = 1;
      while (matched < pattern.size() && next < buffer.size() && buffer[next] != '\0') {
        const char c = buffer[next++];
        // The cast keeps bytes above 127 from counting as blanks where char is signed. Blanks are
        // dropped before the compare, so a pattern with a blank after its first byte cannot match.
        if (static_cast<unsigned char>(c) <= 32) continue;
        if (LowerAsciiChar(c) != pattern[matched]) break;
        ++matched;
      }
      if (matched == pattern.size()) {
        index = static_cast<int>(k);
        // `next` is one past the last byte consumed. In "x< \r\n IMG src" the match of "<img"
        // starts at 1 and leaves `next` at 9, so matchEnd is at 8.
        matchEnd = buffer.data() + next - 1;
        return buffer.data() + at;
      }
    }
  }
  return nullptr;
}

const char* FindInRange(std::string_view buffer, std::string_view sub, const char* endP, bool pastNul) {
  return FindForward<false>(buffer, sub, endP, pastNul);
}

const char* FindInRangeNoCase(std::string_view buffer, std::string_view sub, const char* endP, bool pastNul) {
  return FindForward<true>(buffer, sub, endP, pastNul);
}

const char* FindBackward(std::string_view range, std::string_view sub) {
  return FindLast<false>(range, sub);
}

const char* FindBackwardNoCase(std::string_view range, std::string_view sub) {
  return FindLast<true>(range, sub);
}

const char* FindBackwardUntil(std::string_view buffer, const char* from, std::string_view sub,
                              std::string_view stopBytes) {
  if (from == nullptr || sub.empty() || buffer.data() == nullptr) return nullptr;
  if (from < buffer.data() || from >= buffer.data() + buffer.size()) return nullptr;
  for (size_t at = static_cast<size_t>(from - buffer.data()) + 1; at-- > 0;) {
    // The rest of the buffer is compared, not just the part up to `from`, so a match may extend
    // beyond `from`.
    if (BufStartsWith(buffer.substr(at), sub)) return buffer.data() + at;
    if (stopBytes.find(buffer[at]) != std::string_view::npos) return nullptr;
  }
  return nullptr;
}

}  // namespace vt::foundation
