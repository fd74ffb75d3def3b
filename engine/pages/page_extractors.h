// Page elements and the site rules of the document processor: image maps,
// titles, embedded video players and the fixes some sites' pages need before
// their links can be found. Registered with the document processor at
// engine start.
#pragma once

namespace vt::engine {

void InstallPageExtractors();

}  // namespace vt::engine
