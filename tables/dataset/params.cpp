/*
 * Holds the parameters of a statement, converts their values and writes them in native form to a
 * caller's buffer. Parameters with the same name share one value: the first is the leader, the
 * later ones point to it through leader_, and the setters write to whatever Target() returns.
 * TParams owns the parameters and calls Relink after adding, removing or copying them, so that
 * these pointers follow the list. To fetch a value, call GetDataSize, allocate that many bytes,
 * then call GetData.
 */
#include "tables/dataset/params.h"

#include <algorithm>
#include <cstring>

#include "tables/dataset/database_error.h"
#include "tables/dataset/native_data.h"
#include "tables/dataset/sql_params.h"
#include "tables/dataset/string_list.h"

namespace vt::platform {
namespace {

constexpr char kParamNotFound[] = "Parameter '%s' not found";
constexpr char kParamConvert[] = "Could not convert parameter '%s' to type %s";

TFieldType TypeOfKind(const TVariant& value) {
  switch (value.VarType()) {
    case TVarType::varBoolean:
      return TFieldType::ftBoolean;
    case TVarType::varInteger:
      return TFieldType::ftLargeint;
    case TVarType::varDouble:
      return TFieldType::ftFloat;
    case TVarType::varDate:
      return TFieldType::ftDateTime;
    case TVarType::varBytes:
      return TFieldType::ftBlob;
    // Other kinds are treated as text. SetValue handles null before it calls this, so null does
    // not fix a type.
    default:
      return TFieldType::ftString;
  }
}

}  // namespace

void TParam::ConvertError(const char* typeName) const {
  DatabaseErrorFmt(kParamConvert, {name_, typeName});
}

void TParam::Clear() {
  // Only the value goes; the data type and the bound mark stay as they were.
  Target().value_ = TVariant::Null();
}

void TParam::Set(TFieldType type, const TVariant& value) {
  TParam& target = Target();
  target.dataType_ = type;
  target.value_ = value;
  target.bound_ = true;
}

void TParam::SetValue(const TVariant& value) {
  TParam& target = Target();
  if (value.IsNull()) {
    target.value_ = TVariant::Null();
  } else {
    // The type is inferred only while it is unknown. An integer makes it ftLargeint, and a string
    // set later keeps that type; Set is the way to replace it.
    if (target.dataType_ == TFieldType::ftUnknown) target.dataType_ = TypeOfKind(value);
    target.value_ = value;
  }
  target.bound_ = true;
}

std::string TParam::AsString() const {
  try {
    // Null goes to VarToStr too, unlike in the other getters, which answer null with a zero, false
    // or empty value before converting.
    return VarToStr(Value());
  } catch (const EVariantError&) {
    ConvertError("String");
  }
}

int32_t TParam::AsInteger() const {
  int64_t v = AsLargeInt();
  // A value such as 3000000000 fits AsLargeInt but not 32 bits, so it raises the conversion error
  // instead of being cut.
  if (v < INT32_MIN || v > INT32_MAX) ConvertError("Integer");
  return static_cast<int32_t>(v);
}

int64_t TParam::AsLargeInt() const {
  if (IsNull()) return 0;
  try {
    return Value().AsInteger();
  } catch (const EVariantError&) {
    ConvertError("Integer");
  }
}

double TParam::AsFloat() const {
  if (IsNull()) return 0;
  try {
    return Value().AsFloat();
  } catch (const EVariantError&) {
    ConvertError("Float");
  }
}

bool TParam::AsBoolean() const {
  if (IsNull()) return false;
  try {
    return Value().AsBoolean();
  } catch (const EVariantError&) {
    ConvertError("Boolean");
  }
}

TDateTime TParam::AsDateTime() const {
  if (IsNull()) return 0;
  try {
    return Value().AsDateTime();
  } catch (const EVariantError&) {
    ConvertError("DateTime");
  }
}

TBytes TParam::AsBlob() const {
  if (IsNull()) return {};
  try {
    return Value().AsBytes();
  } catch (const EVariantError&) {
    ConvertError("Blob");
  }
}

void TParam::Assign(const TParam& source) {
  if (&source == this) return;
  name_ = source.name_;
  paramType_ = source.paramType_;
  TParam& target = Target();
  target.dataType_ = source.DataType();
  target.value_ = source.Value();
  target.bound_ = source.Bound();
}

void TParam::Assign(const TStreamPersist& source) {
  TMemoryStream stream;
  source.SaveToStream(stream);
  Set(TFieldType::ftBlob, stream.Memory());
}

void TParam::LoadFromStream(TStream& stream, TFieldType blobType) {
  TMemoryStream copy;
  // Takes only what lies after the current position: a 10-byte stream at position 4 gives 6 bytes.
  int64_t count = stream.Size() - stream.Position();
  if (count > 0) copy.CopyFrom(stream, count);
  Set(blobType, copy.Memory());
}

void TParam::AssignField(const TField& field) {
  name_ = field.FieldName();
  TParam& target = Target();
  target.dataType_ = field.DataType();
  target.value_ = field.Value();
  // Counts as bound even when the field's value is null.
  target.bound_ = true;
}

int TParam::GetDataSize() const {
  if (IsNull()) return 0;
  TFieldType type = DataType();
  if (IsBlobType(type)) return static_cast<int>(AsBlob().size());
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
      // Measured from the value itself, not from a declared size: "abc" needs 4 bytes with its
      // NUL.
      return static_cast<int>(AsString().size()) + 1;
    case TFieldType::ftBytes:
      return static_cast<int>(AsBlob().size());
    case TFieldType::ftVarBytes:
      return static_cast<int>(AsBlob().size()) + 2;
    default:
      // The remaining types have a width that does not depend on size, so 0 will do.
      return NativeDataSize(type, 0);
  }
}

void TParam::GetData(void* buffer) const {
  // A null value leaves the buffer untouched, in line with a data size of 0.
  if (IsNull()) return;
  TFieldType type = DataType();
  auto* out = static_cast<uint8_t*>(buffer);
  if (IsBlobType(type)) {
    TBytes bytes = AsBlob();
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    return;
  }
  int size = GetDataSize();
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
      // WriteNative expects the size without the NUL and adds it itself. For "abc" the 4 bytes
      // become 3 again; passing 4 would make it write a fifth byte past the buffer.
      size -= 1;
      break;
    case TFieldType::ftVarBytes:
      // Takes off the 2-byte length prefix for the same reason.
      size -= 2;
      break;
    default:
      break;
  }
  try {
    WriteNative(type, size, Value(), out);
  } catch (const EVariantError&) {
    ConvertError(FieldTypeName(type));
  }
}

// --- TParams ----------------------------------------------------------------

TParam& TParams::CreateParam(TFieldType dataType, const std::string& name, TParamType paramType) {
  // Each parameter is allocated separately, so references returned earlier stay valid when the
  // vector grows.
  params_.push_back(std::make_unique<TParam>(name, dataType, paramType));
  Relink();
  return *params_.back();
}

void TParams::RemoveParam(TParam& param) {
  // Matches by address, not by name, since several parameters may share a name. One that is not in
  // this list is ignored.
  auto it = std::find_if(params_.begin(), params_.end(), [&](const auto& p) { return p.get() == &param; });
  if (it == params_.end()) return;
  // A removed first parameter hands its value to the next of its name.
  for (auto& other : params_)
    if (other.get() != &param && other->leader_ == &param) {
      // Must happen before the erase, which destroys param and its value. One heir is enough: in
      // the list P, p, P, removing the first passes its value to the second, and Relink then makes
      // that one the leader of the third.
      other->dataType_ = param.dataType_;
      other->value_ = param.value_;
      other->bound_ = param.bound_;
      break;
    }
  params_.erase(it);
  Relink();
}

void TParams::Relink() {
  for (size_t i = 0; i < params_.size(); ++i) {
    // Cleared before use, as after a removal it may still point to a destroyed parameter.
    params_[i]->leader_ = nullptr;
    for (size_t j = 0; j < i; ++j)
      if (params_[j]->leader_ == nullptr && SameText(params_[j]->name_, params_[i]->name_)) {
        // Links only to a parameter that has no leader itself, so links are one step deep. For the
        // names P, Q, p the third points to the first.
        params_[i]->leader_ = params_[j].get();
        break;
      }
  }
}

TParam* TParams::FindParam(const std::string& name) const {
  // Returns the first match, which after Relink is the leader that holds the shared value.
  for (const auto& param : params_)
    if (SameText(param->Name(), name)) return param.get();
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) const {
  TParam* param = FindParam(name);
  if (param == nullptr) DatabaseErrorFmt(kParamNotFound, {name});
  return *param;
}

void TParams::AssignValues(const TParams& source) {
  for (const auto& from : source.params_) {
    // Followers are skipped because their leader already supplies the value for the name.
    if (from->leader_ != nullptr) continue;
    TParam* to = FindParam(from->Name());
    // Names that this list lacks are passed over, and its own parameters without a counterpart
    // keep their values.
    if (to == nullptr) continue;
    to->dataType_ = from->DataType();
    to->value_ = from->Value();
    to->bound_ = from->Bound();
  }
}

void TParams::Assign(const TParams& source) {
  if (&source == this) return;
  // Destroys the old parameters, so references to them end here.
  params_.clear();
  for (const auto& from : source.params_) {
    auto copy = std::make_unique<TParam>(from->name_, from->dataType_, from->paramType_);
    // Copies the stored members directly; the new objects have no leaders until Relink runs after
    // the loop.
    copy->value_ = from->value_;
    copy->bound_ = from->bound_;
    params_.push_back(std::move(copy));
  }
  Relink();
}

std::string TParams::ParseSQL(const std::string& sql, bool doCreate) {
  std::vector<std::string> names;
  std::string parsed = ParseSqlParams(sql, &names);
  // New parameters are added after the existing ones; the list is not cleared first. They start
  // with an unknown type, which the first non-null SetValue settles.
  if (doCreate)
    for (const std::string& name : names) CreateParam(TFieldType::ftUnknown, name, TParamType::ptUnknown);
  return parsed;
}

}  // namespace vt::platform
