// The grammars of INSERT, UPDATE and DELETE and their option tails
// (NOAUTOINC, COMMIT INTERVAL n / FLUSH, NOJOINOPTIMIZE).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/sql/data_query.h"
#include "tables/sql/query_statement.h"

namespace vt::sql {

using namespace vt::tables;

namespace {

// Each statement is read token by token from the shared expression parser, and the outcome is
// stored in the query's own fields: tables in SourceTables, columns in UpdateFields, new values in
// UpdateValues. The three entry methods start with the parser on the statement's first word and
// step past each piece they accept, so the next reader finds the token it has to judge. Clauses
// are tested in one fixed order; one written out of order stays unread until ParseStatementEnd
// refuses it. A token that does not fit ends the parse by a raise.
constexpr std::string_view kIntoExpected = "INTO keyword expected, instead found '";
constexpr std::string_view kIntoClauseTable = "Table name expected after INTO clause, instead found '";
constexpr std::string_view kIntoKeywordTable = "Table name expected after INTO keyword, instead found '";
constexpr std::string_view kColumnsClosed = "Right parentheses expected after list of table columns, instead found '";
constexpr std::string_view kValuesOpened = "Left parentheses expected after VALUES keyword, instead found '";
constexpr std::string_view kValuesClosed = "Right parentheses expected after list of values, instead found '";
constexpr std::string_view kValuesOrSelect = "VALUES or SELECT  keyword expected, instead found '";
constexpr std::string_view kSelectClosed = "Right parentheses expected after SELECT statement, instead found '";
constexpr std::string_view kUpdateTable = "Table name expected, instead found '";
constexpr std::string_view kSetExpected = "SET keyword expected, instead found '";
constexpr std::string_view kAssignment = "Assignment (=) operator expected after column name, instead found '";
constexpr std::string_view kFirstSourceTable =
    "The first source table specified in FROM clause must match the table being updated in the UPDATE statement";
constexpr std::string_view kFromTable = "Table name expected after FROM keyword, instead found '";
constexpr std::string_view kAfterAs = "Symbol or string expected after AS keyword, instead found '";
constexpr std::string_view kIntervalInteger = "Integer value expected after INTERVAL keyword, instead found '";
constexpr std::string_view kCommitWords =
    "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '";

// In UPDATE Files SET SIZE = 1 the word SET would otherwise be taken as the correlation name of
// Files, and the check for SET would then fail on SIZE.
const std::vector<std::string_view> kUpdateTargetStopWords = {"SET"};
// Holds NOAUTOINC, which the DELETE list lacks, because the UPDATE tail accepts that option and
// the DELETE tail does not.
const std::vector<std::string_view> kUpdateFromStopWords = {"LEFT",  "RIGHT",     "INNER",  "JOIN",
                                                            "WHERE", "NOAUTOINC", "COMMIT", "NOJOINOPTIMIZE"};
const std::vector<std::string_view> kDeleteFromStopWords = {"LEFT",  "RIGHT",  "INNER",         "JOIN",
                                                            "WHERE", "COMMIT", "NOJOINOPTIMIZE"};

// Folds only A to Z, by adding 32 ('A' is 65, 'a' is 97); other bytes must be identical. The size
// test comes first because std::equal with three iterators would read past the end of a shorter b.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

bool IsOneOf(const TExpressionParser& parser, const std::vector<std::string_view>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return parser.IsKeyword(word); });
}

}  // namespace

// Leaves one target table and a column list that is not empty: the names given, or a single "*".
// The rows come from UpdateValues, or from a nested SELECT when InsertSelect is set. The numbers
// of columns and values are not compared here.
void TDataQuery::ParseInsert() {
  TExpressionParser& parser = Parser();
  RequestLive = true;
  parser.NextToken();
  if (!parser.IsKeyword("INTO")) RaiseWithToken(kIntoExpected);
  parser.NextToken();
  // Tested here so that a missing name is reported in the words of the INTO clause; the text
  // passed to ParseTableReference serves for a name that is missing further on, such as after a
  // backslash.
  if (!parser.IsNameToken()) RaiseWithToken(kIntoClauseTable);
  TSourceTable& target = AddSourceTable();
  ParseTableReference(target, kIntoKeywordTable);
  // No AS here: a bare name is the correlation name, AS included.
  if (parser.IsNameToken() && !parser.IsKeyword("VALUES") && !parser.IsKeyword("SELECT")) {
    target.SetCorrelationName(parser.GetTokenText());
    parser.NextToken();
  }
  // A parenthesis after the table opens either a column list or the SELECT, and only the token
  // behind it tells which. The flag remembers that a closing parenthesis is still owed after the
  // SELECT.
  bool selectInParentheses = false;
  bool allColumns = true;
  if (parser.IsToken('(')) {
    parser.NextToken();
    if (parser.IsKeyword("SELECT")) {
      selectInParentheses = true;
    } else {
      allColumns = false;
      for (;;) {
        UpdateFields.push_back(std::make_unique<TUpdateField>(this));
        ReadInsertColumn(*UpdateFields.back());
        if (!parser.IsToken(',')) break;
        parser.NextToken();
      }
      if (!parser.IsToken(')')) RaiseWithToken(kColumnsClosed);
      parser.NextToken();
    }
  }
  if (allColumns) {
    // Only ColumnName is filled for this entry; no expression is read for it, unlike for a listed
    // column.
    UpdateFields.push_back(std::make_unique<TUpdateField>(this));
    UpdateFields.back()->ColumnName = "*";
  }
  if (!selectInParentheses && parser.IsKeyword("VALUES")) {
    parser.NextToken();
    if (!parser.IsToken('(')) RaiseWithToken(kValuesOpened);
    parser.NextToken();
    for (;;) {
      UpdateValues.push_back(std::make_unique<TUpdateValue>(this));
      ReadInsertValue(*UpdateValues.back());
      if (!parser.IsToken(',')) break;
      parser.NextToken();
    }
    if (!parser.IsToken(')')) RaiseWithToken(kValuesClosed);
    parser.NextToken();
  } else {
    if (!parser.IsKeyword("SELECT")) RaiseWithToken(kValuesOrSelect);
    InsertSelect = true;
    std::unique_ptr<TDataQuery> select = Statement.NewQuery();
    TDataQuery* borrowed = select.get();
    // Must be set before the SELECT is parsed: ParseCorrelationName compares it with the running
    // query to keep NOAUTOINC and COMMIT from becoming the name of the SELECT's last table. The
    // statement owns the query, this pointer is borrowed.
    InsertQuery = borrowed;
    Statement.AddQuery(std::move(select));
    borrowed->RequestLive = true;
    // Parsed as a sub-select, so it refuses INTO and does not demand the end of the statement: a
    // closing parenthesis and the INSERT tail may still follow. RequestLive is set before the call
    // because the reset inside leaves it alone.
    borrowed->ParseStatement(true, false, nullptr);
    if (selectInParentheses) {
      if (!parser.IsToken(')')) RaiseWithToken(kSelectClosed);
      parser.NextToken();
    }
  }
  ParseInsertTail();
  ParseStatementEnd();
}

// UpdateFields and UpdateValues grow in step, so entries at the same position belong together: SET
// A = 1, B = 2 gives the columns A, B and the values 1, 2.
void TDataQuery::ParseUpdate() {
  TExpressionParser& parser = Parser();
  RequestLive = true;
  parser.NextToken();
  TSourceTable& target = AddSourceTable();
  ParseTableReference(target, kUpdateTable);
  ParseCorrelationName(target, kUpdateTargetStopWords);
  if (!parser.IsKeyword("SET")) RaiseWithToken(kSetExpected);
  parser.NextToken();
  for (;;) {
    UpdateFields.push_back(std::make_unique<TUpdateField>(this));
    ReadUpdateColumn(*UpdateFields.back());
    if (!parser.IsToken('=')) RaiseWithToken(kAssignment);
    parser.NextToken();
    UpdateValues.push_back(std::make_unique<TUpdateValue>(this));
    ReadUpdateValue(*UpdateValues.back());
    if (!parser.IsToken(',')) break;
    parser.NextToken();
  }
  if (parser.IsKeyword("FROM")) ParseUpdateFrom();
  if (parser.IsKeyword("WHERE")) ParseWhere();
  ParseUpdateTail();
  ParseStatementEnd();
}

// The FROM list must begin with the target under the same correlation name, then joins further
// tables to it. UPDATE Files F SET ... FROM Files F passes; with FROM Files alone the name
// compared is Files, which differs from F, and the statement is refused.
void TDataQuery::ParseUpdateFrom() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  const TSourceTable& target = *SourceTables.front();
  // Passed by reference to ParseJoins, which takes one off for each parenthesis closed after a
  // join condition and raises if some stay open.
  int openParentheses = 0;
  while (parser.IsToken('(')) {
    ++openParentheses;
    parser.NextToken();
  }
  // The first entry names the target again and adds no table.
  if (parser.IsKeyword("MEMORY")) {
    // MEMORY is compared only when it is written here; a target in memory may be repeated without
    // the word.
    if (!target.InMemory) parser.RaiseMessage(kFirstSourceTable);
    parser.NextToken();
  }
  if (!parser.IsNameToken()) RaiseWithToken(kFromTable);
  std::string name = parser.GetTokenText();
  parser.NextToken();
  if (parser.IsToken('\\')) {
    parser.NextToken();
    if (!parser.IsNameToken()) RaiseWithToken(kFromTable);
    name += "\\" + parser.GetTokenText();
    parser.NextToken();
  }
  // A temporary table puts the name through SetTableName as was done for the target, so both are
  // compared in the same form. It takes no table number and is gone when the method returns.
  TSourceTable repeated(this, Statement.Directory);
  repeated.SetTableName(name);
  if (!SameIgnoringCase(repeated.TableName, target.TableName)) parser.RaiseMessage(kFirstSourceTable);
  std::string correlation = repeated.TableName;
  if (parser.IsKeyword("AS")) {
    parser.NextToken();
    if (!parser.IsNameToken()) RaiseWithToken(kAfterAs);
    correlation = parser.GetTokenText();
    parser.NextToken();
  } else if (parser.IsNameToken() && !IsOneOf(parser, kUpdateFromStopWords)) {
    correlation = parser.GetTokenText();
    parser.NextToken();
  }
  if (!SameIgnoringCase(correlation, target.CorrelationName)) parser.RaiseMessage(kFirstSourceTable);
  ParseJoins(openParentheses);
  while (parser.IsToken(',')) {
    // A comma adds a table without an entry in JoinExpressions; the flag still marks the query as
    // reading more than one table.
    HasJoins = true;
    parser.NextToken();
    TSourceTable& table = AddSourceTable();
    while (parser.IsToken('(')) {
      ++openParentheses;
      parser.NextToken();
    }
    ParseTableReference(table, kFromTable);
    ParseCorrelationName(table, kUpdateFromStopWords);
    ParseJoins(openParentheses);
  }
}

// The FROM list goes through the reader that SELECT uses, so joins and comma lists work alike, and
// a missing FROM raises there.
void TDataQuery::ParseDelete() {
  TExpressionParser& parser = Parser();
  RequestLive = true;
  parser.NextToken();
  ParseFromList(kDeleteFromStopWords);
  if (parser.IsKeyword("WHERE")) ParseWhere();
  ParseDeleteTail();
  ParseStatementEnd();
}

// Tail options are taken in this order and once each: after COMMIT FLUSH NOAUTOINC the last word
// stays unread and ParseStatementEnd raises on it.
void TDataQuery::ParseInsertTail() {
  ParseNoAutoInc();
  ParseCommit();
}

void TDataQuery::ParseUpdateTail() {
  ParseNoAutoInc();
  ParseCommit();
  ParseNoJoinOptimize();
}

void TDataQuery::ParseDeleteTail() {
  ParseCommit();
  ParseNoJoinOptimize();
}

void TDataQuery::ParseNoAutoInc() {
  TExpressionParser& parser = Parser();
  if (!parser.IsKeyword("NOAUTOINC")) return;
  NoAutoInc = true;
  parser.NextToken();
}

// Accepts INTERVAL n, INTERVAL n FLUSH or FLUSH; COMMIT alone raises. CommitIntervalGiven tells a
// written INTERVAL 0 from the 0 that Reset leaves, and stays false for COMMIT FLUSH.
void TDataQuery::ParseCommit() {
  TExpressionParser& parser = Parser();
  if (!parser.IsKeyword("COMMIT")) return;
  parser.NextToken();
  if (parser.IsKeyword("INTERVAL")) {
    parser.NextToken();
    if (!parser.IsToken(kTokenInteger)) RaiseWithToken(kIntervalInteger);
    // An interval that does not fit 32 bits is refused rather than wrapped
    // onto a small or negative one.
    int64_t interval = 0;
    // The limit is tested after every digit, so the 64-bit sum cannot overflow however long the
    // number is: 2147483647 passes, 2147483648 raises at its last digit.
    for (char c : parser.GetTokenText()) {
      interval = interval * 10 + (c - '0');
      if (interval > INT32_MAX) RaiseWithToken(kIntervalInteger);
    }
    CommitInterval = static_cast<int32_t>(interval);
    CommitIntervalGiven = true;
    parser.NextToken();
    if (parser.IsKeyword("FLUSH")) {
      CommitFlush = true;
      parser.NextToken();
    }
  } else if (parser.IsKeyword("FLUSH")) {
    CommitFlush = true;
    parser.NextToken();
  } else {
    RaiseWithToken(kCommitWords);
  }
}

void TDataQuery::ParseNoJoinOptimize() {
  TExpressionParser& parser = Parser();
  if (!parser.IsKeyword("NOJOINOPTIMIZE")) return;
  NoJoinOptimize = true;
  parser.NextToken();
}

}  // namespace vt::sql
