// The crawl engine's process-wide context: what the engine sets up once
// before the main window exists and releases once after it is gone.
//
// Start-up and teardown requests nest: the first InitEngine sets the engine
// up, later ones only count; each TeardownEngine uncounts one and only the
// last tears down. Both run on the main thread.
//
// Start-up and teardown both remove the engine's stale temporary files
// (RemoveStaleFiles). Teardown ends and waits for every engine thread (the project-change
// thread, the threads of engine_threads.h and the overflow listing) before it
// frees anything they use. The ten engine locks live for the whole process
// (engine_locks.h), so a late caller never meets a deleted lock.
#pragma once

#include <functional>

namespace vt::engine {

class TDBURLs2;

void InitEngine();
void TeardownEngine();
// Between the first InitEngine and the last TeardownEngine.
bool EngineInitialized();

// Whether the engine's connection limits also go to a 64-bit registry view.
// This platform has one registry view only: always false.
bool Is64BitSystem();

// The main thread's URL-table handle (the default session, no name of its
// own); null while the engine is not initialised. Main thread only.
TDBURLs2* EngineUrlTable();

// The steps of start-up and teardown that belong to parts of the engine
// outside this context. An empty member skips its step. Set them before
// InitEngine; main thread.
struct TEngineContextHooks {
  // Start-up: the project being resumed, the full-text index flag and
  // window and the movie document library are cleared; the file searches'
  // list is made.
  std::function<void()> InitParts;
  // Teardown, first step: the file searches are stopped (their finder
  // threads are ended by the context afterwards).
  std::function<void()> StopSearches;
  // Teardown: when the full-text index is active, flush it, wait for the
  // flush and stop it.
  std::function<void()> StopFullTextIndex;
  // Teardown: unload the movie document library when it is loaded.
  std::function<void()> UnloadDocumentLibrary;
};
TEngineContextHooks& EngineContextHooks();

}  // namespace vt::engine
