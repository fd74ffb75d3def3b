/*
 * Builds, searches and reorders the field and index definitions of a table restructure. The add
 * functions check first and append last, so a refused definition leaves its list unchanged.
 * Duplicate checks and lookups by name go through IndexOf, a linear search using
 * SameDefinitionName. Each definition is allocated separately, so a reference returned by an add
 * function survives growth and reordering of the list until that definition is removed.
 */
#include "tables/components/restructure_defs.h"

#include <algorithm>

#include "tables/base/collation.h"
#include "tables/dataset/database_error.h"

namespace vt::tables {

using platform::TFieldType;

namespace {

constexpr char kFieldNameMissing[] = "Field name missing";
constexpr char kDuplicateField[] = "Duplicate field name '%s'";
constexpr char kInvalidFieldSize[] = "Invalid field size";
constexpr char kFieldNotFound[] = "Field '%s' not found";
constexpr char kDuplicateIndex[] = "Duplicate index name '%s'";
constexpr int kMaxCharacterSize = 250;
constexpr int kMaxBcdDecimals = 32;

}  // namespace

// UpperText changes its argument in place, hence the copies. Two empty names are equal, which is
// what limits an index list to one unnamed index.
bool SameDefinitionName(const std::string& a, const std::string& b) {
  std::string upperA = a;
  std::string upperB = b;
  UpperText(0, 0, upperA);
  UpperText(0, 0, upperB);
  return upperA == upperB;
}

// A negative size fails in every branch. Types outside the listed ones take no size, so even a
// correct byte width is refused for them.
bool ValidFieldSize(TFieldType type, int size) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      return size >= 1 && size <= kMaxCharacterSize;
    case TFieldType::ftBCD:
      return size >= 0 && size <= kMaxBcdDecimals;
    default:
      return size == 0;
  }
}

// --- fields -----------------------------------------------------------------

TRestructureFieldDef& TRestructureFieldDefs::AddFieldDef(const std::string& name, TFieldType dataType, uint16_t size,
                                                         bool required, const std::string& defaultValue,
                                                         const std::string& minValue, const std::string& maxValue,
                                                         const std::string& description, uint8_t charCase,
                                                         int32_t fieldNo) {
  // These calls throw, and their order decides the message: a duplicate name with a bad size is
  // reported as a duplicate.
  if (name.empty()) platform::DatabaseError(kFieldNameMissing);
  if (IndexOf(name) >= 0) platform::DatabaseErrorFmt(kDuplicateField, {name});
  if (!ValidFieldSize(dataType, size)) platform::DatabaseError(kInvalidFieldSize);
  auto def = std::make_unique<TRestructureFieldDef>();
  def->Name = name;
  def->DataType = dataType;
  def->Required = required;
  def->Size = size;
  def->FieldNo = fieldNo;
  def->DefaultValue = defaultValue;
  def->MinValue = minValue;
  def->MaxValue = maxValue;
  def->Description = description;
  def->CharCase = charCase;
  defs_.push_back(std::move(def));
  // def is empty after the move, so the result has to come from the list.
  return *defs_.back();
}

void TRestructureFieldDefs::Clear() {
  // The last first, as they were added.
  while (!defs_.empty()) defs_.pop_back();
}

int TRestructureFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (SameDefinitionName(defs_[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

const TRestructureFieldDef& TRestructureFieldDefs::FieldByName(const std::string& name) const {
  const int index = IndexOf(name);
  if (index < 0) platform::DatabaseErrorFmt(kFieldNotFound, {name});
  return *defs_[static_cast<size_t>(index)];
}

// --- indexes ----------------------------------------------------------------

TRestructureIndexDef& TRestructureIndexDefs::AddIndexDef(const std::string& name, const std::string& fields,
                                                         platform::TIndexOptions options, uint8_t compression) {
  if (IndexOf(name) >= 0) platform::DatabaseErrorFmt(kDuplicateIndex, {name});
  // The initializers follow the member order of the struct; reordering its members would need the
  // same change here.
  defs_.push_back(std::make_unique<TRestructureIndexDef>(TRestructureIndexDef{name, fields, options, compression}));
  return *defs_.back();
}

void TRestructureIndexDefs::Clear() {
  while (!defs_.empty()) defs_.pop_back();
}

void TRestructureIndexDefs::Delete(int index) {
  // Checked by hand because erasing at an iterator outside the vector is undefined behaviour.
  if (index < 0 || index >= Count()) throw std::out_of_range("index definition");
  defs_.erase(defs_.begin() + index);
}

int TRestructureIndexDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (SameDefinitionName(defs_[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

void TRestructureIndexDefs::Assign(const TRestructureIndexDefs& other) {
  // Without this, assigning a list to itself would clear the source before it is copied.
  if (&other == this) return;
  Clear();
  for (const auto& def : other.defs_) defs_.push_back(std::make_unique<TRestructureIndexDef>(*def));
}

bool TRestructureIndexDefs::MovePrimaryFirst() {
  if (defs_.size() < 2) return false;
  // The search skips the first definition, so a primary index already in front does not count as a
  // change, though a second one further back would still move ahead of it.
  auto primary = std::find_if(defs_.begin() + 1, defs_.end(),
                              [](const auto& def) { return (def->Options & platform::ixPrimary) != 0; });
  if (primary == defs_.end()) return false;
  // Only the range up to the primary index rotates: A, B, P, C becomes P, A, B, C.
  std::rotate(defs_.begin(), primary, primary + 1);
  return true;
}

}  // namespace vt::tables
