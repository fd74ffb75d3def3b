// Pieces the format scanners share: the text-end frame, bounded searches in
// the lower-cased text and the hand-over of one value to the attribute-value
// scanner.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "engine/links/doc_parse_state.h"

namespace vt::engine {

class TGetRec;

// While a scanner runs, an unset TextEnd stands for the end of the text; it
// is unset again when the scanner returns. A TextEnd past the text is
// clamped, so no scan reads beyond it.
class TTextEndFrame {
 public:
  explicit TTextEndFrame(TDocParseState& state);
  ~TTextEndFrame();
  TTextEndFrame(const TTextEndFrame&) = delete;
  TTextEndFrame& operator=(const TTextEndFrame&) = delete;

 private:
  TDocParseState& state_;
  size_t saved_;
};

// The first place of `pattern` in LowText within [from, end); npos when
// absent. Unless `passZero`, a 0 byte before it ends the search.
size_t FindBounded(const TDocParseState& state, std::string_view pattern, size_t from, size_t end,
                   bool passZero = false);

// The earliest of `patterns` within [from, end) (see FindBounded); `which`
// receives its index in the list. npos when none occurs.
size_t FindFirstOf(const TDocParseState& state, std::initializer_list<std::string_view> patterns, size_t from,
                   size_t end, size_t& which, bool passZero = false);

// Hands the value [start, end) to the attribute-value scanner: the text up
// to its start is written, the scanner translates it and moves ScanPos
// behind it. A value that starts before ScanPos (its bytes are written
// already) or is empty is not handed over. With `kept` the accepted record
// is kept for the caller. The result is the record the scanner returned.
TGetRec* HandOverValue(TDocParseState& state, size_t start, size_t end, std::unique_ptr<TGetRec>* kept = nullptr);

inline unsigned char ByteAt(const TDocParseState& state, size_t p) {
  return static_cast<unsigned char>(state.LowAt(p));
}

}  // namespace vt::engine
