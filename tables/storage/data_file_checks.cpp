// The header check at open and the header verification and repair of
// TDataFile.
#include <algorithm>
#include <set>
#include <string>

#include "tables/base/collation.h"
#include "tables/expr/field_value_texts.h"
#include "tables/storage/data_file.h"

namespace vt::tables {
namespace {

// Two passes hold the header to much the same rules: CheckHeader raises an error at the first
// field or count that breaks one, while VerifyHeader logs its findings, goes on and, unless it
// only verifies, corrects header_ and definitions_. Both decode the definitions in field order
// through ReadFacts and carry a running offset whose end value must equal the record size. That
// size then divides the bytes after DataOffset into slots, against which the record count and the
// free-chain head are judged, so the fields have to be walked first.
constexpr size_t kMaxNameLength = 30;
constexpr size_t kFieldNameLengthByte = 2;  // offset of the name's length byte

bool IsSizedType(uint8_t type) {
  return type == kFieldTypeString || type == kFieldTypeBytes || type == kFieldTypeVarBytes;
}

// Compared as an unsigned code, since a plain char may be negative above 127. Codes 128 to 254 may
// start a name; a digit or code 255 may not.
bool IsNameStart(char c) {
  auto code = static_cast<uint8_t>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (code >= 128 && code <= 254);
}

// One field's definition with the facts the checks need.
struct TFieldFacts {
  TFieldDefinition field;
  // The length byte as it stands in the block, apart from the decoded name, so that both passes
  // can hold it against kMaxNameLength.
  size_t storedNameLength;
};

TFieldFacts ReadFacts(const TDefinitionBlock& block) {
  TFieldFacts facts{DecodeFieldDefinition(block.data()), block[kFieldNameLengthByte]};
  ComputeFieldStoredSize(facts.field);
  CopyFieldScale(facts.field);
  return facts;
}

}  // namespace

void TDataFile::CheckVersion() const {
  if (header_.Version != kTableVersion) RaiseError(VTDB_OLDVERSION);
}

void TDataFile::CheckHeader() {
  CheckVersion();
  if (header_.LanguageId != 0 && !IsInstalledLocale(MakeLocaleId(header_.LanguageId, header_.SortId))) {
    RaiseError(VTDB_CANNOTLOADLDDRV);
  }
  std::set<std::string> names;
  std::set<uint16_t> numbers;
  size_t running = kRecordFieldsOffset;
  for (size_t i = 0; i < definitions_.size(); ++i) {
    TFieldFacts facts = ReadFacts(definitions_[i]);
    const TFieldDefinition& field = facts.field;
    std::string key = FieldNameKey(field.FieldName);
    // A blank key ends the chain before the first character is looked at. The two inserts double
    // as duplicate tests: each yields false when an earlier field already used the key or number.
    bool sound = !key.empty() && IsNameStart(field.FieldName[0]) && facts.storedNameLength <= kMaxNameLength &&
                 names.insert(key).second && numbers.insert(field.FieldNumber).second && field.DataType != 0 &&
                 (IsSizedType(field.DataType) ? field.Size <= 250 : field.Size == 0) &&
                 IsValidValueText(field.DefaultValue, field.DataType) &&
                 IsValidValueText(field.MinValue, field.DataType) && IsValidValueText(field.MaxValue, field.DataType) &&
                 (field.Decimals == 0 || field.DataType == kFieldTypeBcd) && field.FieldNumber == i + 1;
    // The autoinc field has a fixed place and a calculated field has none to check, so neither
    // moves the running offset.
    if (IsAutoIncField(field)) {
      sound = sound && field.Offset == kRecordAutoIncOffset;
    } else if (field.Calculated == 0) {
      sound = sound && field.Offset == running;
      // The extra byte is the has-value byte in front of the value: an 8-byte value whose field
      // starts at 31 puts the next field at 40.
      running += size_t{field.PhysicalSize} + 1;
    }
    if (!sound) RaiseError(VTDB_HEADERCORRUPT);
  }
  if (running != header_.RecordSize) RaiseError(VTDB_HEADERCORRUPT);
  const int64_t length = GetFileSize();
  const int64_t data = DataOffset();
  const int64_t size = header_.RecordSize;
  // With data at 3967, records of 58 bytes and a length of 4083, this gives 116 / 58 = 2 slots;
  // NextRecordNumber must then be 3 and the free-chain head 0 to 2.
  const int64_t slots = length > data ? (length - data) / size : 0;
  if (length > data && (length - data) % size != 0) RaiseError(VTDB_HEADERCORRUPT);
  if (header_.NextRecordNumber != slots + 1) RaiseError(VTDB_HEADERCORRUPT);
  if (header_.FirstFreeRecord < 0 || header_.FirstFreeRecord > header_.NextRecordNumber - 1) {
    RaiseError(VTDB_HEADERCORRUPT);
  }
}

// Returns true only when nothing was logged, so a repair that fixed its findings still returns
// false. Without a cursor the lines are dropped but still count. A repair ends in DropCache, which
// flushes nothing: changed records must be flushed beforehand.
bool TDataFile::VerifyHeader(TStorageCursor* cursor, bool verifyOnly) {
  bool sound = true;
  auto log = [&](const std::string& line) {
    sound = false;
    if (cursor != nullptr) cursor->ReportRepairLog(line);
  };
  auto ending = [&](bool fixable) {
    if (verifyOnly) return std::string(" in table header");
    return std::string(fixable ? " in table header, error fixed" : " in table header, error cannot be fixed");
  };

  std::set<std::string> names;
  size_t running = kRecordFieldsOffset;
  size_t blobFields = 0;
  for (size_t i = 0; i < definitions_.size(); ++i) {
    TFieldFacts facts = ReadFacts(definitions_[i]);
    // A working copy that is corrected even when only verifying, so later checks see the same
    // values in both modes. Only EncodeFieldDefinition at the end of the loop carries it back into
    // definitions_.
    TFieldDefinition& field = facts.field;
    const uint16_t position = static_cast<uint16_t>(i + 1);
    // Copied before any correction, so the messages for this field keep naming it as it was
    // stored.
    const std::string shown = field.FieldName.empty() ? std::to_string(field.FieldNumber) : field.FieldName;
    auto report = [&](const std::string& text, bool fixable) { log(text + shown + ending(fixable)); };

    if (FieldNameKey(field.FieldName).empty()) {
      report("Invalid field name (blank) for field # ", true);
      field.FieldName = "Repaired_Fld" + std::to_string(field.FieldNumber);
    } else if (!IsNameStart(field.FieldName[0])) {
      report("Invalid field name (first character) for field ", true);
      // The underscore goes in front before the cut: "2nd" becomes "_2nd", while a 30-character
      // name loses its last character.
      field.FieldName = ("_" + field.FieldName).substr(0, kMaxNameLength);
    }
    if (facts.storedNameLength > kMaxNameLength) {
      report("Invalid field name (too long) for field ", true);
      field.FieldName = field.FieldName.substr(0, kMaxNameLength);
    }
    if (!names.insert(FieldNameKey(field.FieldName)).second) {
      report("Invalid field name (duplicate) for field ", true);
      field.FieldName = (std::to_string(field.FieldNumber) + field.FieldName).substr(0, kMaxNameLength);
      names.insert(FieldNameKey(field.FieldName));
    }
    if (field.DataType == 0) report("Invalid field data type (Unknown) for field ", false);
    if (IsSizedType(field.DataType) && (field.Size > 250 || field.Size == 0)) {
      // A length of 300 can be cut to 250, but a length of 0 gives no hint of the right one and
      // stays as it is.
      const bool fixable = field.Size > 250;
      std::string line = "Invalid field length for field " + shown + " in table header (" + std::to_string(field.Size);
      line += verifyOnly ? ")" : fixable ? "), error fixed" : "), error cannot be fixed";
      log(line);
      if (fixable) field.Size = 250;
    } else if (!IsSizedType(field.DataType) && field.Size != 0) {
      report("Invalid field length for field ", true);
      field.Size = 0;
    }
    if (!IsValidValueText(field.DefaultValue, field.DataType)) {
      report("Invalid default value for field ", true);
      field.DefaultValue.clear();
    }
    if (!IsValidValueText(field.MinValue, field.DataType)) {
      report("Invalid minimum value for field ", true);
      field.MinValue.clear();
    }
    if (!IsValidValueText(field.MaxValue, field.DataType)) {
      report("Invalid maximum value for field ", true);
      field.MaxValue.clear();
    }
    if (field.Decimals != 0 && field.DataType != kFieldTypeBcd) {
      report("Invalid field decimals for field ", true);
      field.Decimals = 0;
    }
    // Size may have just been corrected, and the running offset below must advance by the size
    // that follows from it.
    ComputeFieldStoredSize(field);
    CopyFieldScale(field);
    if (IsAutoIncField(field)) {
      if (field.Offset != kRecordAutoIncOffset) {
        report("Invalid field offset for field ", true);
        field.Offset = kRecordAutoIncOffset;
      }
    } else if (field.Calculated == 0) {
      // The expected offset grows from the computed sizes, not from stored offsets, so one wrong
      // offset is not passed on to the fields after it.
      if (field.Offset != running) {
        report("Invalid field offset for field ", true);
        field.Offset = static_cast<uint16_t>(running);
      }
      running += size_t{field.PhysicalSize} + 1;
    }
    // Corrected last, because the names built above use the number as stored.
    if (field.FieldNumber != position) {
      report("Invalid field number for field ", true);
      field.FieldNumber = position;
    }
    if (field.DataType == kFieldTypeBlob) ++blobFields;
    if (!verifyOnly) EncodeFieldDefinition(field, definitions_[i].data());
  }

  auto finding = [&](const std::string& text) { log(verifyOnly ? text : text + ", error fixed"); };
  // Capped so that the cast cannot wrap: 70000 becomes 65535, not 4464. The comparison below uses
  // the uncapped sum.
  const uint16_t recordSize = static_cast<uint16_t>(std::min<size_t>(running, 65535));
  if (header_.RecordSize != running) {
    finding("Invalid physical record length in table header");
    if (!verifyOnly) header_.RecordSize = recordSize;
  }
  const int64_t data = DataOffset();
  // A stored length that cannot be right is measured by the definitions.
  const int64_t size = header_.RecordSize >= kRecordFieldsOffset ? header_.RecordSize : recordSize;
  int64_t length = GetFileSize();
  if (length > data && (length - data) % size != 0) {
    finding("Physical records not aligned on even record size boundaries");
    if (!verifyOnly) {
      // A length of 4100 with data at 3967 and 58-byte records leaves 133 % 58 = 17 bytes over, so
      // the file is cut at 4083. The slot count below then works from the new length.
      length -= (length - data) % size;
      CutFileAt(length);
    }
  }
  const int64_t slots = length > data ? (length - data) / size : 0;
  if (header_.NextRecordNumber != slots + 1) {
    finding("Physical record count not correct");
    if (!verifyOnly) header_.NextRecordNumber = static_cast<int32_t>(slots + 1);
  }
  if (header_.FirstFreeRecord < 0 || header_.FirstFreeRecord > slots) {
    finding("Invalid next free record pointer");
    if (!verifyOnly) header_.FirstFreeRecord = 0;
  }
  // CachedBlobHeads returns early when this count is 0, so it has to agree with the definitions.
  if (header_.BlobFieldCount != blobFields) {
    finding("Invalid BLOB field count in table header");
    if (!verifyOnly) header_.BlobFieldCount = static_cast<uint16_t>(blobFields);
  }
  if (!verifyOnly) {
    header_.Version = kTableVersion;
    // Empties the free chain even if its head was in range, as the links between free slots were
    // not followed here. NextAllocation then hands out the slot at the end of the file.
    header_.FirstFreeRecord = 0;
    header_.HeaderChanged = 1;
    fieldDefinitionsChanged_ = true;
    // Images cached under another record size are no longer valid.
    DropCache();
    ApplyRecordSize();
  }
  return sound;
}

}  // namespace vt::tables
