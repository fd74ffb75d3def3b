/*
 * Fills in the parsed statement's records: names and default aliases of select items, column
 * definitions taken from expression tokens, and index column lists gathered from a token chain.
 */
#include "tables/sql/query_records.h"

namespace vt::sql {

namespace {
constexpr uint8_t kTypeString = 1;
constexpr uint8_t kTypeBcd = 8;
constexpr uint8_t kTypeBytes = 9;
constexpr uint8_t kTypeSizedBytes = 15;
}  // namespace

void TResultField::SetColumnName(std::string_view name) {
  if (name == ColumnName) return;
  ColumnName = name;
  // Only the first real name becomes the alias: after "A", a change to "B" leaves the alias "A".
  if (Alias.empty() && name != "*") Alias = name;
}

void TCreateField::FillFromToken(uint16_t fieldNumber) {
  if (!Column) return;
  const vt::tables::TExpToken& token = *Column;
  Name = token.ColumnName;
  FieldNumber = fieldNumber;
  DataType = token.DataType;
  SubType = token.SubType;
  if (DataType == kTypeString) {
    // The stored size counts the terminating zero; the declared length does not.
    Size = static_cast<uint8_t>(token.DataSize - 1);
  } else if (DataType == kTypeBytes || DataType == kTypeSizedBytes) {
    Size = static_cast<uint8_t>(token.DataSize);
  } else if (DataType == kTypeBcd) {
    Scale = token.Scale;
  }
  // `NewName` must take the token's name before `Name` is overwritten with the old one from the
  // left operand.
  if (IsRedefine && token.Left != nullptr) {
    NewName = Name;
    Name = token.Left->ColumnName;
  }
}

void TCreateIndex::BuildColumnNames() {
  ColumnNames.clear();
  // An empty tree yields an empty list.
  for (const vt::tables::TExpToken* node = Columns.get(); node != nullptr; node = node->Left) {
    if (node->Kind == vt::tables::kKindConstant && node->IsParam == 0) {
      ColumnNames.push_back(node->ValueText());
    } else {
      ColumnNames.push_back(node->ColumnName);
    }
  }
}

}  // namespace vt::sql
