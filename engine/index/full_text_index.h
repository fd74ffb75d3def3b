// The crawl engine's door to the full-text index: saved text documents of
// projects with IndexFiles are offered here, and the engine's start, run ends
// and teardown drive the index through the hooks installed here.
#pragma once

#include <string>

namespace vt::engine {

struct TGetRec;

// Offers the record's saved file to the index when its project indexes files
// and its content type holds "text/" (style sheets excepted). The first such offer of the engine's
// life starts the index (the companion library from the program folder, the
// data folder's "Index"), once, whatever the outcome. While the library is
// not loaded nothing is queued: the first refused offer sends report 1, the
// later ones stay silent. Any thread.
void AddFileToIndex(TGetRec& record);

// Whether the index was started in this engine's life.
bool FullTextIndexStarted();

// The library's full path and the index folder AddFileToIndex starts with.
std::string IndexLibraryPath();
std::string IndexFolderPath();

// Engine start: the fetch's offers, the kept copies' reports and the run
// end's flush lead here. Main thread.
void InstallFullTextIndex();
// Engine teardown: when the index was started, flush it and wait for the
// flush, then stop it; the hooks are removed and the one-time start may run
// again in a later engine life. Main thread.
void TeardownFullTextIndex();

}  // namespace vt::engine
