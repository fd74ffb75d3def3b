// Small byte-text helpers of URL admission, the filters and the macros. Case
// folding is A to Z only, as every URL comparison of the engine wants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/text/text_helpers.h"
#include "platform/ascii.h"

namespace vt::engine {

using foundation::LowerAscii;
using foundation::TrimBlanks;
using platform::StartsWithNoCase;
// First position of `sub` (any case) at or after `from`; npos when none.
size_t FindNoCase(std::string_view s, std::string_view sub, size_t from = 0);
// Whether `part` (any case) occurs in `s`.
bool ContainsNoCase(std::string_view s, std::string_view part);
// Every occurrence of `sub` (any case) replaced, left to right, without
// rescanning the replacement.
std::string ReplaceAllNoCase(std::string_view s, std::string_view sub, std::string_view replacement);
// First position at or after `from` where `mask` (lower case; "*" any run
// of bytes, every other byte compared with A to Z folded) matches a prefix
// of the rest of `s`; npos when none or the mask is empty. Linear in the
// text for each segment of the mask, whatever the number of "*".
size_t FindMaskNoCase(std::string_view s, std::string_view mask, size_t from = 0);
// find_first_of and find_last_of over the two bytes `a` and `b` (a path's
// separators, a line's ends): the standard ones search the set once for
// every byte of the text. FindLastEither looks at positions up to `pos`.
size_t FindEither(std::string_view s, char a, char b, size_t from = 0);
size_t FindLastEither(std::string_view s, char a, char b, size_t pos = std::string_view::npos);
// The archive's stub folder mark, which admission and naming both cut out
// of a link (any case).
inline constexpr std::string_view kWayBackStub = ".way_back_stub/";
// FindNoCase(s, kWayBackStub), looked for from its "_", which few links
// hold, rather than from its ".", which every host holds.
size_t FindWayBackStub(std::string_view s);
// StartsWithNoCase(url, "http://"), which most links ask: where the URL has
// eight bytes, its first eight are compared at once (a letter's byte with
// the 0x20 bit set is its lower case; the eighth byte is not compared).
inline bool StartsWithHttp(std::string_view url) {
  if (url.size() < 8) return StartsWithNoCase(url, "http://");
  constexpr char kHttp[8] = {'h', 't', 't', 'p', ':', '/', '/', '\0'};
  constexpr unsigned char kLower[8] = {0x20, 0x20, 0x20, 0x20, 0, 0, 0, 0};
  constexpr unsigned char kCompared[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  uint64_t word;
  uint64_t http;
  uint64_t lower;
  uint64_t compared;
  std::memcpy(&word, url.data(), sizeof word);
  std::memcpy(&http, kHttp, sizeof http);
  std::memcpy(&lower, kLower, sizeof lower);
  std::memcpy(&compared, kCompared, sizeof compared);
  return ((word | lower) & compared) == http;
}
// A decimal 32-bit number with an optional sign; nothing for any other text.
std::optional<int32_t> ParseInt32(std::string_view s);

}  // namespace vt::engine
