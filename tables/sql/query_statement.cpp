/*
 * Runs a SQL text one statement at a time: Prepare parses and prepares the first, Execute binds
 * its parameters, runs it, and then parses and runs the rest from where the parser stands. Each
 * statement gets a new master query at index 0 of Queries, and queries added after it are prepared
 * and executed before it, last to first. In a remote session Prepare and Execute hand the work to
 * the server instead.
 */
#include "tables/sql/query_statement.h"

#include <cstring>

#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"
#include "tables/sql/prepared_query.h"

namespace vt::sql {

using namespace vt::tables;

namespace {
constexpr uint8_t kTypeBlob = 3;
constexpr uint8_t kSubTypeMemo = 22;
constexpr std::string_view kCannotExecute = " statements cannot be executed";

// The query component's statement: its queries check, plan and run. SELECT,
// the definitions and the transactions run here so far; running any other
// kind would report success for work never done, so it is refused before
// anything is touched.
class TComponentStatement final : public TQueryStatement {
 public:
  explicit TComponentStatement(TDataDirectory& directory) : TQueryStatement(directory, MakePreparedQuery) {}

 protected:
  // Kinds from kKindCreateTable upward pass by their number, so a new kind numbered above it is
  // let through without a change here.
  void CheckExecutable() override {
    if (Kind == kKindSelect || Kind == kKindInsert || Kind == kKindUpdate || Kind == kKindDelete ||
        Kind >= kKindCreateTable)
      return;
    const std::string message = std::string(TDataQuery::GetKindName(Kind)) + std::string(kCannotExecute);
    RaiseEngineError(VTDB_SQLPARSE, {}, {}, {}, {}, {}, {}, message);
  }
};

std::unique_ptr<vt::tables::TQueryStatement> NewComponentStatement(TDataDirectory& directory) {
  return std::make_unique<TComponentStatement>(directory);
}
}  // namespace

void RegisterQueryStatements() {
  RegisterQueryStatementFactory(&NewComponentStatement);
}

// If RemoteCreate raises, the destructor does not run, so neither RemoteFree nor RemoveStatement
// is called for a statement that was never registered.
TQueryStatement::TQueryStatement(TDataDirectory& directory, TQueryFactory factory)
    : Directory(directory), parser_(this), factory_(std::move(factory)) {
  parser_.ErrorCode = VTDB_SQLPARSE;
  parser_.ErrorContext = kSqlContext;
  NewMasterQuery();
  // Registered only once it exists on the server as well: a failed create
  // leaves nothing behind.
  if (Remote()) RemoteCreate();
  Directory.AddStatement(*this);
}

TQueryStatement::~TQueryStatement() {
  if (Remote()) RemoteFree();
  // Later queries may borrow earlier ones (UNION neighbours): last first.
  Parameters.clear();
  while (!Queries.empty()) Queries.pop_back();
  Directory.RemoveStatement(*this);
}

bool TQueryStatement::Remote() const {
  return Directory.Session().Remote();
}

int TQueryStatement::GetProgressPercent() const {
  return Directory.Session().GetProgressPercent();
}

void TQueryStatement::CallProgressCallback(int percent, bool& abort) {
  if (progressCallback_) progressCallback_(*this, percent, abort);
}

std::unique_ptr<TDataQuery> TQueryStatement::NewQuery() {
  return factory_ ? factory_(*this) : std::make_unique<TDataQuery>(*this);
}

std::unique_ptr<vt::tables::TDataQuery> TQueryStatement::CreateDataQuery() {
  std::unique_ptr<TDataQuery> query = NewQuery();
  query->RequestLive = true;
  return query;
}

// Takes ownership and returns the query's index, 0 for the master. The downcast is unchecked, so
// the argument must really be this layer's TDataQuery.
int TQueryStatement::AddQuery(std::unique_ptr<vt::tables::TDataQuery> query) {
  // Every query of this statement comes from NewQuery.
  Queries.emplace_back(static_cast<TDataQuery*>(query.release()));
  return static_cast<int>(Queries.size()) - 1;
}

void TQueryStatement::NewMasterQuery() {
  // The parameters point into the queries' trees, so the list is emptied before the trees go.
  Parameters.clear();
  while (!Queries.empty()) Queries.pop_back();
  AddQuery(NewQuery());
  MasterQuery = Queries.front().get();
  MasterQuery->MaxRowCount = MaxRowCount;
}

// Kept here for later master queries and passed on to the current one as well.
void TQueryStatement::SetMaxRowCount(int32_t count) {
  MaxRowCount = count;
  if (MasterQuery != nullptr && MasterQuery->MaxRowCount != count) MasterQuery->MaxRowCount = count;
}

void TQueryStatement::ParseMaster() {
  // Each parse starts at nesting zero, whatever an earlier parse that raised left behind.
  ParseDepth = 0;
  MasterQuery->ParseStatement(false, false, nullptr);
}

void TQueryStatement::AfterParse() {
  Kind = MasterQuery->Kind;
  if (Kind == kKindSelect) {
    // A SELECT ... INTO writes a result table: never a live result.
    const bool into = !MasterQuery->TableName.empty() || MasterQuery->InMemory;
    MasterQuery->RequestLive = RequestLive && !into;
    MasterQuery->MaxRowCount = MaxRowCount;
  } else {
    MasterQuery->RequestLive = true;
    // The statement's row limit applies to a SELECT only; -1 is also the value MaxRowCount starts
    // with.
    MasterQuery->MaxRowCount = -1;
  }
  // With three queries this visits 2, 1, 0, so the master is prepared last. The result flags below
  // are read only after that.
  for (size_t i = Queries.size(); i-- > 0;) Queries[i]->Prepare();
  ResultLive = MasterQuery->LiveResult;
  ResultBorrowed = MasterQuery->ResultBorrowed;
  SelectAll = MasterQuery->SelectAll;
  if (infoCallback_) infoCallback_(*this, Kind, SelectAll, ResultBorrowed, ResultLive);
}

void TQueryStatement::Prepare(std::string_view text) {
  if (Remote()) return RemotePrepare(text);
  NewMasterQuery();
  parser_.ErrorCode = VTDB_SQLPARSE;
  parser_.ErrorContext = kSqlContext;
  parser_.SetText(text);
  // The parser stays one token ahead from here on, which lets Execute test for the end of the text
  // and continue without another NextToken.
  parser_.NextToken();
  Parameters.clear();
  ParseMaster();
  AfterParse();
}

// Binds by position and stops at the shortest of the three counts: with paramCount 3 but two
// parsed parameters, two are bound. A negative count binds none.
void TQueryStatement::BindParameters(int paramCount, const uint8_t* record,
                                     const std::vector<TFieldDefinition>& definitions) {
  const size_t count = std::min({static_cast<size_t>(std::max(paramCount, 0)), Parameters.size(), definitions.size()});
  for (size_t i = 0; i < count; ++i) {
    TExpToken& token = *Parameters[i];
    const TFieldDefinition& definition = definitions[i];
    token.DataType = definition.DataType;
    token.SubType = definition.SubType;
    const uint8_t* slot = record + definition.Offset;
    // The byte before the value is zero for null.
    token.IsNull = slot[0] == 0 ? 1 : 0;
    const uint8_t* value = slot + 1;
    if (definition.DataType != kTypeBlob) {
      // The size is set before the copy, because Value must have room for PhysicalSize bytes.
      token.SetDataSize(definition.PhysicalSize);
      token.Scale = definition.PhysicalDecimals;
      if (!token.IsNull) std::memcpy(token.Value, value, definition.PhysicalSize);
      continue;
    }
    // A BLOB value is its 32-bit length and a pointer-sized slot with the
    // address of the bytes.
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    ReadBlobParamValue(value, length, bytes);
    // A null value is given length zero, so its address is never read.
    if (token.IsNull) length = 0;
    const bool memo = definition.SubType == kSubTypeMemo;
    // A memo gets one byte more for its terminator: five characters give size 6, with Value[5] set
    // to zero.
    token.SetDataSize(static_cast<int32_t>(length) + (memo ? 1 : 0));
    if (token.Value != nullptr) {
      if (memo) token.Value[length] = 0;
      if (length > 0 && bytes != nullptr) std::memcpy(token.Value, bytes, length);
    }
    token.Scale = 0;
  }
}

TEvaluationCursor* TQueryStatement::ExecuteQueries() {
  CheckExecutable();
  bool hasUnion = false;
  for (const std::unique_ptr<TDataQuery>& query : Queries) {
    // One union anywhere among the queries makes the rows of the non-master queries count; without
    // it they are left out.
    hasUnion = hasUnion || query->HasUnion || query->IsUnionPart;
  }
  // The first query of a UNION chain takes in the rows of the queries after
  // it (which ran before it) and orders the whole union; a query's time
  // includes its merge.
  auto mergeUnion = [](TDataQuery& query) {
    if (!query.HasUnion || query.IsUnionPart) return;
    query.MergeUnion();
    query.SortByOrderBy();
  };
  double time = 0;
  int32_t rows = 0;
  // Stops at index 1, as the master runs separately below with a different argument to Execute.
  for (size_t i = Queries.size(); i-- > 1;) {
    TDataQuery& query = *Queries[i];
    int32_t produced = query.Execute(false);
    if (hasUnion) {
      mergeUnion(query);
      rows += produced;
    }
    time += query.ExecutionTime;
  }
  int32_t masterRows = MasterQuery->Execute(true);
  mergeUnion(*MasterQuery);
  time += MasterQuery->ExecutionTime;
  // The sum uses the counts Execute returned, not the merged result: a master with 3 rows and a
  // second part with 4 give 7.
  rows = MasterQuery->HasUnion ? rows + masterRows : masterRows;
  ExecutionTime = time;
  RowsAffected = rows;
  return MasterQuery->ResultCursor();
}

TEvaluationCursor* TQueryStatement::Execute(int paramCount, bool wantProgress, const uint8_t* record,
                                            const std::vector<TFieldDefinition>& definitions) {
  if (Remote()) return RemoteExecute(paramCount, wantProgress, record, definitions);
  InScript = false;
  // Only the first statement receives values; NewMasterQuery clears the parameters before each
  // further one is parsed.
  if (paramCount != 0 && record != nullptr) BindParameters(paramCount, record, definitions);
  TEvaluationCursor* cursor = ExecuteQueries();
  int32_t total = RowsAffected;
  // Starts at the first statement's rows, so a transaction opened by that statement has its mark
  // too.
  int32_t atTransactionStart = total;
  double time = ExecutionTime;
  while (!parser_.IsToken(kTokenEnd)) {
    InScript = true;
    NewMasterQuery();
    ParseMaster();
    AfterParse();
    cursor = ExecuteQueries();
    if (Kind == kKindStartTransaction) {
      atTransactionStart = total;
    } else if (Kind == kKindRollback) {
      // Rows counted since the start are taken back: an update of 5 rows, START TRANSACTION, an
      // insert of 3 and ROLLBACK go from 5 to 8 and back to 5.
      total = atTransactionStart;
    } else {
      total += RowsAffected;
    }
    time += ExecutionTime;
  }
  // ExecuteQueries overwrites both members for each statement, so the totals are kept in locals
  // and stored only when the whole text has run.
  RowsAffected = total;
  ExecutionTime = time;
  return cursor;
}

void TQueryStatement::SetPasswordCallback(TPasswordRequest callback) {
  // An empty callback must be stored as empty: wrapped in the lambda it would look set to
  // CallPasswordCallback, and calling it would throw.
  if (!callback) {
    passwordCallback_ = {};
    return;
  }
  passwordCallback_ = [callback = std::move(callback)](TQueryStatement&) { return callback(); };
}

void TQueryStatement::SetProgressCallback(TProgressReport callback) {
  if (!callback) {
    progressCallback_ = {};
    return;
  }
  // The statement argument is dropped, while abort is passed on by reference so that the caller
  // sees the callback's answer.
  progressCallback_ = [callback = std::move(callback)](TQueryStatement&, int percent, bool& abort) {
    callback(percent, abort);
  };
}

}  // namespace vt::sql
