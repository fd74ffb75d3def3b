/*
 * Turns the tokens of a statement into a filled query object: ParseStatement resets the fields,
 * Dispatch picks the kind from the first words, and the clause readers then consume their tokens
 * in grammar order. A clause method is entered with the parser on the clause's keyword and leaves
 * it on the first token after the clause. Expressions come through ReadElement, which gives each
 * its own error context. UNION parts and the SELECT of an INSERT are further queries on the same
 * parser, owned by the statement and linked by borrowed pointers.
 */
#include "tables/sql/data_query.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tables/base/locale_names.h"
#include "tables/base/text_helpers.h"
#include "tables/errors/engine_error.h"
#include "tables/expr/expression_checker.h"
#include "tables/expr/expression_evaluation.h"
#include "tables/expr/field_definition.h"
#include "tables/session/data_session.h"
#include "tables/sql/query_statement.h"

namespace vt::sql {

using namespace vt::tables;

namespace {

// Texts that end in an open quote are meant for RaiseWithToken, which adds the current token and
// the closing quote.
constexpr std::string_view kSelectExpected = "SELECT keyword expected, instead found '";
constexpr std::string_view kFirstWordExpected =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found '";
constexpr std::string_view kCreateWordExpected =
    "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, instead found '";
constexpr std::string_view kTableExpected = "TABLE keyword expected, instead found '";
constexpr std::string_view kTableOrIndexExpected = "TABLE or INDEX keyword expected, instead found '";
constexpr std::string_view kTransactionExpected = "TRANSACTION keyword expected, instead found '";
constexpr std::string_view kAfterAs = "Symbol or string expected after AS keyword, instead found '";
constexpr std::string_view kAfterCorrelation =
    "Symbol or string expected after table correlation name, instead found '";
constexpr std::string_view kIntoMasterOnly = "The INTO clause can only be used with the master query";
constexpr std::string_view kIntoName = "Result table name expected in INTO clause, instead found '";
constexpr std::string_view kFromExpected = "FROM keyword expected, instead found '";
constexpr std::string_view kFromTable = "Table name expected after FROM keyword, instead found '";
constexpr std::string_view kJoinTable = "Table name expected after JOIN keyword, instead found '";
constexpr std::string_view kJoinAfterInner = "JOIN keyword expected after INNER keyword, instead found '";
constexpr std::string_view kJoinAfterLeft = "JOIN keyword expected after LEFT or OUTER keyword, instead found '";
constexpr std::string_view kJoinAfterRight = "JOIN keyword expected after RIGHT or OUTER keyword, instead found '";
constexpr std::string_view kOnExpected = "ON keyword expected in JOIN clause, instead found '";
constexpr std::string_view kFullJoin = "Full outer joins are currently not supported in SQL SELECT statements";
constexpr std::string_view kJoinParentheses = "Mismatched join parentheses";
constexpr std::string_view kGroupBy = "BY keyword expected after GROUP keyword, instead found '";
constexpr std::string_view kOrderBy = "BY keyword expected after ORDER keyword, instead found '";
constexpr std::string_view kGroupItem = "Column name or column number expected in GROUP BY clause, instead found '";
constexpr std::string_view kOrderItem = "Column name or column number expected in ORDER BY clause, instead found '";
constexpr std::string_view kTopInteger = "Integer value expected after TOP keyword, instead found '";
constexpr std::string_view kLocks = "LOCKS keyword expected after WITH keyword, instead found '";
constexpr std::string_view kEncryptedWith = "WITH keyword expected after ENCRYPTED keyword, instead found '";
constexpr std::string_view kRightParenthesis = "Right parentheses expected after SELECT statement, instead found '";
constexpr std::string_view kOrderInUnion = "You cannot use an ORDER BY clause within a UNIONed query";
constexpr std::string_view kNestedTooDeeply = "Expression nested too deeply in ";

// Each context names the clause in the parser's ErrorContext while its expression is read, and is
// paired with a text for the case that nothing stands there.
constexpr std::string_view kSelectColumnContext = "source column expression";
constexpr std::string_view kJoinContext = "JOIN clause";
constexpr std::string_view kWhereContext = "WHERE clause";
constexpr std::string_view kHavingContext = "HAVING clause";
constexpr std::string_view kSelectColumnEmpty = "Source column expression is empty";
constexpr std::string_view kJoinEmpty = "JOIN clause is empty";
constexpr std::string_view kWhereEmpty = "WHERE clause is empty";
constexpr std::string_view kHavingEmpty = "HAVING clause is empty";
constexpr std::string_view kTableColumnContext = "table column";
constexpr std::string_view kValueContext = "value expression";
constexpr std::string_view kIndexColumnContext = "index column";
constexpr std::string_view kAutoIncContext = "next auto-increment number";
constexpr std::string_view kIndexNameContext = "index name expression";
constexpr std::string_view kTableColumnEmpty = "Table column name is empty";
constexpr std::string_view kValueEmpty = "Value expression is empty";
constexpr std::string_view kIndexColumnEmpty = "Index column name is empty";
constexpr std::string_view kAutoIncEmpty = "Next auto-increment number is empty";
constexpr std::string_view kIndexNameEmpty = "Index name expression is empty";
constexpr std::string_view kStopWordsContext = "stop words";
constexpr std::string_view kCharacterSetContext = "character set";
constexpr std::string_view kStopWordsEmpty = "Stop words are empty";
constexpr std::string_view kCharacterSetEmpty = "Character set is empty";
constexpr size_t kMaxShortString = 255;
constexpr std::string_view kAutoIncInteger = "Integer constant expected after AUTOINC keyword, instead found '";
constexpr std::string_view kNestedAggregates = "Aggregate functions cannot be nested";
constexpr std::string_view kAggregateInExpression = "Aggregate functions cannot be used within expressions";

// Words that end a FROM table: never taken as its correlation name.
const std::vector<std::string_view> kFromStopWords = {
    "LEFT", "RIGHT", "INNER", "JOIN",      "WHERE",    "ORDER",          "GROUP", "HAVING",
    "TOP",  "RANGE", "WITH",  "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION"};
// Added for the SELECT of an INSERT, whose tail follows directly: in INSERT INTO T SELECT * FROM S
// COMMIT FLUSH the word COMMIT would otherwise name S. In other selects both words stay usable as
// correlation names.
const std::vector<std::string_view> kInsertSelectStopWords = {"NOAUTOINC", "COMMIT"};
// ParseJoins demands ON right after the joined table, so no other word needs to be kept from the
// name.
const std::vector<std::string_view> kJoinStopWords = {"ON"};

struct TKindName {
  uint8_t kind;
  std::string_view name;
};
// GetKindName answers UNKNOWN for a kind without an entry here, and that name would then appear in
// the error about the statement's end.
constexpr std::array<TKindName, 12> kKindNames = {{
    {kKindSelect, "SELECT"},
    {kKindInsert, "INSERT"},
    {kKindUpdate, "UPDATE"},
    {kKindDelete, "DELETE"},
    {kKindCreateTable, "CREATE TABLE"},
    {kKindAlterTable, "ALTER TABLE"},
    {kKindDropTable, "DROP TABLE"},
    {kKindCreateIndex, "CREATE INDEX"},
    {kKindDropIndex, "DROP INDEX"},
    {kKindStartTransaction, "START TRANSACTION"},
    {kKindRollback, "ROLLBACK"},
    {kKindCommit, "COMMIT"},
}};

// Relies on the aggregate codes forming one unbroken range from kCodeSum to kCodeAvg; any function
// code placed between them would count as an aggregate.
bool IsAggregateNode(const TExpToken* node) {
  return node->Kind == kKindFunction && node->Code >= kCodeSum && node->Code <= kCodeAvg;
}

// Searches the whole tree and counts the node itself. To look for an aggregate inside another one,
// pass the argument and not the aggregate, as ReadSelectColumn does.
bool ContainsAggregate(const TExpToken* node) {
  if (node == nullptr) return false;
  if (IsAggregateNode(node)) return true;
  if (ContainsAggregate(node->Left) || ContainsAggregate(node->Right) || ContainsAggregate(node->Third)) return true;
  return std::any_of(node->Args.begin(), node->Args.end(), [](const TExpToken* arg) { return ContainsAggregate(arg); });
}

// Expects a code that IsAggregateNode accepts: whatever has no case of its own becomes Count.
TAggregate AggregateOf(uint8_t code) {
  switch (code) {
    case kCodeSum:
      return TAggregate::Sum;
    case kCodeRunSum:
      return TAggregate::RunSum;
    case kCodeMin:
      return TAggregate::Min;
    case kCodeMax:
      return TAggregate::Max;
    case kCodeAvg:
      return TAggregate::Avg;
    default:
      return TAggregate::Count;
  }
}

// The comparison does not depend on LanguageId: FILES equals files, but letters outside A to Z
// must match byte for byte.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Restores the parser's error context when a reader is left, also by a
// raise; a failed reader's context is set back by the next Prepare.
class TContextScope {
 public:
  TContextScope(TExpressionParser& parser, std::string_view context) : parser_(parser), outer_(parser.ErrorContext) {
    parser_.ErrorContext = context;
  }
  // A sub-select's reader hands back the context of the clause around it,
  // so the rest of that clause is reported as such.
  ~TContextScope() {
    // While an exception unwinds the stack the count is above zero, and the context stays on the
    // clause that failed.
    if (std::uncaught_exceptions() == 0) parser_.ErrorContext = outer_;
  }
  TContextScope(const TContextScope&) = delete;
  TContextScope& operator=(const TContextScope&) = delete;

 private:
  TExpressionParser& parser_;
  // Held as a copy, because the parser's own text is replaced while the scope lives.
  std::string outer_;
};

// Counts the statements being parsed inside each other on the statement.
class TParseDepth {
 public:
  // Limits the recursion of ParseStatement. UNION parts count as well, since each part parses the
  // one after it: a chain of three SELECTs reaches depth 3.
  TParseDepth(TQueryStatement& statement) : depth_(statement.ParseDepth) {
    ++depth_;
    if (depth_ > kMaxParseDepth) {
      // Taken back by hand before the raise: when a constructor throws, the destructor does not
      // run, and the counter would stay one too high.
      --depth_;
      statement.Parser().RaiseParseError(kNestedTooDeeply);
    }
  }
  ~TParseDepth() { --depth_; }
  TParseDepth(const TParseDepth&) = delete;
  TParseDepth& operator=(const TParseDepth&) = delete;

 private:
  // Refers to the counter on the statement, so all queries of one statement share it.
  int& depth_;
};

}  // namespace

TDataQuery::TDataQuery(TQueryStatement& statement) : Statement(statement) {}

TDataQuery::~TDataQuery() = default;

TExpressionParser& TDataQuery::Parser() const {
  return Statement.Parser();
}

// Call it while the parser still stands on the offending token: on FORM the text for FROM becomes
// "FROM keyword expected, instead found 'FORM'". Callers go on as though the token were right, so
// they depend on the raise not returning.
void TDataQuery::RaiseWithToken(std::string_view text) const {
  TExpressionParser& parser = Parser();
  parser.RaiseMessage(std::string(text) + parser.GetTokenText() + "'");
}

// The table lives on the heap behind a unique_ptr, so the reference stays valid when the vector
// grows; ParseJoins stores its address in the join.
TSourceTable& TDataQuery::AddSourceTable() {
  SourceTables.push_back(std::make_unique<TSourceTable>(this, Statement.Directory));
  return *SourceTables.back();
}

TSourceTable& TDataQuery::CreateSourceTable() {
  // Only the expression checks ask, for the table of LASTAUTOINC or
  // IDENT_CURRENT: such a table is no source of rows, so "*", the joins and
  // the correlation names never see it.
  FunctionTables.push_back(std::make_unique<TSourceTable>(this, Statement.Directory));
  return *FunctionTables.back();
}

// Leaves RequestLive alone, which ParseUnion and ParseInsert set on a new query before
// ParseStatement calls this.
void TDataQuery::Reset() {
  Executed = false;
  Kind = 0;
  Parenthesized = false;
  Distinct = HasAverage = HasExpressionColumns = HasJoins = NoJoinOptimize = false;
  HasWhere = HasHaving = HasOrderBy = OrderByNoCase = HasGroupBy = HavingClause = false;
  InMemory = InsertSelect = false;
  InsertQuery = nullptr;
  IsUnionPart = HasUnion = false;
  UnionAll = true;
  UnionNext = UnionPrevious = nullptr;
  TableName.clear();
  IndexName.clear();
  WithLocks = false;
  Encrypted = false;
  Password.clear();
  LanguageId = SortId = 0;
  BlobBlockSize = 512;
  Description.clear();
  UserMajorVersion = 1;
  UserMinorVersion = 0;
  LastAutoInc = -1;
  NoAutoInc = NoBackup = false;
  CommitInterval = 0;
  CommitFlush = false;
  // A default such as the block size of 512 may also be written out in the statement, so separate
  // flags record whether an option was given.
  EncryptionGiven = LanguageGiven = SortGiven = BlobBlockSizeGiven = false;
  DescriptionGiven = UserMajorGiven = UserMinorGiven = CommitIntervalGiven = false;
  // Stands for no TOP clause; 0 would not do, since TOP 0 is accepted.
  TopCount = -1;
  IfExists = IfNotExists = false;
  StopWords.clear();
  StopWordsGiven = false;
  SpaceChars.reset();
  IncludeChars.reset();
  SelectAll = false;
}

std::string_view TDataQuery::GetKindName(uint8_t kind) {
  for (const TKindName& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "UNKNOWN";
}

void TDataQuery::CallStatementHook(const std::string& statementText) const {
  static constexpr std::array<int, 10> kHookCodes = {0, 1, 2, 3, 4, 5, 6, 4, 6};
  // Kind 0, left by Reset, and the kinds above kKindDropIndex are not reported; the test also
  // keeps the index Kind - 1 from falling below zero.
  if (Kind < kKindSelect || Kind > kKindDropIndex) return;
  Statement.Directory.Session().CallStatementHook(statementText, kHookCodes[Kind - 1]);
}

int TDataQuery::GetProgressPercent() const {
  return Statement.GetProgressPercent();
}

void TDataQuery::ReportProgress(int percent, bool& abort) {
  Statement.CallProgressCallback(percent, abort);
}

// Needs the parser on the statement's first token. A query marked Executed returns with its fields
// and the parser untouched. The role of the query is assigned after Reset because Reset clears
// IsUnionPart and UnionPrevious.
void TDataQuery::ParseStatement(bool isSubSelect, bool isUnionPart, TDataQuery* previous) {
  if (Executed) return;
  TParseDepth depth(Statement);
  Reset();
  IsSubSelect = isSubSelect;
  IsUnionPart = isUnionPart;
  UnionPrevious = previous;
  // ParseTableReference counts up before it assigns, so the first table of each query gets number
  // 1.
  nextTableNumber_ = 0;
  Dispatch();
}

// Leaves the parser on the word that settled the kind: DELETE stays on DELETE, while DROP TABLE
// arrives at its grammar on TABLE and CREATE UNIQUE INDEX on UNIQUE.
void TDataQuery::Dispatch() {
  TExpressionParser& parser = Parser();
  if (parser.IsToken('(')) {
    parser.NextToken();
    // Makes ParseSelect demand the closing parenthesis after the select's tail.
    Parenthesized = true;
    if (!parser.IsKeyword("SELECT")) RaiseWithToken(kSelectExpected);
    Kind = kKindSelect;
  } else if (IsUnionPart) {
    // Only a SELECT may follow UNION [ALL]: a query of another kind there
    // could not be merged with the queries before it.
    if (!parser.IsKeyword("SELECT")) RaiseWithToken(kSelectExpected);
    Kind = kKindSelect;
  } else {
    struct TFirstWord {
      std::string_view word;
      uint8_t kind;
    };
    static constexpr std::array<TFirstWord, 6> kPlainWords = {{{"SELECT", kKindSelect},
                                                               {"INSERT", kKindInsert},
                                                               {"UPDATE", kKindUpdate},
                                                               {"DELETE", kKindDelete},
                                                               {"ROLLBACK", kKindRollback},
                                                               {"COMMIT", kKindCommit}}};
    for (const TFirstWord& entry : kPlainWords) {
      if (parser.IsKeyword(entry.word)) Kind = entry.kind;
    }
    // Kind is still 0 when no one-word kind matched; the kinds that need a second word are tried
    // then.
    if (Kind == 0) {
      if (parser.IsKeyword("CREATE")) {
        parser.NextToken();
        if (parser.IsKeyword("TABLE")) {
          Kind = kKindCreateTable;
        } else {
          // The parser is not moved past the matching word, so the options before INDEX are still
          // there for the grammar of CREATE INDEX.
          for (std::string_view word : {"INDEX", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"}) {
            if (parser.IsKeyword(word)) Kind = kKindCreateIndex;
          }
          if (Kind == 0) RaiseWithToken(kCreateWordExpected);
        }
      } else if (parser.IsKeyword("ALTER")) {
        parser.NextToken();
        if (!parser.IsKeyword("TABLE")) RaiseWithToken(kTableExpected);
        Kind = kKindAlterTable;
      } else if (parser.IsKeyword("DROP")) {
        parser.NextToken();
        if (parser.IsKeyword("TABLE")) {
          Kind = kKindDropTable;
        } else if (parser.IsKeyword("INDEX")) {
          Kind = kKindDropIndex;
        } else {
          RaiseWithToken(kTableOrIndexExpected);
        }
      } else if (parser.IsKeyword("START")) {
        parser.NextToken();
        if (!parser.IsKeyword("TRANSACTION")) RaiseWithToken(kTransactionExpected);
        Kind = kKindStartTransaction;
      } else {
        RaiseWithToken(kFirstWordExpected);
      }
    }
  }
  if (Kind == kKindSelect) {
    ParseSelect();
  } else {
    ParseOtherKind();
  }
}

void TDataQuery::ParseOtherKind() {
  // Depends on the order of the kind constants: each kind from kKindCreateTable up leaves here,
  // before the switch is reached.
  if (Kind >= kKindCreateTable) return ParseDefinitionKind();
  switch (Kind) {
    case kKindInsert:
      ParseInsert();
      return;
    case kKindUpdate:
      ParseUpdate();
      return;
    case kKindDelete:
      ParseDelete();
      return;
    default:
      break;
  }
  // The statement must move the parser on: a script's next statement is
  // read from where this one ended.
  Parser().NextToken();
  ParseStatementEnd();
}

// A semicolon is consumed, so a script continues with its next statement; at the end of the text
// the parser stays put. Anything else is left over from a clause in the wrong place: DELETE FROM
// Files COMMIT FLUSH WHERE ... stops at WHERE with "End of DELETE statement expected".
void TDataQuery::ParseStatementEnd() {
  TExpressionParser& parser = Parser();
  if (parser.IsToken(';')) {
    parser.NextToken();
    return;
  }
  if (parser.IsToken(kTokenEnd)) return;
  RaiseWithToken("End of " + std::string(GetKindName(Kind)) + " statement expected, instead found '");
}

// Fills InMemory, Number and the name of a table that was already added. The message passed in
// serves both for a missing name and for a missing second part after a backslash.
void TDataQuery::ParseTableReference(TSourceTable& table, std::string_view missing) {
  TExpressionParser& parser = Parser();
  if (parser.IsKeyword("MEMORY")) {
    table.InMemory = true;
    parser.NextToken();
  }
  if (!parser.IsNameToken()) RaiseWithToken(missing);
  std::string name = parser.GetTokenText();
  parser.NextToken();
  // A name in two parts arrives as three tokens and is put together again before SetTableName sees
  // it; one backslash is accepted.
  if (parser.IsToken('\\')) {
    parser.NextToken();
    if (!parser.IsNameToken()) RaiseWithToken(missing);
    name += "\\" + parser.GetTokenText();
    parser.NextToken();
  }
  table.Number = ++nextTableNumber_;
  table.SetTableName(name);
}

// After AS any name token is taken, so FROM Files AS LEFT names the table LEFT; a bare name is
// taken only if it is no stop word. The check for duplicates runs even when no name was written.
void TDataQuery::ParseCorrelationName(TSourceTable& table, const std::vector<std::string_view>& stopWords) {
  TExpressionParser& parser = Parser();
  if (parser.IsKeyword("AS")) {
    parser.NextToken();
    if (!parser.IsNameToken()) RaiseWithToken(kAfterAs);
    table.SetCorrelationName(parser.GetTokenText());
    parser.NextToken();
  } else if (parser.IsNameToken()) {
    bool stop =
        std::any_of(stopWords.begin(), stopWords.end(), [&](std::string_view word) { return parser.IsKeyword(word); });
    // Holds for the SELECT that the master INSERT points to, which works because ParseInsert sets
    // InsertQuery before it parses that SELECT.
    if (!stop && IsSubSelect && Statement.MasterQuery != nullptr && Statement.MasterQuery->InsertQuery == this) {
      stop = std::any_of(kInsertSelectStopWords.begin(), kInsertSelectStopWords.end(),
                         [&](std::string_view word) { return parser.IsKeyword(word); });
    }
    if (!stop) {
      table.SetCorrelationName(parser.GetTokenText());
      parser.NextToken();
    }
  }
  CheckCorrelationName(table);
}

void TDataQuery::CheckCorrelationName(const TSourceTable& table) const {
  for (const std::unique_ptr<TSourceTable>& other : SourceTables) {
    // The table is already in the list, so it is skipped by its address or it would clash with
    // itself. Only this query's tables are compared, so a nested query may use a name again.
    if (other.get() != &table && SameIgnoringCase(other->CorrelationName, table.CorrelationName)) {
      Parser().RaiseMessage("Duplicate table correlation name '" + table.CorrelationName + "' found in source tables");
    }
  }
}

// Only the column list and FROM are required; each other clause is tested for in turn and skipped
// when its keyword is absent.
void TDataQuery::ParseSelect() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  if (parser.IsKeyword("ALL")) parser.NextToken();
  if (parser.IsKeyword("DISTINCT")) {
    Distinct = true;
    parser.NextToken();
  }
  for (;;) {
    ResultFields.push_back(std::make_unique<TResultField>(this));
    TResultField& field = *ResultFields.back();
    ReadSelectColumn(field);
    // A bare alias may not be INTO or FROM, the words that can follow the last column. After AS
    // they are accepted: SELECT SIZE AS FROM FROM Files names the column FROM.
    bool aliased = false;
    if (parser.IsKeyword("AS")) {
      parser.NextToken();
      if (!parser.IsNameToken()) RaiseWithToken(kAfterAs);
      aliased = true;
    } else if (parser.IsNameToken() && !parser.IsKeyword("INTO") && !parser.IsKeyword("FROM")) {
      aliased = true;
    }
    if (aliased) {
      field.Alias = parser.GetTokenText();
      field.AliasDerived = false;
      parser.NextToken();
      // An alias written as F.TOTAL keeps only the part behind the dot: Alias is first F and then
      // replaced by TOTAL.
      if (parser.IsToken('.')) {
        parser.NextToken();
        if (!parser.IsNameToken()) RaiseWithToken(kAfterCorrelation);
        field.Alias = parser.GetTokenText();
        parser.NextToken();
      }
    }
    if (!parser.IsToken(',')) break;
    parser.NextToken();
  }
  // True for a lone "*" only; SELECT *, NAME has two fields and leaves it false.
  SelectAll = ResultFields.size() == 1 && ResultFields.front()->ColumnName == "*";
  if (parser.IsKeyword("INTO")) ParseInto();
  ParseFrom();
  if (parser.IsKeyword("WHERE")) ParseWhere();
  if (parser.IsKeyword("GROUP")) ParseGroupBy();
  if (parser.IsKeyword("HAVING")) ParseHaving();
  // A union part leaves ORDER unread, so that the first query of the chain finds it after the last
  // part.
  if (!IsUnionPart && parser.IsKeyword("ORDER")) ParseOrderBy();
  ParseSelectTail();
  // The parenthesis has to close before UNION is looked for, as in (SELECT ...) UNION (SELECT
  // ...).
  if (Parenthesized) {
    if (!parser.IsToken(')')) RaiseWithToken(kRightParenthesis);
    parser.NextToken();
  }
  // Comes back only when all later parts are read: each part parses its successor, so the parser
  // then stands behind the last one.
  if (parser.IsKeyword("UNION")) ParseUnion();
  if (HasUnion && !IsUnionPart) {
    // The ORDER BY and TOP after the last part apply to the whole union.
    if (parser.IsKeyword("ORDER")) ParseOrderBy();
    if (parser.IsKeyword("TOP")) ParseTop();
    // The end is demanded by the outermost query alone; a sub-select leaves what follows, such as
    // its closing parenthesis, to the caller.
    if (!IsSubSelect) ParseStatementEnd();
  } else if (!HasUnion && !IsSubSelect && !IsUnionPart) {
    ParseStatementEnd();
  }
}

void TDataQuery::ParseInto() {
  TExpressionParser& parser = Parser();
  if (IsSubSelect || IsUnionPart || this != Statement.MasterQuery) parser.RaiseMessage(kIntoMasterOnly);
  parser.NextToken();
  // Rows written to a table of their own are no live view of the sources, so a request made before
  // the parse is withdrawn.
  RequestLive = false;
  if (parser.IsKeyword("MEMORY")) {
    parser.NextToken();
    InMemory = true;
    TableName.clear();
    if (parser.IsNameToken()) {
      TableName = parser.GetTokenText();
      parser.NextToken();
    }
    return;
  }
  if (!parser.IsNameToken()) RaiseWithToken(kIntoName);
  TableName = parser.GetTokenText();
  parser.NextToken();
  if (parser.IsToken('\\')) {
    parser.NextToken();
    if (!parser.IsNameToken()) RaiseWithToken(kIntoName);
    TableName += "\\" + parser.GetTokenText();
    parser.NextToken();
  }
}

void TDataQuery::ParseFrom() {
  ParseFromList(kFromStopWords);
}

void TDataQuery::ParseFromList(const std::vector<std::string_view>& stopWords) {
  TExpressionParser& parser = Parser();
  if (!parser.IsKeyword("FROM")) RaiseWithToken(kFromExpected);
  parser.NextToken();
  // For FROM ((A JOIN B ON ...) JOIN C ON ...) the count goes to 2, drops to 1 after the first
  // condition and to 0 after the second. ParseJoins raises on a rest, so each entry after a comma
  // starts from 0.
  int openParentheses = 0;
  for (;;) {
    TSourceTable& table = AddSourceTable();
    while (parser.IsToken('(')) {
      ++openParentheses;
      parser.NextToken();
    }
    ParseTableReference(table, kFromTable);
    ParseCorrelationName(table, stopWords);
    ParseJoins(openParentheses);
    if (!parser.IsToken(',')) break;
    HasJoins = true;
    parser.NextToken();
  }
}

// Reads as many joins as follow one table and appends them in written order. The kind is 1 for
// JOIN and INNER JOIN, 2 for LEFT and 3 for RIGHT; OUTER may be added to the last two and changes
// nothing.
void TDataQuery::ParseJoins(int& openParentheses) {
  TExpressionParser& parser = Parser();
  for (;;) {
    uint8_t kind = 0;
    if (parser.IsKeyword("JOIN")) {
      kind = 1;
    } else if (parser.IsKeyword("INNER")) {
      parser.NextToken();
      if (!parser.IsKeyword("JOIN")) RaiseWithToken(kJoinAfterInner);
      kind = 1;
    } else if (parser.IsKeyword("LEFT") || parser.IsKeyword("RIGHT")) {
      kind = parser.IsKeyword("LEFT") ? 2 : 3;
      parser.NextToken();
      if (parser.IsKeyword("OUTER")) parser.NextToken();
      if (!parser.IsKeyword("JOIN")) RaiseWithToken(kind == 2 ? kJoinAfterLeft : kJoinAfterRight);
    } else {
      break;
    }
    HasJoins = true;
    parser.NextToken();
    TSourceTable& table = AddSourceTable();
    ParseTableReference(table, kJoinTable);
    ParseCorrelationName(table, kJoinStopWords);
    if (!parser.IsKeyword("ON")) RaiseWithToken(kOnExpected);
    parser.NextToken();
    auto join = std::make_unique<TJoinExpression>(this);
    join->Kind = kind;
    join->Table = &table;
    join->Condition = ReadJoinExpression();
    JoinExpressions.push_back(std::move(join));
    // Closes no more parentheses than this FROM opened. One beyond them can belong to the SELECT
    // or sub-select around the clause and is left for it.
    while (openParentheses > 0 && parser.IsToken(')')) {
      --openParentheses;
      parser.NextToken();
    }
  }
  if (parser.IsKeyword("FULL") && !JoinExpressions.empty()) parser.RaiseMessage(kFullJoin);
  if (openParentheses > 0) parser.RaiseMessage(kJoinParentheses);
}

void TDataQuery::ParseWhere() {
  HasWhere = true;
  Parser().NextToken();
  ReadWhere();
}

// Serves GROUP BY and ORDER BY. An item is a name, a table and a name, or a number: ORDER BY
// F.SIZE DESC, 2 gives TableName F, ColumnName SIZE and Descending, then ColumnNumber 2. Each type
// used as TField needs a Descending member, since that branch is compiled even when ordered is
// false.
template <typename TField>
void TDataQuery::ParseColumnItems(std::vector<std::unique_ptr<TField>>& items, std::string_view missing, bool ordered) {
  TExpressionParser& parser = Parser();
  for (;;) {
    auto item = std::make_unique<TField>(this);
    if (parser.IsNameToken()) {
      item->ColumnName = parser.GetTokenText();
      parser.NextToken();
      if (parser.IsToken('.')) {
        parser.NextToken();
        // Only the dot shows that the first name was the table's, so it is moved over before
        // ColumnName is overwritten.
        item->TableName = item->ColumnName;
        item->ColumnName = parser.GetTokenText();
        parser.NextToken();
      }
    } else if (parser.IsToken(kTokenInteger)) {
      // The number is kept whole: one past the select list must be
      // reported as invalid, not wrapped onto another column.
      std::string digits = parser.GetTokenText();
      int64_t number = 0;
      for (char c : digits) {
        number = number * 10 + (c - '0');
        // 99999999999 is held at 2147483647 and the loop ends, so the 64-bit sum cannot overflow.
        // TOP raises at the same limit; here the number is passed on for a later check.
        if (number > INT32_MAX) {
          number = INT32_MAX;
          break;
        }
      }
      item->ColumnNumber = number;
      parser.NextToken();
    } else {
      RaiseWithToken(missing);
    }
    if (ordered) {
      if (parser.IsKeyword("ASC") || parser.IsKeyword("ASCENDING")) {
        parser.NextToken();
      } else if (parser.IsKeyword("DESC") || parser.IsKeyword("DESCENDING")) {
        item->Descending = true;
        parser.NextToken();
      }
    }
    items.push_back(std::move(item));
    if (!parser.IsToken(',')) break;
    parser.NextToken();
  }
}

void TDataQuery::ParseGroupBy() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  if (!parser.IsKeyword("BY")) RaiseWithToken(kGroupBy);
  parser.NextToken();
  HasGroupBy = true;
  ParseColumnItems(GroupByFields, kGroupItem, false);
}

void TDataQuery::ParseHaving() {
  HasHaving = true;
  HavingClause = true;
  Parser().NextToken();
  ReadHaving();
}

void TDataQuery::ParseOrderBy() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  if (!parser.IsKeyword("BY")) RaiseWithToken(kOrderBy);
  parser.NextToken();
  HasOrderBy = true;
  ParseColumnItems(OrderByFields, kOrderItem, true);
  // Written once after the whole list, so it covers every item and not just the last.
  if (parser.IsKeyword("NOCASE")) {
    OrderByNoCase = true;
    parser.NextToken();
  }
}

void TDataQuery::ParseTop() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  if (!parser.IsToken(kTokenInteger)) RaiseWithToken(kTopInteger);
  std::string digits = parser.GetTokenText();
  int64_t count = 0;
  for (char c : digits) {
    // Tested after each digit while the sum is still 64 bits wide: 4294967295 raises here, where a
    // plain cast would wrap it to the -1 that stands for no TOP.
    count = count * 10 + (c - '0');
    if (count > INT32_MAX) RaiseWithToken(kTopInteger);
  }
  TopCount = static_cast<int32_t>(count);
  parser.NextToken();
}

// The options have a fixed order: in SELECT * FROM Files NOJOINOPTIMIZE TOP 5 the word TOP is left
// over and ParseStatementEnd raises on it.
void TDataQuery::ParseSelectTail() {
  TExpressionParser& parser = Parser();
  if (parser.IsKeyword("TOP")) ParseTop();
  if (parser.IsKeyword("WITH")) {
    parser.NextToken();
    if (!parser.IsKeyword("LOCKS")) RaiseWithToken(kLocks);
    WithLocks = true;
    parser.NextToken();
  }
  if (parser.IsKeyword("LANGUAGE")) ParseLanguage();
  if (parser.IsKeyword("ENCRYPTED")) ParseEncrypted();
  if (parser.IsKeyword("NOJOINOPTIMIZE")) {
    NoJoinOptimize = true;
    parser.NextToken();
  }
}

void TDataQuery::ParseLanguage() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  std::string name = parser.GetTokenText();
  // The name is tested before it is converted, so that an unknown one is reported with its own
  // text.
  if (!IsLanguageName(name)) {
    parser.RaiseMessage("Invalid language constant '" + name + "' specified after LANGUAGE keyword");
  }
  LanguageId = LanguageNameToId(name);
  LanguageGiven = true;
  parser.NextToken();
  // A sort name is looked up within a language, so SORT is accepted only behind LANGUAGE, after
  // LanguageId has been set.
  if (parser.IsKeyword("SORT")) {
    parser.NextToken();
    std::string sort = parser.GetTokenText();
    if (!IsSortOrderName(LanguageId, sort)) {
      parser.RaiseMessage("Invalid sort constant '" + sort + "' specified after SORT keyword");
    }
    SortId = SortOrderNameToId(LanguageId, sort);
    SortGiven = true;
    parser.NextToken();
  }
}

void TDataQuery::ParseEncrypted() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  if (!parser.IsKeyword("WITH")) RaiseWithToken(kEncryptedWith);
  parser.NextToken();
  Password = parser.GetTokenText();
  // An empty password leaves Encrypted false, while EncryptionGiven still records that the clause
  // was written.
  Encrypted = !Password.empty();
  EncryptionGiven = true;
  parser.NextToken();
}

void TDataQuery::ParseUnion() {
  TExpressionParser& parser = Parser();
  // An ORDER BY read before the word UNION would sort a single part, so it is refused; the one for
  // the merged rows comes after the last part.
  if (HasOrderBy) parser.RaiseMessage(kOrderInUnion);
  HasUnion = true;
  RequestLive = true;
  std::unique_ptr<TDataQuery> next = Statement.NewQuery();
  // Taken before the unique_ptr is moved into the statement, which leaves next empty; from then on
  // the statement owns the query.
  TDataQuery* borrowed = next.get();
  borrowed->RequestLive = true;
  Statement.AddQuery(std::move(next));
  UnionNext = borrowed;
  parser.NextToken();
  // Describes the link from this query to the next: A UNION ALL B UNION C gives true on A and
  // false on B, while C, with no successor, keeps the true that Reset sets.
  UnionAll = parser.IsKeyword("ALL");
  if (UnionAll) parser.NextToken();
  // IsUnionPart alone keeps the new query from demanding the statement's end, so it is not passed
  // as a sub-select even when this query is one.
  borrowed->ParseStatement(false, true, this);
}

// Sets the context, refuses an empty place, parses and, if asked, hands back the source text. The
// level decides how much is consumed: Full takes comparisons as well, while Primary stops at the
// first operator and leaves it for the caller.
TExpTree TDataQuery::ReadElement(std::string_view context, int flags, std::string_view empty, std::string* text,
                                 TLevel level) {
  TExpressionParser& parser = Parser();
  TContextScope scope(parser, context);
  // Nothing stands there when the statement, the list item or the
  // parenthesis ends at once.
  if (parser.IsToken(kTokenEnd) || parser.IsToken(';') || parser.IsToken(',') || parser.IsToken(')')) {
    parser.RaiseMessage(empty);
  }
  // Has to come before the parse, as it fixes where the marked text starts. ReadTableColumn relies
  // on the mark outlasting this call to get a column's name and type as one text.
  parser.MarkStart();
  TExpTree tree;
  switch (level) {
    case TLevel::Full:
      tree = parser.ParseExpression(flags);
      break;
    case TLevel::Sum:
      tree = parser.ParseSum(flags);
      break;
    case TLevel::SignedFactor:
      tree = parser.ParseSignedFactor(flags);
      break;
    case TLevel::Primary:
      tree = parser.ParsePrimary(flags);
      break;
  }
  if (!tree) parser.RaiseMessage(empty);
  if (text != nullptr) *text = parser.GetMarkedText();
  return tree;
}

// Sorts the column into one of three forms. SIZE is a plain column; SUM(SIZE) is an aggregate that
// takes over the column's names; SUM(SIZE * 2) is an aggregate marked IsExpression; SIZE * 2 is an
// expression without an aggregate.
void TDataQuery::ReadSelectColumn(TResultField& field) {
  TExpressionParser& parser = Parser();
  std::string text;
  field.Expression = ReadElement(kSelectColumnContext, kParseAggregates | kParseAllColumns | kParseExtendedPredicates,
                                 kSelectColumnEmpty, &text);
  const TExpToken& node = *field.Expression;
  if (node.Kind == kKindColumn) {
    field.TableName = node.TableName;
    field.SetColumnName(node.ColumnName);
    field.ExpressionText = text;
  } else if (IsAggregateNode(&node)) {
    field.Aggregate = AggregateOf(node.Code);
    if (field.Aggregate == TAggregate::Avg) HasAverage = true;
    const TExpToken* argument = node.GetArgument(0);
    // When the aggregate has no argument, neither the names nor the expression text are filled.
    if (argument != nullptr) {
      // SUM(MAX(SIZE)) is refused here, and MAX(SIZE) + 1 in the last branch: an aggregate is
      // accepted only as the outermost node of a column.
      if (ContainsAggregate(argument)) parser.RaiseMessage(kNestedAggregates);
      if (argument->Kind == kKindColumn) {
        field.TableName = argument->TableName;
        field.ColumnName = argument->ColumnName;
        // No alias is left over from the argument; one written behind the column is set afterwards
        // by ParseSelect.
        field.Alias.clear();
      } else {
        field.IsExpression = true;
        field.ExpressionText = text;
        HasExpressionColumns = true;
      }
    }
  } else {
    if (ContainsAggregate(&node)) parser.RaiseMessage(kAggregateInExpression);
    field.IsExpression = true;
    field.ExpressionText = text;
    HasExpressionColumns = true;
  }
}

// The flags decide what a clause may hold: ON takes parameters but no sub-selects, WHERE takes
// both, and HAVING takes aggregates but neither of the two.
TExpTree TDataQuery::ReadJoinExpression() {
  return ReadElement(kJoinContext, kParseExtendedPredicates | kParseParameters, kJoinEmpty, nullptr);
}

void TDataQuery::ReadWhere() {
  WhereExpression =
      ReadElement(kWhereContext, kParseExtendedPredicates | kParseParameters | kParseSubSelects, kWhereEmpty, nullptr);
}

void TDataQuery::ReadHaving() {
  HavingExpression = ReadElement(kHavingContext, kParseAggregates, kHavingEmpty, nullptr);
}

// A quoted string (not a parameter, not empty) names a column: the node
// becomes a column reference, its former type kept in the saved fields.
static void StringAsColumn(TExpToken& node) {
  if (node.Kind != kKindConstant || node.IsParam != 0 || node.DataType != kFieldTypeString) return;
  // The text is taken while the node is still a constant, before Kind turns it into a column.
  std::string name = node.ValueText();
  if (name.empty()) return;
  node.SavedType = node.DataType;
  node.SavedSubType = node.SubType;
  node.SavedSize = node.DataSize;
  node.SavedScale = node.Scale;
  node.Kind = kKindColumn;
  node.ColumnName = name;
  node.Text = name;
}

void TDataQuery::ReadTargetColumn(TUpdateField& field, TLevel level) {
  field.Column = ReadElement(kTableColumnContext, 0, kTableColumnEmpty, &field.ColumnText, level);
  // Must run before the names are copied below, because it fills ColumnName for a quoted name:
  // 'SIZE' then counts as the column SIZE.
  StringAsColumn(*field.Column);
  field.ColumnName = field.Column->ColumnName;
  field.TableName = field.Column->TableName;
}

// The full level does no harm here, since a comma or the closing parenthesis ends each column.
void TDataQuery::ReadInsertColumn(TUpdateField& field) {
  ReadTargetColumn(field, TLevel::Full);
}

// Read at the primary level so that the "=" is left standing: a full expression would take SIZE =
// 5 as a comparison and leave ParseUpdate no operator to find.
void TDataQuery::ReadUpdateColumn(TUpdateField& field) {
  ReadTargetColumn(field, TLevel::Primary);
}

// Parameters are allowed, but the flags for aggregates and sub-selects are not set.
void TDataQuery::ReadInsertValue(TUpdateValue& value) {
  value.Value = ReadElement(kValueContext, kParseParameters, kValueEmpty, &value.ValueText);
}

void TDataQuery::ReadUpdateValue(TUpdateValue& value) {
  ReadInsertValue(value);
}

void TDataQuery::ReadTableColumn(TCreateField& field, bool typeRequired) {
  TExpressionParser& parser = Parser();
  TExpTree column = ReadElement(kTableColumnContext, 0, kTableColumnEmpty, nullptr, TLevel::Primary);
  StringAsColumn(*column);
  // The scope inside ReadElement ended with that call, so the context is set again for the data
  // type.
  TContextScope scope(parser, kTableColumnContext);
  // The type may be left out unless typeRequired is set; the sizes are checked only when a type
  // was in fact read.
  if (parser.ParseDataType(*column, 0, !typeRequired) && column->DataType != 0) {
    CheckTypeSizeArguments(VTDB_SQLPARSE, "", TableName, *column, kTableColumnContext);
  }
  field.DefinitionText = parser.GetMarkedText();
  // An earlier column is hung on Left of the new one, so the column read last comes first. release
  // hands ownership to the raw pointer, and the new tree then takes the field's place.
  if (field.Column) column->Left = field.Column.release();
  field.Column = std::move(column);
}

// Chains the columns through Left in written order: for A, B, C the root is A, A points to B and B
// to C. The first column becomes the root, and each later call walks to the end and appends there.
void TDataQuery::ReadIndexColumn(TCreateIndex& index) {
  TExpTree column = ReadElement(kIndexColumnContext, 0, kIndexColumnEmpty, &index.ColumnText, TLevel::Primary);
  if (!index.Columns) {
    index.Columns = std::move(column);
    return;
  }
  TExpToken* last = index.Columns.get();
  while (last->Left != nullptr) last = last->Left;
  last->Left = column.release();
}

int32_t TDataQuery::ReadAutoIncNumber() {
  std::string text;
  TExpTree tree = ReadElement(kAutoIncContext, 0, kAutoIncEmpty, &text, TLevel::SignedFactor);
  const TExpToken* constant = tree.get();
  bool negative = false;
  // A sign arrives as a unary node around the number: for -5 the loop-free step down to Left
  // reaches the constant 5, and the sign is put back at the end.
  if (constant->Kind == kKindUnary && (constant->Code == kCodeMinusSign || constant->Code == kCodePlusSign)) {
    negative = constant->Code == kCodeMinusSign;
    constant = constant->Left;
  }
  // Refuses a sign with nothing below it, constants that are not integers, and parameters, whose
  // value is not part of the text.
  if (constant == nullptr || constant->Kind != kKindConstant || constant->DataType != kFieldTypeInteger ||
      constant->IsParam != 0) {
    Parser().RaiseMessage(std::string(kAutoIncInteger) + text + "'");
  }
  int32_t value = 0;
  // Copied as bytes, which makes no demand on the alignment of the stored value.
  std::memcpy(&value, constant->Value, sizeof(value));
  return negative ? -value : value;
}

// Parses, checks and evaluates an expression during the parse, so callers get finished text and
// not a tree. A null result becomes an empty text.
std::string TDataQuery::ReadTextValue(std::string_view context, std::string_view empty) {
  TExpTree tree = ReadElement(context, 0, empty, nullptr, TLevel::Sum);
  TContextScope scope(Parser(), context);
  // Evaluated at once: no column can be bound here.
  CheckExpression(VTDB_SQLPARSE, "", TableName, false, false, {}, this, nullptr, tree.get(), context);
  // Uses LanguageId and SortId as they stand at this moment; a clause that sets them later in the
  // statement does not affect this text.
  TExpTree value = EvaluateExpression(*tree, nullptr, nullptr, {}, LanguageId, SortId);
  std::string text = value->IsNull ? std::string() : value->ValueText();
  // Cuts by bytes and raises nothing: of a text of 300 bytes the first 255 remain.
  if (text.size() > kMaxShortString) text.resize(kMaxShortString);
  return text;
}

std::string TDataQuery::ReadStopWords() {
  return ReadTextValue(kStopWordsContext, kStopWordsEmpty);
}

std::string TDataQuery::ReadCharacterSet() {
  return ReadTextValue(kCharacterSetContext, kCharacterSetEmpty);
}

// The name is parsed as though it were a column reference, so Files.ByName splits into table Files
// and index ByName. A quoted name is turned into such a reference first.
void TDataQuery::ReadIndexName(std::string& table, std::string& indexName) {
  TExpTree name = ReadElement(kIndexNameContext, 0, kIndexNameEmpty, nullptr, TLevel::Primary);
  StringAsColumn(*name);
  table = name->TableName;
  indexName = name->ColumnName;
}

}  // namespace vt::sql
