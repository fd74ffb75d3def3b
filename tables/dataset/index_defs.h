// Index definitions: the indexes a table has (or will be created with), by
// name, key fields (";"-separated) and options.
//
// FindIndexForFields picks the index a field list asks for: first an index
// whose field list equals the text (letter case ignored), else one whose
// list begins with the text followed by ";"; descending and expression
// indexes never qualify. "Updated" as for field definitions: Update asks
// the dataset (TDataSet::UpdateIndexDefs) unless the list is up to date.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vt::platform {

class TDataSet;

enum TIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = uint8_t;

class TIndexDef {
 public:
  TIndexDef(std::string name, std::string fields, TIndexOptions options)
      : name_(std::move(name)), fields_(std::move(fields)), options_(options) {}

  const std::string& Name() const { return name_; }
  const std::string& Fields() const { return fields_; }
  TIndexOptions Options() const { return options_; }
  bool Has(TIndexOption option) const { return (options_ & option) != 0; }

 private:
  std::string name_;
  std::string fields_;
  TIndexOptions options_;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* dataSet) : dataSet_(dataSet) {}
  TIndexDefs(const TIndexDefs&) = delete;
  TIndexDefs& operator=(const TIndexDefs&) = delete;

  int Count() const { return static_cast<int>(defs_.size()); }
  const TIndexDef& operator[](int index) const { return *defs_.at(static_cast<size_t>(index)); }

  // "Duplicate index name '%s'" for a name already used (letter case
  // ignored); unnamed indexes are not compared.
  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  void Clear();
  // -1 when absent (letter case ignored).
  int IndexOf(const std::string& name) const;
  // "Index '%s' not found" when absent.
  const TIndexDef& Find(const std::string& name) const;
  // Null when no index serves the fields; with `caseInsensitive` only
  // case-insensitive indexes qualify.
  const TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
  // "No index for fields '%s'" when none serves them.
  const TIndexDef& FindIndexForFields(const std::string& fields);
  void Assign(const TIndexDefs& other);

  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  void Update();

 private:
  void Changed();
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TIndexDef>> defs_;
  bool updated_ = false;
  bool filling_ = false;  // the dataset fills the list: no DefChanged
};

}  // namespace vt::platform
