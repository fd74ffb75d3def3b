/*
 * Checks that engine errors can be caught as the dataset framework's EDatabaseError, and that
 * starting, stopping and freeing sessions keep the global state consistent. The tests share that
 * state within one process, so the start test first stops the engine, and it leaves the engine
 * stopped with no current session.
 */
#include "tables/components/engine_globals.h"

#include <gtest/gtest.h>

#include <string>

#include "tables/dataset/database_error.h"
#include "tables/errors/engine_error.h"

namespace vt::tables {
namespace {

// A handler written for the dataset framework's errors sees engine errors
// with their full message and, cast back, their code.
TEST(EngineGlobalsTest, DatabaseErrorHandlerCatchesEngineErrors) {
  struct TCase {
    TErrorCode code;
    const char* table;
    const char* message;
  };
  // The last two codes fall back to the unknown-error text but keep their number, written in
  // decimal: 0xA001 is 40961.
  const TCase cases[] = {
      {VTDB_INDEXCORRUPT, "URL2s", "VTDB Engine Error # 8965 Index page buffers corrupt in the table 'URL2s'"},
      {0xA001, "", "VTDB Engine Error # 40961 An unknown error occurred"},
      {12345, "", "VTDB Engine Error # 12345 An unknown error occurred"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.code);
    try {
      RaiseEngineError(c.code, "", "", "", c.table);
    } catch (const platform::EDatabaseError& e) {
      EXPECT_STREQ(e.Message(), c.message);
      EXPECT_EQ(GetExceptionErrorCode(e), c.code);
      // Skips the failure below, which is reached only when nothing was thrown.
      continue;
    }
    ADD_FAILURE() << "not caught as EDatabaseError";
  }
  EXPECT_THROW(platform::DatabaseError("Field 'x' not found"), platform::EDatabaseError);
}

TEST(EngineGlobalsTest, EngineStartsOnceAndStopsOnlyWhenStarted) {
  StopEngine();  // without a start: nothing happens
  EXPECT_FALSE(EngineStarted());
  try {
    GetEngineSession();
    ADD_FAILURE() << "no error while stopped";
  } catch (const EVTDBEngineError& e) {
    EXPECT_STREQ(e.what(), "VTDB Engine Error # 10758 The database engine is not initialized");
    EXPECT_EQ(e.ContextTable(), "");
    EXPECT_EQ(e.ContextDatabase(), "");
    EXPECT_EQ(e.ContextMessage(), "");
  }

  StartEngine();
  TDataSession* first = &GetEngineSession();
  StartEngine();
  EXPECT_EQ(&GetEngineSession(), first) << "a second start made another global session";

  // Makes the global session current, so that StopEngine has a pointer to clear; otherwise the
  // null check below would prove nothing.
  SetCurrentEngineSession(first);
  StopEngine();
  EXPECT_FALSE(EngineStarted());
  EXPECT_EQ(CurrentEngineSession(), nullptr) << "current session left pointing at the freed global one";
  EXPECT_THROW(GetEngineSession(), EVTDBEngineError);
}

TEST(EngineGlobalsTest, FurtherSessionsAreOwnedByTheirCaller) {
  std::unique_ptr<TDataSession> session = NewEngineSession();
  ASSERT_NE(session, nullptr);
  // Made current for the same reason. No StartEngine is needed, since creating, selecting and
  // freeing a further session do not look at the started flag.
  SetCurrentEngineSession(session.get());
  FreeEngineSession(session);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(CurrentEngineSession(), nullptr);
  FreeEngineSession(session);  // null: ignored
  EXPECT_EQ(kEngineVersion, "3.26");
}

}  // namespace
}  // namespace vt::tables
