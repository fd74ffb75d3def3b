// What the restructure tests share: the URL table as an older program
// wrote it, a fixture that creates, fills, reads and restructures tables,
// and the questions of the data-loss callback it records.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/table_definition.h"
#include "tables/storage/record.h"

namespace vt::tables::testing {

// The helpers at the top build field and index definitions, which OldUrlDefinition combines and
// the fixture's Create turns into an empty table. A test then fills it with Append, runs
// Restructure and compares what Rows, StoredDefinition, Bytes and Folder read back. Restructure
// leaves the questions and percentages it receives in the fixture's vectors; nothing here clears
// them, so a second call in one test adds to the entries of the first.
inline TFieldDefinition NumberedField(uint16_t number, const std::string& name, uint8_t type, uint8_t size = 0,
                                      uint8_t subType = 0) {
  TFieldDefinition field;
  field.FieldNumber = number;
  field.FieldName = name;
  field.DataType = type;
  field.Size = size;
  field.SubType = subType;
  return field;
}

// The numbers fill KeyFields from slot 0 in the order given, so the list must fit that array; the
// remaining slots stay as TIndexDefinition initializes them.
inline TIndexDefinition Index(const std::string& name, std::initializer_list<uint16_t> keyFields) {
  TIndexDefinition index;
  index.IndexName = name;
  size_t i = 0;
  for (uint16_t number : keyFields) index.KeyFields[i++] = number;
  return index;
}

// The values 1 to 4 follow the order of the fields in OldUrlDefinition. CreateTable renumbers
// fields by position, so the constants hold only while both orders agree.
enum : uint16_t { kFn = 1, kUrl, kSize, kNote };

// The URL table as an older program wrote it: FN string 100 (primary key),
// URL memo, SIZE integer (secondary "BySize"), NOTE string 20.
inline TTableDefinition OldUrlDefinition() {
  TTableDefinition definition;
  definition.fields = {
      NumberedField(kFn, "FN", kFieldTypeString, 100), NumberedField(kUrl, "URL", kFieldTypeBlob, 0, kSubTypeMemo),
      NumberedField(kSize, "SIZE", kFieldTypeInteger), NumberedField(kNote, "NOTE", kFieldTypeString, 20)};
  definition.indexes.primary = Index("", {kFn});
  definition.indexes.secondaries = {Index("BySize", {kSize})};
  definition.description = "urls";
  return definition;
}

// A field of a row as text, whatever its type: "-" for null.
using TTextRow = std::vector<std::string>;

// One call of the data-loss callback. The defaulted comparison covers cause and context, so a test
// can compare a whole vector of questions in the order they were asked.
struct TQuestion {
  int cause;
  std::string context;
  bool operator==(const TQuestion&) const = default;
};

class TableRestructureTest : public CursorTest {
 protected:
  // CreateTable closes its cursor when it is done, so the caller gets a newly opened one. The null
  // stop words and empty character sets select the default text-index parameters.
  std::unique_ptr<TDataCursor> Create(const std::string& name, const TTableDefinition& definition) {
    Cursor(name)->CreateTable(definition, nullptr, {}, {}, false);
    return Open(name);
  }
  // An empty note is stored as null, and an empty url leaves the memo as InitRecordBuffer set it.
  // ASSERT_EQ returns from this method only, so a failed memo write skips the append while the
  // test itself runs on.
  void Append(TDataCursor& cursor, const std::string& fn, const std::string& url, int32_t size,
              const std::string& note = {}) {
    std::vector<uint8_t> record(cursor.RecordBufferSize(), 0);
    cursor.InitRecordBuffer(record.data());
    cursor.SetTableFieldValue(kFn, record.data(), false, fn.c_str());
    cursor.SetTableFieldValue(kSize, record.data(), false, &size);
    cursor.SetTableFieldValue(kNote, record.data(), note.empty(), note.c_str());
    if (!url.empty()) {
      int32_t blobSize = 0;
      ASSERT_EQ(cursor.OpenBlob(kUrl, record.data(), true, blobSize, true, kBlobOpenReadWrite), VTDB_NONE);
      ASSERT_EQ(cursor.PutBlob(kUrl, record.data(), true, 0, static_cast<int32_t>(url.size()),
                               reinterpret_cast<const uint8_t*>(url.data())),
                VTDB_NONE);
    }
    cursor.AppendRecord(record.data(), false);
  }
  // The table's definition as stored, for a caller that changes a part.
  static TTableDefinition DefinitionOf(TDataCursor& cursor) {
    // Encryption, password and allowDefaultPrimary are not copied and keep the defaults of the
    // structure.
    TTableDefinition definition;
    definition.languageId = cursor.GetLanguageId();
    definition.sortId = cursor.GetSortId();
    definition.userMajorVersion = cursor.GetUserMajorVersion();
    definition.userMinorVersion = cursor.GetUserMinorVersion();
    definition.description = cursor.GetDescription();
    definition.blobBlockSize = cursor.GetBlobBlockSize();
    for (uint16_t i = 1; i <= cursor.GetFieldCount(); ++i)
      definition.fields.push_back(cursor.GetTableFieldDefinition(i).definition);
    definition.indexes.primary = cursor.GetIndexDefinition(0);
    // Secondary indexes count from slot 1, as slot 0 is the primary index read above.
    for (int slot = 1; slot <= cursor.Table()->IndexFile().GetSecondaryIndexCount(); ++slot)
      definition.indexes.secondaries.push_back(cursor.GetIndexDefinition(static_cast<uint8_t>(slot)));
    definition.indexes.text = cursor.GetIndexDefinition(kTextIndex);
    return definition;
  }
  // The temporary cursor lives until the end of the full expression, so it is still there while
  // DefinitionOf reads from it.
  TTableDefinition StoredDefinition(const std::string& name) { return DefinitionOf(*Open(name)); }
  // Every live row in physical order, each field as text.
  std::vector<TTextRow> Rows(const std::string& name) {
    auto cursor = OpenCursor(name, true, true);
    std::vector<TTextRow> rows;
    std::vector<uint8_t> record(cursor->RecordBufferSize(), 0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == VTDB_NONE) {
      TTextRow row;
      for (uint16_t field = 1; field <= cursor->GetFieldCount(); ++field) {
        const TFieldDefinition d = cursor->GetTableFieldDefinition(field).definition;
        bool isNull = false;
        // Room for the longest string field, 250 bytes, and a closing zero. It is cleared for each
        // field, so no text of the field before remains.
        uint8_t value[256] = {};
        cursor->GetTableFieldValue(field, record.data(), isNull, value);
        if (isNull) {
          row.push_back("-");
        } else if (d.DataType == kFieldTypeBlob) {
          // OpenBlob reports the memo's size, the string is made that long before GetBlob fills
          // it, and FreeBlob gives the buffer up before the next row is read.
          int32_t size = 0;
          EXPECT_EQ(cursor->OpenBlob(field, record.data(), true, size), VTDB_NONE);
          std::string text(static_cast<size_t>(size), '\0');
          int32_t read = 0;
          cursor->GetBlob(field, record.data(), true, 0, size, reinterpret_cast<uint8_t*>(text.data()), read);
          cursor->FreeBlob(field, record.data(), true);
          row.push_back(text);
        } else if (d.DataType == kFieldTypeString) {
          row.emplace_back(reinterpret_cast<const char*>(value));
        } else if (d.DataType == kFieldTypeLargeInt) {
          row.push_back(std::to_string(LoadStoredValue<int64_t>(value)));
        } else {
          // The fallback reads a 32-bit integer, the form of the SIZE field.
          row.push_back(std::to_string(LoadStoredValue<int32_t>(value)));
        }
      }
      rows.push_back(row);
    }
    return rows;
  }
  // Runs the restructure with a data-loss callback that records each
  // question and answers `goOn`, setting stop asking with `stopAsking`.
  void Restructure(const std::string& name, TRestructureRequest request, bool goOn = true, bool stopAsking = false) {
    auto cursor = Cursor(name);
    // The context arrives as a view, so it is copied into the question to outlive the call. Both
    // answers are captured by value and stay the same for each question.
    cursor->SetDataLostCallback([&, goOn, stopAsking](int cause, std::string_view context, bool& go, bool& stop) {
      questions_.push_back({cause, std::string(context)});
      go = goOn;
      stop = stopAsking;
    });
    cursor->SetRestructureProgressCallback([&](int percent) { progress_.push_back(percent); });
    cursor->SetFileSwapHook(swapHook_);
    // These flags replace what the caller put in the request, which is a copy, so the caller's own
    // stays as it was.
    request.dataLossQuestions = true;
    request.progressWanted = true;
    cursor->RestructureTable(request);
  }
  std::string Bytes(const std::string& file) const { return ReadFile(PathOf(file)); }
  bool Exists(const std::string& file) const { return access(PathOf(file).c_str(), F_OK) == 0; }
  // Every file of the folder with a hash of its content.
  std::map<std::string, size_t> Folder() const {
    // Maps taken before and after an operation show files added, removed or changed when compared.
    // The hashes are for use within one run, as std::hash promises no equal values between runs.
    std::map<std::string, size_t> files;
    for (const auto& entry : std::filesystem::directory_iterator(Home()))
      files[entry.path().filename().string()] = std::hash<std::string>{}(ReadFile(entry.path().string()));
    return files;
  }

  std::vector<TQuestion> questions_;
  std::vector<int> progress_;
  // Empty unless a test assigns it before calling Restructure, which hands it to the cursor.
  std::function<void(const std::string&, const std::string&)> swapHook_;
};

// The folder number repeats after 97 rows, but the picture number keeps each text distinct: 100
// gives folder 3 and picture 100, 54 bytes in all.
inline std::string UrlOf(int n) {
  // Longer than one 64-byte block (46 data bytes) for most rows.
  return "http://pictures.example.test/gallery/" + std::to_string(n % 97) + "/picture-" + std::to_string(n) + ".jpg";
}

}  // namespace vt::tables::testing
