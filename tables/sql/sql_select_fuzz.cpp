// Statements from outside run over small tables of the in-memory database:
// whatever the text, it ends in a result or an engine error, never in a
// crash, a leak or an error of another kind, and no result table stays
// behind once its statement is gone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"
#include "tables/sql/prepared_query.h"
#include "tables/sql/query_statement.h"

namespace {

using namespace vt::tables;

TFieldDefinition FieldOf(const char* name, uint8_t type, uint8_t size, uint16_t number) {
  TFieldDefinition field;
  field.FieldNumber = number;
  field.FieldName = name;
  field.DataType = type;
  field.Size = size;
  ComputeFieldStoredSize(field);
  return field;
}

// T1 (A integer, B string 8, C smallint) and T2 (A integer, D string 8)
// with a few rows each, written once.
void MakeFixture(TDataDirectory& memory) {
  struct TTable {
    const char* name;
    std::vector<TFieldDefinition> fields;
    int rows;
  };
  const TTable tables[] = {
      {"T1",
       {FieldOf("A", kFieldTypeInteger, 0, 1), FieldOf("B", kFieldTypeString, 8, 2),
        FieldOf("C", kFieldTypeSmallInt, 0, 3)},
       6},
      {"T2", {FieldOf("A", kFieldTypeInteger, 0, 1), FieldOf("D", kFieldTypeString, 8, 2)}, 4},
  };
  for (const TTable& t : tables) {
    TTableDefinition definition;
    definition.fields = t.fields;
    TDataCursor cursor(memory);
    cursor.SetTableName(t.name);
    cursor.SetInMemory(true);
    cursor.SetExclusive(true);
    cursor.CreateTable(definition, nullptr, {}, {}, true);
    cursor.SetExclusive(false);
    cursor.Open();
    std::vector<uint8_t> record(cursor.RecordBufferSize(), 0);
    for (int i = 0; i < t.rows; ++i) {
      cursor.InitRecordBuffer(record.data());
      const int32_t a = i % 4;
      const char text[8] = {static_cast<char>('a' + i % 3), 'x', 0};
      cursor.SetFieldValue(1, record.data(), false, true, &a);
      cursor.SetFieldValue(2, record.data(), false, true, text);
      cursor.AppendRecord(record.data(), false);
    }
    cursor.Close();
  }
}

size_t FilesIn(const std::string& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TDataSession session;
  static const std::string privateDir = [] {
    std::string folder = std::filesystem::temp_directory_path() / "vt-sql-fuzz-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    session.SetPrivateDir(folder);
    return folder;
  }();
  static TDataDirectory& memory = []() -> TDataDirectory& {
    TDataDirectory& directory = session.OpenDataDirectory(vt::sql::kMemoryDirectoryName, "");
    MakeFixture(directory);
    return directory;
  }();
  {
    vt::sql::TQueryStatement statement(memory, vt::sql::MakePreparedQuery);
    statement.RequestLive = size % 2 == 0;
    try {
      statement.Prepare(std::string_view(reinterpret_cast<const char*>(data), size));
      statement.Execute(0, false, nullptr, {});
    } catch (const EVTDBEngineError&) {
      // Failures are engine errors; anything else escapes and stops the run.
    }
  }
  if (FilesIn(privateDir) != 0) std::abort();
  return 0;
}
