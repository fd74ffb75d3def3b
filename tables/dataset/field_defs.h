// Field definitions: what a dataset's cursor says its columns are, before
// any TField exists (and what a table is created from).
//
// Names are unique without regard to letter case. The list is "updated"
// once the dataset has filled it from its cursor; Update asks the dataset to
// fill it when it is not (TDataSet::InitFieldDefs), and a table marks it
// out of date when its table name changes. Not thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tables/dataset/dataset_types.h"
#include "tables/dataset/field.h"

namespace vt::platform {

class TDataSet;

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType dataType, int size, bool required, int fieldNo)
      : name_(std::move(name)), dataType_(dataType), size_(size), required_(required), fieldNo_(fieldNo) {}

  const std::string& Name() const { return name_; }
  TFieldType DataType() const { return dataType_; }
  // Characters of a string, bytes of a byte field, decimals of a BCD.
  int Size() const { return size_; }
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  int FieldNo() const { return fieldNo_; }
  bool InternalCalcField() const { return internalCalcField_; }
  void SetInternalCalcField(bool value) { internalCalcField_ = value; }

  // A field of the definition's type, added to the (closed) dataset. Null
  // for a type no field class serves.
  TField* CreateField(TDataSet& dataSet) const;

 private:
  std::string name_;
  TFieldType dataType_;
  int size_;
  int precision_ = 0;
  bool required_;
  int fieldNo_;
  bool internalCalcField_ = false;
};

class TFieldDefs {
 public:
  // `dataSet` (may be null) fills the list on Update.
  explicit TFieldDefs(TDataSet* dataSet) : dataSet_(dataSet) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  int Count() const { return static_cast<int>(defs_.size()); }
  TFieldDef& operator[](int index) const { return *defs_.at(static_cast<size_t>(index)); }

  // Appends a definition numbered Count + 1 (or `fieldNo` when given);
  // "Duplicate field name '%s'" for a name already used, "Field name
  // missing" for an empty one.
  TFieldDef& Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false, int fieldNo = 0);
  void Clear();
  // -1 when absent (case-insensitive).
  int IndexOf(const std::string& name) const;
  // "Field '%s' not found" when absent.
  TFieldDef& Find(const std::string& name) const;
  void Assign(const TFieldDefs& other);

  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  // Fills the list from the dataset unless it is up to date.
  void Update();

 private:
  void Changed();
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TFieldDef>> defs_;
  bool updated_ = false;
  bool filling_ = false;  // the dataset fills the list: no DefChanged
};

}  // namespace vt::platform
