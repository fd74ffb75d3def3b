// Fields: one column of a dataset's current record, read and written in the
// forms a caller wants (the As… properties).
//
// A field holds no value itself: every read asks its dataset for the native
// slot of the state's record buffer (TDataSet::GetFieldData), every write
// hands the native slot to it (TDataSet::SetFieldData), which checks the
// state and raises the field-change event; BLOB fields go through the
// dataset's BLOB streams. The slot forms are in native_data.h.
//
// Conversions per class (anything else throws "Cannot access field '%s' as
// type %s"): strings read and write every scalar form (bad text for a
// number is an error naming the field); integer, float and BCD fields read
// and write strings and numbers, integers within their type's range (or the
// field's MinValue/MaxValue when set); Boolean fields read and write
// strings ("True"/"False") and Booleans; date-time fields strings, floats
// (the TDateTime) and date-times; bytes and BLOB fields strings and byte
// arrays. A null field reads as "", 0, false or an empty array; an empty
// string written to a non-string field stores null.
//
// Fields belong to their dataset's field list (TFields), which owns them.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/dataset/dataset_types.h"
#include "tables/dataset/stream.h"
#include "tables/dataset/variant.h"

namespace vt::platform {

class TDataSet;

enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum class TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

class TField {
 public:
  TField(TFieldType type, int size);
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& name);
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind);
  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  // The bytes of the native slot (NativeDataSize).
  int DataSize() const;
  // Engine field number for data fields (1-based); -1 for calculated and
  // lookup fields. Set when the dataset binds its fields.
  int FieldNo() const { return fieldNo_; }
  // Position of a calculated field's slot in the calculated-fields area.
  int Offset() const { return offset_; }
  int Index() const;

  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  const std::string& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(const std::string& label) { displayLabel_ = label; }
  // The label when one is set, else the name: the name messages use.
  const std::string& DisplayName() const { return DisplayLabel(); }
  const std::string& Origin() const { return origin_; }
  void SetOrigin(const std::string& origin) { origin_ = origin; }
  bool IsIndexField() const;
  bool CanModify() const;

  bool IsNull() const;
  void Clear() { SetData(nullptr); }

  virtual TVariant Value() const;
  void SetValue(const TVariant& value);
  // Value in the dataset's dsOldValue / dsNewValue state.
  TVariant OldValue() const;
  TVariant NewValue() const;
  // The value of another field (null clears).
  void Assign(const TField& source) { SetValue(source.Value()); }
  // A value of any kind: Null clears, otherwise the matching As… setter.
  void AssignValue(const TVariant& value) { SetValue(value); }

  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value) { SetAsLargeInt(value); }
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  double AsCurrency() const { return AsFloat(); }
  void SetAsCurrency(double value) { SetAsFloat(value); }
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  virtual TBytes AsBytes() const;
  virtual void SetAsBytes(const TBytes& value);

  // The native slot of the state's record: false when null (nothing
  // copied). `buffer` may be null to test for null only.
  bool GetData(void* buffer) const;
  // Stores a native slot (null: null) through the dataset.
  void SetData(const void* buffer);
  // Runs OnValidate on the value about to be stored; during it the field
  // reads that value. Called by datasets before they store a value.
  void Validate(const void* buffer);

  std::function<void(TField&)> OnChange;
  std::function<void(TField&)> OnValidate;

 protected:
  // The value of a slot as the field's kind, and the field's own
  // conversion of a value into its kind (throwing the field's errors).
  virtual TVariant ReadSlot(const uint8_t* data) const;
  virtual TVariant ToKind(const TVariant& value) const = 0;
  virtual void WriteValue(const TVariant& value);
  [[noreturn]] void AccessError(const char* typeName) const;
  [[noreturn]] void ConvertError(const char* pattern, const std::string& text) const;
  TDataSet& CheckDataSet() const;
  // Whether OnValidate runs: the field then reads the value being stored.
  bool Validating() const { return validating_ != nullptr || validatingNull_; }

 private:
  friend class TDataSet;
  friend class TFields;
  void Change();

  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  std::string displayLabel_;
  std::string origin_;
  TFieldKind fieldKind_ = TFieldKind::fkData;
  TFieldType dataType_;
  int size_;
  int fieldNo_ = 0;
  int offset_ = 0;
  bool required_ = false;
  bool readOnly_ = false;
  const void* validating_ = nullptr;
  bool validatingNull_ = false;
};

class TStringField : public TField {
 public:
  explicit TStringField(int size = 20, TFieldType type = TFieldType::ftString) : TField(type, size) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int64_t AsLargeInt() const override;
  double AsFloat() const override;
  bool AsBoolean() const override;
  TDateTime AsDateTime() const override;

 protected:
  TVariant ToKind(const TVariant& value) const override;
};

// ftSmallint, ftInteger, ftWord, ftAutoInc and ftLargeint.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TFieldType type = TFieldType::ftInteger);
  int64_t AsLargeInt() const override;
  int64_t MinValue() const { return minValue_; }
  int64_t MaxValue() const { return maxValue_; }
  // Both 0: the type's own range.
  void SetRange(int64_t minValue, int64_t maxValue);

 protected:
  TVariant ToKind(const TVariant& value) const override;

 private:
  int64_t minValue_ = 0;
  int64_t maxValue_ = 0;
};

class TLargeintField : public TIntegerField {
 public:
  TLargeintField() : TIntegerField(TFieldType::ftLargeint) {}
};

// ftFloat and ftCurrency.
class TFloatField : public TField {
 public:
  explicit TFloatField(TFieldType type = TFieldType::ftFloat, int size = 0) : TField(type, size) {}
  void SetRange(double minValue, double maxValue);

 protected:
  TVariant ToKind(const TVariant& value) const override;

 private:
  double minValue_ = 0;
  double maxValue_ = 0;
};

// Fixed point with four decimals; Size is the number of decimals shown.
class TBCDField : public TFloatField {
 public:
  explicit TBCDField(int size = 4) : TFloatField(TFieldType::ftBCD, size) {}

 protected:
  TVariant ToKind(const TVariant& value) const override;
};

class TBooleanField : public TField {
 public:
  TBooleanField() : TField(TFieldType::ftBoolean, 0) {}

 protected:
  TVariant ToKind(const TVariant& value) const override;
};

// ftDate, ftTime and ftDateTime; a date field drops the time of day, a
// time field the date.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TFieldType type = TFieldType::ftDateTime) : TField(type, 0) {}
  std::string AsString() const override;

 protected:
  TVariant ToKind(const TVariant& value) const override;
};

// ftBytes (always Size bytes) and ftVarBytes (up to Size bytes).
class TBytesField : public TField {
 public:
  explicit TBytesField(int size = 16, TFieldType type = TFieldType::ftBytes) : TField(type, size) {}
  std::string AsString() const override;

 protected:
  TVariant ToKind(const TVariant& value) const override;
};

// The BLOB types (ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftTypedBinary, ...):
// the value lives behind the dataset's BLOB stream of the field.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type = TFieldType::ftBlob) : TField(type, 0) {}
  TVariant Value() const override;
  std::string AsString() const override;
  TBytes AsBytes() const override;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  int64_t BlobSize() const;
  // Set by a BLOB stream that wrote to the field in this record; cleared
  // when the record is posted or cancelled.
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

 protected:
  TVariant ToKind(const TVariant& value) const override;
  void WriteValue(const TVariant& value) override;

 private:
  template <typename TByteContainer>
  TByteContainer ReadWhole() const;
  bool modified_ = false;
};

// A new field of the class that serves `type`; null for types no field
// class serves (ftUnknown, ftCursor, ftADT and the like).
std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size);
// The name of a type in messages ("String", "Integer", ...).
const char* FieldTypeName(TFieldType type);

// The ordered, owning list of a dataset's fields.
class TFields {
 public:
  explicit TFields(TDataSet& dataSet) : dataSet_(dataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(fields_.size()); }
  TField* operator[](int index) const { return fields_.at(static_cast<size_t>(index)).get(); }
  // Adds a field to a closed dataset ("Cannot perform this operation on an
  // open dataset" otherwise; "Duplicate field name '%s'" for a name
  // already used, without regard to case). Answers it.
  TField* Add(std::unique_ptr<TField> field);
  void Remove(TField* field);
  void Clear();
  // Null when absent (case-insensitive).
  TField* FindField(const std::string& name) const;
  // "Field '%s' not found" when absent.
  TField* FieldByName(const std::string& name) const;
  TField* FieldByNumber(int fieldNo) const;
  int IndexOf(const TField* field) const;

 private:
  TDataSet& dataSet_;
  std::vector<std::unique_ptr<TField>> fields_;
};

}  // namespace vt::platform
