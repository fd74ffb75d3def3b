// The native form of a field value: how a value of each field type lies in
// a record buffer's field slot, in a calculated field's slot and in a
// parameter's value buffer. Fields, parameters and datasets exchange
// values in this form only.
//
//   ftString, ftFixedChar,     Size + 1 bytes: the characters, then a NUL
//   ftWideString, ftGuid
//   ftSmallint / ftWord        int16 / uint16
//   ftInteger, ftAutoInc       int32
//   ftLargeint                 int64
//   ftBoolean                  uint16, 0 or 1
//   ftFloat, ftCurrency        double
//   ftBCD                      int64, the value times 10000 (four decimals)
//   ftDate                     int32, days since 0001-01-01 plus one
//   ftTime                     int32, milliseconds since midnight
//   ftDateTime                 double, ftDate's day number times 86400000
//                              plus ftTime's milliseconds
//   ftBytes                    Size bytes
//   ftVarBytes                 uint16 length, then Size bytes
//   BLOB types and the rest    no fixed slot (size 0); read through streams
//
// Host byte order; slots are not aligned, so they are read with memcpy.
#pragma once

#include <cstdint>

#include "tables/dataset/dataset_types.h"
#include "tables/dataset/variant.h"

namespace vt::platform {

// Bytes of the native slot of a type (0: no fixed slot).
int NativeDataSize(TFieldType type, int size);
// True for the types stored through BLOB streams.
bool IsBlobType(TFieldType type);

// The value of a slot. Throws nothing for a slot of the right size.
TVariant ReadNative(TFieldType type, int size, const uint8_t* data);
// Writes `value` (already of the type's kind: a string for strings, an
// integer for the integer types, a date-time for the date types) into a
// slot of NativeDataSize bytes; texts and byte arrays longer than the slot
// are cut to it. Throws EVariantError when the value has no such form.
void WriteNative(TFieldType type, int size, const TVariant& value, uint8_t* data);

// Date-time and the day/millisecond numbers of the native date forms.
int32_t DateTimeToDateNumber(TDateTime value);
int32_t DateTimeToTimeNumber(TDateTime value);
TDateTime DateNumberToDateTime(int32_t days, int32_t milliseconds);

}  // namespace vt::platform
