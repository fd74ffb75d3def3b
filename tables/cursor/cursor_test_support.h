// What the cursor tests share: the engine code a call raises, and a session
// with one database in a temporary folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/errors/engine_error.h"
#include "tables/files/file_list.h"
#include "tables/session/data_session.h"
#include "tests/support/temp_folder.h"

namespace vt::tables::testing {

// The engine error code `body` raises; VTDB_NONE when it returns.
inline TErrorCode CodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVTDBEngineError& error) {
    return error.ErrorCode();
  }
  return VTDB_NONE;
}

class CursorTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    directory_ = &session_.OpenDataDirectory("db", Home());
    directory_->SetFileList(&list_);
  }
  // A closed cursor on the table `name`.
  std::unique_ptr<TDataCursor> Cursor(const std::string& name, bool exclusive = true) {
    auto cursor = std::make_unique<TDataCursor>(*directory_);
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    return cursor;
  }
  std::unique_ptr<TDataCursor> Open(const std::string& name, bool exclusive = true) {
    auto cursor = Cursor(name, exclusive);
    cursor->Open();
    return cursor;
  }
  std::string PathOf(const std::string& file) const { return directory_->Path() + file; }

  TFileList list_;
  TDataSession session_;
  TDataDirectory* directory_ = nullptr;
};

}  // namespace vt::tables::testing
