/*
 * Checks the SQL statement layer mostly without table data. A recording query class goes in
 * through the statement's factory argument and writes its runs to a list held by the fixture, from
 * which order, row totals and times are checked. Further tests bind parameters from a hand-built
 * record, follow the info and progress callbacks, and look at registration with a server-side
 * directory and at the hook codes. The last fixture swaps the registered statement factory, drives
 * the layer through the query component and puts the previous factory back afterwards.
 */
#include "tables/sql/query_statement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tables/components/vtdb_query.h"
#include "tables/components/vtdb_session.h"
#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"
#include "tests/support/temp_folder.h"

namespace vt::sql {
namespace {

using vt::tables::TDataDirectory;
using vt::tables::TDataSession;
using vt::tables::TFieldDefinition;

// A query that runs by recording itself: the first select item names it.
// Statements of the other kinds are read up to their end, their last word
// naming them; the transaction kinds change no rows.
struct TRun {
  std::string name;
  // Taken from the argument of Execute. Merge and sort entries record false, so RunOrder prints
  // them without a star.
  bool intoCaller;
};

class TRecordingQuery : public TDataQuery {
 public:
  // The list is held by reference: the queries of a statement append to one list in the order they
  // really run, and the entries outlive the queries, which a script replaces as it moves on.
  TRecordingQuery(TQueryStatement& statement, std::vector<TRun>& runs) : TDataQuery(statement), runs_(runs) {}
  int32_t Execute(bool intoCallerCursor) override {
    runs_.push_back({Name(), intoCallerCursor});
    // Assigned, not added, so a query run again starts afresh. 0.5 and the 0.25 of a merge are
    // exact in binary, which keeps the expected sums exact.
    ExecutionTime = 0.5;
    // The differing name lengths let a total show which queries it counted: 3 is aaa alone, 6 is
    // aaa, b and cc together. The comparison relies on the transaction kinds having the highest
    // numbers.
    return Kind >= kKindStartTransaction ? 0 : static_cast<int32_t>(Name().size());  // rows: the name's length
  }
  // Adds to the time that Execute set, so it has to run after Execute, whose assignment would
  // otherwise wipe out the 0.25.
  void MergeUnion() override {
    runs_.push_back({"merge:" + Name(), false});
    ExecutionTime += 0.25;
  }
  void SortByOrderBy() override { runs_.push_back({"sort:" + Name(), false}); }

 protected:
  // Stops in front of the terminator and leaves that to ParseStatementEnd. The check for the end
  // token is needed because the last statement of a text may lack a semicolon. "UPDATE t SET aaaa"
  // leaves aaaa in lastWord_, and a lone ROLLBACK names itself.
  void ParseOtherKind() override {
    vt::tables::TExpressionParser& parser = Statement.Parser();
    while (!parser.IsToken(';') && !parser.IsToken(vt::tables::kTokenEnd)) {
      lastWord_ = parser.GetTokenText();
      parser.NextToken();
    }
    ParseStatementEnd();
  }

 private:
  std::string Name() const { return ResultFields.empty() ? lastWord_ : ResultFields.front()->ColumnName; }

  std::vector<TRun>& runs_;
  std::string lastWord_;
};

class QueryStatementTest : public ::testing::Test {
 protected:
  QueryStatementTest() : directory_(session_) { directory_.SetNames("Main", "/db/main/"); }

  // The statement calls this factory for its queries, sub-selects and later script statements
  // included, so the captured fixture must outlive the statement.
  std::unique_ptr<TQueryStatement> NewStatement() {
    return std::make_unique<TQueryStatement>(
        directory_, [this](TQueryStatement& s) { return std::make_unique<TRecordingQuery>(s, runs_); });
  }
  // Every entry ends in a space, so the expected strings need the trailing one too.
  std::string RunOrder() const {
    std::string order;
    for (const TRun& run : runs_) order += run.name + (run.intoCaller ? "* " : " ");
    return order;
  }

  // Declared before directory_, which is constructed over it; members are built in this order and
  // destroyed in reverse.
  TDataSession session_;
  TDataDirectory directory_;
  std::vector<TRun> runs_;
};

struct TRunCase {
  const char* text;
  const char* order;  // "*" marks the query run into the caller's cursor
  int32_t rows;
  double time;
};

// The expected time is 0.5 for each Execute plus 0.25 for each merge: three selects and one merge
// give 1.75. A rollback lowers the rows but not the time: 0 + 4 goes back to 0, the DELETE adds 2,
// and the four runs still take 2.0. With COMMIT the rows stay: 2 + 0 + 4 + 0 + 1 = 7.
TEST_F(QueryStatementTest, RunOrderTotalsAndTimes) {
  const TRunCase cases[] = {
      // Sub-selects run first, last created first; only the master's rows count.
      {"SELECT aaa FROM t WHERE x IN (SELECT b FROM u WHERE y IN (SELECT cc FROM v))", "cc b aaa* ", 3, 1.5},
      // A UNION sums its parts; the first query merges the chain and orders it.
      {"SELECT aaa FROM t UNION SELECT b FROM u UNION ALL SELECT cc FROM v ORDER BY 1", "cc b aaa* merge:aaa sort:aaa ",
       6, 1.75},
      // A union inside a sub-select is merged there; the master has no union,
      // so only its rows count.
      {"SELECT aaa FROM t WHERE x IN (SELECT b FROM u UNION SELECT cc FROM v)", "cc b merge:b sort:b aaa* ", 3, 1.75},
      // Two statements: the second is parsed and run by Execute, totals summed.
      {"SELECT aaa FROM t; SELECT b FROM u", "aaa* b* ", 4, 1.0},
      // A rollback takes the total back to where the transaction started.
      {"START TRANSACTION; UPDATE t SET aaaa; ROLLBACK; DELETE FROM bb", "TRANSACTION* aaaa* ROLLBACK* bb* ", 2, 2.0},
      {"DELETE FROM bb; START TRANSACTION; UPDATE t SET aaaa; COMMIT; UPDATE t SET c",
       "bb* TRANSACTION* aaaa* COMMIT* c* ", 7, 2.5},
  };
  for (const TRunCase& c : cases) {
    // The list belongs to the fixture and would carry the previous case's runs over.
    runs_.clear();
    auto statement = NewStatement();
    statement->Prepare(c.text);
    statement->Execute(0, false, nullptr, {});
    EXPECT_EQ(RunOrder(), c.order) << c.text;
    EXPECT_EQ(statement->RowsAffected, c.rows) << c.text;
    EXPECT_DOUBLE_EQ(statement->ExecutionTime, c.time) << c.text;
  }
}

// MasterQuery is read afresh after Execute, because by then the script has moved on from the
// queries that Prepare built.
TEST_F(QueryStatementTest, PrepareParsesOnlyTheFirstStatement) {
  auto statement = NewStatement();
  statement->Prepare("SELECT aaa FROM t; SELECT b FROM u");
  EXPECT_EQ(statement->MasterQuery->ResultFields.front()->ColumnName, "aaa");
  statement->Execute(0, false, nullptr, {});
  // After the run the statement holds the last statement's queries.
  EXPECT_EQ(statement->MasterQuery->ResultFields.front()->ColumnName, "b");
  EXPECT_TRUE(statement->InScript);
}

TEST_F(QueryStatementTest, ScriptOfParseOnlyQueriesRunsToItsEnd) {
  // Every statement read moves the parser on, so the script loop ends.
  TQueryStatement statement(directory_);
  // No factory was passed, so the statement makes its default queries. Three of the four
  // statements are transaction kinds, and the kind seen after Execute is that of the last one.
  statement.Prepare("START TRANSACTION; ROLLBACK; COMMIT; SELECT a FROM t");
  EXPECT_EQ(statement.Kind, kKindStartTransaction);
  statement.Execute(0, false, nullptr, {});
  EXPECT_EQ(statement.Kind, kKindSelect);
  EXPECT_TRUE(statement.InScript);
  // The same object is used again to show that InScript, true from the script before, goes back to
  // false for a single statement.
  statement.Prepare("COMMIT");
  statement.Execute(0, false, nullptr, {});
  EXPECT_EQ(statement.Kind, kKindCommit);
  EXPECT_FALSE(statement.InScript);
}

TEST_F(QueryStatementTest, FailedPrepareKeepsTheStatementUsable) {
  auto statement = NewStatement();
  // The closing parenthesis is missing, so the error comes after the sub-select's ? has been read.
  // The parameter already made for it must be dropped, and the count of 1 further down shows that
  // nothing was left over.
  EXPECT_THROW(statement->Prepare("SELECT a FROM t WHERE b IN (SELECT ? FROM u"), vt::tables::EVTDBEngineError);
  EXPECT_EQ(statement->ParamCount(), 0u);
  statement->Prepare("SELECT a FROM t WHERE b = ?");
  EXPECT_EQ(statement->ParamCount(), 1u);
  EXPECT_EQ(statement->Parser().ErrorContext, "SQL statement");
}

TEST_F(QueryStatementTest, ParametersBoundByPosition) {
  auto statement = NewStatement();
  statement->Prepare("SELECT a FROM t WHERE a = ? AND b = ? AND c = ? AND d = ?");
  ASSERT_EQ(statement->ParamCount(), 4u);

  const std::string memo = "memo text";
  const uint8_t blob[3] = {0, 1, 2};
  std::vector<TFieldDefinition> definitions(4);
  definitions[0].DataType = 6;  // integer
  definitions[0].PhysicalSize = 4;
  definitions[0].Offset = 0;
  definitions[1].DataType = 1;  // string, no value
  definitions[1].PhysicalSize = 11;
  // A field takes one has-value byte and then its value, so the integer fills 0 to 4 and the
  // string 5 to 16, which puts the memo at 17.
  definitions[1].Offset = 5;
  definitions[2].DataType = 3;  // memo
  definitions[2].SubType = 22;
  definitions[2].Offset = 17;
  definitions[3].DataType = 3;  // binary BLOB
  definitions[3].SubType = 23;
  // A BLOB slot is the has-value byte, a 32-bit length and the address of the bytes. With 8-byte
  // pointers this offset is 30 and the record 43 bytes long.
  definitions[3].Offset = 17 + 1 + 4 + sizeof(void*);
  // The vector starts zeroed. Nothing sets the byte at offset 5, which makes the string parameter
  // null.
  std::vector<uint8_t> record(definitions[3].Offset + 1 + 4 + sizeof(void*));
  record[0] = 1;
  int32_t number = 42;
  std::memcpy(&record[1], &number, 4);
  // Stores the address, not the bytes, so memo and blob must live until Execute has run. The
  // copies go through memcpy because the slots are not aligned: the memo's address sits at offset
  // 22.
  auto putBlob = [&](size_t offset, const void* bytes, uint32_t length) {
    record[offset] = 1;
    std::memcpy(&record[offset + 1], &length, 4);
    std::memcpy(&record[offset + 5], &bytes, sizeof(bytes));
  };
  putBlob(definitions[2].Offset, memo.data(), static_cast<uint32_t>(memo.size()));
  putBlob(definitions[3].Offset, blob, 3);

  statement->Execute(4, false, record.data(), definitions);
  const auto& p = statement->Parameters;
  int32_t bound = 0;
  std::memcpy(&bound, p[0]->Value, 4);
  EXPECT_EQ(bound, 42);
  EXPECT_EQ(p[0]->IsNull, 0);
  EXPECT_EQ(p[1]->IsNull, 1);
  EXPECT_EQ(p[1]->DataType, 1);
  // Nine characters of text give a size of 10, one more than the text, while ValueText returns the
  // text alone. The binary BLOB keeps its exact size of 3.
  EXPECT_EQ(p[2]->DataSize, static_cast<int32_t>(memo.size()) + 1);
  EXPECT_EQ(p[2]->ValueText(), memo);
  EXPECT_EQ(p[3]->DataSize, 3);
  // Compared as raw bytes, since the first one is zero and would end a text comparison at once.
  EXPECT_EQ(std::memcmp(p[3]->Value, blob, 3), 0);
  EXPECT_EQ(p[3]->Scale, 0);
}

TEST_F(QueryStatementTest, PreparedStateComesFromTheMasterQuery) {
  // The checks decide whether a result is live; here the master says so.
  class TLiveQuery : public TDataQuery {
   public:
    using TDataQuery::TDataQuery;
    // Sets both flags to the same value, which is why one expected column, live, serves for both.
    void Prepare() override { LiveResult = ResultBorrowed = RequestLive && !HasUnion; }
  };
  struct TCase {
    const char* text;
    bool requestLive;
    int32_t maxRows;
    bool live;
    // What Prepare hands to the master can differ from the request: INTO turns the live request
    // off, while a UNION keeps it and loses liveness only in the query's own check.
    bool masterRequestLive;
    int32_t masterMaxRows;
    bool selectAll;
  };
  const TCase cases[] = {
      {"SELECT * FROM t", true, 10, true, true, 10, true},
      {"SELECT a FROM t", false, 10, false, false, 10, false},
      {"SELECT * INTO r FROM t", true, 10, false, false, 10, true},
      {"SELECT a FROM t UNION SELECT b FROM u", true, -1, false, true, -1, false},
      {"COMMIT", false, 10, true, true, -1, false},  // other kinds: live request, no row limit
  };
  for (const TCase& c : cases) {
    TQueryStatement statement(directory_, [](TQueryStatement& s) { return std::make_unique<TLiveQuery>(s); });
    std::string notice;
    statement.SetInfoCallback([&](TQueryStatement&, uint8_t kind, bool selectAll, bool borrowed, bool live) {
      notice = std::to_string(kind) + (selectAll ? " all" : "") + (borrowed ? " borrowed" : "") + (live ? " live" : "");
    });
    // Both settings must be made before Prepare, which passes them to the master query.
    statement.RequestLive = c.requestLive;
    statement.SetMaxRowCount(c.maxRows);
    statement.Prepare(c.text);
    EXPECT_EQ(statement.ResultLive, c.live) << c.text;
    EXPECT_EQ(statement.ResultBorrowed, c.live) << c.text;
    EXPECT_EQ(statement.SelectAll, c.selectAll) << c.text;
    EXPECT_EQ(statement.MasterQuery->RequestLive, c.masterRequestLive) << c.text;
    EXPECT_EQ(statement.MasterQuery->MaxRowCount, c.masterMaxRows) << c.text;
    EXPECT_EQ(notice, std::to_string(statement.Kind) + (c.selectAll ? " all" : "") + (c.live ? " borrowed live" : ""))
        << c.text;
  }
}

TEST_F(QueryStatementTest, ProgressReachesTheCallback) {
  auto statement = NewStatement();
  std::vector<int> reported;
  statement->SetProgressCallback([&](TQueryStatement&, int percent, bool& abort) {
    reported.push_back(percent);
    abort = percent >= 50;
  });
  // The master query exists from construction on, so no Prepare is needed here.
  TDataQuery& query = *statement->MasterQuery;
  for (int percent : {10, 50}) {
    bool abort = false;
    query.ReportProgress(percent, abort);
    EXPECT_EQ(abort, percent >= 50);
  }
  EXPECT_EQ(reported, (std::vector<int>{10, 50}));

  struct TStepCase {
    uint16_t steps;
    int percent;
  };
  // The percentage is 100 divided by the steps in whole numbers, so 3 gives 33. Zero steps must
  // give 100 instead of a division by zero.
  for (const TStepCase& c : {TStepCase{20, 5}, TStepCase{3, 33}, TStepCase{0, 100}}) {
    session_.SetProgressSteps(c.steps);
    EXPECT_EQ(query.GetProgressPercent(), c.percent) << c.steps;
  }

  auto silent = NewStatement();  // no callback: nothing happens, no abort
  bool abort = false;
  silent->MasterQuery->ReportProgress(100, abort);
  EXPECT_FALSE(abort);
}

TEST(StatementRegistrationTest, RegisteredForItsLifetimeWithAServerSideDirectory) {
  TDataSession session(true);
  TDataDirectory directory(session);
  {
    // This statement lives on the stack and has to be gone before the directory, which frees
    // whatever is still registered with it. The inner block ends its life in time.
    TQueryStatement first(directory);
    auto second = std::make_unique<TQueryStatement>(directory);
    EXPECT_EQ(directory.ServerStatements().size(), 2u);
    EXPECT_EQ(directory.ServerStatements()[0], &first);
    second.reset();
    ASSERT_EQ(directory.ServerStatements().size(), 1u);
    EXPECT_EQ(directory.ServerStatements()[0], &first);
  }
  EXPECT_TRUE(directory.ServerStatements().empty());
  // Prepared and left behind by its client: the directory frees it with its
  // queries when it closes (the sanitizer would report a leak otherwise).
  auto* left = new TQueryStatement(directory);
  left->Prepare("SELECT a FROM t WHERE b IN (SELECT c FROM u)");
  EXPECT_EQ(directory.ServerStatements().size(), 1u);
}

TEST(StatementHookTest, CodesByKind) {
  TDataSession session(true);
  std::vector<int> codes;
  session.SetStatementHook([&](const std::string&, int kind) { codes.push_back(kind); });
  TDataDirectory directory(session);
  TQueryStatement statement(directory);
  TDataQuery& query = *statement.MasterQuery;
  for (uint8_t kind = kKindSelect; kind <= kKindCommit; ++kind) {
    query.Kind = kind;
    query.CallStatementHook("text");
  }
  // Nine kinds give seven codes: the eighth shares 4 with the fifth, and the ninth shares 6 with
  // the seventh.
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 4, 6}));
}

class RegisteredStatementTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Must be read before the registration below replaces it, or TearDown would restore the wrong
    // factory.
    previous_ = vt::tables::RegisteredQueryStatementFactory();
    RegisterQueryStatements();
  }
  void TearDown() override {
    vt::tables::RegisterQueryStatementFactory(previous_);
    vt::tables::DefaultSession().SetActive(false);
    TempFolderTest::TearDown();
  }
  vt::tables::TQueryStatementFactory previous_ = nullptr;
};

// The query component reaches this layer through the registered factory;
// statements it cannot run yet are refused, never reported done (SELECTs
// run: component_query_test.cpp).
TEST_F(RegisteredStatementTest, QueryComponentPreparesThroughTheSqlLayer) {
  struct TCase {
    const char* sql;
    const char* message;
  };
  // The messages are beginnings only: the transaction ones go on after the quote, so the check
  // cuts the real message to the length given here.
  const TCase cases[] = {
      {"SELEC a FROM t", "SQL error - SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected"},
      {"COMMIT", "SQL error - Transaction not in progress for database '"},
      {"ROLLBACK WORK", "SQL error - Transaction not in progress for database '"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    vt::tables::TVTDBQuery query(nullptr);
    query.SetDatabaseName(Home());
    query.SQL().Add(c.sql);
    if (query.ParamCount() > 0) query.Params()[0].SetAsInteger(1);
    std::string message;
    // If ExecSQL raised nothing, the code would stay 0 and the message empty, and the checks below
    // would fail. A statement wrongly accepted is thus noticed.
    vt::tables::TErrorCode code = 0;
    try {
      query.ExecSQL();
    } catch (const vt::tables::EVTDBEngineError& error) {
      code = error.ErrorCode();
      message = error.MessageText();
    }
    EXPECT_EQ(code, vt::tables::VTDB_SQLPARSE);
    EXPECT_EQ(message.substr(0, std::string(c.message).size()), c.message);
    // A refused statement must leave the component unprepared, closed and detached from its
    // database.
    EXPECT_FALSE(query.Prepared());
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.Database(), nullptr);
  }
}

}  // namespace
}  // namespace vt::sql
