/*
 * Checks how field, create-field and index records take names, sizes and numbers from expression
 * tokens. The tests build their tokens by hand instead of parsing SQL, link further ones through
 * Left, and compare the record after the call.
 */
#include "tables/sql/query_records.h"

#include <gtest/gtest.h>

namespace vt::sql {
namespace {

using vt::tables::NewExpToken;
using vt::tables::NewExpTree;
using vt::tables::TExpToken;

TEST(QueryRecordsTest, SetColumnNameDerivesTheAliasOnce) {
  TResultField field(nullptr);
  // A star yields no alias, so Alias stays empty and the next name can still fill it.
  field.SetColumnName("*");
  EXPECT_EQ(field.Alias, "");
  field.SetColumnName("URL");
  EXPECT_EQ(field.Alias, "URL");
  // Alias already holds URL, so a second name changes ColumnName alone.
  field.SetColumnName("FN");
  EXPECT_EQ(field.ColumnName, "FN");
  EXPECT_EQ(field.Alias, "URL");
}

// One row of the table: the first three members go into the token, the last two are what the field
// must hold afterwards.
struct TFillCase {
  uint8_t type;
  int32_t dataSize;
  uint8_t scale;
  uint8_t size;
  uint8_t expectScale;
};

TEST(QueryRecordsTest, FillFromTokenTakesSizeByType) {
  const TFillCase cases[] = {
      {1, 31, 0, 30, 0},                     // string: the stored terminator is not part of the length
      {9, 16, 0, 16, 0},                     // bytes
      {15, 10, 0, 10, 0}, {8, 34, 2, 0, 2},  // BCD keeps its scale only
      {6, 4, 0, 0, 0},
  };
  for (const TFillCase& c : cases) {
    TCreateField field(nullptr);
    field.Column = NewExpTree();
    field.Column->ColumnName = "Name";
    field.Column->DataType = c.type;
    field.Column->SubType = 22;
    field.Column->DataSize = c.dataSize;
    field.Column->Scale = c.scale;
    field.FillFromToken(3);
    EXPECT_EQ(field.Name, "Name");
    EXPECT_EQ(field.FieldNumber, 3);
    EXPECT_EQ(field.DataType, c.type);
    EXPECT_EQ(field.SubType, 22);
    // The rows share these checks, so the type is printed to tell which one failed; without the
    // cast a uint8_t prints as a character.
    EXPECT_EQ(field.Size, c.size) << int(c.type);
    EXPECT_EQ(field.Scale, c.expectScale) << int(c.type);
  }
}

TEST(QueryRecordsTest, RedefineWithTwoNamesKeepsTheOldNameFirst) {
  TCreateField field(nullptr);
  field.IsRedefine = true;
  field.Column = NewExpTree();
  // The root token carries the new name and its Left the old one.
  field.Column->ColumnName = "NewName";
  field.Column->Left = NewExpToken();
  field.Column->Left->ColumnName = "OldName";
  field.FillFromToken(1);
  EXPECT_EQ(field.Name, "OldName");
  EXPECT_EQ(field.NewName, "NewName");
}

TEST(QueryRecordsTest, BuildColumnNamesWalksTheChainAndReadsQuotedNames) {
  TCreateIndex index(nullptr);
  index.Columns = NewExpTree();
  index.Columns->Kind = vt::tables::kKindColumn;
  index.Columns->ColumnName = "FN";
  TExpToken* quoted = NewExpToken();
  quoted->Kind = vt::tables::kKindConstant;
  // A quoted name arrives as a constant, with the name in its value and not in ColumnName.
  quoted->SetValueText("Last Name");
  index.Columns->Left = quoted;
  TExpToken* param = NewExpToken();
  param->Kind = vt::tables::kKindConstant;
  // Also a constant, but the parameter flag makes its ColumnName count.
  param->IsParam = 1;
  param->ColumnName = "P";
  quoted->Left = param;
  // Filled beforehand to show that the list is replaced, not appended to.
  index.ColumnNames = {"stale"};
  index.BuildColumnNames();
  EXPECT_EQ(index.ColumnNames, (std::vector<std::string>{"FN", "Last Name", "P"}));
}

}  // namespace
}  // namespace vt::sql
