/*
 * Keeps the ordered list of column definitions and turns a definition into a field of a dataset.
 * Add, Clear and Assign end in Changed, which notifies the dataset, if there is one. Update raises
 * filling_ around the dataset's InitFieldDefs, so that what the dataset fills in itself is not
 * reported back to it.
 */
#include "tables/dataset/field_defs.h"

#include "tables/dataset/database_error.h"
#include "tables/dataset/dataset.h"
#include "tables/dataset/string_list.h"

namespace vt::platform {
namespace {

constexpr char kDuplicateField[] = "Duplicate field name '%s'";
constexpr char kFieldNameMissing[] = "Field name missing";
constexpr char kFieldNotFound[] = "Field '%s' not found";

}  // namespace

TField* TFieldDef::CreateField(TDataSet& dataSet) const {
  std::unique_ptr<TField> field = CreateFieldOfType(dataType_, size_);
  if (field == nullptr) return nullptr;
  field->SetFieldName(name_);
  field->SetRequired(required_);
  if (internalCalcField_) field->SetFieldKind(TFieldKind::fkInternalCalc);
  // The name has to be set by now, since Add refuses duplicates by name. The dataset's list takes
  // ownership and the caller gets a plain pointer.
  return dataSet.Fields().Add(std::move(field));
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required, int fieldNo) {
  if (name.empty()) DatabaseError(kFieldNameMissing);
  if (IndexOf(name) >= 0) DatabaseErrorFmt(kDuplicateField, {name});
  // Count() is read before the append, so the first definition gets number 1. A zero or negative
  // fieldNo selects this numbering too.
  defs_.push_back(std::make_unique<TFieldDef>(name, dataType, size, required, fieldNo > 0 ? fieldNo : Count() + 1));
  Changed();
  return *defs_.back();
}

void TFieldDefs::Clear() {
  defs_.clear();
  Changed();
}

void TFieldDefs::Changed() {
  if (!filling_ && dataSet_ != nullptr) dataSet_->DefChanged(this);
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (SameText(defs_[i]->Name(), name)) return static_cast<int>(i);
  return -1;
}

TFieldDef& TFieldDefs::Find(const std::string& name) const {
  int index = IndexOf(name);
  if (index < 0) DatabaseErrorFmt(kFieldNotFound, {name});
  return *defs_[static_cast<size_t>(index)];
}

void TFieldDefs::Assign(const TFieldDefs& other) {
  if (&other == this) return;
  defs_.clear();
  for (const auto& def : other.defs_) defs_.push_back(std::make_unique<TFieldDef>(*def));
  Changed();
}

void TFieldDefs::Update() {
  if (updated_ || dataSet_ == nullptr) return;
  filling_ = true;
  try {
    dataSet_->InitFieldDefs();
  } catch (...) {
    // updated_ stays false after a failure, so the next Update tries again.
    filling_ = false;
    throw;
  }
  filling_ = false;
  updated_ = true;
}

}  // namespace vt::platform
