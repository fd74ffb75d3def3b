// Handlers the tag loop and the site rules call for particular elements:
// server-side image maps become client-side maps whose every cell is a link,
// the page title goes to the project, a tag's table entry is found by its
// text, and a video page's player region is replaced by the markup of the
// page's own video player.
//
// Thread rule: the parser thread that processes the document.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vt::engine {

struct TDocParseState;

// The cell size of the maps the tag loop asks for.
inline constexpr int32_t kImageMapCell = 30;
// A map of more cells than this is not expanded (the page names its size).
inline constexpr int64_t kMaxImageMapCells = 10000;

// An "<img ... ismap>" tag (the tag entry's Pos, TextEnd at the tag's end)
// gets a map named "VTQV" + a number from 0 to 999 written before it, whose
// cells link to the enclosing link's URL with the cell's centre as query.
void ExpandImageMap(TDocParseState& state, int32_t cellSize);

// Where the map name's number comes from; tests install a fixed one. Empty:
// a random number.
std::function<int32_t()>& MapNumberSource();

// The title element's text (the entry's Pos at "<title", TextEnd at its end)
// goes to the project's OnText event when it is not empty.
void ReportPageTitle(TDocParseState& state);

// The index of the first tag-table entry whose text begins with `tagText`;
// the current TagIndex when none does.
int32_t TagIndexOf(const TDocParseState& state, std::string_view tagText);

// Replaces the player region (PlayerStart up to PlayerEnd and its
// "</script>") by the player markup for VideoUrl, with `attributes` in the
// OBJECT and EMBED tags. Markup longer than the region is inserted at the
// region's start as the page is written; the region is blanked.
void EmbedVideoPlayer(TDocParseState& state, std::string_view attributes);

// The same with the markup built by `markup` from the relative link of
// VideoUrl's local file ("&" written "%26").
void ReplacePlayerRegion(TDocParseState& state, const std::function<std::string(const std::string& link)>& markup);

}  // namespace vt::engine
