// Doubles of the shared table and the cursor for the storage files' tests,
// and small builders of field definitions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tables/expr/field_definition.h"
#include "tables/storage/storage_owner.h"

namespace vt::tables::testing {

class TOwnerDouble : public TStorageOwner {
 public:
  const TStorageSettings& Settings() const override { return settings; }
  std::string TableName() const override { return "T"; }
  std::string DirectoryName() const override { return "D"; }
  void MarkWritten() override { written = true; }
  bool Written() const override { return written; }
  bool Exclusive() const override { return exclusive; }
  bool WriteLocked() const override { return writeLocked; }
  bool TransactionLocked() const override { return transactionLocked; }
  bool InternalPrimary() const override { return internalPrimary; }
  double LocalNow() const override { return now; }

  TStorageSettings settings;
  bool written = false;
  bool exclusive = false;
  bool writeLocked = false;
  bool transactionLocked = false;
  bool internalPrimary = false;
  double now = 693594.5;  // LastUpdated 0.5
};

class TCursorDouble : public TStorageCursor {
 public:
  bool TableChanged() override {
    ++changeChecks;
    return changed;
  }
  void ReportRepairLog(std::string_view line) override { log.emplace_back(line); }

  bool changed = false;
  int changeChecks = 0;
  std::vector<std::string> log;
};

// A field with its stored size computed; offsets are laid out by LayOut.
inline TFieldDefinition Field(const std::string& name, uint8_t type, uint8_t size = 0, uint8_t subType = 0) {
  TFieldDefinition field;
  field.FieldName = name;
  field.DataType = type;
  field.Size = size;
  field.SubType = subType;
  ComputeFieldStoredSize(field);
  CopyFieldScale(field);
  return field;
}

// Numbers the fields and gives each its offset: auto-increment fields 5,
// the others one after another from 9.
inline std::vector<TFieldDefinition> LayOut(std::vector<TFieldDefinition> fields) {
  uint16_t offset = 9;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDefinition& field = fields[i];
    field.FieldNumber = static_cast<uint16_t>(i + 1);
    if (field.DataType == kFieldTypeInteger && field.SubType == kSubTypeAutoInc) {
      field.Offset = 5;
    } else {
      field.Offset = offset;
      offset = static_cast<uint16_t>(offset + field.PhysicalSize + 1);
    }
  }
  return fields;
}

}  // namespace vt::tables::testing
