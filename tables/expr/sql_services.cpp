/*
 * Keeps the registered statement factory in a process-wide atomic pointer, creates statements
 * through it or raises when none is set, and gives the base statement its raising defaults.
 */
#include "tables/expr/sql_services.h"

#include <atomic>

#include "tables/errors/engine_error.h"

namespace vt::tables {

namespace {
constexpr std::string_view kNoSqlLayer = "no SQL layer is registered";
constexpr std::string_view kCannotRun = "the statement cannot be run";
std::atomic<TQueryStatementFactory> gStatementFactory{nullptr};
}  // namespace

void TQueryStatement::Prepare(std::string_view text) {
  (void)text;
  RaiseEngineError(VTDB_NOTINITIALIZED, {}, {}, {}, {}, {}, {}, kCannotRun);
}

TEvaluationCursor* TQueryStatement::Execute(int, bool, const uint8_t*, const std::vector<TFieldDefinition>&) {
  RaiseEngineError(VTDB_NOTINITIALIZED, {}, {}, {}, {}, {}, {}, kCannotRun);
}

void RegisterQueryStatementFactory(TQueryStatementFactory factory) {
  gStatementFactory.store(factory);
}

TQueryStatementFactory RegisteredQueryStatementFactory() {
  return gStatementFactory.load();
}

std::unique_ptr<TQueryStatement> CreateQueryStatement(TDataDirectory& directory) {
  // Loaded once, so the null test and the call below see the same factory even when another thread
  // registers a different one in between.
  TQueryStatementFactory factory = gStatementFactory.load();
  if (factory == nullptr) RaiseEngineError(VTDB_NOTINITIALIZED, {}, {}, {}, {}, {}, {}, kNoSqlLayer);
  return factory(directory);
}

}  // namespace vt::tables
