// Parameters of an SQL statement: one TParam per ":name" marker, in text
// order, each with a field type and a value.
//
// The engine binds parameters by position, so a name used twice gives two
// parameters; the second (and any later) one follows the first: it reads
// the first one's type and value, and a value set on either is the value
// of both. ParamByName answers the first. A parameter without a value has
// the type ftUnknown until a value or a type is set; Clear makes it null
// but keeps its type. Setting a value marks the parameter Bound.
//
// GetData writes the value in its native form (native_data.h); strings take
// their length + 1 bytes, BLOB types their byte count. Not thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tables/dataset/dataset_types.h"
#include "tables/dataset/field.h"
#include "tables/dataset/stream.h"
#include "tables/dataset/variant.h"

namespace vt::platform {

enum class TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// Something that writes itself to a stream (a picture, a thumbnail).
class TStreamPersist {
 public:
  virtual ~TStreamPersist() = default;
  virtual void SaveToStream(TStream& stream) const = 0;
};

class TParam {
 public:
  explicit TParam(std::string name, TFieldType dataType = TFieldType::ftUnknown,
                  TParamType paramType = TParamType::ptUnknown)
      : name_(std::move(name)), dataType_(dataType), paramType_(paramType) {}
  // A parameter may follow another of its list: copies go through Assign.
  TParam(const TParam&) = delete;
  TParam& operator=(const TParam&) = delete;

  const std::string& Name() const { return name_; }
  TFieldType DataType() const { return Source().dataType_; }
  // Keeps the value; it is converted when read.
  void SetDataType(TFieldType type) { Target().dataType_ = type; }
  TParamType ParamType() const { return paramType_; }
  void SetParamType(TParamType type) { paramType_ = type; }
  bool Bound() const { return Source().bound_; }
  void SetBound(bool value) { Target().bound_ = value; }
  bool IsNull() const { return Source().value_.IsNull(); }
  void Clear();

  const TVariant& Value() const { return Source().value_; }
  // A Null value clears; otherwise an ftUnknown parameter takes the type
  // of the value's kind.
  void SetValue(const TVariant& value);

  // The As… setters set the type too (ftString, ftInteger, ...); the
  // readers convert the value and throw EDatabaseError when they cannot.
  std::string AsString() const;
  void SetAsString(const std::string& value) { Set(TFieldType::ftString, value); }
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value) { Set(TFieldType::ftInteger, value); }
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value) { Set(TFieldType::ftLargeint, value); }
  double AsFloat() const;
  void SetAsFloat(double value) { Set(TFieldType::ftFloat, value); }
  void SetAsCurrency(double value) { Set(TFieldType::ftCurrency, value); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { Set(TFieldType::ftBoolean, value); }
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value) { Set(TFieldType::ftDateTime, TVariant::FromDateTime(value)); }
  void SetAsDate(TDateTime value) { Set(TFieldType::ftDate, TVariant::FromDateTime(value)); }
  void SetAsTime(TDateTime value) { Set(TFieldType::ftTime, TVariant::FromDateTime(value)); }
  void SetAsMemo(const std::string& value) { Set(TFieldType::ftMemo, value); }
  TBytes AsBlob() const;
  void SetAsBlob(const TBytes& value) { Set(TFieldType::ftBlob, value); }

  // Name, types, value and Bound of another parameter.
  void Assign(const TParam& source);
  // The object's stream image as a BLOB value (type ftBlob).
  void Assign(const TStreamPersist& source);
  // The rest of the stream from its position as a BLOB of type `blobType`.
  void LoadFromStream(TStream& stream, TFieldType blobType);
  // Name, type and value of a field.
  void AssignField(const TField& field);

  // Bytes of the native form (0 when null).
  int GetDataSize() const;
  // Writes the native form into `buffer` (GetDataSize bytes).
  void GetData(void* buffer) const;

 private:
  friend class TParams;
  const TParam& Source() const { return leader_ != nullptr ? *leader_ : *this; }
  TParam& Target() { return leader_ != nullptr ? *leader_ : *this; }
  void Set(TFieldType type, const TVariant& value);
  [[noreturn]] void ConvertError(const char* typeName) const;

  std::string name_;
  TFieldType dataType_;
  TParamType paramType_;
  TVariant value_ = TVariant::Null();
  bool bound_ = false;
  TParam* leader_ = nullptr;  // the first parameter of the same name
};

class TParams {
 public:
  TParams() = default;
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  int Count() const { return static_cast<int>(params_.size()); }
  TParam& operator[](int index) const { return *params_.at(static_cast<size_t>(index)); }

  TParam& CreateParam(TFieldType dataType, const std::string& name, TParamType paramType);
  void RemoveParam(TParam& param);
  void Clear() { params_.clear(); }
  // The first of that name (letter case ignored); null when absent.
  TParam* FindParam(const std::string& name) const;
  // "Parameter '%s' not found" when absent.
  TParam& ParamByName(const std::string& name) const;
  // Each parameter of `source` hands its type, value and Bound to the
  // parameter of the same name here, when there is one.
  void AssignValues(const TParams& source);
  // A copy of every parameter of `source`.
  void Assign(const TParams& source);
  // The statement text with every marker replaced by "?"; with `doCreate`
  // a parameter (ftUnknown, ptUnknown) is appended for each marker.
  std::string ParseSQL(const std::string& sql, bool doCreate);

 private:
  void Relink();

  std::vector<std::unique_ptr<TParam>> params_;
};

}  // namespace vt::platform
