/*
 * Keeps a dataset's index definitions in an ordered list and finds them by name or by key fields.
 * A lookup by fields first lets the dataset fill the list through Update, while a lookup by name
 * searches only what is already there. Add, Clear and Assign report to the dataset through
 * Changed. The list owns its definitions, so references and pointers handed out end with Clear or
 * Assign.
 */
#include "tables/dataset/index_defs.h"

#include <strings.h>

#include "tables/dataset/database_error.h"
#include "tables/dataset/dataset.h"
#include "tables/dataset/string_list.h"

namespace vt::platform {
namespace {

constexpr char kDuplicateIndex[] = "Duplicate index name '%s'";
constexpr char kIndexNotFound[] = "Index '%s' not found";
constexpr char kNoIndexForFields[] = "No index for fields '%s'";

}  // namespace

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  // Unnamed definitions skip the check, since IndexOf would match an earlier one that is also
  // unnamed.
  if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt(kDuplicateIndex, {name});
  defs_.push_back(std::make_unique<TIndexDef>(name, fields, options));
  Changed();
  return *defs_.back();
}

void TIndexDefs::Clear() {
  defs_.clear();
  Changed();
}

void TIndexDefs::Changed() {
  // While Update runs, the dataset itself fills the list, and reporting that back would look like
  // an edit.
  if (!filling_ && dataSet_ != nullptr) dataSet_->DefChanged(this);
}

int TIndexDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (SameText(defs_[i]->Name(), name)) return static_cast<int>(i);
  return -1;
}

const TIndexDef& TIndexDefs::Find(const std::string& name) const {
  int index = IndexOf(name);
  if (index < 0) DatabaseErrorFmt(kIndexNotFound, {name});
  return *defs_[static_cast<size_t>(index)];
}

const TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) {
  Update();
  auto qualifies = [&](const TIndexDef& def) {
    return !def.Has(ixDescending) && !def.Has(ixExpression) && (!caseInsensitive || def.Has(ixCaseInsensitive));
  };
  for (const auto& def : defs_)
    if (qualifies(*def) && SameText(def->Fields(), fields)) return def.get();
  size_t length = fields.size();
  // Earlier definitions win. For "PathField" (9 characters) the list "PathField;SizeField" has ';'
  // at position 9 and matches. The size test must come first to keep own[length] inside the text.
  for (const auto& def : defs_) {
    const std::string& own = def->Fields();
    if (qualifies(*def) && own.size() > length && own[length] == ';' &&
        strncasecmp(own.data(), fields.data(), length) == 0)
      return def.get();
  }
  return nullptr;
}

const TIndexDef& TIndexDefs::FindIndexForFields(const std::string& fields) {
  const TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt(kNoIndexForFields, {fields});
  return *def;
}

void TIndexDefs::Assign(const TIndexDefs& other) {
  if (&other == this) return;
  defs_.clear();
  for (const auto& def : other.defs_) defs_.push_back(std::make_unique<TIndexDef>(*def));
  Changed();
}

void TIndexDefs::Update() {
  if (updated_ || dataSet_ == nullptr) return;
  filling_ = true;
  try {
    dataSet_->UpdateIndexDefs();
  } catch (...) {
    // updated_ stays false after a failure, so the next call asks the dataset again.
    filling_ = false;
    throw;
  }
  filling_ = false;
  updated_ = true;
}

}  // namespace vt::platform
