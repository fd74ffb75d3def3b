/*
 * Converts field values between TVariant and the fixed byte layout of a slot. NativeDataSize gives
 * the bytes a slot takes, WriteNative fills it and ReadNative turns it back into a value, so the
 * three switches must agree on each type's width and layout. Date types go through the day and
 * millisecond helpers, which split a TDateTime and join it again. Types without a fixed slot have
 * size 0, read as null and are not written.
 */
#include "tables/dataset/native_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace vt::platform {
namespace {

// Days from 0001-01-01 (day number 1) to 1899-12-30 (TDateTime 0).
constexpr int32_t kDateDelta = 693594;
constexpr double kMSecsPerDay = 86400000.0;

template <typename T>
T Load(const uint8_t* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

template <typename T>
void Store(uint8_t* data, T value) {
  std::memcpy(data, &value, sizeof value);
}

}  // namespace

int NativeDataSize(TFieldType type, int size) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
      // The size of a text field counts characters only; the extra byte holds the closing NUL.
      return size + 1;
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftBoolean:
      return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
      return 4;
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftDateTime:
      return 8;
    case TFieldType::ftBytes:
      return size;
    case TFieldType::ftVarBytes:
      return size + 2;
    default:
      return 0;
  }
}

bool IsBlobType(TFieldType type) {
  // Relies on the order of the enumerators: whatever lies between ftBlob and ftTypedBinary in
  // TFieldType counts as a BLOB.
  return type >= TFieldType::ftBlob && type <= TFieldType::ftTypedBinary;
}

int32_t DateTimeToDateNumber(TDateTime value) {
  // Truncation goes toward zero because the fraction of a TDateTime is a time of day even before
  // day 0: -1.25 is day -1 at 06:00, giving 693593, where rounding down would give the day before.
  return static_cast<int32_t>(std::trunc(value)) + kDateDelta;
}

int32_t DateTimeToTimeNumber(TDateTime value) {
  // The sign is dropped because the time runs forward on negative days too: -1.25 gives 0.25 of a
  // day, or 21600000 ms.
  double ms = std::round(std::fabs(value - std::trunc(value)) * kMSecsPerDay);
  // A time just short of midnight can round up to 86400000, which would be a whole day; it is held
  // at 86399999 so that the day number stays right.
  return static_cast<int32_t>(std::min(ms, kMSecsPerDay - 1));
}

TDateTime DateNumberToDateTime(int32_t days, int32_t milliseconds) {
  double date = static_cast<double>(days - kDateDelta);
  double time = milliseconds / kMSecsPerDay;
  // Before day 0 the time is subtracted, mirroring the split above: 693593 and 21600000 give -1 -
  // 0.25 = -1.25.
  return date < 0 ? date - time : date + time;
}

TVariant ReadNative(TFieldType type, int size, const uint8_t* data) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid: {
      const char* text = reinterpret_cast<const char*>(data);
      // The search for the NUL stops after size characters, so a text that fills the field needs
      // no terminator to be read.
      return std::string(text, strnlen(text, static_cast<size_t>(size)));
    }
    case TFieldType::ftSmallint:
      return static_cast<int64_t>(Load<int16_t>(data));
    case TFieldType::ftWord:
      return static_cast<int64_t>(Load<uint16_t>(data));
    case TFieldType::ftBoolean:
      return Load<uint16_t>(data) != 0;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return static_cast<int64_t>(Load<int32_t>(data));
    case TFieldType::ftLargeint:
      return Load<int64_t>(data);
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      return Load<double>(data);
    case TFieldType::ftBCD:
      return static_cast<double>(Load<int64_t>(data)) / 10000.0;
    case TFieldType::ftDate:
      return TVariant::FromDateTime(DateNumberToDateTime(Load<int32_t>(data), 0));
    case TFieldType::ftTime:
      return TVariant::FromDateTime(Load<int32_t>(data) / kMSecsPerDay);
    case TFieldType::ftDateTime: {
      double ms = Load<double>(data);
      // Undoes the sum made in WriteNative. For 1.5 the slot holds 693595 * 86400000 + 43200000;
      // the whole days give 693595 and the remainder is 43200000 ms, noon.
      double days = std::trunc(ms / kMSecsPerDay);
      return TVariant::FromDateTime(
          DateNumberToDateTime(static_cast<int32_t>(days), static_cast<int32_t>(ms - days * kMSecsPerDay)));
    }
    case TFieldType::ftBytes:
      return TBytes(data, data + size);
    case TFieldType::ftVarBytes: {
      // The stored length is capped at the field size: a length of 10 in a field of size 4 yields
      // 4 bytes.
      uint16_t length = std::min<uint16_t>(Load<uint16_t>(data), static_cast<uint16_t>(size));
      return TBytes(data + 2, data + 2 + length);
    }
    default:
      return TVariant::Null();
  }
}

void WriteNative(TFieldType type, int size, const TVariant& value, uint8_t* data) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid: {
      std::string text = value.AsString();
      size_t n = std::min(text.size(), static_cast<size_t>(size));
      std::memcpy(data, text.data(), n);
      // Clears the rest of the slot including the NUL byte, so no characters of an earlier, longer
      // value remain. "abc" in a field of size 5 is followed by three zero bytes.
      std::memset(data + n, 0, static_cast<size_t>(size) + 1 - n);
      break;
    }
    case TFieldType::ftSmallint:
      Store(data, static_cast<int16_t>(value.AsInteger()));
      break;
    case TFieldType::ftWord:
      Store(data, static_cast<uint16_t>(value.AsInteger()));
      break;
    case TFieldType::ftBoolean:
      Store(data, static_cast<uint16_t>(value.AsBoolean() ? 1 : 0));
      break;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      Store(data, static_cast<int32_t>(value.AsInteger()));
      break;
    case TFieldType::ftLargeint:
      Store(data, value.AsInteger());
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      Store(data, value.AsFloat());
      break;
    case TFieldType::ftBCD:
      // Rounds to four decimals instead of cutting: 1.23456 becomes 12346 and reads back as
      // 1.2346.
      Store(data, static_cast<int64_t>(std::llround(value.AsFloat() * 10000.0)));
      break;
    case TFieldType::ftDate:
      Store(data, DateTimeToDateNumber(value.AsDateTime()));
      break;
    case TFieldType::ftTime:
      Store(data, DateTimeToTimeNumber(value.AsDateTime()));
      break;
    case TFieldType::ftDateTime: {
      TDateTime dt = value.AsDateTime();
      Store(data, DateTimeToDateNumber(dt) * kMSecsPerDay + DateTimeToTimeNumber(dt));
      break;
    }
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes: {
      TBytes bytes = value.AsBytes();
      size_t n = std::min(bytes.size(), static_cast<size_t>(size));
      uint8_t* out = data;
      if (type == TFieldType::ftVarBytes) {
        // Stores the length after cutting, so it matches the bytes that follow.
        Store(data, static_cast<uint16_t>(n));
        out += 2;
      }
      std::memcpy(out, bytes.data(), n);
      std::memset(out + n, 0, static_cast<size_t>(size) - n);
      break;
    }
    default:
      break;
  }
}

}  // namespace vt::platform
