/*
 * Defines the results tables and converts between full texts and what their indexed fields can
 * hold. One field list drives the creation of a file map, the recognition of its layout and the
 * upgrade of an older table, so these agree on names, types and order. When a row is stored,
 * StoredPathKey and CutToField shorten the path and URL; when it is read, RowPath and RowURL
 * choose between the short field and the memo.
 */
#include "ui/main/store/file_map_layout.h"

#include <cstdint>
#include <iterator>

#include "foundation/containers/md5.h"
#include "tables/components/vtdb_table.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/field.h"

namespace vt::ui {
namespace {

using platform::TFieldType;

constexpr char kKeyMark = '~';
constexpr uint16_t kBlobBlockSize = 512;

struct TFieldLayout {
  const char* name;
  TFieldType type;
  uint16_t size;
};

// The older layout's fields, in order; their field numbers are their
// positions from 1.
constexpr TFieldLayout kOlderFields[] = {
    {"URLField", TFieldType::ftString, 250},   {"PathField", TFieldType::ftString, 250},
    {"MIMEField", TFieldType::ftString, 20},   {"SizeField", TFieldType::ftInteger, 0},
    {"HeightField", TFieldType::ftInteger, 0}, {"WidthField", TFieldType::ftInteger, 0},
    {"ThumbField", TFieldType::ftBlob, 0},     {"Scale", TFieldType::ftFloat, 0},
    {"RotateAngle", TFieldType::ftFloat, 0},
};
// Position of SizeField in kOlderFields, counted from 1. CurrentType widens the field at this
// position, so the two must change together.
constexpr int kSizeFieldNo = 4;
constexpr TFieldLayout kLongFields[] = {
    {"LongPathField", TFieldType::ftMemo, 0},
    {"LongURLField", TFieldType::ftMemo, 0},
};

// UTF-8 continuation bytes have the top bits 10: in the pair C3 B6, B6 is one and C3 is not.
bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

TFieldType CurrentType(int fieldNo, TFieldType olderType) {
  return fieldNo == kSizeFieldNo ? TFieldType::ftLargeint : olderType;
}

bool HasField(const tables::TVTDBTable& table, const char* name, TFieldType type) {
  const platform::TField* field = table.FindField(name);
  return field != nullptr && field->DataType() == type;
}

// Every field of the layout, of its type, and no other.
bool HasFileMapFields(const tables::TVTDBTable& table, bool current) {
  // The count must be 9 for the older layout or 11 for the current one. Together with the lookup
  // by name this rules out extra fields; sizes and order are not compared.
  const size_t expected = std::size(kOlderFields) + (current ? std::size(kLongFields) : 0);
  if (table.FieldCount() != static_cast<int>(expected)) return false;
  int fieldNo = 0;
  for (const TFieldLayout& field : kOlderFields) {
    ++fieldNo;
    if (!HasField(table, field.name, current ? CurrentType(fieldNo, field.type) : field.type)) return false;
  }
  if (current)
    for (const TFieldLayout& field : kLongFields)
      if (!HasField(table, field.name, field.type)) return false;
  return true;
}

}  // namespace

// Looks at the first byte to be dropped and steps back while it continues a character. If a
// two-byte character occupies bytes 249 and 250, a cut at 250 moves to 249 and drops the whole
// character.
std::string CutToField(const std::string& text, size_t size) {
  if (text.size() <= size) return text;
  size_t end = size;
  while (end > 0 && IsContinuationByte(text[end])) --end;
  return text.substr(0, end);
}

// The mark and digest take 33 bytes, leaving 217 for the path's end: a path of 300 bytes is copied
// from byte 83, or slightly later if that byte continues a character, which makes the key shorter
// than 250. A short path beginning with "~" is appended whole.
std::string StoredPathKey(const std::string& path) {
  if (!PathNeedsKey(path)) return path;
  foundation::TMD5 md5;
  md5.UpdateString(path);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key(1, kKeyMark);
  for (const uint8_t byte : md5.Digest()) {
    key += kHex[byte >> 4];
    key += kHex[byte & 15];
  }
  // The path's end, starting at a character boundary.
  size_t start = path.size() > kIndexedTextSize - key.size() ? path.size() - (kIndexedTextSize - key.size()) : 0;
  while (start < path.size() && IsContinuationByte(path[start])) ++start;
  return key + path.substr(start);
}

// If the field holds a key but the memo is empty, the key itself is returned.
std::string RowPath(const std::string& pathField, const std::string& longPathField) {
  return !pathField.empty() && pathField[0] == kKeyMark && !longPathField.empty() ? longPathField : pathField;
}

std::string RowURL(const std::string& urlField, const std::string& longURLField) {
  return longURLField.empty() ? urlField : longURLField;
}

void DefineFileMap(tables::TVTDBTable& table) {
  platform::TFieldDefs& defs = table.FieldDefs();
  defs.Clear();
  int fieldNo = 0;
  // The counter must advance once per field, since CurrentType finds SizeField by its number.
  for (const TFieldLayout& field : kOlderFields) defs.Add(field.name, CurrentType(++fieldNo, field.type), field.size);
  for (const TFieldLayout& field : kLongFields) defs.Add(field.name, field.type, field.size);
  table.IndexDefs().Clear();
  table.IndexDefs().Add("ByURL", "URLField", 0);
  table.IndexDefs().Add("ByPath", "PathField", 0);
}

void DefinePathCache(tables::TVTDBTable& table) {
  platform::TFieldDefs& defs = table.FieldDefs();
  defs.Clear();
  defs.Add("Path", TFieldType::ftString, kIndexedTextSize);
  defs.Add("Name", TFieldType::ftString, kIndexedTextSize);
  defs.Add("Parent", TFieldType::ftLargeint);
  table.IndexDefs().Clear();
  table.IndexDefs().Add("Index", "Path", 0);
}

bool HasCurrentFileMapLayout(tables::TVTDBTable& table) {
  return HasFileMapFields(table, true);
}

bool HasOlderFileMapLayout(tables::TVTDBTable& table) {
  return HasFileMapFields(table, false);
}

// Each older field is listed under its old number, which ties it to its stored values, so the
// order of kOlderFields must match the older tables. The memo fields get 10 and 11.
void AlterToCurrentFileMapLayout(tables::TVTDBTable& table) {
  tables::TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  fields.Clear();
  int fieldNo = 0;
  for (const TFieldLayout& field : kOlderFields) {
    ++fieldNo;
    fields.AddFieldDef(field.name, CurrentType(fieldNo, field.type), field.size, false, "", "", "", "", 0, fieldNo);
  }
  // New fields take numbers no old field has: they start empty.
  for (const TFieldLayout& field : kLongFields)
    fields.AddFieldDef(field.name, field.type, field.size, false, "", "", "", "", 0, ++fieldNo);
  tables::TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  indexes.Clear();
  // The same two indexes as in DefineFileMap; a change there is needed here too, or upgraded
  // tables would differ from new ones.
  indexes.AddIndexDef("ByURL", "URLField", 0, 0);
  indexes.AddIndexDef("ByPath", "PathField", 0, 0);
  // The table came from an archive, which keeps the original: no backup
  // files are left beside the project's.
  table.AlterTable(0, 0, 1, 0, false, "", "", kBlobBlockSize, -1, "", nullptr, "", "", true);
}

}  // namespace vt::ui
