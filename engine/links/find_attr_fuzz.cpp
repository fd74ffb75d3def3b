// The tag finder, the attribute finder and the value and word readers over
// arbitrary pages. The first byte picks the attribute name and the finder's
// flags; the rest is the page. Every position reported must lie inside the
// page, and the tag finder must make progress.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/links/html_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  static constexpr std::string_view kNames[] = {"src", "href", "style", "codebase", "\"", ">", "content=", "value"};
  const std::string_view name = kNames[data[0] & 7];
  const bool ignoreQuotes = (data[0] & 8) != 0;
  const bool retry = (data[0] & 16) != 0;
  const bool stopAtLineBreak = (data[0] & 32) != 0;
  TDocParseState state;
  state.SetText(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const size_t length = state.LowText.size();
  auto inside = [length](size_t p) { return p == kNoPos || p <= length; };
  size_t p = 0;
  for (int rounds = 0; rounds < 10000; ++rounds) {
    const int32_t index = FindNextTag(state, p);
    if (index < 0) break;
    if (index >= kTagCount) std::abort();
    const size_t tag = state.TagTable[static_cast<size_t>(index)].Pos;
    if (tag >= length) std::abort();
    const size_t attr = FindAttr(state, tag, name, ignoreQuotes, retry, stopAtLineBreak);
    if (!inside(attr) || !inside(state.PendingTagEnd)) std::abort();
    if (state.PendingTag >= 0) state.PendingTag = index;
    if (attr != kNoPos) {
      size_t value = attr;
      const size_t end = ValueBounds(state, value, stopAtLineBreak);
      if (!inside(end) || !inside(value) || (end != kNoPos && end < value)) std::abort();
      std::string word;
      WordBefore(state, value == kNoPos ? attr : value - 1, true, word);
      SecondWordBefore(state, attr == 0 ? kNoPos : attr - 1, true, word);
      LastWordBefore(state, attr, word);
      PrevNonBlankIs(state, attr, '=');
      NextNonBlankIs(state, attr, '+');
    }
    size_t flashEnd = 0;
    const size_t flash = FlashVarsValue(state, tag, flashEnd);
    if (!inside(flash) || !inside(flashEnd)) std::abort();
    if (!inside(FindAttrInTag(state, tag + 1, name, ignoreQuotes, retry, stopAtLineBreak))) std::abort();
    p = tag + 1;
  }
  return 0;
}
