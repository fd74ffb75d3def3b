// What the dataset tests share: a dataset on one table of the folder named
// by DatabaseName, and the text of the error an action raises.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tables/components/vtdb_database.h"
#include "tables/components/vtdb_dataset.h"
#include "tables/components/vtdb_session.h"
#include "tables/cursor/data_cursor.h"
#include "tests/support/temp_folder.h"

namespace vt::tables::testing {

// The message of the exception `action` raises; "" when it raises none.
template <typename F>
std::string ErrorOf(F action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A dataset on table `tableName` of its database's folder; `editFields`
// (when set) replaces the cursor's field list after it opens.
class TFolderDataSet : public TVTDBDBDataSet {
 public:
  explicit TFolderDataSet(std::string tableName) : TVTDBDBDataSet(nullptr), tableName_(std::move(tableName)) {}
  ~TFolderDataSet() override {
    BeginDestroy();
    Close();
  }
  std::function<void(std::vector<TCursorField>&)> editFields;

 protected:
  std::unique_ptr<TDataCursor> CreateCursor() override {
    if (Database() == nullptr || Database()->EngineDirectory() == nullptr) return nullptr;
    auto cursor = std::make_unique<TDataCursor>(*Database()->EngineDirectory());
    cursor->SetTableName(tableName_);
    cursor->Open();
    if (editFields) {
      std::vector<TCursorField> fields = cursor->Fields();
      editFields(fields);
      cursor->SetFieldDefinitions(fields);
    }
    return cursor;
  }

 private:
  std::string tableName_;
};

// A temporary folder whose tables the test creates through the engine and
// opens as datasets of type `TTable` (each constructed from its table name).
template <typename TTable>
class FolderTablesTest : public vt::testing::TempFolderTest {
 protected:
  void TearDown() override {
    tables_.clear();
    ResetSessionState();
    DefaultSession().SetActive(false);
    TempFolderTest::TearDown();
  }

  // Hook for fixtures that change process-wide handlers.
  virtual void ResetSessionState() {}

  void CreateTable(const std::string& name, const TTableDefinition& definition) {
    TVTDBDatabase& database = DefaultSession().OpenDatabase(Home());
    TDataCursor cursor(*database.EngineDirectory());
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.CreateTable(definition, nullptr, {}, {}, false);
    DefaultSession().CloseDatabase(database);
  }

  TTable& Table(const std::string& name) {
    tables_.push_back(std::make_unique<TTable>(name));
    tables_.back()->SetDatabaseName(Home());
    return *tables_.back();
  }

  std::vector<std::unique_ptr<TTable>> tables_;
};

}  // namespace vt::tables::testing
