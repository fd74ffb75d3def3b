// Data changes, definitions and transactions from outside: whatever the
// text, it ends in a changed table or an engine error, never in a crash, a
// leak or an error of another kind. Each run starts on fresh in-memory
// tables (T1 with a primary key, a unique index and a memo; T2 with an
// auto-increment key and a secondary index), so that what one input did
// never decides the next; tables created without MEMORY land in a folder of
// the run's own, emptied afterwards, and no result table may stay behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tables/cursor/data_directory.h"
#include "tables/errors/engine_error.h"
#include "tables/files/file_list.h"
#include "tables/session/data_session.h"
#include "tables/sql/prepared_query.h"
#include "tables/sql/query_statement.h"
#include "tables/sql/source_table.h"

namespace {

using namespace vt::tables;

constexpr std::string_view kFixture =
    "CREATE TABLE MEMORY T1 (A INTEGER, B CHAR(8), C SMALLINT, M MEMO, PRIMARY KEY (A));"
    "CREATE UNIQUE INDEX ByB ON MEMORY T1 (B);"
    "INSERT INTO MEMORY T1 VALUES (1, 'a', 10, 'first memo');"
    "INSERT INTO MEMORY T1 VALUES (2, 'b', 20, NULL);"
    "INSERT INTO MEMORY T1 VALUES (3, 'c', NULL, 'third');"
    "INSERT INTO MEMORY T1 VALUES (4, NULL, 40, '');"
    "CREATE TABLE MEMORY T2 (N AUTOINC, A INTEGER, D VARCHAR(8), PRIMARY KEY (N));"
    "CREATE INDEX ByA ON MEMORY T2 (A);"
    "INSERT INTO MEMORY T2 (A, D) VALUES (1, 'x');"
    "INSERT INTO MEMORY T2 (A, D) VALUES (1, 'y');"
    "INSERT INTO MEMORY T2 (A, D) VALUES (3, 'z')";

void RunScript(TDataDirectory& database, std::string_view text) {
  vt::sql::TQueryStatement statement(database, vt::sql::MakePreparedQuery);
  statement.Prepare(text);
  statement.Execute(0, false, nullptr, {});
}

bool Empty(const std::string& folder) {
  return std::filesystem::is_empty(folder);
}

void EmptyFolder(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    std::string folder = std::filesystem::temp_directory_path() / "vt-sql-change-fuzz-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    std::filesystem::create_directories(folder + "/db");
    std::filesystem::create_directories(folder + "/private");
    return folder;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A table name with a path names a folder of its own choosing: the run
  // keeps to its folders.
  if (text.find_first_of("/\\") != std::string_view::npos) return 0;
  {
    // The in-memory tables live in the run's own file list and go with it.
    TFileList files;
    TDataSession session;
    session.SetPrivateDir(root + "/private");
    session.OpenDataDirectory(vt::sql::kMemoryDirectoryName, "").SetFileList(&files);
    TDataDirectory& database = session.OpenDataDirectory("", root + "/db");
    database.SetFileList(&files);
    try {
      RunScript(database, kFixture);
    } catch (const EVTDBEngineError& error) {
      std::fprintf(stderr, "fixture: %s\n", error.what());
      std::abort();
    }
    try {
      RunScript(database, text);
    } catch (const EVTDBEngineError&) {
      // Failures are engine errors; anything else escapes and stops the run.
    }
    // A transaction the text left open ends with the run.
    if (database.InTransaction()) database.Rollback();
  }
  if (!Empty(root + "/private")) std::abort();
  EmptyFolder(root + "/db");
  return 0;
}
