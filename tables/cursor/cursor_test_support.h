// A database folder with one session for the cursor's tests, and a table of
// every kind of field the value and BLOB tests need.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/files/file_list.h"
#include "tables/session/data_session.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"

namespace vt::tables::testing {

inline TErrorCode ErrorCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVTDBEngineError& error) {
    return error.ErrorCode();
  }
  return VTDB_NONE;
}

// Positions of the fields of ValueFields().
enum TValueField : uint16_t { kId = 1, kName, kLower, kUpper, kFlag, kBody, kPrice, kNotes };

// ID auto-increment, NAME string 10, LOWER string 4 (lower case), UPPER
// string 10 (upper case), FLAG boolean, BODY memo, PRICE float, NOTES memo.
inline std::vector<TFieldDefinition> ValueFields() {
  std::vector<TFieldDefinition> fields =
      LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("NAME", kFieldTypeString, 10),
              Field("LOWER", kFieldTypeString, 4), Field("UPPER", kFieldTypeString, 10),
              Field("FLAG", kFieldTypeBoolean), Field("BODY", kFieldTypeBlob, 0, kSubTypeMemo),
              Field("PRICE", kFieldTypeFloat), Field("NOTES", kFieldTypeBlob, 0, kSubTypeMemo)});
  fields[kLower - 1].CharCase = 1;
  fields[kUpper - 1].CharCase = 2;
  return fields;
}

class CursorTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    directory_ = &session_.OpenDataDirectory("db", Home());
    directory_->SetFileList(&list_);
  }
  void Create(const std::string& name, uint16_t languageId = 0,
              const std::vector<TFieldDefinition>& fields = ValueFields()) {
    TDataFileLayout layout;
    layout.languageId = languageId;
    layout.fields = fields;
    TDataTable* table = nullptr;
    ASSERT_EQ(directory_->CreateTable(name, false, false, layout, {}, table), 0);
    ASSERT_EQ(directory_->ReleaseTable(table, false), 0);
  }
  std::unique_ptr<TDataCursor> OpenCursor(const std::string& name, bool exclusive = false, bool physicalOrder = false) {
    auto cursor = std::make_unique<TDataCursor>(*directory_);
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    cursor->SetSqlSource(physicalOrder);
    cursor->Open();
    return cursor;
  }

  TFileList list_;
  TDataSession session_;
  TDataDirectory* directory_ = nullptr;
};

}  // namespace vt::tables::testing
