// Process-wide state of the table engine above its engine sessions: the
// start and stop of the engine, the global engine session that the default
// session component works in, the session that engine code treats as
// current, and the engine version text.
//
// The engine starts when the default session component becomes active for
// the first time and stops when that session is deactivated; every other
// session component owns an engine session of its own (NewEngineSession).
// All of these take SessionLock, so they may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "tables/session/data_session.h"

namespace vt::tables {

// Shown by the EngineVersion property of the session, database, table and
// query components (assigning to that property does nothing).
inline constexpr std::string_view kEngineVersion = "3.26";

// The one process-wide lock of the session components. Recursive: a thread
// holding one session's lock may go on to lock another session.
std::recursive_mutex& SessionLock();

// Once per process: the engine module's start (InitEngineModule), then the
// global engine session. A second call does nothing.
void StartEngine();
// Only when started: frees the global engine session and clears the flag.
// The current engine session is cleared when it was the global one.
void StopEngine();
bool EngineStarted();

// The global engine session; engine error 10758 ("The database engine is not
// initialized") when the engine is not started.
TDataSession& GetEngineSession();

// The engine session engine code works in; the session components set it
// before every engine call. Null before the first call.
void SetCurrentEngineSession(TDataSession* session);
TDataSession* CurrentEngineSession();

// A further engine session, for a session component other than the default.
std::unique_ptr<TDataSession> NewEngineSession();
// Frees the session and leaves the pointer null; a null one is ignored.
void FreeEngineSession(std::unique_ptr<TDataSession>& session);

}  // namespace vt::tables
