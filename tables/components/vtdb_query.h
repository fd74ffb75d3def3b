// The query component: one SQL statement of the engine's SQL layer run
// against the tables of a database, presenting a SELECT's result cursor as
// a dataset.
//
// The SQL text carries parameters as ":name" markers; with ParamCheck set
// every change of the text builds Params anew (values of like-named
// parameters survive) and the statement receives the text with "?" in
// place of each marker. ExecSQL and Open prepare the statement (SQL layer,
// tables/expr/sql_services.h), hand it the parameters as engine field
// definitions and one value buffer, and run it. A statement without rows
// leaves the query closed and un-prepared; a SELECT leaves it open on the
// result. Flag 0 holds the database while the query executes or is open,
// flag 1 while Prepare keeps the statement; clearing the last flag
// un-prepares.
//
// Failures: "No SQL statement available", "No value for parameter '%s'",
// "Too many parameters", "Cannot perform this operation on an open
// dataset", "Circular data links are not allowed." as EDatabaseError; SQL
// errors as EVTDBEngineError 11949, after which the query is un-prepared;
// other engine errors pass unchanged. Used by the thread of its session.
//
// The framework has no form streaming, so the "Data" and "ParamData" form
// properties have no place to live here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/components/vtdb_dataset.h"
#include "tables/dataset/data_source.h"
#include "tables/dataset/params.h"
#include "tables/dataset/string_list.h"
#include "tables/expr/field_definition.h"
#include "tables/expr/sql_services.h"

namespace vt::tables {

// Parameters in the statement's form: one engine field definition per
// parameter and the value buffer they describe (layout in sql_services.h).
// BLOB values point into `blobs`, which must outlive the execution.
struct TQueryParamValues {
  std::vector<TFieldDefinition> definitions;
  std::vector<uint8_t> buffer;
  std::vector<std::vector<uint8_t>> blobs;
};

// Fills `values` from `params`, in Params order. A string or fixed-char
// value longer than 250 characters and every BLOB type travel as a BLOB
// (type 3) reference; a string value of blanks only is null. Raises
// EDatabaseError "Too many parameters" above kMaxQueryParams (before any
// definition is built), "No value for parameter '%s'" for a parameter
// without a type, "Invalid field size" for a value that does not fit a
// definition and "Parameter values too large" when the buffer would pass
// 65535 bytes.
void BuildQueryParamValues(const platform::TParams& params, TQueryParamValues& values);

class TVTDBQuery;

// The query's link to its master source: a change of the master's record
// or state re-runs the query.
class TVTDBQueryDataLink : public platform::TDetailDataLink {
 public:
  explicit TVTDBQueryDataLink(TVTDBQuery& query) : query_(query) {}
  platform::TDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(platform::TField* field) override;
  void CheckBrowseMode() override;

 private:
  TVTDBQuery& query_;
};

class TVTDBQuery : public TVTDBDBDataSet {
 public:
  using TQueryProgressEvent = std::function<void(TVTDBQuery& sender, uint16_t percentDone, bool& abortQuery)>;

  explicit TVTDBQuery(platform::TComponent* owner);
  ~TVTDBQuery() override;

  // The lines of the statement; every change closes and un-prepares the
  // query and re-reads the parameters.
  platform::TStringList& SQL() { return sql_; }
  // Copies the lines (one change) when their text differs.
  void SetSQL(const platform::TStringList& lines);
  // The text the statement receives ("?" for each marker with ParamCheck).
  const std::string& Text() const { return text_; }

  platform::TParams& Params() { return params_; }
  // Takes the values of like-named parameters of `params`.
  void SetParams(const platform::TParams& params) { params_.AssignValues(params); }
  // "Parameter '%s' not found" when absent.
  platform::TParam& ParamByName(const std::string& name) { return params_.ParamByName(name); }
  int ParamCount() const { return params_.Count(); }

  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool value) { paramCheck_ = value; }
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool value) { requestLive_ = value; }
  int32_t MaxRowCount() const { return maxRowCount_; }
  // Reaches a prepared statement at once; -1 for no limit.
  void SetMaxRowCount(int32_t value);
  bool ReadOnly() const { return readOnly_; }
  // Only while closed. Set by an execution whose result is read-only.
  void SetReadOnly(bool value);
  std::string EngineVersion() const { return "3.26"; }
  void SetEngineVersion(const std::string&) {}

  platform::TDataSource* DataSource() const { return dataLink_.DataSource(); }
  // "Circular data links are not allowed." when `source` leads back here.
  void SetDataSource(platform::TDataSource* source);

  // Of the last execution.
  int32_t RowsAffected() const { return rowsAffected_; }
  double ExecutionTime() const { return executionTime_; }

  bool Prepared() const { return statement_ != nullptr; }
  // Creates and prepares the statement, or frees it. "Cannot perform this
  // operation on an open dataset" while the cursor is open; "No SQL
  // statement available" for a text shorter than 2 characters.
  void SetPrepared(bool value);
  // Prepares and holds the database (flag 1) until UnPrepare.
  void Prepare();
  void UnPrepare();
  // The statement while prepared; null otherwise.
  TQueryStatement* Statement() const { return statement_.get(); }

  // Runs the statement; the query must be closed. A statement with rows
  // leaves the query open on its result; any other leaves it closed and
  // un-prepared.
  void ExecSQL();
  // Closes and opens the query again when the master dataset is open and
  // not editing keys.
  void RefreshParams();

  TQueryProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;  // never raised

  // TDataSet and the dataset base.
  platform::TDataSource* GetDataSource() const override { return DataSource(); }
  // Master fields: the master's fields named like the parameters; detail
  // fields: this query's fields of those names.
  void GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                           std::vector<platform::TField*>& detailFields) override;
  void CloseDataSet() override;
  void SetDBFlag(int flag, bool value) override;
  void SetDatabaseName(const std::string& name) override;

 protected:
  // The result cursor of the execution ExecSQL just ran, or of a new one.
  std::unique_ptr<TDataCursor> CreateCursor() override;
  bool GetCanModify() override { return TVTDBDBDataSet::GetCanModify() && !readOnly_; }

 private:
  void QueryChanged();
  // Closes and un-prepares.
  void Disconnect();
  // Prepares, binds and executes; answers the result cursor (or null).
  TDataCursor* ExecuteStatement();
  // Unbound parameters take the values of the master's like-named fields.
  void SetParamsFromMaster();

  platform::TStringList sql_;
  platform::TParams params_;
  TVTDBQueryDataLink dataLink_;
  std::unique_ptr<TQueryStatement> statement_;
  std::string text_;
  bool paramCheck_ = true;
  bool requestLive_ = false;
  int32_t maxRowCount_ = -1;
  bool readOnly_ = false;
  int32_t rowsAffected_ = 0;
  double executionTime_ = 0;
  // Set while the query opens on the result of its own execution.
  bool openingOnResult_ = false;
  TDataCursor* pendingResult_ = nullptr;
};

}  // namespace vt::tables
