#include "engine/admission/url_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "foundation/text/buffer_scan.h"
#include "foundation/text/byte_blocks.h"

namespace vt::engine {

size_t FindWayBackStub(std::string_view s) {
  constexpr size_t kLead = kWayBackStub.find('_');
  for (size_t at = s.find('_', kLead); at != std::string_view::npos; at = s.find('_', at + 1)) {
    if (StartsWithNoCase(s.substr(at - kLead), kWayBackStub)) return at - kLead;
  }
  return std::string_view::npos;
}

size_t FindNoCase(std::string_view s, std::string_view sub, size_t from) {
  if (sub.empty()) return from <= s.size() ? from : std::string_view::npos;
  // Candidates are found by their first byte (as written in either case);
  // only they are compared whole.
  const char first = foundation::LowerAsciiChar(sub.front());
  const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  const std::string_view rest = sub.substr(1);
  for (size_t i = from; i + sub.size() <= s.size(); ++i) {
    i = upper == first ? s.find(first, i) : FindEither(s, first, upper, i);
    if (i == std::string_view::npos || i + sub.size() > s.size()) break;
    if (StartsWithNoCase(s.substr(i + 1), rest)) return i;
  }
  return std::string_view::npos;
}

bool ContainsNoCase(std::string_view s, std::string_view part) {
  return FindNoCase(s, part) != std::string_view::npos;
}

// Both run as two library scans (which pass over many bytes at a time), the
// second only over what lies before the first one's find.
size_t FindEither(std::string_view s, char a, char b, size_t from) {
  if (from >= s.size()) return std::string_view::npos;
  const char* const base = s.data();
  const size_t length = s.size() - from;
  const auto* first = static_cast<const char*>(std::memchr(base + from, a, length));
  const size_t limit = first != nullptr ? static_cast<size_t>(first - base) : s.size();
  const auto* second = static_cast<const char*>(std::memchr(base + from, b, limit - from));
  if (second != nullptr) return static_cast<size_t>(second - base);
  return first != nullptr ? limit : std::string_view::npos;
}

size_t FindLastEither(std::string_view s, char a, char b, size_t pos) {
  if (s.empty()) return std::string_view::npos;
  using foundation::BitsOf;
  using foundation::TByteBlock;
  constexpr size_t kBlock = sizeof(TByteBlock);
  const char* const base = s.data();
  // The bytes before `end` are left to look at, sixteen a step from the
  // end: the last separator of a path mostly stands in its last block.
  size_t end = std::min(pos, s.size() - 1) + 1;
  const TByteBlock first = TByteBlock{} + static_cast<unsigned char>(a);
  const TByteBlock second = TByteBlock{} + static_cast<unsigned char>(b);
  for (; end >= kBlock; end -= kBlock) {
    TByteBlock here;
    std::memcpy(&here, base + end - kBlock, kBlock);
    if (const uint32_t bits = BitsOf((here == first) | (here == second)); bits != 0)
      return end - kBlock + 31U - static_cast<size_t>(__builtin_clz(bits));
  }
  while (end > 0) {
    --end;
    if (base[end] == a || base[end] == b) return end;
  }
  return std::string_view::npos;
}

std::string ReplaceAllNoCase(std::string_view s, std::string_view sub, std::string_view replacement) {
  if (sub.empty()) return std::string(s);
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = FindNoCase(s, sub, at)) != std::string_view::npos; at = hit + sub.size()) {
    out.append(s.substr(at, hit - at));
    out.append(replacement);
  }
  out.append(s.substr(at));
  return out;
}

size_t FindMaskNoCase(std::string_view s, std::string_view mask, size_t from) {
  if (mask.empty() || from > s.size()) return std::string_view::npos;
  std::vector<std::string_view> segments;
  for (size_t start = 0; start <= mask.size();) {
    const size_t star = mask.find('*', start);
    const size_t end = star == std::string_view::npos ? mask.size() : star;
    if (end > start) segments.push_back(mask.substr(start, end - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  const bool leadingStar = mask.front() == '*';
  if (segments.empty()) return from;
  // Only the leftmost place of the first segment needs trying: a later one
  // leaves less room for the segments after it. Each later segment takes its
  // leftmost place after the one before.
  size_t start = leadingStar ? from : FindNoCase(s, segments[0], from);
  if (start == std::string_view::npos) return start;
  size_t at = leadingStar ? from : start + segments[0].size();
  for (size_t i = leadingStar ? 0 : 1; i < segments.size(); ++i) {
    const size_t hit = FindNoCase(s, segments[i], at);
    if (hit == std::string_view::npos) return hit;
    at = hit + segments[i].size();
  }
  return start;
}

std::optional<int32_t> ParseInt32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace vt::engine
