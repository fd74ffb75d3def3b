#include "foundation/system/masks.h"

#include <algorithm>
#include <bitset>

namespace vt::foundation {

namespace {

// One element of a segment: the set of bytes it matches at one text position.
using TElement = std::bitset<256>;
using TSegment = std::vector<TElement>;

// Parses "[...]" starting at mask[pos] == '['; leaves pos after the closing
// "]" (or at the end of the mask when there is none).
TElement ParseSet(std::string_view mask, size_t& pos) {
  size_t end = mask.find(']', pos + 1);
  const bool closed = end != std::string_view::npos;
  if (!closed) end = mask.size();
  const std::string_view body = mask.substr(pos + 1, end - pos - 1);
  pos = closed ? end + 1 : end;

  TElement set;
  size_t i = 0;
  if (!body.empty() && body[0] == '-') {  // a "-" right after "[" is a member
    set.set('-');
    i = 1;
  }
  while (i < body.size()) {
    const unsigned char from = static_cast<unsigned char>(body[i]);
    if (i + 1 < body.size() && body[i + 1] == '-') {
      // "x-y" is a range; a "-" that closes the set runs up to 255.
      const unsigned to = i + 2 < body.size() ? static_cast<unsigned char>(body[i + 2]) : 255u;
      for (unsigned b = from; b <= to; ++b) set.set(b);
      i += 3;
    } else {
      set.set(from);
      ++i;
    }
  }
  return set;
}

// Splits the mask (anchors and outer stars already removed) at runs of stars.
std::vector<TSegment> ParseSegments(std::string_view mask) {
  std::vector<TSegment> segments(1);
  size_t pos = 0;
  while (pos < mask.size()) {
    const char c = mask[pos];
    if (c == '*') {
      while (pos < mask.size() && mask[pos] == '*') ++pos;
      segments.emplace_back();
    } else if (c == '[') {
      segments.back().push_back(ParseSet(mask, pos));
    } else {
      TElement one;
      one.set(static_cast<unsigned char>(c));
      segments.back().push_back(one);
      ++pos;
    }
  }
  return segments;
}

bool MatchesAt(std::string_view text, size_t at, const TSegment& segment) {
  if (at + segment.size() > text.size()) return false;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (!segment[i].test(static_cast<unsigned char>(text[at + i]))) return false;
  }
  return true;
}

// Searches the segments forwards in order; returns the position after the
// last one's match, or npos.
size_t MatchForwards(std::string_view text, const std::vector<TSegment>& segments, size_t count, bool startAnchor) {
  size_t from = 0;
  for (size_t s = 0; s < count; ++s) {
    const TSegment& segment = segments[s];
    if (s == 0 && startAnchor) {
      if (!MatchesAt(text, 0, segment)) return std::string_view::npos;
      from = segment.size();
      continue;
    }
    size_t at = from;
    while (at + segment.size() <= text.size() && !MatchesAt(text, at, segment)) ++at;
    if (at + segment.size() > text.size()) return std::string_view::npos;
    from = at + segment.size();
  }
  return from;
}

// The next segment of a mask of plain bytes and stars from `pos` on (runs of
// stars skipped); `pos` moves past it. Empty at the mask's end.
std::string_view NextLiteral(std::string_view mask, size_t& pos) {
  while (pos < mask.size() && mask[pos] == '*') ++pos;
  const size_t end = std::min(mask.find('*', pos), mask.size());
  const std::string_view segment = mask.substr(pos, end - pos);
  pos = end;
  return segment;
}

// MatchForwards for the segments of a mask without sets: each a plain text,
// found by a search, nothing parsed or allocated.
size_t MatchLiteralsForwards(std::string_view text, std::string_view mask, bool startAnchor) {
  size_t from = 0;
  size_t pos = 0;
  for (bool first = true;; first = false) {
    const std::string_view segment = NextLiteral(mask, pos);
    if (segment.empty()) return from;
    if (first && startAnchor) {
      if (!text.starts_with(segment)) return std::string_view::npos;
      from = segment.size();
      continue;
    }
    const size_t at = text.find(segment, from);
    if (at == std::string_view::npos) return std::string_view::npos;
    from = at + segment.size();
  }
}

// MatchMask for a mask of plain bytes and stars, outer stars and anchors
// already taken off: the usual filter ("/thumbs/", ".jpg$").
bool MatchLiteralMask(std::string_view text, std::string_view mask, bool startAnchor, bool endAnchor) {
  if (!endAnchor) return MatchLiteralsForwards(text, mask, startAnchor) != std::string_view::npos;
  const size_t lastStar = mask.rfind('*');
  const std::string_view last = lastStar == std::string_view::npos ? mask : mask.substr(lastStar + 1);
  size_t from = 0;
  if (lastStar != std::string_view::npos) {
    from = MatchLiteralsForwards(text, mask.substr(0, lastStar), startAnchor);
    if (from == std::string_view::npos) return false;
  }
  if (last.size() > text.size() - from) return false;
  const size_t at = text.size() - last.size();
  if (lastStar == std::string_view::npos && startAnchor && at != 0) return false;
  return text.substr(at) == last;
}

}  // namespace

bool MatchMask(std::string_view text, std::string_view mask) {
  if (mask == "*") return true;
  if (text.empty() || mask.empty()) return false;

  bool startAnchor = false;
  bool endAnchor = false;
  if (mask.front() == '^') {
    startAnchor = true;
    mask.remove_prefix(1);
  }
  if (!mask.empty() && mask.back() == '$') {
    endAnchor = true;
    mask.remove_suffix(1);
  }
  if (mask.empty()) return true;
  while (!mask.empty() && mask.front() == '*') {
    startAnchor = false;
    mask.remove_prefix(1);
  }
  while (!mask.empty() && mask.back() == '*') {
    endAnchor = false;
    mask.remove_suffix(1);
  }
  if (mask.empty()) return true;

  if (mask.find('[') == std::string_view::npos) return MatchLiteralMask(text, mask, startAnchor, endAnchor);

  const std::vector<TSegment> segments = ParseSegments(mask);
  if (!endAnchor) return MatchForwards(text, segments, segments.size(), startAnchor) != std::string_view::npos;

  // End anchored: the segments before the last are found forwards; the last one
  // must end at the text's last byte. It may not reach back into bytes that an
  // earlier segment took, or "abc*bcd$" would match "abcd".
  const TSegment& last = segments.back();
  size_t from = 0;
  if (segments.size() > 1) {
    from = MatchForwards(text, segments, segments.size() - 1, startAnchor);
    if (from == std::string_view::npos) return false;
  }
  if (last.size() > text.size() - from) return false;
  const size_t at = text.size() - last.size();
  if (segments.size() == 1 && startAnchor && at != 0) return false;
  return MatchesAt(text, at, last);
}

bool MatchesAnyMask(std::string_view text, const std::vector<std::string>* masks) {
  if (masks == nullptr) return false;
  for (const std::string& mask : *masks) {
    if (MatchMask(text, mask)) return true;
  }
  return false;
}

bool MatchesAnyMaskLower(std::string_view text, const std::vector<std::string>* masks) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return MatchesAnyMask(lower, masks);
}

}  // namespace vt::foundation
