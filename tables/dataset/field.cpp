/*
 * Converts between the typed values callers use and the native bytes a dataset keeps in its record
 * buffers. A field holds no value of its own: reading goes through GetData into a temporary slot
 * and from there to a TVariant, which the typed accessors narrow. Writing runs the other way, from
 * SetValue through the class's ToKind, which checks and converts, to WriteValue and SetData. Blob
 * fields leave out the slot and use streams from the dataset. TFields owns the fields and ties
 * each to its dataset, without which values can be neither read nor written.
 */
#include "tables/dataset/field.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "tables/dataset/database_error.h"
#include "tables/dataset/dataset.h"
#include "tables/dataset/native_data.h"
#include "tables/dataset/string_list.h"

namespace vt::platform {
namespace {

// The order of arguments differs between the patterns: here the field comes first, the conversion
// errors below take the offending text first, and the range error takes value, field, lower and
// upper limit.
constexpr char kAccessError[] = "Cannot access field '%s' as type %s";
constexpr char kInvalidInteger[] = "'%s' is not a valid integer value for field '%s'";
constexpr char kInvalidFloat[] = "'%s' is not a valid floating point value for field '%s'";
constexpr char kInvalidBoolean[] = "'%s' is not a valid boolean value for field '%s'";
constexpr char kInvalidDate[] = "'%s' is not a valid date and time for field '%s'";
constexpr char kRangeError[] = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
constexpr char kDuplicateField[] = "Duplicate field name '%s'";
constexpr char kFieldNotFound[] = "Field '%s' not found";
constexpr char kNoDataSet[] = "Field '%s' has no dataset";
// A field value's zeroed slot of `size` bytes (one at least): on the stack
// for any field but a long fixed-size one, so that reading or setting a
// row's fields takes no memory.
class TValueSlot {
 public:
  // The array is left uninitialised and only the bytes in use are cleared, while resize clears the
  // vector itself. A size of 512 still fits the array; 513 goes to the vector.
  explicit TValueSlot(int size) {
    const auto bytes = static_cast<size_t>(std::max(size, 1));
    if (bytes > small_.size()) {
      large_.resize(bytes);
      slot_ = large_.data();
    } else {
      std::memset(slot_, 0, bytes);
    }
  }
  // A copy would keep a pointer into the other object's array, so copying is ruled out.
  TValueSlot(const TValueSlot&) = delete;
  TValueSlot& operator=(const TValueSlot&) = delete;
  uint8_t* Bytes() { return slot_; }

 private:
  std::array<uint8_t, 512> small_;
  std::vector<uint8_t> large_;
  uint8_t* slot_ = small_.data();
};

// The name a value's kind goes by in access errors.
const char* KindName(const TVariant& value) {
  switch (value.VarType()) {
    case TVarType::varBoolean:
      return "Boolean";
    case TVarType::varInteger:
      return "Integer";
    case TVarType::varDouble:
      return "Float";
    case TVarType::varDate:
      return "DateTime";
    case TVarType::varBytes:
      return "Bytes";
    // Also covers null, which SetValue sends to Clear before any ToKind could report it.
    default:
      return "String";
  }
}

// Dates are left out although they convert to a float, so callers that accept them test for
// varDate as well.
bool IsNumber(const TVariant& value) {
  return value.VarType() == TVarType::varInteger || value.VarType() == TVarType::varDouble;
}

std::string NumberText(double value) {
  return TVariant(value).AsString();
}

}  // namespace

// --- TField ---------------------------------------------------------------

TField::TField(TFieldType type, int size) : dataType_(type), size_(size) {}

void TField::SetFieldName(const std::string& name) {
  // A change of letter case alone needs no search, since names are compared without regard to
  // case. A field outside a dataset can take any name; TFields::Add checks it later.
  if (dataSet_ != nullptr && !SameText(name, fieldName_)) {
    TField* other = dataSet_->Fields().FindField(name);
    if (other != nullptr && other != this) DatabaseErrorFmt(kDuplicateField, {name});
  }
  fieldName_ = name;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  fieldKind_ = kind;
}

int TField::DataSize() const {
  return NativeDataSize(dataType_, size_);
}

int TField::Index() const {
  return dataSet_ == nullptr ? -1 : dataSet_->Fields().IndexOf(this);
}

bool TField::IsIndexField() const {
  return dataSet_ != nullptr && dataSet_->GetIsIndexField(*this);
}

bool TField::CanModify() const {
  if (readOnly_ || dataSet_ == nullptr) return false;
  // A dataset that cannot be modified blocks only its data fields. Calculated and other kinds stay
  // writable here, subject to the field's own read-only flag.
  return fieldKind_ != TFieldKind::fkData || dataSet_->CanModify();
}

TDataSet& TField::CheckDataSet() const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(kNoDataSet, {DisplayName()});
  return *dataSet_;
}

// Returns false for null. A null buffer asks only whether there is a value. While OnValidate runs,
// the answer comes from the proposed value rather than the record, so a handler that reads the
// field sees what is about to be stored.
bool TField::GetData(void* buffer) const {
  if (validating_ != nullptr || validatingNull_) {
    if (validatingNull_) return false;
    if (buffer != nullptr) std::memcpy(buffer, validating_, static_cast<size_t>(DataSize()));
    return true;
  }
  return CheckDataSet().GetFieldData(*this, buffer);
}

void TField::SetData(const void* buffer) {
  CheckDataSet().SetFieldData(*this, buffer);
}

// Lends the proposed value to GetData for the length of the handler. The buffer is not copied, so
// it must stay valid until this returns. A null buffer means a proposed null, which needs its own
// flag because a null pointer alone means that no validation is running.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  validating_ = buffer;
  validatingNull_ = buffer == nullptr;
  try {
    OnValidate(*this);
  } catch (...) {
    // Both marks must be cleared before the error travels on; otherwise later reads would still
    // use the caller's buffer after it is gone.
    validating_ = nullptr;
    validatingNull_ = false;
    throw;
  }
  validating_ = nullptr;
  validatingNull_ = false;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

bool TField::IsNull() const {
  return !GetData(nullptr);
}

TVariant TField::ReadSlot(const uint8_t* data) const {
  return ReadNative(dataType_, size_, data);
}

TVariant TField::Value() const {
  TValueSlot slot(DataSize());
  if (!GetData(slot.Bytes())) return TVariant::Null();
  return ReadSlot(slot.Bytes());
}

// Null is handled here, so ToKind and WriteValue always receive a real value from this path.
void TField::SetValue(const TVariant& value) {
  if (value.IsNull()) {
    Clear();
    return;
  }
  WriteValue(ToKind(value));
}

void TField::WriteValue(const TVariant& value) {
  // The slot starts zeroed, so bytes WriteNative leaves alone reach the record as zeros instead of
  // stack remains.
  TValueSlot slot(DataSize());
  WriteNative(dataType_, size_, value, slot.Bytes());
  SetData(slot.Bytes());
}

// The dataset reads the value in a temporary state and then returns to the state it was in.
TVariant TField::OldValue() const {
  return CheckDataSet().GetStateFieldValue(TDataSetState::dsOldValue, *this);
}

TVariant TField::NewValue() const {
  return CheckDataSet().GetStateFieldValue(TDataSetState::dsNewValue, *this);
}

// Does not return. Non-void callers here and in ConvertError's case rely on the throw and have no
// return statement after it.
void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt(kAccessError, {DisplayName(), typeName});
}

void TField::ConvertError(const char* pattern, const std::string& text) const {
  DatabaseErrorFmt(pattern, {text, DisplayName()});
}

std::string TField::AsString() const {
  return VarToStr(Value());
}

// Empty text means null for fields in general; TStringField replaces this rule.
void TField::SetAsString(const std::string& value) {
  if (value.empty())
    Clear();
  else
    SetValue(TVariant(value));
}

int32_t TField::AsInteger() const {
  // Reads through AsLargeInt, so integer and text fields share this 32-bit check. A stored
  // 2147483648 raises the range error instead of wrapping to a negative number.
  int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    DatabaseErrorFmt(kRangeError, {std::to_string(v), DisplayName(), "-2147483648", "2147483647"});
  return static_cast<int32_t>(v);
}

int64_t TField::AsLargeInt() const {
  TVariant v = Value();
  // Null reads as 0 here, and as 0, false or an empty value in the accessors below. Callers that
  // must tell null from zero have to ask IsNull.
  if (v.IsNull()) return 0;
  if (!IsNumber(v)) AccessError("Integer");
  return v.AsInteger();
}

void TField::SetAsLargeInt(int64_t value) {
  SetValue(TVariant(value));
}

double TField::AsFloat() const {
  TVariant v = Value();
  if (v.IsNull()) return 0;
  // Dates are accepted as floats because a date-time is itself a day number with a fraction.
  if (!IsNumber(v) && v.VarType() != TVarType::varDate) AccessError("Float");
  return v.AsFloat();
}

void TField::SetAsFloat(double value) {
  SetValue(TVariant(value));
}

bool TField::AsBoolean() const {
  TVariant v = Value();
  if (v.IsNull()) return false;
  if (v.VarType() != TVarType::varBoolean) AccessError("Boolean");
  return v.AsBoolean();
}

void TField::SetAsBoolean(bool value) {
  SetValue(TVariant(value));
}

TDateTime TField::AsDateTime() const {
  TVariant v = Value();
  if (v.IsNull()) return 0;
  if (v.VarType() != TVarType::varDate) AccessError("DateTime");
  return v.AsDateTime();
}

void TField::SetAsDateTime(TDateTime value) {
  SetValue(TVariant::FromDateTime(value));
}

TBytes TField::AsBytes() const {
  TVariant v = Value();
  if (v.IsNull()) return {};
  if (v.VarType() != TVarType::varBytes && v.VarType() != TVarType::varString) AccessError("Bytes");
  return v.AsBytes();
}

void TField::SetAsBytes(const TBytes& value) {
  SetValue(TVariant(value));
}

// --- TStringField ----------------------------------------------------------

std::string TStringField::AsString() const {
  std::string text;
  bool isNull = false;
  // Asks the dataset for the text directly, which avoids the slot and the variant; false means it
  // cannot and the usual way is taken. The short cut is skipped during validation, as it would
  // read the record instead of the proposed value.
  if (!Validating() && CheckDataSet().ReadFieldText(*this, text, isNull)) {
    // Returned by name: a conditional would copy the text once more.
    if (isNull) text.clear();
    return text;
  }
  TVariant v = Value();
  return v.IsNull() ? std::string() : std::move(v).AsString();
}

// Hands empty text on as a value, where TField::SetAsString would clear the field.
void TStringField::SetAsString(const std::string& value) {
  SetValue(TVariant(value));
}

int64_t TStringField::AsLargeInt() const {
  std::string text = AsString();
  // Null and empty text both count as 0 here, so that only text with something in it can raise a
  // conversion error.
  if (text.empty()) return 0;
  try {
    return TVariant(text).AsInteger();
  } catch (const EVariantError&) {
    // Raises the error anew with the field's name, which the variant's own error does not know.
    ConvertError(kInvalidInteger, text);
  }
}

double TStringField::AsFloat() const {
  std::string text = AsString();
  if (text.empty()) return 0;
  try {
    return TVariant(text).AsFloat();
  } catch (const EVariantError&) {
    ConvertError(kInvalidFloat, text);
  }
}

bool TStringField::AsBoolean() const {
  std::string text = AsString();
  if (text.empty()) return false;
  // Only these two words are accepted, in any letter case; "1" or "yes" raises the error below.
  if (SameText(text, "True")) return true;
  if (SameText(text, "False")) return false;
  ConvertError(kInvalidBoolean, text);
}

TDateTime TStringField::AsDateTime() const {
  std::string text = AsString();
  if (text.empty()) return 0;
  try {
    return TVariant(text).AsDateTime();
  } catch (const EVariantError&) {
    ConvertError(kInvalidDate, text);
  }
}

TVariant TStringField::ToKind(const TVariant& value) const {
  // Bytes are refused, while numbers, dates and booleans are stored in their text form.
  if (value.VarType() == TVarType::varBytes) AccessError("Bytes");
  return value.AsString();
}

// --- TIntegerField ---------------------------------------------------------

TIntegerField::TIntegerField(TFieldType type) : TField(type, 0) {}

int64_t TIntegerField::AsLargeInt() const {
  int64_t number = 0;
  bool isNull = false;
  // The same short cut as for text fields, again left out during validation so that the proposed
  // value is seen.
  if (!Validating() && CheckDataSet().ReadFieldInteger(*this, number, isNull)) return isNull ? 0 : number;
  return TField::AsLargeInt();
}

void TIntegerField::SetRange(int64_t minValue, int64_t maxValue) {
  minValue_ = minValue;
  maxValue_ = maxValue;
}

// Text is parsed and numbers are converted; booleans, dates and bytes are refused. The result is
// then checked against the limits of the field, so WriteNative receives only numbers that passed
// them.
TVariant TIntegerField::ToKind(const TVariant& value) const {
  int64_t v = 0;
  if (value.VarType() == TVarType::varString) {
    try {
      v = value.AsInteger();
    } catch (const EVariantError&) {
      ConvertError(kInvalidInteger, value.AsString());
    }
  } else if (IsNumber(value)) {
    try {
      v = value.AsInteger();
    } catch (const EVariantError&) {
      // The number does not fit 64 bits, so there is no integer to compare with the field's own
      // limits and the full 64-bit range is reported.
      DatabaseErrorFmt(kRangeError, {value.AsString(), DisplayName(), "-9223372036854775808", "9223372036854775807"});
    }
  } else {
    AccessError(KindName(value));
  }
  int64_t lo = minValue_, hi = maxValue_;
  // Two zeros stand for no range set, and the limits then come from the type. 70000 is refused by
  // an ftWord field, whose limit is 65535, but passes in an ftInteger one.
  if (lo == 0 && hi == 0) {
    switch (DataType()) {
      case TFieldType::ftSmallint:
        lo = -32768, hi = 32767;
        break;
      case TFieldType::ftWord:
        lo = 0, hi = 65535;
        break;
      case TFieldType::ftLargeint:
        lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
        break;
      default:
        lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
        break;
    }
  }
  if (v < lo || v > hi)
    DatabaseErrorFmt(kRangeError, {std::to_string(v), DisplayName(), std::to_string(lo), std::to_string(hi)});
  return v;
}

// --- TFloatField, TBCDField ------------------------------------------------

void TFloatField::SetRange(double minValue, double maxValue) {
  minValue_ = minValue;
  maxValue_ = maxValue;
}

TVariant TFloatField::ToKind(const TVariant& value) const {
  double v = 0;
  if (value.VarType() == TVarType::varString) {
    try {
      v = value.AsFloat();
    } catch (const EVariantError&) {
      ConvertError(kInvalidFloat, value.AsString());
    }
  } else if (IsNumber(value)) {
    v = value.AsFloat();
  } else {
    AccessError(KindName(value));
  }
  // Must come before the range test: NaN compares false with both limits and would slip through
  // it.
  if (!std::isfinite(v)) ConvertError(kInvalidFloat, NumberText(v));
  // One limit other than zero switches the test on. After SetRange(0, 10) the value 10 passes and
  // 10.5 is refused; after SetRange(0, 0) nothing is limited.
  if ((minValue_ != 0 || maxValue_ != 0) && (v < minValue_ || v > maxValue_))
    DatabaseErrorFmt(kRangeError, {NumberText(v), DisplayName(), NumberText(minValue_), NumberText(maxValue_)});
  return v;
}

TVariant TBCDField::ToKind(const TVariant& value) const {
  // The float rules, including a range set on the field, apply first. The limit below follows from
  // the slot: 922337203685477 times 10000 is 9223372036854770000, just under the largest 64-bit
  // integer, 9223372036854775807.
  double v = TFloatField::ToKind(value).AsFloat();
  // The slot is a 64-bit count of ten-thousandths.
  if (std::fabs(v) >= 922337203685477.0)
    DatabaseErrorFmt(kRangeError, {NumberText(v), DisplayName(), "-922337203685477", "922337203685477"});
  return v;
}

// --- TBooleanField ---------------------------------------------------------

TVariant TBooleanField::ToKind(const TVariant& value) const {
  if (value.VarType() == TVarType::varBoolean) return value;
  // Numbers are refused too, so 1 is not taken for True.
  if (value.VarType() != TVarType::varString) AccessError(KindName(value));
  std::string text = value.AsString();
  if (SameText(text, "True")) return true;
  if (SameText(text, "False")) return false;
  ConvertError(kInvalidBoolean, text);
}

// --- TDateTimeField --------------------------------------------------------

std::string TDateTimeField::AsString() const {
  TVariant v = Value();
  if (v.IsNull()) return "";
  TDateTime dt = v.AsDateTime();
  // Midnight is stored as 0 in a time field, so its text is given here instead of being left to
  // the general date conversion.
  if (DataType() == TFieldType::ftTime && dt == 0) return "00:00:00";
  return DateTimeToText(dt);
}

// A number is taken as a day number with the time as its fraction. The range test is written as a
// negation so that NaN, which fails both comparisons, is refused as well.
TVariant TDateTimeField::ToKind(const TVariant& value) const {
  TDateTime dt = 0;
  if (value.VarType() == TVarType::varString) {
    try {
      dt = value.AsDateTime();
    } catch (const EVariantError&) {
      ConvertError(kInvalidDate, value.AsString());
    }
  } else if (IsNumber(value) || value.VarType() == TVarType::varDate) {
    dt = value.AsFloat();
  } else {
    AccessError(KindName(value));
  }
  // The day numbers of the slot reach from 0001-01-01 to 9999-12-31.
  if (!(dt >= -693593.0 && dt < 2958466.0)) ConvertError(kInvalidDate, NumberText(dt));
  // Each type keeps only its part: 45000.75 becomes 45000 in a date field and 0.75 in a time
  // field. The absolute value matters for days before day 0, where -1.25 has the fraction -0.25
  // but means the time 0.25.
  if (DataType() == TFieldType::ftDate) dt = std::trunc(dt);
  if (DataType() == TFieldType::ftTime) dt = std::fabs(dt - std::trunc(dt));
  return TVariant::FromDateTime(dt);
}

// --- TBytesField -----------------------------------------------------------

std::string TBytesField::AsString() const {
  TBytes bytes = AsBytes();
  // Copies by length, so zero bytes inside the value stay in the text.
  return std::string(bytes.begin(), bytes.end());
}

TVariant TBytesField::ToKind(const TVariant& value) const {
  if (value.VarType() != TVarType::varBytes && value.VarType() != TVarType::varString) AccessError(KindName(value));
  return value.AsBytes();
}

// --- TBlobField ------------------------------------------------------------

// The whole value, read into a byte vector or straight into a string (a
// memo read as text is not copied once more).
template <typename TByteContainer>
TByteContainer TBlobField::ReadWhole() const {
  TByteContainer bytes;
  // Handed to the dataset so that it can size the container once it knows the length and write
  // straight into it.
  const auto room = [&bytes](size_t size) {
    bytes.resize(size);
    return reinterpret_cast<uint8_t*>(bytes.data());
  };
  // Tried first, as it needs no stream object. The cast is there because the dataset takes a
  // non-const field even for reading.
  if (CheckDataSet().ReadWholeBlob(const_cast<TBlobField&>(*this), room)) return bytes;
  std::unique_ptr<TStream> stream =
      CheckDataSet().CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead);
  if (stream == nullptr) return bytes;
  // The size is found by seeking to the end, so the position must go back to 0 before reading. The
  // second resize cuts the container to what was really read, in case the stream delivers less.
  bytes.resize(static_cast<size_t>(stream->Seek(0, TStreamOrigin::soEnd)));
  stream->SetPosition(0);
  bytes.resize(static_cast<size_t>(stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()))));
  return bytes;
}

TBytes TBlobField::AsBytes() const {
  return ReadWhole<TBytes>();
}

TVariant TBlobField::Value() const {
  if (IsNull()) return TVariant::Null();
  // Memos come back as text and other blobs as bytes, so the kind of the variant depends on the
  // field's type.
  if (DataType() == TFieldType::ftMemo || DataType() == TFieldType::ftFmtMemo) return AsString();
  return AsBytes();
}

std::string TBlobField::AsString() const {
  return ReadWhole<std::string>();
}

// Asks the stream for its size without reading the contents. No stream counts as size 0.
int64_t TBlobField::BlobSize() const {
  std::unique_ptr<TStream> stream =
      CheckDataSet().CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead);
  return stream == nullptr ? 0 : stream->Size();
}

void TBlobField::LoadFromStream(TStream& source) {
  std::unique_ptr<TStream> stream = CheckDataSet().CreateBlobStream(*this, TBlobStreamMode::bmWrite);
  if (stream != nullptr) stream->CopyFrom(source, 0);
}

void TBlobField::SaveToStream(TStream& target) const {
  // The whole value is held in memory before it is written, which matters for large blobs.
  TBytes bytes = AsBytes();
  target.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

TVariant TBlobField::ToKind(const TVariant& value) const {
  if (value.VarType() != TVarType::varBytes && value.VarType() != TVarType::varString) AccessError(KindName(value));
  return value.AsBytes();
}

// Reached from SetValue after ToKind has turned the value into bytes. It replaces the slot-based
// version, so neither WriteNative nor SetData is involved.
void TBlobField::WriteValue(const TVariant& value) {
  TBytes bytes = value.AsBytes();
  std::unique_ptr<TStream> stream = CheckDataSet().CreateBlobStream(*this, TBlobStreamMode::bmWrite);
  if (stream != nullptr) stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// --- factory ---------------------------------------------------------------

std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size) {
  // The size is passed on only for text, BCD and bytes fields; the other classes take their width
  // from the type alone.
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
      return std::make_unique<TStringField>(size, type);
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
      return std::make_unique<TIntegerField>(type);
    case TFieldType::ftLargeint:
      return std::make_unique<TLargeintField>();
    case TFieldType::ftBoolean:
      return std::make_unique<TBooleanField>();
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      return std::make_unique<TFloatField>(type);
    case TFieldType::ftBCD:
      return std::make_unique<TBCDField>(size);
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return std::make_unique<TDateTimeField>(type);
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      return std::make_unique<TBytesField>(size, type);
    default:
      if (IsBlobType(type) || type == TFieldType::ftOraBlob || type == TFieldType::ftOraClob)
        return std::make_unique<TBlobField>(type);
      // Types without a field class give null, so the caller has to check the result.
      return nullptr;
  }
}

const char* FieldTypeName(TFieldType type) {
  // Indexed by the enum's value without a bounds check, so the 38 names must stay in the order of
  // TFieldType: ftBCD is 8 and finds "BCD". A type added there needs its name at the same place
  // here.
  static const char* const kNames[] = {
      "Unknown",    "String",    "SmallInt",  "Integer",    "Word",      "Boolean",     "Float",   "Currency",
      "BCD",        "Date",      "Time",      "DateTime",   "Bytes",     "VarBytes",    "AutoInc", "Blob",
      "Memo",       "Graphic",   "FmtMemo",   "ParadoxOle", "DBaseOle",  "TypedBinary", "Cursor",  "FixedChar",
      "WideString", "LargeInt",  "ADT",       "Array",      "Reference", "DataSet",     "OraBlob", "OraClob",
      "Variant",    "Interface", "IDispatch", "Guid",       "TimeStamp", "FMTBcd"};
  return kNames[static_cast<int>(type)];
}

// --- TFields ---------------------------------------------------------------

TField* TFields::Add(std::unique_ptr<TField> field) {
  // The dataset must be closed. If the name is taken, the error leaves the list unchanged, and the
  // rejected field is destroyed along with the parameter that owns it.
  dataSet_.CheckInactive();
  if (FindField(field->FieldName()) != nullptr) DatabaseErrorFmt(kDuplicateField, {field->FieldName()});
  field->dataSet_ = &dataSet_;
  fields_.push_back(std::move(field));
  // The pointer stays valid when the vector grows, because the vector moves only the owning
  // pointers, not the fields.
  return fields_.back().get();
}

void TFields::Remove(TField* field) {
  dataSet_.CheckInactive();
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return f.get() == field; });
  // Erasing destroys the field, so the caller's pointer is dead afterwards. A field that is not in
  // the list is ignored.
  if (it != fields_.end()) fields_.erase(it);
}

void TFields::Clear() {
  // Destroys the fields, so pointers obtained from Add or a lookup must not be used afterwards.
  fields_.clear();
}

// Names are compared without regard to case, which is why Add treats "ID" and "Id" as duplicates.
// Returns null when nothing matches; FieldByName raises an error instead.
TField* TFields::FindField(const std::string& name) const {
  for (const auto& field : fields_)
    if (SameText(field->FieldName(), name)) return field.get();
  return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseErrorFmt(kFieldNotFound, {name});
  return field;
}

// Searches by the number a field carries, not by its place in the list; IndexOf gives the place.
TField* TFields::FieldByNumber(int fieldNo) const {
  for (const auto& field : fields_)
    if (field->FieldNo() == fieldNo) return field.get();
  return nullptr;
}

// Compares addresses, so another field with the same name is not taken for this one. -1 means the
// field is not in this list.
int TFields::IndexOf(const TField* field) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].get() == field) return static_cast<int>(i);
  return -1;
}

}  // namespace vt::platform
