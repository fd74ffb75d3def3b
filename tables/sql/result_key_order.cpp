/*
 * Describes the chosen result columns to the index key layer as one unique index, so BuildKey and
 * Compare mean something only after Load has returned true.
 */
#include "tables/sql/result_key_order.h"

namespace vt::sql {

using namespace vt::tables;

bool TResultKeyOrder::Load(const TDataCursor& result, const std::vector<std::pair<uint16_t, bool>>& fields,
                           bool caseInsensitive) {
  if (fields.empty() || fields.size() > static_cast<size_t>(kMaxKeyFields)) return false;
  std::vector<TFieldDefinition> tableFields;
  // Field numbers start at 1 and tableFields at 0, hence the number - 1 below.
  for (uint16_t number = 1; number <= result.GetFieldCount(); ++number) {
    tableFields.push_back(result.GetTableFieldDefinition(number).definition);
  }
  TIndexDefinition definition;
  // Unique: no auto-increment suffix; the caller orders equal keys itself.
  definition.Unique = 1;
  definition.CaseInsensitive = caseInsensitive ? 1 : 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto [number, descending] = fields[i];
    if (number == 0 || number > tableFields.size()) return false;
    if (tableFields[number - 1u].DataType == kFieldTypeBlob) return false;
    definition.KeyFields[i] = number;
    definition.KeyFieldDescending[i] = descending ? 1 : 0;
  }
  definition.KeySize = TIndexKeys::ComputeKeySize(definition, tableFields, definition.KeyFieldCount);
  // Size 0 means that no key can be formed. keys_ is assigned after this test, so a failing Load
  // leaves it as it was.
  if (definition.KeySize == 0) return false;
  keys_ = TIndexKeys(result.GetLanguageId(), result.GetSortId());
  keys_.Load(1, definition, tableFields);
  return true;
}

}  // namespace vt::sql
