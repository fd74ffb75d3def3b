// What the cursor tests share: the engine code a call raises, a session with
// one database in a temporary folder, a table of every kind of field the
// value and BLOB tests need, and a remote session on canned replies.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/index_keys.h"
#include "tables/errors/engine_error.h"
#include "tables/errors/engine_error_test_support.h"
#include "tables/files/file_list.h"
#include "tables/session/data_session.h"
#include "tables/session/remote_test_support.h"
#include "tables/storage/data_header.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"

namespace vt::tables::testing {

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

// A cursor of a remote session on a table of ValueFields(), opened against
// canned replies from a server of the given version.
class RemoteCursorTest : public ::testing::Test {
 protected:
  static std::string Int32(int32_t value) {
    std::string bytes(4, '\0');
    platform::WriteLittleEndian32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(value));
    return bytes;
  }
  // The parameters of a request, after its 10-byte header.
  static std::vector<std::string> Params(const std::vector<uint8_t>& request) {
    std::vector<std::string> params;
    for (size_t at = kMessageHeaderSize; at + 4 <= request.size();) {
      const size_t length = platform::ReadLittleEndian32(&request[at]);
      params.emplace_back(reinterpret_cast<const char*>(&request[at + 4]), length);
      at += 4 + length;
    }
    return params;
  }
  static uint16_t CodeOfRequest(const std::vector<uint8_t>& request) {
    return static_cast<uint16_t>(request[4] | request[5] << 8);
  }

  // The server's answer to the open of a table of ValueFields(), positioned
  // on record 1 in physical order.
  static std::vector<std::string> OpenReplyParams() {
    const std::vector<TFieldDefinition> fields = ValueFields();
    const TFieldDefinition& last = fields.back();
    TDataHeader header;
    header.FieldCount = static_cast<uint16_t>(fields.size());
    header.BlobFieldCount = 2;
    header.RecordSize = static_cast<uint16_t>(last.Offset + last.PhysicalSize + 1);
    std::string dataImage(kDataHeaderSize, '\0');
    EncodeDataHeader(header, reinterpret_cast<uint8_t*>(dataImage.data()));
    std::vector<std::string> open = {std::string(1, '\0'), std::string(1, '\0'), dataImage};
    for (const TFieldDefinition& field : fields) {
      std::string definition(kFieldDefinitionSize, '\0');
      EncodeFieldDefinition(field, reinterpret_cast<uint8_t*>(definition.data()));
      open.push_back(definition);
    }
    for (const std::string& part :
         {std::string(kIndexHeaderSize, '\0'), std::string(kBlobHeaderSize, '\0'), Int32(1), Int32(1), Int32(1),
          Int32(1), Int32(1), Int32(1), std::string(1, '\0'), std::string(1, '\0'), std::string(1, '\0')})
      open.push_back(part);
    return open;
  }
  void OpenRemote(TCurrency version, bool exclusive = false) {
    session_.SetExchange(&exchange_);
    session_.SetRemote(true);
    session_.SetServerVersion(version);
    exchange_.replies = {ReplyOf(0, {Int32(3)}), ReplyOf(0, {Int32(9)}), ReplyOf(0, OpenReplyParams())};
    OpenRemoteCursor(exclusive);
  }
  // Opens table B on the remote session's database "Pics", through whatever
  // carries its requests, and keeps a record image of it.
  void OpenRemoteCursor(bool exclusive = false, TPasswordCallback password = {}) {
    TDataDirectory& directory = session_.OpenDataDirectory("Pics", "");
    cursor_ = std::make_unique<TDataCursor>(directory);
    cursor_->SetTableName("B");
    cursor_->SetExclusive(exclusive);
    cursor_->SetPasswordCallback(std::move(password));
    cursor_->Open();
    record_.assign(cursor_->RecordBufferSize(), 0);
    record_[1] = 4;
    body_ = cursor_->GetFieldDefinition(kBody).definition;
    exchange_.requests.clear();
  }
  // Index 1 "ByName" (NAME, unique) in the open table's header image.
  void AddNameIndex() {
    TDataFile& data = cursor_->Table()->DataFile();
    std::vector<TFieldDefinition> fields;
    for (int i = 1; i <= data.GetFieldCount(); ++i) fields.push_back(data.GetFieldDefinition(i));
    TIndexDefinition byName;
    byName.IndexName = "ByName";
    byName.Unique = 1;
    byName.KeyFields[0] = kName;
    byName.KeySize = TIndexKeys::ComputeKeySize(byName, fields, byName.KeyFieldCount);
    cursor_->Table()->IndexFile().AddIndex(byName, fields);
  }
  // The record as the server hands it back, with `reference` in BODY.
  std::string ServerRecord(int32_t reference) const {
    std::string image(record_.begin(), record_.end());
    image[body_.Offset] = reference != 0 ? 1 : 0;
    image.replace(body_.Offset + 1, 4, Int32(reference));
    return image;
  }

  TDataSession session_;
  TCannedExchange exchange_;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
  TFieldDefinition body_;
};

}  // namespace vt::tables::testing
