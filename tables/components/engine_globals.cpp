/*
 * Keeps the engine's process-wide state in one struct, and the functions that touch it take
 * SessionLock first. StartEngine has to run before GetEngineSession; after StopEngine the engine
 * can be started again. The current session is a borrowed pointer, so both functions that free a
 * session clear it first when it points at the one going away.
 */
#include "tables/components/engine_globals.h"

#include "tables/base/engine_module.h"
#include "tables/errors/engine_error.h"

namespace vt::tables {
namespace {

struct TEngineGlobals {
  bool started = false;
  std::unique_ptr<TDataSession> globalSession;
  TDataSession* currentSession = nullptr;
};

// The struct has no guard of its own, so callers must hold SessionLock while they use the
// reference.
TEngineGlobals& Globals() {
  static TEngineGlobals globals;
  return globals;
}

}  // namespace

std::recursive_mutex& SessionLock() {
  // Never destroyed: sessions freed while the program ends still lock it.
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

void StartEngine() {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  TEngineGlobals& globals = Globals();
  if (globals.started) return;
  InitEngineModule();
  globals.globalSession = std::make_unique<TDataSession>();
  // Set last, so an exception from either step above leaves the engine marked as stopped.
  globals.started = true;
}

void StopEngine() {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  TEngineGlobals& globals = Globals();
  if (!globals.started) return;
  // Engine code must never go on working in the session freed here.
  if (globals.currentSession == globals.globalSession.get()) globals.currentSession = nullptr;
  globals.globalSession.reset();
  globals.started = false;
}

bool EngineStarted() {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  return Globals().started;
}

TDataSession& GetEngineSession() {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  TEngineGlobals& globals = Globals();
  if (!globals.started) RaiseEngineError(VTDB_NOTINITIALIZED);
  // The reference is good only until StopEngine: the lock ends with this call and does not cover
  // its use.
  return *globals.globalSession;
}

void SetCurrentEngineSession(TDataSession* session) {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  Globals().currentSession = session;
}

TDataSession* CurrentEngineSession() {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  return Globals().currentSession;
}

std::unique_ptr<TDataSession> NewEngineSession() {
  return std::make_unique<TDataSession>();
}

void FreeEngineSession(std::unique_ptr<TDataSession>& session) {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  if (!session) return;
  if (Globals().currentSession == session.get()) Globals().currentSession = nullptr;
  // The session is destroyed under the lock; as the lock is recursive, its destructor may take it
  // again.
  session.reset();
}

}  // namespace vt::tables
