// One query of an SQL statement: the parse tree of a statement, of a UNION
// part or of a sub-select, with the clause parsers that fill it.
//
// A query belongs to its statement and is used by the thread that owns the
// statement. Every parse error raises EVTDBEngineError VTDB_SQLPARSE through
// the statement's parser; the records built until then stay in the query.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/expr/expression_parser.h"
#include "tables/expr/sql_services.h"
#include "tables/sql/query_records.h"
#include "tables/sql/source_table.h"

namespace vt::sql {

class TQueryStatement;

// Statement kinds.
enum TStatementKind : uint8_t {
  kKindNone = 0,
  kKindSelect = 1,
  kKindInsert = 2,
  kKindUpdate = 3,
  kKindDelete = 4,
  kKindCreateTable = 5,
  kKindAlterTable = 6,
  kKindDropTable = 7,
  kKindCreateIndex = 8,
  kKindDropIndex = 9,
  kKindStartTransaction = 10,
  kKindRollback = 11,
  kKindCommit = 12,
};

class TDataQuery : public vt::tables::TDataQuery {
 public:
  explicit TDataQuery(TQueryStatement& statement);
  ~TDataQuery() override;
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // Parses one statement at the parser's current token and leaves the
  // first token after it current. Nothing once the query has run.
  void ParseStatement(bool isSubSelect, bool isUnionPart, TDataQuery* previous);
  // The interface's form serves IN (SELECT ...): a sub-select.
  void ParseStatement() override { ParseStatement(true, false, nullptr); }
  void SetSubSelect(bool subSelect) override { IsSubSelect = subSelect; }

  // Back to the parse fields of a new query; the lists keep their records,
  // `MaxRowCount` and `RequestLive` are left as they are.
  void Reset();
  // The name of a kind in end-of-statement messages.
  static std::string_view GetKindName(uint8_t kind);
  // Tells a server-side session's statement hook what kind of statement
  // runs; nothing for the transaction kinds.
  void CallStatementHook(const std::string& statementText) const;
  TSourceTable* GetFirstSourceTable() const { return SourceTables.empty() ? nullptr : SourceTables.front().get(); }

  // Preparation (checks, planning) and execution belong to the checking and
  // executing layer; the parse layer's own queries do nothing. `Execute`
  // returns the rows it produced or changed.
  virtual void Prepare() {}
  virtual int32_t Execute(bool intoCallerCursor) {
    (void)intoCallerCursor;
    return 0;
  }
  // For the first query of a UNION chain, after the chain ran: appends the
  // rows of the queries after it to its result, then orders the union by
  // its ORDER BY.
  virtual void MergeUnion() {}
  virtual void SortByOrderBy() {}

  // The statement's progress step and callback.
  int GetProgressPercent() const;
  void ReportProgress(int percent, bool& abort);

  // The binding side is filled by the checking layer.
  bool BindSourceColumn(vt::tables::TExpToken&) override { return false; }
  bool BindResultColumn(vt::tables::TExpToken&) override { return false; }
  int ResultColumnCount() override { return static_cast<int>(ResultFields.size()); }
  bool BindSubSelectColumn(vt::tables::TExpToken&) override { return false; }
  void SetResultFilter(const vt::tables::TExpToken&) override {}
  // A table named in LASTAUTOINC or IDENT_CURRENT, kept in `FunctionTables`.
  TSourceTable& CreateSourceTable() override;
  // A table of FROM or JOIN (or the target of a data change), appended to
  // `SourceTables`.
  TSourceTable& AddSourceTable();

  // The element readers: each sets the parser's error context to its
  // element while it reads and sets "SQL statement" back.
  void ReadSelectColumn(TResultField& field);
  void ReadInsertColumn(TUpdateField& field);
  void ReadInsertValue(TUpdateValue& value);
  void ReadUpdateColumn(TUpdateField& field);
  void ReadUpdateValue(TUpdateValue& value);
  // REDEFINE may read two names: the second keeps the first as its left
  // operand.
  void ReadTableColumn(TCreateField& field, bool typeRequired);
  void ReadIndexColumn(TCreateIndex& index);
  int32_t ReadAutoIncNumber();
  // The string value of a constant expression (at most 255 characters).
  std::string ReadStopWords();
  std::string ReadCharacterSet();
  void ReadIndexName(std::string& table, std::string& indexName);
  TExpTree ReadJoinExpression();
  void ReadWhere();
  void ReadHaving();

  TQueryStatement& Statement;
  vt::tables::TDataDirectory* ResultDirectory = nullptr;  // the executor's
  bool Executed = false;
  bool IsSubSelect = false;
  uint8_t Kind = 0;
  bool Parenthesized = false;
  double ExecutionTime = 0;
  bool RequestLive = true;
  int32_t RowsAffected = 0;
  int32_t MaxRowCount = -1;
  bool Distinct = false;
  bool HasAverage = false;
  bool HasExpressionColumns = false;
  bool HasJoins = false;
  bool NoJoinOptimize = false;
  bool HasWhere = false;
  bool HasHaving = false;
  bool HasOrderBy = false;
  std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
  bool OrderByNoCase = false;
  bool HasGroupBy = false;
  std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
  bool HavingClause = false;
  bool InMemory = false;
  bool InsertSelect = false;
  TDataQuery* InsertQuery = nullptr;
  bool IsUnionPart = false;
  bool HasUnion = false;
  bool UnionAll = true;
  TDataQuery* UnionNext = nullptr;
  TDataQuery* UnionPrevious = nullptr;
  std::string TableName;
  std::string IndexName;
  bool WithLocks = false;
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
  std::vector<std::unique_ptr<TSourceTable>> FunctionTables;
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
  std::vector<std::unique_ptr<TResultField>> ResultFields;
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndex;
  TExpTree WhereExpression;
  TExpTree HavingExpression;
  bool Encrypted = false;
  std::string Password;
  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  uint16_t BlobBlockSize = 512;
  std::string Description;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  int32_t LastAutoInc = -1;
  bool NoAutoInc = false;
  bool NoBackup = false;
  int32_t CommitInterval = 0;
  bool CommitFlush = false;
  bool EncryptionGiven = false;
  bool LanguageGiven = false;
  bool SortGiven = false;
  bool BlobBlockSizeGiven = false;
  bool DescriptionGiven = false;
  bool UserMajorGiven = false;
  bool UserMinorGiven = false;
  bool CommitIntervalGiven = false;
  int32_t TopCount = -1;
  bool IfExists = false;
  bool IfNotExists = false;
  std::vector<std::string> StopWords;
  bool StopWordsGiven = false;
  std::bitset<256> SpaceChars;
  std::bitset<256> IncludeChars;
  bool SelectAll = false;
  // Set by the checks: the result is a source table's own cursor seen
  // through filters, and that cursor is not freed with the query.
  bool LiveResult = false;
  bool ResultBorrowed = false;

 protected:
  // The grammars of the statements other than SELECT: INSERT, UPDATE and
  // DELETE have theirs; any other kind is only dispatched, its word passed
  // and its end checked (so START TRANSACTION, ROLLBACK and COMMIT stand
  // alone).
  virtual void ParseOtherKind();

  vt::tables::TExpressionParser& Parser() const;
  // Raises `text` (ending in an opening quote) with the current token's
  // text and the closing quote.
  [[noreturn]] void RaiseWithToken(std::string_view text) const;
  void Dispatch();
  void ParseStatementEnd();
  // A table name after FROM or JOIN (MEMORY, a name, an optional "\" and a
  // second name) into `table`; raises `missing` for a missing name.
  void ParseTableReference(TSourceTable& table, std::string_view missing);
  // An AS name or a bare name that is not one of `stopWords`, then the
  // duplicate check.
  void ParseCorrelationName(TSourceTable& table, const std::vector<std::string_view>& stopWords);
  void CheckCorrelationName(const TSourceTable& table) const;
  void ParseSelect();
  void ParseInto();
  void ParseFrom();
  // The FROM list: tables, correlation names (ended by `stopWords`) and joins.
  void ParseFromList(const std::vector<std::string_view>& stopWords);
  void ParseJoins(int& openParentheses);
  void ParseWhere();
  void ParseGroupBy();
  void ParseHaving();
  void ParseOrderBy();
  void ParseSelectTail();
  // LANGUAGE name [SORT name] and ENCRYPTED WITH password, at their word.
  void ParseLanguage();
  void ParseEncrypted();
  void ParseTop();
  void ParseUnion();
  // INSERT, UPDATE and DELETE with their option tails.
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  void ParseUpdateFrom();
  void ParseInsertTail();
  void ParseUpdateTail();
  void ParseDeleteTail();
  void ParseNoAutoInc();
  void ParseCommit();
  void ParseNoJoinOptimize();
  template <typename TField>
  void ParseColumnItems(std::vector<std::unique_ptr<TField>>& items, std::string_view missing, bool ordered);
  // Reads a full expression with `flags` under `context`; raises `empty`
  // when none stands there. `text` receives the marked source text.
  enum class TLevel { Full, Sum, SignedFactor, Primary };
  TExpTree ReadElement(std::string_view context, int flags, std::string_view empty, std::string* text,
                       TLevel level = TLevel::Full);
  void ReadTargetColumn(TUpdateField& field, TLevel level);
  std::string ReadTextValue(std::string_view context, std::string_view empty);

  // Definition and transaction statements (definition_parser.cpp).
  void ParseDefinitionKind();
  void ParseTargetTable(std::string_view missing);
  void ParseIfNotExists();
  void ParseIfExists();
  void ParseCreateTable();
  void ParseCreateIndex();
  void ParseAlterTable();
  void ParseDropTable();
  void ParseDropIndex();
  void ParseStartTransaction();
  void ParseRollback();
  void ParseCommitStatement();
  void ParseColumnAttributes(TCreateField& field, bool alter);
  void ParseKeyConstraint(TCreateIndex& index);
  void ParseIndexOptions(TCreateIndex& index);
  void ParseIndexColumns(TCreateIndex& index, bool checkCorrelation);
  void ParseCompression(TCreateIndex& index);
  void ParseTextIndex();
  void ParseDescription();
  void ParseBlobBlockSize();
  void ParseUserVersion();
  void ParseLastAutoInc();
  void ParseNoBackup();
  void ParseCreateTableOptions();
  void ParseAlterTableOptions();
  std::string ReadValueConstant(std::string_view missing);
  uint16_t ReadUnsigned16(std::string_view missing);

 private:
  uint16_t nextTableNumber_ = 0;
};

}  // namespace vt::sql
