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
#include "tables/cursor/data_cursor.h"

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

}  // namespace vt::tables::testing
