// The parameter value scanner over arbitrary values. The first byte holds
// the tag entry (parameter, option, embed), the code-base class and a
// project; the bytes up to the first 0 byte after it are the text before
// the value, then the value up to the next 0 byte, then the text after it.
// The scanner must stay inside the text, never move the written position
// backwards, restore the flags it sets around a value, and keep both text
// copies the same length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/links/doc_parse_state.h"
#include "engine/scripts/script_fuzz_support.h"
#include "engine/scripts/script_links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t first = rest.find('\0');
  const std::string_view before = rest.substr(0, first);
  std::string_view value;
  std::string_view after;
  if (first != std::string_view::npos) {
    const std::string_view tail = rest.substr(first + 1);
    const size_t second = tail.find('\0');
    value = tail.substr(0, second);
    if (second != std::string_view::npos) after = tail.substr(second + 1);
  }

  fuzzing::TFuzzPage fuzz(std::string(before) + std::string(value) + std::string(after), (flags & 4) == 0);
  TDocParseState& state = fuzz.state;
  if ((flags & 8) != 0) state.LastClassLink = "Main.class";
  // Entry 18 (parameter) or 19 (option) with the value handed over, or the
  // whole tag (an embed or an option without a value) at the text's start.
  const int32_t entry = (flags & 1) != 0 ? 19 : 18;
  const bool wholeTag = (flags & 2) != 0;
  state.TagIndex = entry;
  state.TagTable[static_cast<size_t>(entry)].Pos = 0;
  state.ScanPos = wholeTag ? 0 : before.size();
  state.TextEnd = before.size() + value.size();
  const size_t start = state.ScanPos;
  const size_t length = state.LowText.size();
  const bool levelStep = state.TagTable[static_cast<size_t>(entry)].LevelStep;
  ScanParamValue(state);
  if (state.ScanPos > length || state.ScanPos < start) std::abort();
  if (state.LowText.size() != length || state.OrigText.size() != length) std::abort();
  if (state.FlashVarUrl || state.UseCodeBaseUrl || state.AlsoCodeBaseLink) std::abort();
  if (state.TagTable[static_cast<size_t>(entry)].LevelStep != levelStep) std::abort();
  return 0;
}
