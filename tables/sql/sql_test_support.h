// What the SQL execution tests share: a session with one database in a
// temporary folder, small tables written through the table cursor from
// rows of texts, and running a statement to its result rows or its SQL
// error message.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tables/cursor/blob_buffer.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/errors/engine_error.h"
#include "tables/expr/filter_preparation.h"
#include "tables/session/data_session.h"
#include "tables/sql/prepared_query.h"
#include "tables/sql/query_statement.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"

namespace vt::sql::testing {

using vt::tables::testing::Field;
using TRows = std::vector<std::vector<std::string>>;

// Gives each test a new session with one database opened on the test's own folder. Tables are made
// and filled straight through the directory and short-lived cursors, so no SQL is needed to set up
// the data. Prepare then builds a statement over the same directory and Execute runs it, leaving
// the result cursor for reading rows and column names, so Prepare comes before Execute and both
// before Columns. The statement is owned here, while the cursor is a plain pointer that Prepare
// clears before it drops the statement.
class SqlTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    session_ = std::make_unique<vt::tables::TDataSession>();
    // The private folder is a subfolder, which keeps what the session puts there apart from the
    // table files in Home().
    std::filesystem::create_directories(Home() + "/private");
    session_->SetPrivateDir(Home() + "/private");
    directory_ = &session_->OpenDataDirectory("", Home());
  }
  void TearDown() override {
    // The statement refers to the directory and the directory belongs to the session, so they go
    // in this order.
    statement_.reset();
    session_->CloseDataDirectory(*directory_);
    session_.reset();
    TempFolderTest::TearDown();
  }

  // Creates `name` with `fields` (laid out here) and appends `rows`, each
  // value a text in the engine's form or "NULL".
  void MakeTable(const std::string& name, std::vector<vt::tables::TFieldDefinition> fields, const TRows& rows,
                 const vt::tables::TTableIndexes& indexes = {}) {
    using namespace vt::tables;
    TDataFileLayout layout;
    layout.fields = vt::tables::testing::LayOut(std::move(fields));
    TDataTable* table = nullptr;
    // A failed ASSERT leaves this helper only, and the calling test runs on without the rows.
    ASSERT_EQ(directory_->CreateTable(name, false, false, layout, indexes, table), 0);
    ASSERT_EQ(directory_->ReleaseTable(table, false), 0);
    AppendRows(name, rows);
  }
  void AppendRows(const std::string& name, const TRows& rows) {
    using namespace vt::tables;
    TDataCursor cursor(*directory_);
    cursor.SetTableName(name);
    cursor.Open();
    // One buffer serves all rows, so it is initialised again for each; otherwise a row with fewer
    // values than fields would keep values of the row before.
    std::vector<uint8_t> record(cursor.RecordBufferSize(), 0);
    for (const std::vector<std::string>& row : rows) {
      cursor.InitRecordBuffer(record.data());
      for (size_t i = 0; i < row.size(); ++i) {
        // Field numbers start at 1, so row[0] goes to field 1.
        const uint16_t field = static_cast<uint16_t>(i + 1);
        if (row[i] == "NULL") {
          cursor.SetFieldValue(field, record.data(), true, true, nullptr);
          continue;
        }
        const TFieldDefinition definition = cursor.GetTableFieldDefinition(field).definition;
        // Blob bytes are written as they stand, with no conversion, and the length comes from the
        // string's size.
        if (definition.DataType == kFieldTypeBlob) {
          int32_t size = 0;
          ASSERT_EQ(cursor.OpenBlob(field, record.data(), true, size, true, kBlobOpenReadWrite), VTDB_NONE);
          ASSERT_EQ(cursor.PutBlob(field, record.data(), true, 0, static_cast<int32_t>(row[i].size()),
                                   reinterpret_cast<const uint8_t*>(row[i].data())),
                    VTDB_NONE);
          continue;
        }
        // The cell becomes a string node, and a second node takes the field's type, size and
        // decimals before the conversion, so "7" for an integer field reaches the record as an
        // integer.
        TExpTree text = NewExpTree();
        text->DataType = kFieldTypeString;
        text->SetValueText(row[i]);
        TExpTree value = NewExpTree();
        value->DataType = definition.DataType;
        value->SubType = definition.SubType;
        value->SetDataSize(definition.PhysicalSize);
        value->Scale = definition.PhysicalDecimals;
        AssignConvertedValue(*value, *text);
        cursor.SetFieldValue(field, record.data(), value->IsNull != 0, true, value->Value);
      }
      cursor.AppendRecord(record.data(), false);
    }
  }

  // Adds a secondary index `index` on the field at `position` of `table`.
  void AddIndex(const std::string& table, const std::string& index, uint16_t position, bool caseInsensitive = false) {
    using namespace vt::tables;
    TDataCursor cursor(*directory_);
    cursor.SetTableName(table);
    cursor.SetExclusive(true);
    cursor.Open();
    TIndexDefinition definition;
    definition.IndexName = index;
    definition.KeyFieldCount = 1;
    // Positions count from 1 like field numbers: position 1 is the first field given to MakeTable.
    definition.KeyFields[0] = position;
    definition.CaseInsensitive = caseInsensitive ? 1 : 0;
    cursor.AddSecondaryIndex(definition);
  }

  // Prepares and runs `text` on a new statement (kept until the next one):
  // the result rows, or {{"error", message}}.
  TRows Run(const std::string& text, bool live = false) {
    // Only engine errors become a row; any other exception leaves Run and fails the test.
    try {
      Prepare(text, live);
      return Execute();
    } catch (const vt::tables::EVTDBEngineError& error) {
      return {{"error", Message(error)}};
    }
  }
  static std::string Message(const vt::tables::EVTDBEngineError& error) {
    return error.ErrorCode() == vt::tables::VTDB_SQLPARSE ? error.ContextMessage() : error.what();
  }
  // The error message of `text`, empty when it runs.
  std::string ErrorOf(const std::string& text) {
    // Run reports a failure as a first row of two cells starting with "error", which is what this
    // looks for.
    TRows rows = Run(text);
    return !rows.empty() && rows.front().size() == 2 && rows.front()[0] == "error" ? rows.front()[1] : "";
  }
  void Prepare(const std::string& text, bool live = false) {
    cursor_ = nullptr;
    // Dropped before the new statement is built, because assigning alone would keep both alive for
    // a moment.
    statement_.reset();
    statement_ = std::make_unique<TQueryStatement>(*directory_, MakePreparedQuery);
    statement_->RequestLive = live;
    statement_->Prepare(text);
  }
  TRows Execute() {
    // The cast gives null when the statement returns no table cursor, and the result is then an
    // empty row list.
    cursor_ = dynamic_cast<vt::tables::TDataCursor*>(statement_->Execute(0, false, nullptr, {}));
    if (cursor_ == nullptr) return {};
    return ReadResultRows(*cursor_);
  }
  std::vector<std::string> Columns() const {
    return cursor_ == nullptr ? std::vector<std::string>{} : ResultColumnNames(*cursor_);
  }
  // The unchecked cast relies on Prepare having passed MakePreparedQuery, so call this only after
  // Prepare.
  TPreparedQuery& Master() const { return static_cast<TPreparedQuery&>(*statement_->MasterQuery); }

  std::unique_ptr<vt::tables::TDataSession> session_;
  vt::tables::TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TQueryStatement> statement_;
  vt::tables::TDataCursor* cursor_ = nullptr;
};

}  // namespace vt::sql::testing
