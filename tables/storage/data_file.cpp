#include "tables/storage/data_file.h"

#include <string_view>

#include "tables/base/collation.h"

namespace vt::tables {
namespace {

int CompareRun(const uint8_t* a, const uint8_t* b, size_t count) {
  return CompareBytes(a, b, static_cast<uint16_t>(count), false);
}

}  // namespace

int TDataFile::CompareKeys(const uint8_t* a, const uint8_t* b, bool withRest) const {
  size_t at = 0;
  for (const TFieldDefinition& field : KeyFields) {
    const size_t keySize = GetFieldKeySize(field);
    int result;
    if (LanguageId == 0) {
      result = CompareRun(a + at, b + at, keySize + 1);
    } else {
      result = CompareRun(a + at, b + at, 1);
      if (result == 0 && field.DataType == kFieldTypeString) {
        std::string_view textA(reinterpret_cast<const char*>(a + at + 1), keySize);
        std::string_view textB(reinterpret_cast<const char*>(b + at + 1), keySize);
        result = CompareTexts(LanguageId, SortId, textA, false, keySize, textB);
        // A locale the platform cannot use still gives a total order.
        if (result == -2) result = CompareRun(a + at + 1, b + at + 1, keySize);
      } else if (result == 0) {
        result = CompareRun(a + at + 1, b + at + 1, keySize);
      }
      if (field.Descending != 0) result = -result;
    }
    if (result != 0) return result;
    at += keySize + 1;
  }
  return withRest ? CompareRun(a + at, b + at, kKeyTailSize) : 0;
}

}  // namespace vt::tables
