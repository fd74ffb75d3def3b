// Escaped-script unescaping over arbitrary blocks. The first byte picks what
// the block begins with (nothing, or "<script>" followed by one of the
// escaped forms) and where the block ends inside the text; the rest is the
// script. Unescaping must keep the length of both texts, keep LowText the
// folded copy of OrigText, change nothing outside the block and nothing at
// all when it answers false.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/links/doc_parse_state.h"
#include "engine/scripts/script_links.h"
#include "foundation/text/buffer_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::engine;
  if (size < 1) return 0;
  static constexpr std::string_view kStarts[] = {
      "",
      "<script>",
      "<script>function decode() { d(\"",
      "<script><!--\ndocument.write(unescape(",
      "<script>hp_d00(unescape(",
      "<script>eval(unescape(\"\")); _c=\"\"; _c+=\"\"; eval(unescape(\"\")); _x(\"",
      "<SCRIPT language=x>\r\n document.write(unescape('",
      "<script>document.write(unescape(\"",
  };
  const uint8_t selector = data[0];
  const std::string_view start = kStarts[selector % std::size(kStarts)];
  const std::string block = std::string(start) + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  // A block ending before the text does, or running to its end.
  const std::string after = (selector & 8) != 0 ? "</script><p>after</p>" : "";
  const std::string text = "<p>" + block + after;

  TDocParseState state;
  state.SetText(text);
  const size_t p = 3;
  const size_t end = p + block.size();
  const bool replaced = UnescapeScriptBlock(state, p, end);

  if (state.OrigText.size() != text.size() || state.LowText.size() != text.size()) std::abort();
  for (size_t i = 0; i < text.size(); ++i) {
    if (state.LowText[i] != vt::foundation::LowerAsciiChar(state.OrigText[i])) std::abort();
    if ((i < p || i >= end || !replaced) && state.OrigText[i] != text[i]) std::abort();
  }
  return 0;
}
