/*
 * Derives a field's stored size and scale from its declaration and gives the size of its value in
 * an index key. GetFieldKeySize reads PhysicalSize, so that must be set first.
 */
#include "tables/expr/field_definition.h"

namespace vt::tables {

void ComputeFieldStoredSize(TFieldDefinition& field) {
  switch (field.DataType) {
    case kFieldTypeString:
      // Adds the terminator: 250 gives 251, which still fits the byte.
      field.PhysicalSize = static_cast<uint8_t>(field.Size + 1);
      break;
    case kFieldTypeDate:
    case kFieldTypeInteger:
    case kFieldTypeTime:
    case kFieldTypeUnsigned:
      field.PhysicalSize = 4;
      break;
    case kFieldTypeBlob:
    case kFieldTypeFloat:
    case kFieldTypeTimestamp:
    case kFieldTypeLargeInt:
      field.PhysicalSize = 8;
      break;
    case kFieldTypeBoolean:
    case kFieldTypeSmallInt:
    case kFieldTypeWord:
      field.PhysicalSize = 2;
      break;
    case kFieldTypeBcd:
      field.PhysicalSize = 34;
      break;
    case kFieldTypeTenByteFloat:
      field.PhysicalSize = 10;
      break;
    default:
      // Covers both byte types; an unknown type with no declared size gets 0.
      field.PhysicalSize = field.Size;
      break;
  }
}

void CopyFieldScale(TFieldDefinition& field) {
  field.PhysicalDecimals = field.Decimals;
}

uint8_t GetFieldKeySize(const TFieldDefinition& field) {
  return field.DataType == kFieldTypeBcd ? 8 : field.PhysicalSize;
}

}  // namespace vt::tables
