// A table for the record writer's tests over real files: a primary key, a
// unique and a non-unique secondary index, a memo and a text index over a
// string and the memo, with helpers that write rows through the cursor and
// read the whole table back as plain values.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/storage/index_test_support.h"

namespace vt::tables::testing {

// ID auto-increment, CODE string 10 (primary key), NAME string 30
// ("ByName"), KIND integer ("ByKind"), BODY memo; the text index holds NAME
// and BODY.
enum TRowField : uint16_t { kRowId = 1, kRowCode, kRowName, kRowKind, kRowBody };

inline TTableDefinition RowsDefinition() {
  TTableDefinition definition;
  definition.blobBlockSize = 128;
  definition.fields = LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("CODE", kFieldTypeString, 10),
                              Field("NAME", kFieldTypeString, 30), Field("KIND", kFieldTypeInteger),
                              Field("BODY", kFieldTypeBlob, 0, kSubTypeMemo)});
  definition.indexes.primary.KeyFields[0] = kRowCode;
  TIndexDefinition byName;
  byName.IndexName = "ByName";
  byName.KeyFields[0] = kRowName;
  TIndexDefinition byKind;
  byKind.IndexName = "ByKind";
  byKind.KeyFields[0] = kRowKind;
  definition.indexes.secondaries = {byName, byKind};
  definition.indexes.text.KeyFields[0] = kRowName;
  definition.indexes.text.KeyFields[1] = kRowBody;
  return definition;
}

// One row as plain values.
struct TRow {
  std::string code;
  std::string name;
  int32_t kind = 0;
  std::string body;
  bool operator==(const TRow&) const = default;
};
using TRows = std::map<std::string, TRow>;  // by CODE

inline std::ostream& operator<<(std::ostream& out, const TRow& row) {
  return out << "{" << row.code << ", " << row.name << ", " << row.kind << ", " << row.body.size() << " bytes}";
}

// A memo text of `words` distinct words (no stop words) that starts with
// `tag`, so that texts of different tags share no word.
inline std::string BodyText(const std::string& tag, int words) {
  std::string text;
  for (int i = 0; i < words; ++i) text += (i == 0 ? "" : " ") + tag + "w" + std::to_string(i);
  return text;
}

class RowsTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    Cursor("R")->CreateTable(RowsDefinition(), nullptr, {}, {}, false);
  }

  // A record buffer of `cursor` holding the row (BODY opened and written
  // through the cursor's BLOB buffers when `writeBody`).
  static void FillRecord(TDataCursor& cursor, std::vector<uint8_t>& record, const TRow& row, bool writeBody = true) {
    cursor.SetTableFieldValue(kRowCode, record.data(), false, row.code.c_str());
    cursor.SetTableFieldValue(kRowName, record.data(), false, row.name.c_str());
    cursor.SetTableFieldValue(kRowKind, record.data(), false, &row.kind);
    if (writeBody) PutBody(cursor, record, row.body);
  }
  static void PutBody(TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& text) {
    int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(kRowBody, record.data(), true, size, true, kBlobOpenReadWrite), VTDB_NONE);
    ASSERT_EQ(cursor.TruncateBlob(kRowBody, record.data(), true, 0), VTDB_NONE);
    if (!text.empty()) {
      ASSERT_EQ(cursor.PutBlob(kRowBody, record.data(), true, 0, static_cast<int32_t>(text.size()),
                               reinterpret_cast<const uint8_t*>(text.data())),
                VTDB_NONE);
    }
  }
  static std::vector<uint8_t> NewRecord(TDataCursor& cursor, const TRow& row) {
    std::vector<uint8_t> record(cursor.RecordBufferSize(), 0);
    cursor.InitRecordBuffer(record.data());
    FillRecord(cursor, record, row);
    return record;
  }
  static void AppendRow(TDataCursor& cursor, const TRow& row) {
    std::vector<uint8_t> record = NewRecord(cursor, row);
    cursor.AppendRecord(record.data(), true);
  }
  // Puts the cursor (active index: the primary) on the row with that CODE.
  static void GoTo(TDataCursor& cursor, const std::string& code) {
    std::vector<uint8_t> probe(cursor.RecordBufferSize(), 0);
    cursor.SetTableFieldValue(kRowCode, probe.data(), false, code.c_str());
    ASSERT_TRUE(cursor.FindKey(false, probe.data(), nullptr, 0, false, 0)) << code;
  }

  static TRow RowOf(TDataCursor& cursor, std::vector<uint8_t>& record) {
    TRow row;
    bool isNull = false;
    char text[32] = {};
    cursor.GetTableFieldValue(kRowCode, record.data(), isNull, text);
    row.code = text;
    std::memset(text, 0, sizeof text);
    cursor.GetTableFieldValue(kRowName, record.data(), isNull, text);
    row.name = text;
    cursor.GetTableFieldValue(kRowKind, record.data(), isNull, &row.kind);
    int32_t size = 0;
    EXPECT_EQ(cursor.OpenBlob(kRowBody, record.data(), true, size), VTDB_NONE);
    row.body.assign(static_cast<size_t>(size), '\0');
    int32_t read = 0;
    if (size > 0) {
      EXPECT_EQ(
          cursor.GetBlob(kRowBody, record.data(), true, 0, size, reinterpret_cast<uint8_t*>(row.body.data()), read),
          VTDB_NONE);
    }
    EXPECT_EQ(cursor.FreeBlob(kRowBody, record.data(), true), VTDB_NONE);
    return row;
  }
  // Every row, read in primary-key order.
  static TRows ReadRows(TDataCursor& cursor) {
    TRows rows;
    std::vector<uint8_t> record(cursor.RecordBufferSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == VTDB_NONE) {
      TRow row = RowOf(cursor, record);
      rows[row.code] = row;
    }
    return rows;
  }

  // Keys of an index slot of an open cursor's table.
  static size_t KeyCount(TDataCursor& cursor, int slot) {
    TIndexTreeCursor tree(cursor.Table()->IndexFile(), slot);
    TTreeChecker checker(tree);
    checker.checkAllPages = false;
    return checker.Check().size();
  }
  // The text-index keys the rows must have: one per distinct word of NAME
  // and of BODY of each row (the texts hold no stop words).
  static size_t WordKeys(const TRows& rows) {
    size_t count = 0;
    for (const auto& [code, row] : rows) {
      for (const std::string* text : {&row.name, &row.body}) {
        std::set<std::string> words;
        std::istringstream in(*text);
        for (std::string word; in >> word;) words.insert(word);
        count += words.size();
      }
    }
    return count;
  }
  // BLOB blocks on the free chain.
  static int32_t FreeBlocks(TDataCursor& cursor) {
    TBlobFile& blobs = cursor.Table()->BlobFile();
    int32_t count = 0;
    for (int32_t number = blobs.GetFirstFree(); number != 0 && count <= blobs.GetBlockCount(); ++count) {
      TBlock* block = nullptr;
      blobs.GetBlock(nullptr, number, block, 1, false);
      number = block->Next;
      blobs.ReleaseBlock(block);
    }
    return count;
  }
  // Every index holds exactly the keys of `rows`, and every BLOB block is
  // either in a memo's chain or free.
  static void ExpectIndexesMatch(TDataCursor& cursor, const TRows& rows) {
    EXPECT_EQ(KeyCount(cursor, 0), rows.size());
    EXPECT_EQ(KeyCount(cursor, 1), rows.size());
    EXPECT_EQ(KeyCount(cursor, 2), rows.size());
    EXPECT_EQ(KeyCount(cursor, kDeletedIndex), static_cast<size_t>(cursor.GetPhysicalRecordCount()));
    EXPECT_EQ(KeyCount(cursor, kTextIndex), WordKeys(rows));
    int32_t used = 0;
    for (const auto& [code, row] : rows) used += cursor.BlobBlocksForLength(static_cast<int32_t>(row.body.size()));
    EXPECT_EQ(used + FreeBlocks(cursor), cursor.GetBlobBlockCount()) << "a BLOB block leaked";
  }
  // Verification of the closed table (no cursor may hold it open); the log
  // of a failed one goes to the test's output.
  bool VerifyTable() {
    auto cursor = Cursor("R");
    std::vector<std::string> log;
    cursor->SetRepairLogCallback([&log](std::string_view line) { log.emplace_back(line); });
    const bool sound = cursor->RepairTable(true, false, false, false, false);
    if (!sound)
      for (const std::string& line : log) ADD_FAILURE() << line;
    return sound;
  }
};

}  // namespace vt::tables::testing
