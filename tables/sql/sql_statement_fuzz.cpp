// SQL texts come from users and applications: any text must end in a
// prepared statement or the SQL error, never in a crash, a leak, a hang or
// an error of another kind. A prepared text is also run, which reads the
// further statements of a script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tables/cursor/data_directory.h"
#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"
#include "tables/sql/query_statement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::tables;
  static TDataSession session;
  static TDataDirectory directory(session);
  vt::sql::TQueryStatement statement(directory);
  try {
    statement.Prepare(std::string_view(reinterpret_cast<const char*>(data), size));
    statement.Execute(0, false, nullptr, {});
  } catch (const EVTDBEngineError& error) {
    if (error.ErrorCode() != VTDB_SQLPARSE) std::abort();
  }
  return 0;
}
