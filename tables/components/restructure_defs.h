// The definitions a table is given by AlterTable: its fields
// (TRestructureFieldDefs) and its indexes (TRestructureIndexDefs), in the
// order they were added. The table owns both lists; each list owns its
// definitions.
//
// A field's Size follows its type: 1 to 250 characters or bytes for
// ftString, ftFixedChar, ftBytes and ftVarBytes, 0 to 32 decimals for
// ftBCD, 0 for every other type; anything else is refused with "Invalid
// field size" when the definition is made. Rule failures are EDatabaseError.
// Not thread-safe: the lists belong to their table's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tables/dataset/dataset_types.h"
#include "tables/dataset/index_defs.h"

namespace vt::tables {

class TRestructureFieldDefs;
class TRestructureIndexDefs;

// One field of the restructured table. FieldNo is the engine field number:
// a field that carries an old field's number keeps that field's values.
struct TRestructureFieldDef {
  std::string Name;  // at most 30 characters reach the engine
  platform::TFieldType DataType = platform::TFieldType::ftUnknown;
  bool Required = false;
  uint16_t Size = 0;
  int32_t FieldNo = 0;
  // At most 50 characters of each reach the engine.
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
  uint8_t CharCase = 0;  // 0 keep, 1 lower, 2 upper
};

// True when `size` is allowed for a field of `type` (the rule above).
bool ValidFieldSize(platform::TFieldType type, int size);

class TRestructureFieldDefs {
 public:
  TRestructureFieldDefs() = default;
  TRestructureFieldDefs(const TRestructureFieldDefs&) = delete;
  TRestructureFieldDefs& operator=(const TRestructureFieldDefs&) = delete;

  // "Field name missing" for an empty name, "Duplicate field name '%s'"
  // for a name the list holds (letter case ignored by the user locale's
  // case mapping), "Invalid field size" against the size rule. Nothing is
  // added on failure.
  TRestructureFieldDef& AddFieldDef(const std::string& name, platform::TFieldType dataType, uint16_t size,
                                    bool required, const std::string& defaultValue, const std::string& minValue,
                                    const std::string& maxValue, const std::string& description, uint8_t charCase,
                                    int32_t fieldNo);
  void Clear();
  int Count() const { return static_cast<int>(defs_.size()); }
  // std::out_of_range outside 0..Count-1.
  const TRestructureFieldDef& Items(int index) const { return *defs_.at(static_cast<size_t>(index)); }
  // -1 when absent.
  int IndexOf(const std::string& name) const;
  // "Field '%s' not found" when absent.
  const TRestructureFieldDef& FieldByName(const std::string& name) const;

 private:
  std::vector<std::unique_ptr<TRestructureFieldDef>> defs_;
};

// One index of the restructured table; an empty Name is the primary index.
struct TRestructureIndexDef {
  std::string Name;
  std::string Fields;  // ";"-separated field names
  platform::TIndexOptions Options = 0;
  uint8_t Compression = 0;  // the engine's key compression kind
};

class TRestructureIndexDefs {
 public:
  TRestructureIndexDefs() = default;
  TRestructureIndexDefs(const TRestructureIndexDefs&) = delete;
  TRestructureIndexDefs& operator=(const TRestructureIndexDefs&) = delete;

  // "Duplicate index name '%s'" for a name the list holds (letter case
  // ignored); two unnamed indexes collide as well.
  TRestructureIndexDef& AddIndexDef(const std::string& name, const std::string& fields, platform::TIndexOptions options,
                                    uint8_t compression);
  void Clear();
  // std::out_of_range outside 0..Count-1.
  void Delete(int index);
  int Count() const { return static_cast<int>(defs_.size()); }
  const TRestructureIndexDef& Items(int index) const { return *defs_.at(static_cast<size_t>(index)); }
  int IndexOf(const std::string& name) const;
  // Clears, then adds copies of the other list's definitions in order.
  void Assign(const TRestructureIndexDefs& other);
  // The first definition after the first that has ixPrimary moves to the
  // front, the others keep their order; true when the list changed.
  bool MovePrimaryFirst();

 private:
  std::vector<std::unique_ptr<TRestructureIndexDef>> defs_;
};

// Letter case ignored by the user locale's case mapping.
bool SameDefinitionName(const std::string& a, const std::string& b);

}  // namespace vt::tables
