/*
 * Helpers for scanning a document's text within limits: a frame that bounds TextEnd for a time,
 * searches that stop at an end position, and the hand-over of a found value to the attribute
 * scanner.
 */
#include "engine/formats/format_scan.h"

#include <algorithm>

#include "engine/links/attr_value_scanner.h"

namespace vt::engine {

// An end already inside the text is kept. The destructor restores the old value on every way out
// of the scope.
TTextEndFrame::TTextEndFrame(TDocParseState& state) : state_(state), saved_(state.TextEnd) {
  if (state_.TextEnd == kNoPos || state_.TextEnd > state_.LowText.size()) state_.TextEnd = state_.LowText.size();
}

TTextEndFrame::~TTextEndFrame() {
  state_.TextEnd = saved_;
}

size_t FindBounded(const TDocParseState& state, std::string_view pattern, size_t from, size_t end, bool passZero) {
  end = std::min(end, state.LowText.size());
  if (from >= end || pattern.empty()) return kNoPos;
  std::string_view range(state.LowText.data() + from, end - from);
  // Unless passZero is set, the search ends at the first zero byte.
  if (!passZero) range = range.substr(0, range.find('\0'));
  const size_t at = range.find(pattern);
  return at == std::string_view::npos ? kNoPos : from + at;
}

size_t FindFirstOf(const TDocParseState& state, std::initializer_list<std::string_view> patterns, size_t from,
                   size_t end, size_t& which, bool passZero) {
  size_t best = kNoPos;
  size_t index = 0;
  for (std::string_view pattern : patterns) {
    // Each later search only needs to reach the best place so far.
    const size_t reach = best == kNoPos ? end : std::min(end, best + pattern.size());
    const size_t at = FindBounded(state, pattern, from, reach, passZero);
    if (at < best) {
      best = at;
      which = index;
    }
    ++index;
  }
  return best;
}

TGetRec* HandOverValue(TDocParseState& state, size_t start, size_t end, std::unique_ptr<TGetRec>* kept) {
  if (start < state.ScanPos || end <= start || end > state.LowText.size()) return nullptr;
  CopyUpTo(state, start);
  return ScanAttrValue(state, state.ScanPos, end, false, false, false, kept != nullptr, kept);
}

}  // namespace vt::engine
