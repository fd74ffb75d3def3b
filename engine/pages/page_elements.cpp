/*
 * Rewrites image-map tags and video player regions while a page is parsed, and passes page titles
 * to the project. The work runs over one TDocParseState whose lower-case text is searched and
 * whose original text supplies what is shown, with the same offsets in both. The map goes straight
 * to the output through CopyUpTo and WriteOut, so its steps must follow page order. The player
 * region is instead overwritten in place at unchanged length, and markup that does not fit is left
 * in InsertAt and InsertText.
 */
#include "engine/pages/page_elements.h"

#include <charconv>
#include <memory>
#include <random>
#include <string>

#include "engine/document/document_processor.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/found_links.h"
#include "engine/links/html_scanner.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/storage/url_names.h"
#include "engine/storage/url_table.h"

namespace vt::engine {

namespace {

// The length of "</script>", which ends a player region.
constexpr size_t kScriptCloseLength = 9;

// The value of attribute `name` of the tag at `tagStart`: its default when
// the tag has none, 0 when the value is not a number.
int64_t DimensionOf(TDocParseState& state, size_t tagStart, std::string_view name, int64_t missing) {
  // The whole value must be a decimal number: "60" gives 60, while "60%", "wide" or a number too
  // large for 64 bits gives 0. A negative number comes back as it is, so the caller has to reject
  // anything below 1.
  size_t p = FindAttr(state, tagStart, name, false, false, false);
  if (p == kNoPos) return missing;
  const size_t end = ValueBounds(state, p, false);
  if (end == kNoPos || p == kNoPos) return 0;
  std::string_view value = state.LowRange(p, end);
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  int64_t number = 0;
  const auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || last != value.data() + value.size()) return 0;
  return number;
}

// How many cells of size `cell` one side of `length` pixels is cut into:
// edges at cell - 1, 2 * cell - 1, ... until one lies beyond the length.
int64_t CellsAlong(int64_t length, int64_t cell) {
  // With cells of 30, a length of 28 ends at the first edge, 29, and gives 1; a length of 60 needs
  // 29, 59 and 89, and (60 - 29) / 30 + 2 is 3. The result must agree with the loops in
  // ExpandImageMap, which stop at the same edge.
  if (length < cell - 1) return 1;
  return (length - (cell - 1)) / cell + 2;
}

void Report(const TDocParseState& state, const std::string& text) {
  const TDocumentReport& report = DocumentReport();
  if (report && state.Rec != nullptr) report(state.Rec->Parser, text, false);
}

// The generator is kept per thread, so parser threads draw numbers without a lock.
int32_t NextMapNumber() {
  if (const auto& source = MapNumberSource()) return source();
  thread_local std::minstd_rand generator{std::random_device{}()};
  return static_cast<int32_t>(generator() % 1000);
}

}  // namespace

std::function<int32_t()>& MapNumberSource() {
  static std::function<int32_t()> source;
  return source;
}

void ExpandImageMap(TDocParseState& state, int32_t cellSize) {
  // A cell size of 0 would divide by zero in CellsAlong and keep the loops below from advancing.
  if (state.TagIndex < 0 || cellSize <= 0) return;
  const size_t tag = state.CurrentEntry().Pos;
  if (tag == kNoPos || !state.LowFrom(tag).starts_with("<img")) return;
  const char after = state.LowAt(tag + 4);
  if ((after >= '0' && after <= '9') || (after >= 'a' && after <= 'z')) return;
  if (FindAttr(state, tag, "ismap", false, false, false) == kNoPos) return;
  if (FindAttr(state, tag, "usemap", false, false, false) != kNoPos) return;
  const int64_t width = DimensionOf(state, tag, "width", 750);
  const int64_t height = DimensionOf(state, tag, "height", 100);
  if (width <= 0 || height <= 0) return;
  // The page names the size: a huge one would make a line and a found link
  // for each of millions of cells.
  const int64_t columns = CellsAlong(width, cellSize);
  const int64_t rows = CellsAlong(height, cellSize);
  // Dividing the limit avoids a product that could overflow. 60x30 gives 3 columns against 10000 /
  // 2 = 5000 and passes; 1000000 both ways gives 33334 against 10000 / 33334 = 0 and is reported.
  if (columns > kMaxImageMapCells / rows) {
    Report(state, "Image map too large to expand (" + std::to_string(width) + "x" + std::to_string(height) +
                      "): " + (state.Rec != nullptr ? state.Rec->URL : std::string()));
    return;
  }
  // Stands after the size check, so an oversized map is reported even for a page that is not
  // written; a smaller one there gets neither map nor links.
  if (!state.Writable) return;

  CopyUpTo(state, tag);
  const std::string name = "VTQV" + std::to_string(NextMapNumber());
  std::string map = "<MAP NAME=\"" + name + "\">\r\n";
  const int64_t half = cellSize / 2;
  for (int64_t x0 = 0, x1 = cellSize - 1;; x0 = x1, x1 += cellSize) {
    for (int64_t y0 = 0, y1 = cellSize - 1;; y0 = y1, y1 += cellSize) {
      // Neighbouring cells share an edge: with a size of 30 the columns start at 0, 29 and 59, and
      // their centres lie at 15, 44 and 74.
      const std::string centre = std::to_string(half + x0) + "," + std::to_string(half + y0);
      map += "<AREA SHAPE=\"RECT\" COORDS=\"" + std::to_string(x0) + "," + std::to_string(y0) + "," +
             std::to_string(x1) + "," + std::to_string(y1) + "\" HREF=\"" + state.LastPageLocalLink + "@" + centre +
             "\">\r\n";
      auto link = std::make_unique<TGetRec>();
      link->URL = state.LastPageLinkUrl + "?" + centre;
      AddFoundLink(state, link, false, false, false, false, false);
      if (y1 > height) break;
    }
    if (x1 > width) break;
  }
  map += "</MAP>";
  WriteOut(state, map);
  // Copies "<img" and the character after it, so that USEMAP becomes the first attribute and the
  // rest of the tag follows unchanged.
  CopyUpTo(state, tag + 5);
  WriteOut(state, "USEMAP=\"#" + name + "\" ");
}

void ReportPageTitle(TDocParseState& state) {
  if (state.TextEnd == kNoPos || state.TagIndex < 0 || state.Rec == nullptr) return;
  const size_t tag = state.CurrentEntry().Pos;
  if (tag == kNoPos) return;
  const size_t close = state.LowText.find('>', tag);
  if (close == std::string::npos || close + 1 >= state.TextEnd) return;
  const std::string title(state.OrigRange(close + 1, state.TextEnd));
  TDClass* project = state.Rec->Project;
  if (title.empty() || project == nullptr || !project->OnText) return;
  project->OnText(*state.Rec, title);
}

int32_t TagIndexOf(const TDocParseState& state, std::string_view tagText) {
  const TTagTable& table = StaticTagTable();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].Tag.starts_with(tagText)) return static_cast<int32_t>(i);
  }
  return state.TagIndex;
}

void EmbedVideoPlayer(TDocParseState& state, std::string_view attributes) {
  const std::string a(attributes);
  ReplacePlayerRegion(state, [&a](const std::string& link) {
    return "<OBJECT" + a +
           ">\r\n<PARAM name=\"movie\" value=\"QuorvaneFLVPlayer.swf\"></PARAM><PARAM name=\"FlashVars\" value=\"fn=" +
           link + "&flvskin=QuorvaneFLVSkin.swf\" /><EMBED src=\"QuorvaneFLVPlayer.swf\" " + a +
           "type=\"application/x-shockwave-flash\" FlashVars=\"fn=" + link +
           "&flvskin=QuorvaneFLVSkin.swf\"></EMBED></OBJECT>";
  });
}

void ReplacePlayerRegion(TDocParseState& state, const std::function<std::string(const std::string& link)>& build) {
  // Without a complete region nothing changes, not even VideoUrl or LastLinkUrl.
  if (state.PlayerStart == kNoPos || state.PlayerEnd == kNoPos || state.PlayerEnd < state.PlayerStart) return;
  state.LastLinkUrl = state.VideoUrl;
  std::string fileName;
  bool stored = false;
  const TUrlTableHooks hooks = UrlTableHooksOf(state.UrlTable);
  UrlToFileName(state.Rec, state.VideoUrl, fileName, stored, 0, state.Substs.get(), &hooks, false, false, false,
                &state.SiteIds);
  TLocalLinkPage page;
  page.Project = state.Rec != nullptr ? state.Rec->Project : nullptr;
  page.Substs = state.Substs.get();
  page.PageLocalName = state.PageLocalName;
  page.AltLocalName = state.AltLocalName;
  page.UseAltLocalName = state.UseAltLocalName;
  std::string link;
  RelativeLocalLink(fileName, page, link);
  std::string escaped;
  // The link becomes one field of FlashVars, where a bare "&" would start the next field.
  for (const char c : link) escaped += c == '&' ? std::string("%26") : std::string(1, c);
  const std::string markup = build(escaped);
  // From here on VideoUrl holds the markup; the video's address remains in LastLinkUrl.
  state.VideoUrl = markup;

  // The region ends with its "</script>"; it never reaches past the text.
  const size_t start = state.PlayerStart;
  const size_t end = std::min(state.PlayerEnd + kScriptCloseLength, state.DocLen);
  if (start >= end) return;
  const size_t length = end - start;
  // Blanks of the same length keep later offsets valid and clear what shorter markup would leave
  // of the old script.
  ReplaceInBothTexts(state, start, std::string(length, ' '));
  if (markup.size() <= length) {
    ReplaceInBothTexts(state, start, markup);
  } else {
    // Longer markup would overwrite the page after the region: it goes in as
    // the page is written, before the blanked region.
    state.InsertAt = start;
    state.InsertText = markup;
  }
  // With the start moved behind PlayerEnd, a second call for the same region returns without
  // another replacement.
  state.PlayerStart = end;
}

}  // namespace vt::engine
