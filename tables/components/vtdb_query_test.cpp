#include "tables/components/vtdb_query.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tables/components/vtdb_database.h"
#include "tables/components/vtdb_dataset_test_support.h"
#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/data_source.h"
#include "tables/dataset/database_error.h"
#include "tables/errors/engine_error.h"
#include "tables/expr/expression_parser.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

using platform::TFieldType;
using testing::ErrorOf;
using testing::Field;
using testing::LayOut;

// Runs the action and answers the code of the engine error it raised, or VTDB_NONE when it
// finished. Exceptions of other types pass through and fail the test, so a component error cannot
// be mistaken for an engine code.
template <typename F>
TErrorCode EngineCodeOf(F action) {
  try {
    action();
  } catch (const EVTDBEngineError& e) {
    return e.ErrorCode();
  }
  return VTDB_NONE;
}

// What the statement double does and what it saw; one per test.
struct TScript {
  // The members down to progressPercent are inputs a test sets; those from created on are written
  // by the double. Assigning an empty TScript resets both halves, which is how SetUp hides its own
  // work from the counts.
  uint8_t kind = 3;  // an UPDATE
  int32_t rows = 0;
  double time = 0;
  bool syntaxError = false;   // Prepare raises 11949
  bool executeError = false;  // Execute raises 11949
  std::string resultTable;    // Execute answers a cursor on it
  bool readOnlyResult = false;
  int progressPercent = -1;  // reported once by Execute when >= 0

  int created = 0;
  int freed = 0;
  int prepares = 0;
  int executes = 0;
  // Set by the constructor and cleared by the destructor of a statement, so it tells whether the
  // latest one still exists in tests that run one statement at a time.
  bool live = false;
  std::string text;
  bool requestLive = false;
  int32_t maxRowCount = 0;
  int paramCount = 0;
  bool wantProgress = false;
  bool abortSeen = false;
  std::vector<TFieldDefinition> definitions;
  std::vector<uint8_t> buffer;
  // The bytes each BLOB value referred to while Execute ran, by position.
  std::vector<std::string> blobs;
};
TScript* gScript = nullptr;

// Records what it is given and answers from gScript instead of parsing SQL. It owns the result
// cursor it hands out, so that cursor ends with the statement or with the next Execute that makes
// a new one.
class TDoubleStatement : public TQueryStatement {
 public:
  explicit TDoubleStatement(TDataDirectory& directory) : directory_(directory), parser_(this) {
    ++gScript->created;
    gScript->live = true;
  }
  ~TDoubleStatement() override {
    ++gScript->freed;
    gScript->live = false;
  }

  // The members the parser would feed do nothing here, since Prepare stores the text without
  // parsing it. Parameters arrive through Execute alone.
  TExpressionParser& Parser() override { return parser_; }
  void AddParam(TExpToken*) override {}
  size_t ParamCount() const override { return 0; }
  void TruncateParams(size_t) override {}
  std::unique_ptr<TDataQuery> CreateDataQuery() override { return nullptr; }
  int AddQuery(std::unique_ptr<TDataQuery>) override { return 0; }

  void SetRequestLive(bool live) override { gScript->requestLive = live; }
  void Prepare(std::string_view text) override {
    ++gScript->prepares;
    gScript->text = text;
    if (gScript->syntaxError)
      RaiseEngineError(VTDB_SQLPARSE, {}, {}, {}, {}, {}, {}, "Expected FROM, instead found 'R'");
    // The kind is copied at Prepare, and after the error check. Changing script_.kind has no
    // effect on a statement that is already prepared.
    kind_ = gScript->kind;
  }
  void SetMaxRowCount(int32_t count) override { gScript->maxRowCount = count; }
  void SetProgressCallback(TProgressReport callback) override { progress_ = std::move(callback); }
  TEvaluationCursor* Execute(int paramCount, bool wantProgress, const uint8_t* values,
                             const std::vector<TFieldDefinition>& definitions) override {
    // Counted before the scripted error is raised, so a failing execution counts too.
    ++gScript->executes;
    gScript->paramCount = paramCount;
    gScript->wantProgress = wantProgress;
    gScript->definitions.assign(definitions.begin(), definitions.end());
    gScript->buffer.clear();
    gScript->blobs.assign(definitions.size(), {});
    if (!definitions.empty()) {
      const TFieldDefinition& last = definitions.back();
      // Each value takes one flag byte and then Size bytes, so the buffer ends at the last offset
      // plus 1 plus the last size. A last offset of 7 with size 4 gives 12 bytes. Without
      // definitions the pointer is not read.
      gScript->buffer.assign(values, values + last.Offset + 1 + last.Size);
    }
    for (size_t i = 0; i < definitions.size(); ++i) {
      if (definitions[i].DataType != kFieldTypeBlob) continue;
      uint32_t length = 0;
      const uint8_t* bytes = nullptr;
      // A BLOB slot holds a length and an address rather than the text, so the bytes are copied
      // out during the call. A null address leaves an empty string at that position.
      ReadBlobParamValue(values + definitions[i].Offset + 1, length, bytes);
      if (bytes != nullptr) gScript->blobs[i].assign(reinterpret_cast<const char*>(bytes), length);
    }
    if (gScript->progressPercent >= 0 && progress_) {
      bool abort = false;
      progress_(gScript->progressPercent, abort);
      gScript->abortSeen = abort;
    }
    if (gScript->executeError) RaiseEngineError(VTDB_SQLPARSE, {}, {}, {}, {}, {}, {}, "Table R is locked");
    // Taken over after the scripted error, so a failed run leaves the earlier row count and time
    // in place.
    rows_ = gScript->rows;
    time_ = gScript->time;
    // Null tells the query that the statement produced no rows to open on.
    if (gScript->resultTable.empty()) return nullptr;
    result_ = std::make_unique<TDataCursor>(directory_);
    result_->SetTableName(gScript->resultTable);
    result_->SetReadOnly(gScript->readOnlyResult);
    result_->Open();
    result_->SetSqlResult(true);
    // The caller gets a borrowed pointer; result_ keeps the ownership.
    return result_.get();
  }
  uint8_t StatementKind() const override { return kind_; }
  int32_t GetRowsAffected() const override { return rows_; }
  double GetExecutionTime() const override { return time_; }

 private:
  TDataDirectory& directory_;
  TExpressionParser parser_;
  TProgressReport progress_;
  uint8_t kind_ = 0;
  int32_t rows_ = 0;
  double time_ = 0;
  std::unique_ptr<TDataCursor> result_;
};

std::unique_ptr<TQueryStatement> NewDoubleStatement(TDataDirectory& directory) {
  return std::make_unique<TDoubleStatement>(directory);
}

class QueryTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    previous_ = RegisteredQueryStatementFactory();
    RegisterQueryStatementFactory(&NewDoubleStatement);
    // Must be set before any query prepares, because the double's constructor writes through this
    // pointer.
    gScript = &script_;
    // R: ID auto-increment, NAME string 20 (primary key), three rows.
    TVTDBDatabase& database = DefaultSession().OpenDatabase(Home());
    TDataCursor cursor(*database.EngineDirectory());
    cursor.SetTableName("R");
    cursor.SetExclusive(true);
    TTableDefinition definition;
    definition.fields =
        LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("NAME", kFieldTypeString, 20)});
    // Key fields are numbered from 1: ID is 1 and NAME is 2.
    definition.indexes.primary.KeyFields[0] = 2;
    cursor.CreateTable(definition, nullptr, {}, {}, false);
    // Gives back the reference that OpenDatabase counted.
    DefaultSession().CloseDatabase(database);
    TVTDBQuery table(nullptr);
    table.SetDatabaseName(Home());
    // With a select kind and a result table the double answers a writable cursor on R, so the rows
    // can be appended through the query itself. ID is left to its auto-increment.
    script_.kind = kStatementKindSelect;
    script_.resultTable = "R";
    table.SQL().Add("SELECT * FROM R");
    table.ExecSQL();
    for (const char* name : {"row1", "row2", "row3"}) {
      table.Append();
      table.FieldByName("NAME")->SetAsString(name);
      table.Post();
    }
    // Closing comes before the reset below, so the freeing of this statement is not counted in the
    // test's own numbers.
    table.Close();
    script_ = {};
  }
  void TearDown() override {
    // The queries go first, while gScript, the factory and the session still exist: freeing a
    // statement writes to the script, and its cursor works on the session's database.
    queries_.clear();
    RegisterQueryStatementFactory(previous_);
    gScript = nullptr;
    // The session closes its databases before the base class disposes of the folder that holds
    // their files.
    DefaultSession().SetActive(false);
    TempFolderTest::TearDown();
  }

  // The vector holds pointers, so a returned reference stays valid when later calls make it grow.
  // An empty text adds no line at all, which differs from adding an empty line.
  TVTDBQuery& Query(const std::string& sql) {
    queries_.push_back(std::make_unique<TVTDBQuery>(nullptr));
    TVTDBQuery& query = *queries_.back();
    query.SetDatabaseName(Home());
    if (!sql.empty()) query.SQL().Add(sql);
    return query;
  }

  TScript script_;
  TQueryStatementFactory previous_ = nullptr;
  std::vector<std::unique_ptr<TVTDBQuery>> queries_;
};

// Copies the bytes because values follow one-byte flags and so are seldom aligned. The caller must
// leave four bytes from that position within the buffer.
uint32_t U32(const std::vector<uint8_t>& buffer, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, buffer.data() + at, sizeof(value));
  return value;
}

// Covers one parameter of each storage form: short text, blank text, long text, integer, scaled
// decimal, memo and typed null. Each marker becomes a question mark and the joined text ends with
// a line break.
TEST_F(QueryTest, ParametersReachTheStatementAsDefinitionsAndOneValueBuffer) {
  TVTDBQuery& query = Query("UPDATE R SET A = :S, B = :BLANK, C = :LONG, D = :N, E = :D, F = :M, G = :NUL");
  EXPECT_EQ(query.Text(), "UPDATE R SET A = ?, B = ?, C = ?, D = ?, E = ?, F = ?, G = ?\n");
  ASSERT_EQ(query.ParamCount(), 7);
  const std::string longText(300, 'x');
  // The slot is sized by the uncut text plus a terminator: five characters make 6 bytes, although
  // only "abc" is stored.
  query.ParamByName("S").SetAsString("abc  ");
  query.ParamByName("BLANK").SetAsString("   ");
  query.ParamByName("LONG").SetAsString(longText);
  query.ParamByName("N").SetAsInteger(7);
  // This type makes the value travel as an 8-byte integer with four decimals, so 12.5 arrives as
  // 125000.
  query.ParamByName("D").SetDataType(TFieldType::ftBCD);
  query.ParamByName("D").SetValue(12.5);
  query.ParamByName("M").SetAsMemo("hello");
  // Assigning and then clearing leaves a null that still knows its type: the definition says
  // integer, with size 0 and flag 0.
  query.ParamByName("NUL").SetAsInteger(1);
  query.ParamByName("NUL").Clear();
  script_.rows = 2;
  query.ExecSQL();

  ASSERT_EQ(script_.paramCount, 7);
  const std::vector<TFieldDefinition>& d = script_.definitions;
  ASSERT_EQ(d.size(), 7u);
  const size_t blob = kBlobParamValueSize;
  // The slot is a 4-byte length and an address, 12 bytes where pointers have 8. The offsets below
  // are written in terms of it so they hold for either pointer size.
  ASSERT_EQ(blob, 4 + sizeof(void*));
  struct TExpected {
    const char* name;
    uint8_t type, subType, size, decimals;
    size_t offset;
    uint8_t hasValue;
  };
  // Each offset is the previous offset plus 1 plus the previous size: 0 + 1 + 6 = 7, then 7 + 1 +
  // 4 = 12, then 12 + 1 + blob.
  const TExpected expected[] = {
      {"S", kFieldTypeString, 0, 6, 0, 0, 1},
      {"BLANK", kFieldTypeString, 0, 4, 0, 7, 0},
      {"LONG", kFieldTypeBlob, 0, static_cast<uint8_t>(blob), 0, 12, 1},
      {"N", kFieldTypeInteger, 0, 4, 0, 13 + blob, 1},
      {"D", kFieldTypeBcd, 0, 8, 4, 18 + blob, 1},
      {"M", kFieldTypeBlob, kSubTypeMemo, static_cast<uint8_t>(blob), 0, 27 + blob, 1},
      {"NUL", kFieldTypeInteger, 0, 0, 0, 28 + 2 * blob, 0},
  };
  for (size_t i = 0; i < d.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(d[i].FieldNumber, i + 1);
    EXPECT_EQ(d[i].FieldName, expected[i].name);
    EXPECT_EQ(d[i].DataType, expected[i].type);
    EXPECT_EQ(d[i].SubType, expected[i].subType);
    EXPECT_EQ(d[i].Size, expected[i].size);
    EXPECT_EQ(d[i].PhysicalSize, expected[i].size);
    EXPECT_EQ(d[i].Decimals, expected[i].decimals);
    EXPECT_EQ(d[i].Offset, expected[i].offset);
    EXPECT_EQ(script_.buffer.at(expected[i].offset), expected[i].hasValue);
  }
  const std::vector<uint8_t>& b = script_.buffer;
  // The null in last place adds its flag byte and nothing more, so 28 + 2 * blob grows by one.
  ASSERT_EQ(b.size(), 29 + 2 * blob);
  // Trailing blanks are cut in the buffer; blanks only are null.
  EXPECT_EQ(std::memcmp(b.data() + 1, "abc\0\0\0", 6), 0);
  EXPECT_EQ(std::memcmp(b.data() + 8, "\0\0\0\0", 4), 0);
  // The long text as a reference: its length, then its address.
  EXPECT_EQ(U32(b, 13), 300u);
  EXPECT_EQ(script_.blobs[2], longText);
  EXPECT_EQ(U32(b, 14 + blob), 7u);
  int64_t currency = 0;
  // The flag of D stands at 18 + blob and its value one byte later.
  std::memcpy(&currency, b.data() + 19 + blob, sizeof(currency));
  EXPECT_EQ(currency, 125000);
  EXPECT_EQ(U32(b, 28 + blob), 5u);
  EXPECT_EQ(script_.blobs[5], "hello");

  // No rows: closed, counted, and the statement freed with the database.
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.RowsAffected(), 2);
  EXPECT_FALSE(query.Prepared());
  EXPECT_FALSE(script_.live);
  EXPECT_EQ(query.Database(), nullptr);
  // The next execution prepares again.
  query.ExecSQL();
  EXPECT_EQ(script_.prepares, 2);
  EXPECT_EQ(script_.created, 2);
  EXPECT_EQ(script_.freed, 2);
}

// Changing the text rebuilds the parameter list in the order of the new text and carries values
// over by name. Here b moves from second to first place with "bee", a is dropped, and c starts
// without type or value.
TEST_F(QueryTest, ChangedSqlKeepsTheValuesOfParametersItStillNames) {
  TVTDBQuery& query = Query(":a :b");
  query.ParamByName("a").SetAsInteger(1);
  query.ParamByName("b").SetAsString("bee");
  platform::TStringList lines{"SELECT * FROM R WHERE X = :b AND Y = :c"};
  query.SetSQL(lines);
  ASSERT_EQ(query.ParamCount(), 2);
  EXPECT_EQ(query.Params()[0].Name(), "b");
  EXPECT_EQ(query.Params()[0].AsString(), "bee");
  EXPECT_EQ(query.Params()[1].Name(), "c");
  EXPECT_TRUE(query.Params()[1].IsNull());
  EXPECT_EQ(query.Params()[1].DataType(), TFieldType::ftUnknown);
  // A parameter that was never given a value stops the execution and leaves neither a prepared
  // statement nor an attached database.
  EXPECT_EQ(ErrorOf([&] { query.ExecSQL(); }), "No value for parameter 'c'");
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
  // With ParamCheck off the text goes unchanged and Params stay.
  query.SetParamCheck(false);
  query.SQL().Clear();
  query.SQL().Add("SELECT ':x' FROM R");
  EXPECT_EQ(query.Text(), "SELECT ':x' FROM R\n");
  EXPECT_EQ(query.ParamCount(), 2);
}

// Follows a select through ExecSQL, Close, Open and a failed Open. A statement the query prepared
// for itself is freed when the query closes, so the later changes to the script are seen by a new
// Prepare.
TEST_F(QueryTest, SelectLeavesTheQueryOpenOnTheStatementsResult) {
  TVTDBQuery& query = Query("SELECT * FROM R");
  script_.kind = kStatementKindSelect;
  script_.resultTable = "R";
  script_.rows = 3;
  query.SetRequestLive(true);
  query.ExecSQL();
  EXPECT_TRUE(query.Active());
  EXPECT_TRUE(query.Prepared());
  EXPECT_TRUE(script_.requestLive);
  // Opened on the result the execution answered, not by running again.
  EXPECT_EQ(script_.executes, 1);
  EXPECT_EQ(query.RecordCount(), 3);
  EXPECT_EQ(query.FieldByName("NAME")->AsString(), "row1");
  EXPECT_EQ(query.RowsAffected(), 3);
  EXPECT_FALSE(query.ReadOnly());
  EXPECT_TRUE(query.CanModify());
  // The open cursor belongs to the statement, so un-preparing is refused until the query is
  // closed.
  EXPECT_EQ(ErrorOf([&] { query.SetPrepared(false); }), "Cannot perform this operation on an open dataset");
  query.Close();
  EXPECT_FALSE(query.Prepared());
  EXPECT_FALSE(script_.live);

  // Open runs the statement itself; a read-only result makes the query so.
  script_.readOnlyResult = true;
  query.Open();
  EXPECT_EQ(script_.executes, 2);
  EXPECT_TRUE(query.ReadOnly());
  EXPECT_FALSE(query.CanModify());
  query.Close();
  // A statement without rows cannot be opened.
  script_.kind = 3;
  // With no result table Execute answers null; ExecSQL accepts that, but Open needs a cursor and
  // fails, undoing its own preparation.
  script_.resultTable.clear();
  EXPECT_EQ(ErrorOf([&] { query.Open(); }), "Error creating table handle.");
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
}

TEST_F(QueryTest, MaxRowCountReachesAPreparedStatementAtOnce) {
  TVTDBQuery& query = Query("SELECT * FROM R");
  query.SetMaxRowCount(50);
  query.Prepare();
  EXPECT_TRUE(query.Prepared());
  EXPECT_EQ(script_.maxRowCount, 50);
  EXPECT_EQ(script_.text, "SELECT * FROM R\n");
  // The statement exists at this point, so the new limit is passed on without another Prepare.
  query.SetMaxRowCount(10);
  EXPECT_EQ(script_.maxRowCount, 10);
  // Flag 1 keeps the statement across an execution without rows.
  query.ExecSQL();
  EXPECT_TRUE(query.Prepared());
  EXPECT_EQ(script_.prepares, 1);
  query.UnPrepare();
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
  // After UnPrepare there is no statement to tell, so the script still shows 10.
  query.SetMaxRowCount(20);
  EXPECT_EQ(script_.maxRowCount, 10);
}

TEST_F(QueryTest, SqlErrorsUnprepareAndTheNextExecutionPreparesAgain) {
  TVTDBQuery& query = Query("SELECT * R");
  script_.syntaxError = true;
  EXPECT_EQ(EngineCodeOf([&] { query.ExecSQL(); }), VTDB_SQLPARSE);
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
  script_.syntaxError = false;
  query.ExecSQL();
  // The refused Prepare counts as the first and its Execute was never reached, hence two prepares
  // but one execution.
  EXPECT_EQ(script_.prepares, 2);
  EXPECT_EQ(script_.executes, 1);

  // An SQL error while running un-prepares as well, even under Prepare.
  query.Prepare();
  script_.executeError = true;
  EXPECT_EQ(EngineCodeOf([&] { query.ExecSQL(); }), VTDB_SQLPARSE);
  EXPECT_FALSE(query.Prepared());
  script_.executeError = false;
  query.ExecSQL();
  // The count goes 1 for the syntax error, 2 for the retry, 3 for the explicit Prepare and 4 for
  // the run after the failed execution.
  EXPECT_EQ(script_.prepares, 4);
  query.UnPrepare();
  EXPECT_EQ(script_.created, script_.freed);
}

TEST_F(QueryTest, ParameterCountIsCappedBeforeAnyDefinitionIsBuilt) {
  // Builds a statement with distinct names, so that each marker makes its own parameter: a count
  // of 2 gives ":p0, :p1".
  auto markers = [](int count) {
    std::string text = "INSERT INTO R VALUES (";
    for (int i = 0; i < count; ++i) text += (i == 0 ? ":p" : ", :p") + std::to_string(i);
    return text + ")";
  };
  TVTDBQuery& query = Query(markers(1025));
  ASSERT_EQ(query.ParamCount(), 1025);
  // Every parameter gets a value, so the refusal can come from the count and not from a missing
  // value.
  for (int i = 0; i < query.ParamCount(); ++i) query.Params()[i].SetAsInteger(i);
  EXPECT_EQ(ErrorOf([&] { query.ExecSQL(); }), "Too many parameters");
  EXPECT_EQ(script_.executes, 0);
  EXPECT_FALSE(query.Prepared());

  platform::TStringList lines{markers(1024)};
  query.SetSQL(lines);
  for (int i = 0; i < query.ParamCount(); ++i) query.Params()[i].SetAsInteger(i);
  query.ExecSQL();
  EXPECT_EQ(script_.paramCount, 1024);
  EXPECT_EQ(script_.definitions.back().FieldNumber, 1024);
  // The last of 1024 parameters holds 1023. Each integer takes 5 bytes, so its flag is at 5115 and
  // its value at 5116.
  EXPECT_EQ(U32(script_.buffer, script_.definitions.back().Offset + 1), 1023u);
}

// Calls the builder directly, without a query or statement, and reuses one values object even
// after a refused build.
TEST_F(QueryTest, ValuesThatDoNotFitTheBufferAreRefused) {
  platform::TParams params;
  params.CreateParam(TFieldType::ftBytes, "B", platform::TParamType::ptInput)
      .SetValue(platform::TBytes(300, uint8_t{1}));
  TQueryParamValues values;
  EXPECT_EQ(ErrorOf([&] { BuildQueryParamValues(params, values); }), "Invalid field size");
  // 300 strings of 250 characters pass 65535 bytes of values.
  params.Clear();
  // Text of 250 characters is the longest that stays inline. Each takes 1 + 251 bytes, so 300 of
  // them need 75600.
  for (int i = 0; i < 300; ++i)
    params.CreateParam(TFieldType::ftString, "S" + std::to_string(i), platform::TParamType::ptInput)
        .SetAsString(std::string(250, 'y'));
  EXPECT_EQ(ErrorOf([&] { BuildQueryParamValues(params, values); }), "Parameter values too large");
  // A fixed-char text past 250 characters is a BLOB like a string.
  params.Clear();
  platform::TParam& fixed = params.CreateParam(TFieldType::ftFixedChar, "F", platform::TParamType::ptInput);
  fixed.SetValue(std::string(260, 'z'));
  BuildQueryParamValues(params, values);
  EXPECT_EQ(values.definitions[0].DataType, kFieldTypeBlob);
  EXPECT_EQ(values.definitions[0].Size, kBlobParamValueSize);
}

TEST_F(QueryTest, MisuseGetsItsMessage) {
  TVTDBQuery& empty = Query("");
  EXPECT_EQ(ErrorOf([&] { empty.ExecSQL(); }), "No SQL statement available");
  // A line without text leaves a statement text shorter than 2 characters.
  TVTDBQuery& tiny = Query("");
  tiny.SQL().Add("");
  EXPECT_EQ(ErrorOf([&] { tiny.ExecSQL(); }), "No SQL statement available");
  EXPECT_EQ(tiny.Database(), nullptr);
  // Both texts were refused before the factory was asked for a statement.
  EXPECT_EQ(script_.created, 0);

  TVTDBQuery& query = Query("SELECT * FROM R");
  RegisterQueryStatementFactory(nullptr);
  // Without a factory the query raises an engine error and lets go of the database again.
  EXPECT_EQ(EngineCodeOf([&] { query.ExecSQL(); }), VTDB_NOTINITIALIZED);
  EXPECT_EQ(query.Database(), nullptr);
  RegisterQueryStatementFactory(&NewDoubleStatement);

  platform::TDataSource source(nullptr);
  source.SetDataSet(&query);
  // The source already shows this query, so accepting it would make the query its own master. The
  // refusal leaves the link empty.
  EXPECT_EQ(ErrorOf([&] { query.SetDataSource(&source); }), "Circular data links are not allowed.");
  EXPECT_EQ(query.DataSource(), nullptr);
  EXPECT_EQ(query.EngineVersion(), "3.26");
}

// The first run has no handler and must not ask for progress; the second sends 40 to the handler
// and carries its abort flag back to the double.
TEST_F(QueryTest, ProgressReachesTheHandlerAndItsAbortTheStatement) {
  TVTDBQuery& query = Query("DELETE FROM R");
  script_.progressPercent = 40;
  query.ExecSQL();
  EXPECT_FALSE(script_.wantProgress);
  EXPECT_FALSE(script_.abortSeen);
  int heard = -1;
  query.OnQueryProgress = [&](TVTDBQuery& sender, uint16_t percent, bool& abort) {
    EXPECT_EQ(&sender, &query);
    heard = percent;
    abort = true;
  };
  query.ExecSQL();
  EXPECT_TRUE(script_.wantProgress);
  EXPECT_EQ(heard, 40);
  EXPECT_TRUE(script_.abortSeen);
}

// Master and detail share one script, so the recorded buffer is that of whichever executed last. R
// serves as the result of both, and the double applies no WHERE clause.
TEST_F(QueryTest, DetailQueryFollowsItsMastersRecord) {
  script_.kind = kStatementKindSelect;
  script_.resultTable = "R";
  TVTDBQuery& master = Query("SELECT * FROM R");
  master.ExecSQL();
  platform::TDataSource source(nullptr);
  source.SetDataSet(&master);
  TVTDBQuery& detail = Query("SELECT * FROM R WHERE NAME = :NAME");
  detail.SetDataSource(&source);
  EXPECT_EQ(detail.GetDataSource(), &source);
  detail.Open();
  // The text starts after the flag byte and is read up to its terminator.
  auto boundName = [&] { return std::string(reinterpret_cast<const char*>(script_.buffer.data() + 1)); };
  EXPECT_EQ(boundName(), "row1");
  // A value taken from the master does not count as bound, which lets the next master record
  // replace it.
  EXPECT_FALSE(detail.ParamByName("NAME").Bound());
  const int executes = script_.executes;
  master.Next();
  // Moving the master executes the detail once; the master itself only steps its cursor.
  EXPECT_EQ(script_.executes, executes + 1);
  EXPECT_TRUE(detail.Active());
  EXPECT_EQ(boundName(), "row2");

  std::vector<platform::TField*> masterFields, detailFields;
  detail.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], master.FieldByName("NAME"));
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0], detail.FieldByName("NAME"));

  // A value the program bound stays.
  detail.ParamByName("NAME").SetAsString("mine");
  master.Next();
  // The buffer held "row2" before the move, so "mine" shows that the detail ran again with the
  // program's value.
  EXPECT_EQ(boundName(), "mine");
  // The source is a local that dies before TearDown frees the queries, so the link is cut here.
  detail.SetDataSource(nullptr);
}

}  // namespace
}  // namespace vt::tables
