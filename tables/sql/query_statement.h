// A prepared SQL text: the statement's parser, its queries (the master
// query first) and its parameters, and the running of its statements.
//
// A statement is used by one thread at a time. `Prepare` parses the first
// statement of the text; `Execute` binds the parameters, runs it and then
// parses and runs every further statement of the text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_directory.h"
#include "tables/expr/expression_parser.h"
#include "tables/expr/field_definition.h"
#include "tables/expr/sql_services.h"
#include "tables/sql/data_query.h"

namespace vt::sql {

inline constexpr std::string_view kSqlContext = "SQL statement";

class TQueryStatement : public vt::tables::TQueryStatement {
 public:
  using TQueryFactory = std::function<std::unique_ptr<TDataQuery>(TQueryStatement&)>;
  using TPasswordCallback = std::function<bool(TQueryStatement&)>;
  using TProgressCallback = std::function<void(TQueryStatement&, int percent, bool& abort)>;
  using TInfoCallback =
      std::function<void(TQueryStatement&, uint8_t kind, bool selectAll, bool resultBorrowed, bool resultLive)>;
  // A database server's step notice with its value.
  using TStepCallback = std::function<void(TQueryStatement&, int32_t value)>;

  // `factory` makes every query of the statement (the checking and
  // executing layer gives its own); by default parse-only queries. The
  // statement registers with `directory` for its lifetime.
  explicit TQueryStatement(vt::tables::TDataDirectory& directory, TQueryFactory factory = {});
  ~TQueryStatement() override;
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;

  vt::tables::TExpressionParser& Parser() override { return parser_; }
  void AddParam(vt::tables::TExpToken* param) override { Parameters.push_back(param); }
  size_t ParamCount() const override { return Parameters.size(); }
  void TruncateParams(size_t count) override {
    if (count < Parameters.size()) Parameters.resize(count);
  }
  std::unique_ptr<vt::tables::TDataQuery> CreateDataQuery() override;
  int AddQuery(std::unique_ptr<vt::tables::TDataQuery> query) override;
  // A new query of this statement's own kind, not yet in `Queries`.
  std::unique_ptr<TDataQuery> NewQuery();

  void SetMaxRowCount(int32_t count) override;
  void SetPasswordCallback(TPasswordCallback callback) { passwordCallback_ = std::move(callback); }
  void SetProgressCallback(TProgressCallback callback) { progressCallback_ = std::move(callback); }
  void SetInfoCallback(TInfoCallback callback) { infoCallback_ = std::move(callback); }
  void SetStepCallback(TStepCallback callback) { stepCallback_ = std::move(callback); }
  bool CallPasswordCallback() { return passwordCallback_ ? passwordCallback_(*this) : false; }
  // The session's percent step between two progress reports.
  int GetProgressPercent() const;
  // Tells the progress callback, when one is set, how far a statement has
  // come; the callback may set `abort`.
  void CallProgressCallback(int percent, bool& abort);

  // Parses and prepares the first statement of `text`. Raises
  // EVTDBEngineError VTDB_SQLPARSE; the statement stays usable.
  void Prepare(std::string_view text) override;
  // Binds `paramCount` parameters from `definitions` and `record` (each
  // value at its definition's offset after a has-value byte), runs the
  // prepared statement and every further statement of the text. Returns
  // the result cursor of the last statement (null unless a SELECT).
  // `wantProgress` is for a database server; here the progress callback
  // hears every report.
  vt::tables::TEvaluationCursor* Execute(int paramCount, bool wantProgress, const uint8_t* record,
                                         const std::vector<vt::tables::TFieldDefinition>& definitions) override;

  // The query component's side.
  void SetRequestLive(bool live) override { RequestLive = live; }
  void SetPasswordCallback(TPasswordRequest callback) override;
  void SetProgressCallback(TProgressReport callback) override;
  uint8_t StatementKind() const override { return Kind; }
  int32_t GetRowsAffected() const override { return RowsAffected; }
  double GetExecutionTime() const override { return ExecutionTime; }

  vt::tables::TDataDirectory& Directory;
  TDataQuery* MasterQuery = nullptr;
  std::vector<std::unique_ptr<TDataQuery>> Queries;
  std::vector<vt::tables::TExpToken*> Parameters;  // borrowed from their trees
  uint8_t Kind = 0;
  double ExecutionTime = 0;
  bool RequestLive = false;
  int32_t MaxRowCount = -1;
  bool ResultLive = false;
  bool ResultBorrowed = false;
  bool SelectAll = false;
  int32_t RowsAffected = 0;
  bool InScript = false;

  // Remote sessions: the server prepares and runs the statement, which is
  // its handle here, and a SELECT's rows stay on the server behind a result
  // cursor of this statement over its own directory.
  bool Remote() const;
  int32_t RemoteHandle = 0;
  std::string RemoteResultName;
  vt::tables::TDataDirectory* RemoteResultDirectory = nullptr;  // one reference held
  std::unique_ptr<vt::tables::TDataCursor> RemoteResultCursor;

  // Nesting of statements being parsed (UNION parts, parenthesised
  // SELECTs, sub-selects); the parser refuses to go deeper than
  // kMaxParseDepth.
  int ParseDepth = 0;

 protected:
  // Called before each statement of the text runs; raises when this
  // statement may not run the prepared kind. Every kind runs by default.
  virtual void CheckExecutable() {}

 private:
  void NewMasterQuery();
  void ParseMaster();
  void AfterParse();
  void BindParameters(int paramCount, const uint8_t* record,
                      const std::vector<vt::tables::TFieldDefinition>& definitions);
  vt::tables::TEvaluationCursor* ExecuteQueries();
  // Remote sessions (remote_statement.cpp).
  void RemoteCreate();
  void RemotePrepare(std::string_view text);
  vt::tables::TEvaluationCursor* RemoteExecute(int paramCount, bool wantProgress, const uint8_t* record,
                                               const std::vector<vt::tables::TFieldDefinition>& definitions);
  void RemoteFree() noexcept;
  void BeginRemoteRequest(uint16_t code);
  void AddRemoteParamBlock(int paramCount, const uint8_t* record,
                           const std::vector<vt::tables::TFieldDefinition>& definitions);
  void FinishRemoteRequest();
  void ServeRemoteNotices();
  void ReadRemotePrepareInfo(bool notice);
  void ReadRemoteResult();
  void FreeRemoteResult() noexcept;
  void FollowRemoteTransaction();

  vt::tables::TExpressionParser parser_;
  TQueryFactory factory_;
  TPasswordCallback passwordCallback_;
  TProgressCallback progressCallback_;
  TInfoCallback infoCallback_;
  TStepCallback stepCallback_;
  // A remote execute awaits its reply: a notice of a further prepared
  // statement means the one before it has run.
  bool remoteExecuting_ = false;
};

// Registers the SQL layer's statements as the query component's
// statements (CreateQueryStatement). Programs that run queries call it once
// at start-up. A SELECT prepares, checks, plans and runs; other kinds
// prepare and check but refuse to execute with VTDB_SQLPARSE "<kind>
// statements cannot be executed" until the layer runs them.
void RegisterQueryStatements();

}  // namespace vt::sql
