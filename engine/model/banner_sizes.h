// The common banner sizes: pictures of these sizes are skipped when a
// project asks for it. Each size is the width, "x" and the height in pixels,
// with a comma before and after it, so that a search for ",<w>x<h>," finds
// exactly one listed size. 63 sizes, kept in this order.
#pragma once

#include <string_view>

namespace vt::engine {

inline constexpr std::string_view kBannerSizes =
    ",60x52,80x340,88x31,100x70,120x60,120x90,120x240,125x44,125x90,125x125,130x40,130x80,137x60,140x40,150x74,"
    "155x40,156x60,175x45,180x60,196x46,200x42,200x50,220x40,230x33,234x60,240x160,250x50,275x80,300x60,300x130,"
    "357x40,370x50,392x72,400x40,400x50,400x60,400x62,400x64,400x68,420x80,432x50,450x75,460x60,460x55,466x54,"
    "468x55,468x60,468x64,468x68,468x70,472x64,486x60,554x90,450x50,450x80,479x98,420x60,460x68,460x90,100x450,"
    "600x90,120x600,100x100,";

}  // namespace vt::engine
