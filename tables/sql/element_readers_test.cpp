/*
 * Calls the element readers of TDataQuery directly on short fragments, with no surrounding
 * statement, and checks their messages and what they store or return. Load gives the text to the
 * parser and moves to the first token, after which a test calls one reader. Error wraps these
 * steps and returns the message, also checking the parser's error context. One statement serves a
 * whole test, so parser state left by one fragment can reach the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"
#include "tables/sql/query_statement.h"

namespace vt::sql {
namespace {

using vt::tables::EVTDBEngineError;
using vt::tables::TDataDirectory;
using vt::tables::TDataSession;

class ElementReadersTest : public ::testing::Test {
 protected:
  // The session, directory and statement are each built from the one before, so their declaration
  // order below has to stay.
  ElementReadersTest() : directory_(session_), statement_(directory_) {}

  TDataQuery& Load(const std::string& text) {
    statement_.Parser().SetText(text);
    // The readers start from the current token, so the first one must be fetched before they are
    // called.
    statement_.Parser().NextToken();
    return *statement_.MasterQuery;
  }
  // The message a reader raised over `text`, or "" when it read it.
  std::string Error(const std::string& text, const std::function<void(TDataQuery&)>& read) {
    TDataQuery& query = Load(text);
    try {
      read(query);
    } catch (const EVTDBEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), vt::tables::VTDB_SQLPARSE);
      // A reader that throws may leave its own context behind. Restoring it by hand keeps a later
      // successful case from failing the check below because of an earlier error.
      statement_.Parser().ErrorContext = kSqlContext;
      return error.ContextMessage();
    }
    EXPECT_EQ(statement_.Parser().ErrorContext, kSqlContext) << text;  // set back after reading
    return "";
  }

  TDataSession session_;
  TDataDirectory directory_;
  TQueryStatement statement_;
};

TEST_F(ElementReadersTest, Messages) {
  // These targets are shared by the cases and not cleared between them, which is harmless because
  // only the messages are compared.
  TUpdateField field(nullptr);
  TUpdateValue value(nullptr);
  TCreateField column(nullptr);
  TCreateIndex index(nullptr);
  std::string table, name;
  // The readers differ in their arguments, so each case wraps its call in a function taking just
  // the query.
  struct TCase {
    const char* text;
    std::function<void(TDataQuery&)> read;
    const char* message;
  };
  // An empty text, ';' and ')' all count as an empty element. The end of many messages names the
  // element being read, such as "in table column". CHAR(300) breaks the upper limit of 250, and '-
  // x' is quoted whole, sign included.
  const TCase cases[] = {
      {"", [&](TDataQuery& q) { q.ReadInsertColumn(field); }, "Table column name is empty"},
      {";", [&](TDataQuery& q) { q.ReadUpdateColumn(field); }, "Table column name is empty"},
      {")", [&](TDataQuery& q) { q.ReadInsertValue(value); }, "Value expression is empty"},
      {"", [&](TDataQuery& q) { q.ReadUpdateValue(value); }, "Value expression is empty"},
      {"", [&](TDataQuery& q) { q.ReadTableColumn(column, true); }, "Table column name is empty"},
      {"", [&](TDataQuery& q) { q.ReadIndexColumn(index); }, "Index column name is empty"},
      {"", [&](TDataQuery& q) { q.ReadAutoIncNumber(); }, "Next auto-increment number is empty"},
      {"", [&](TDataQuery& q) { q.ReadIndexName(table, name); }, "Index name expression is empty"},
      {"", [&](TDataQuery& q) { q.ReadStopWords(); }, "Stop words are empty"},
      {"", [&](TDataQuery& q) { q.ReadCharacterSet(); }, "Character set is empty"},
      {"x", [&](TDataQuery& q) { q.ReadAutoIncNumber(); },
       "Integer constant expected after AUTOINC keyword, instead found 'x'"},
      {"SUM(a)", [&](TDataQuery& q) { q.ReadInsertValue(value); },
       "Aggregate functions are not allowed in value expression"},
      {"a = ?", [&](TDataQuery& q) { q.ReadInsertColumn(field); }, "Parameters are not allowed in table column"},
      {"Name", [&](TDataQuery& q) { q.ReadTableColumn(column, true); },
       "SQL data type keyword expected, instead found '' in table column"},
      {"Name CHAR(300)", [&](TDataQuery& q) { q.ReadTableColumn(column, true); },
       "Length argument must be an integer greater than 0 and less than or equal to 250 in table column"},
      {"Name", [&](TDataQuery& q) { q.ReadTableColumn(column, false); }, ""},  // REDEFINE: the type may be left out
      {"- x", [&](TDataQuery& q) { q.ReadAutoIncNumber(); },
       "Integer constant expected after AUTOINC keyword, instead found '- x'"},
      {"1.5", [&](TDataQuery& q) { q.ReadAutoIncNumber(); },
       "Integer constant expected after AUTOINC keyword, instead found '1.5'"},
      {"?", [&](TDataQuery& q) { q.ReadAutoIncNumber(); }, "Parameters are not allowed in next auto-increment number"},
      {"a IN (SELECT b FROM t)", [&](TDataQuery& q) { q.ReadUpdateValue(value); },
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in value expression"},
      {"'a' + Col", [&](TDataQuery& q) { q.ReadStopWords(); }, "Internal error: Column 'Col' specified illegally"},
      {"?", [&](TDataQuery& q) { q.ReadCharacterSet(); }, "Parameters are not allowed in character set"},
      {"*", [&](TDataQuery& q) { q.ReadIndexName(table, name); },
       "* (all columns) symbol is not allowed in index name expression"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Error(c.text, c.read), c.message) << c.text;
}

TEST_F(ElementReadersTest, WhatTheyStore) {
  TUpdateField field(nullptr);
  // A quoted string is accepted as a column name, and the stored expression has the column kind.
  Load("'Last Name'").ReadInsertColumn(field);
  EXPECT_EQ(field.ColumnName, "Last Name");
  EXPECT_EQ(field.Column->Kind, vt::tables::kKindColumn);

  // The same field object is read into again, so the name from the first read must be replaced.
  Load("t.FN").ReadUpdateColumn(field);
  EXPECT_EQ(field.TableName, "t");
  EXPECT_EQ(field.ColumnName, "FN");

  EXPECT_EQ(Load("-5").ReadAutoIncNumber(), -5);
  // An explicit plus sign is accepted and dropped.
  EXPECT_EQ(Load("+7").ReadAutoIncNumber(), 7);

  TCreateField column(nullptr);
  Load("Name CHAR(30)").ReadTableColumn(column, true);
  // Reading only collects the definition; Name and Size are checked after this call. The argument
  // is 1 after one read and 2 after the two reads of the redefinition below.
  column.FillFromToken(1);
  EXPECT_EQ(column.Name, "Name");
  EXPECT_EQ(column.Size, 30);
  EXPECT_EQ(column.DefinitionText, "Name CHAR(30)");

  TCreateField redefine(nullptr);
  redefine.IsRedefine = true;
  // A redefinition is read in two steps, first the old name alone and then the new name with its
  // type. Passing false allows the first step to have no type.
  Load("Old").ReadTableColumn(redefine, false);
  Load("New INTEGER").ReadTableColumn(redefine, false);
  redefine.FillFromToken(2);
  EXPECT_EQ(redefine.Name, "Old");
  EXPECT_EQ(redefine.NewName, "New");

  TCreateIndex index(nullptr);
  Load("FN").ReadIndexColumn(index);
  Load("'Last Name'").ReadIndexColumn(index);
  // The names are built once the last column has been read, and keep the reading order.
  index.BuildColumnNames();
  EXPECT_EQ(index.ColumnNames, (std::vector<std::string>{"FN", "Last Name"}));

  // The constant expression is evaluated before it is returned: 'a an' + ' the' becomes one
  // string, not yet split into words.
  EXPECT_EQ(Load("'a an' + ' the'").ReadStopWords(), "a an the");
  EXPECT_EQ(Load("'-_'").ReadCharacterSet(), "-_");

  std::string table, name;
  Load("Orders.ByName").ReadIndexName(table, name);
  EXPECT_EQ(table, "Orders");
  EXPECT_EQ(name, "ByName");
}

}  // namespace
}  // namespace vt::sql
