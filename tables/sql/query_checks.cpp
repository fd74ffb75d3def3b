// Preparation of a parsed query: opening its tables, resolving every name
// to a table and a field, typing the select list, and the checks of the
// clauses against each other. Each failing check raises the SQL error with
// its own message; what was prepared until then stays.
#include <algorithm>
#include <string>

#include "tables/base/value_text.h"
#include "tables/expr/expression_checker.h"
#include "tables/expr/field_definition.h"
#include "tables/expr/filter_preparation.h"
#include "tables/expr/tree_operations.h"
#include "tables/session/data_session.h"
#include "tables/sql/prepared_query.h"
#include "tables/sql/rows_in_memory.h"

namespace vt::sql {

using namespace vt::tables;

namespace {

constexpr std::string_view kSourceColumnsContext = "source columns";
constexpr std::string_view kHavingContext = "HAVING clause";
constexpr std::string_view kConditionContext = "WHERE or JOIN clause";
constexpr std::string_view kUpdateValuesContext = "update values";
constexpr std::string_view kInsertValuesContext = "insert values";

constexpr std::string_view kGroupByMissing =
    "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing";
constexpr std::string_view kHavingWithoutGroupBy = "A GROUP BY clause must exist in order to use the HAVING clause";
constexpr std::string_view kHavingNotSelected = "Expression in HAVING clause not found in source columns";
constexpr std::string_view kHavingNotBoolean = "HAVING clause must be a boolean expression";
constexpr std::string_view kConditionNotBoolean = "WHERE or JOIN clause must be a boolean expression";
constexpr std::string_view kTooManyResultColumns = "Maximum number of columns (1024) in result set exceeded";
constexpr std::string_view kValueCount = "The number of values must match the number of table columns";
constexpr std::string_view kLastAutoIncTable = "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions";

constexpr uint8_t kTypeBoolean = kFieldTypeBoolean;
// Upper bound when a 32-bit data size is stored in the 8-bit Size of a result field. Without the
// clamp a size of 300 would wrap to 44; with it the field holds 251.
constexpr uint8_t kResultSizeMax = 251;

// Folds ASCII letters only, so "Order_ID" equals "order_id" while bytes outside A-Z must match
// exactly. The lengths are compared first, which keeps std::equal from reading past the end of b.
bool SameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A range test over the function codes: whatever code lies between kCodeSum and kCodeAvg is taken
// for an aggregate, so a new scalar function must not be numbered in between. A null node gives
// false.
bool IsAggregateCall(const TExpToken* node) {
  return node != nullptr && node->Kind == kKindFunction && node->Code >= kCodeSum && node->Code <= kCodeAvg;
}

// COUNT(*) keeps the star as its column name. It has no column of its own to look up, which is why
// BindResultFields handles it apart.
bool IsCountAll(const TResultField& field) {
  return field.Aggregate == TAggregate::Count && field.ColumnName == "*";
}

bool IsDateTimeType(uint8_t type) {
  return type == kFieldTypeDate || type == kFieldTypeTime || type == kFieldTypeTimestamp;
}

bool IsNumericType(uint8_t type) {
  switch (type) {
    case kFieldTypeSmallInt:
    case kFieldTypeInteger:
    case kFieldTypeFloat:
    case kFieldTypeBcd:
    case kFieldTypeWord:
    case kFieldTypeLargeInt:
      return true;
    default:
      return false;
  }
}

bool IsStringType(uint8_t type) {
  return type == kFieldTypeString || type == kFieldTypeBlob;
}

// Whether a constant of `valueType` may be stored in a column of
// `columnType`: numbers among numbers, texts among texts (memos included),
// bytes among bytes, and the same type always.
bool Assignable(uint8_t columnType, uint8_t valueType) {
  // A value whose type is still unknown passes against every column type, so no mismatch is
  // reported for it during preparation.
  if (columnType == valueType || valueType == kDataTypeUnknown) return true;
  if (IsNumericType(columnType) && IsNumericType(valueType)) return true;
  if (IsStringType(columnType) && IsStringType(valueType)) return true;
  const auto bytes = [](uint8_t t) { return t == kFieldTypeBytes || t == kFieldTypeVarBytes; };
  return bytes(columnType) && bytes(valueType);
}

// Undoes the casts of BindToField: the link goes to the base vt::tables::TSourceTable first and
// from there to this namespace's class. IsSourceTable is asked before the downcast because a token
// may be linked to something else; such a token, like an unbound one, gives null.
TSourceTable* LinkedTable(const TExpToken& token) {
  if (token.Cursor == nullptr) return nullptr;
  TCursorLink* link = CursorLinkOf(token.Cursor);
  if (!link->IsSourceTable()) return nullptr;
  return static_cast<TSourceTable*>(static_cast<vt::tables::TSourceTable*>(link));
}

// Makes the token a reference to one field of an open table. The written table name is replaced by
// the correlation name, so a column written without one is explicit afterwards. The token keeps a
// pointer to the table object, which must therefore stay at its address while the token is in use.
void BindToField(TExpToken& token, TSourceTable& table, uint16_t fieldNumber) {
  const TFieldDefinition field = table.Cursor->GetTableFieldDefinition(fieldNumber).definition;
  token.FieldNo = fieldNumber;
  token.TableName = table.CorrelationName;
  token.Cursor = static_cast<TCursorLink*>(static_cast<vt::tables::TSourceTable*>(&table));
  token.DataType = field.DataType;
  token.SubType = field.SubType;
  token.SetDataSize(field.PhysicalSize);
  token.Scale = field.PhysicalDecimals;
}

// Two aggregate calls compute the same: the same function over the same
// argument (a column by its written names, anything else by shape).
bool SameAggregate(const TExpToken& a, const TExpToken& b) {
  if (a.Code != b.Code) return false;
  const TExpToken* x = a.GetArgument(0);
  const TExpToken* y = b.GetArgument(0);
  // Two calls without an argument are equal; a call with one and a call without one are not.
  if (x == nullptr || y == nullptr) return x == y;
  if (x->Kind == kKindColumn && y->Kind == kKindColumn) {
    // A table name missing on either side counts as a match: SUM(Qty) equals SUM(o.Qty), while
    // SUM(o.Qty) and SUM(i.Qty) differ.
    return SameName(x->ColumnName, y->ColumnName) &&
           (x->TableName.empty() || y->TableName.empty() || SameName(x->TableName, y->TableName));
  }
  return SameExpression(x, y);
}

}  // namespace

TPreparedQuery::TPreparedQuery(TQueryStatement& statement) : TDataQuery(statement) {}

std::unique_ptr<TDataQuery> MakePreparedQuery(TQueryStatement& statement) {
  return std::make_unique<TPreparedQuery>(statement);
}

// Declared noreturn, so the checks below go straight on to use the pointer they have just tested,
// without an else branch.
void TPreparedQuery::Fail(std::string_view message) const {
  Parser().RaiseMessage(message);
}

void TPreparedQuery::Prepare() {
  switch (Kind) {
    case kKindSelect:
      PrepareSelect();
      break;
    case kKindInsert:
    case kKindUpdate:
    case kKindDelete:
      PrepareDataChange();
      break;
    default:
      // Definitions create their target when they run; transactions need
      // nothing.
      break;
  }
}

// The steps build on each other. The tables must be open before a star can be expanded, the
// expansion must be done before the columns are typed, and typing decides which fields are plain
// columns before BindResultFields looks them up. The HAVING and ORDER BY checks search the final
// column names, so they come after the binding, and the result table is created last.
void TPreparedQuery::PrepareSelect() {
  if (Distinct && HasGroupBy) Distinct = false;
  OpenSourceTables();
  ExpandAllColumns();
  CheckResultTypes();
  BindResultFields();
  CheckAggregateMix();
  CheckUnion();
  OpenFunctionTables();
  if (!HasGroupBy) {
    if (HavingExpression != nullptr || HavingClause) Fail(kHavingWithoutGroupBy);
    // True when no result column depends on a single source row: COUNT(*) beside a column-free
    // expression keeps it true, one plain column makes it false. It is worked out only without
    // GROUP BY, so the two ways of being Grouped() do not overlap here.
    AggregateOnly = std::all_of(ResultFields.begin(), ResultFields.end(), [](const auto& f) {
      return f->Aggregate != TAggregate::None || (f->IsExpression && !ContainsColumn(f->Expression.get()));
    });
  }
  // The size test comes before front(), which must not be called on an empty list. The flag says
  // nothing about a WHERE clause, which is not looked at here.
  SingleTableCount = SourceTables.size() == 1 && ResultFields.size() == 1 && IsCountAll(*ResultFields.front());
  // Only the statement's master query takes over MaxRowCount; every other query gets -1, the
  // field's starting value.
  RowLimit = this == Statement.MasterQuery ? MaxRowCount : -1;
  if (RequestLive) MatchOrderByIndex();
  LiveResult = CanBeLive();
  // A live result uses the cursor of a source table instead of one owned by this query, so it is
  // marked as borrowed.
  ResultBorrowed = LiveResult;
  // The live path ends here: no record buffers are allocated, no join chain is built, the HAVING,
  // ORDER BY, GROUP BY and DISTINCT checks below are not reached, and no result table is created.
  if (LiveResult) {
    ExtractWhereJoins();
    SetUpLiveResult();
    return;
  }
  // GetSourceColumnValue reads from these buffers and reports NULL for a table that has none, so
  // they must exist before any row is evaluated.
  for (const std::unique_ptr<TSourceTable>& table : SourceTables) table->AllocRecordBuffer();
  ChainSourceTables();
  LinkJoinClauses();
  ReverseRightJoins();
  ExtractWhereJoins();
  CheckHaving();
  SortSourceTables();
  PruneChainLinks();
  CheckOrderBy();
  // AggregateOnly is set only when there is no GROUP BY, so this branch is the one with a written
  // GROUP BY. DISTINCT was cleared at the start in that case, so at most one of the two checks
  // applies.
  if (Grouped() && !AggregateOnly) {
    CheckGroupBy();
  } else if (Distinct) {
    CheckDistinct();
  }
  CreateResultTable();
}

// An INSERT has no rows to walk, so it binds its columns and values and returns before the join
// planning. UPDATE and DELETE plan their joins much as a canned SELECT does; an UPDATE then also
// binds its target columns and checks the new values.
void TPreparedQuery::PrepareDataChange() {
  OpenSourceTables();
  for (const std::unique_ptr<TSourceTable>& table : SourceTables) table->AllocRecordBuffer();
  if (Kind == kKindInsert) {
    CallStatementHook({});
    BindTargetColumns(true);
    CheckTargetValues();
    OpenFunctionTables();
    return;
  }
  OpenFunctionTables();
  ChainSourceTables();
  LinkJoinClauses();
  ReverseRightJoins();
  ExtractWhereJoins();
  if (HavingExpression != nullptr) CheckHaving();
  SortSourceTables();
  CallStatementHook({});
  PruneChainLinks();
  // A DELETE names no target columns and assigns no values, so there is nothing to bind for it.
  // The false argument refuses a star as an UPDATE target.
  if (Kind == kKindUpdate) {
    BindTargetColumns(false);
    CheckTargetValues();
  }
  // Opens function tables that are not open yet, such as any listed since the first call; for the
  // others this call does nothing.
  OpenFunctionTables();
}

void TPreparedQuery::OpenSourceTables() {
  const TPasswordCallback password = [this] { return Statement.CallPasswordCallback(); };
  uint16_t level = 0;
  for (const std::unique_ptr<TSourceTable>& table : SourceTables) {
    // Levels count from 1 in list order. The test below for a data change relies on this: with
    // three tables, the first is opened for writing and the other two for reading.
    table->JoinLevel = ++level;
    // A live result may be edited; a data change writes its target.
    const bool writable = Kind == kKindSelect ? RequestLive : level == 1;
    // A table that is already open is left as it is, including the mode it was opened in.
    if (!table->IsOpen()) table->Open(password, writable);
  }
  if (SourceTables.empty()) return;
  TDataCursor& first = *SourceTables.front()->Cursor;
  // Unless the statement gave its own, the query takes the language and sort order of its first
  // table. A query without tables has returned by now and keeps what it had.
  if (!LanguageGiven) LanguageId = first.GetLanguageId();
  if (!SortGiven) SortId = first.GetSortId();
}

// Function tables are opened for reading. Open ones are skipped, so the method may be called
// repeatedly, as PrepareDataChange does.
void TPreparedQuery::OpenFunctionTables() {
  const TPasswordCallback password = [this] { return Statement.CallPasswordCallback(); };
  for (const std::unique_ptr<TSourceTable>& table : FunctionTables) {
    if (!table->IsOpen()) table->Open(password, false);
  }
}

TSourceTable* TPreparedQuery::FindSourceTable(std::string_view correlation) const {
  if (SourceTables.empty()) return nullptr;
  if (correlation.empty()) {
    // The first table named in FROM, whatever order planning gave them.
    TSourceTable* first = SourceTables.front().get();
    for (const std::unique_ptr<TSourceTable>& table : SourceTables) {
      if (table->Number < first->Number) first = table.get();
    }
    return first;
  }
  for (const std::unique_ptr<TSourceTable>& table : SourceTables) {
    if (SameName(table->CorrelationName, correlation)) return table.get();
  }
  return nullptr;
}

// Works in two ways. With a correlation name, or with an empty or star column, it picks the table
// by name; otherwise it searches the tables for the column. For an empty or star column the table
// comes back with field number 0, so a caller that needs a real column has to test both results.
TSourceTable* TPreparedQuery::FindColumnTable(std::string_view correlation, std::string_view column,
                                              uint16_t& fieldNumber) const {
  fieldNumber = 0;
  if (!correlation.empty() || column.empty() || column == "*") {
    TSourceTable* table = FindSourceTable(correlation);
    if (table == nullptr || column.empty() || column == "*") return table;
    fieldNumber = table->GetFieldNumber(column);
    // A named table that lacks the column gives null instead of falling back to the other tables.
    return fieldNumber == 0 ? nullptr : table;
  }
  std::vector<TSourceTable*> ordered;
  for (const std::unique_ptr<TSourceTable>& table : SourceTables) ordered.push_back(table.get());
  // Sorts a list of pointers and leaves SourceTables alone, because planning may have changed its
  // order. If both Orders and Items have an Id, an unqualified Id binds to whichever stands first
  // in FROM, and no ambiguity is reported.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TSourceTable* a, const TSourceTable* b) { return a->Number < b->Number; });
  for (TSourceTable* table : ordered) {
    fieldNumber = table->GetFieldNumber(column);
    if (fieldNumber != 0) return table;
  }
  return nullptr;
}

TResultField* TPreparedQuery::FindResultColumn(bool includeAggregates, std::string_view column,
                                               std::string_view correlation, int16_t& resultNumber) const {
  // Result numbers count from 1, and 0 means not found. When several columns match, the leftmost
  // one is taken.
  resultNumber = 0;
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    TResultField& field = *ResultFields[i];
    bool match = false;
    // With a correlation name only the table and column names are compared; the alias is not
    // looked at.
    if (!correlation.empty()) {
      match = SameName(field.TableName, correlation) && SameName(field.ColumnName, column);
    } else {
      // A column matches by its own name or by its alias. With includeAggregates false, Qty does
      // not find SUM(Qty) through the column name, but the alias "Sum Of Qty" still does.
      // Expressions can be found by alias only.
      match = ((includeAggregates || field.Aggregate == TAggregate::None) && !field.IsExpression &&
               SameName(field.ColumnName, column)) ||
              SameName(field.Alias, column);
    }
    if (match) {
      resultNumber = static_cast<int16_t>(i + 1);
      return &field;
    }
  }
  return nullptr;
}

// On false the token is unchanged, and the expression checker learns that the name could not be
// resolved.
bool TPreparedQuery::BindSourceColumn(TExpToken& token) {
  uint16_t fieldNumber = 0;
  TSourceTable* table = FindColumnTable(token.TableName, token.ColumnName, fieldNumber);
  if (table == nullptr || fieldNumber == 0) return false;
  BindToField(token, *table, fieldNumber);
  return true;
}

bool TPreparedQuery::BindResultColumn(TExpToken& token) {
  int16_t number = 0;
  TResultField* field = FindResultColumn(true, token.ColumnName, token.TableName, number);
  if (field == nullptr) return false;
  token.FieldNo = static_cast<uint16_t>(number);
  token.TableName = field->TableName;
  // Without a cursor link the token belongs to no source table. Its FieldNo is a position in the
  // result record, to be read through GetResultColumnValue.
  token.Cursor = nullptr;
  token.DataType = field->ResultDataType;
  token.SubType = field->ResultSubType;
  token.SetDataSize(field->ResultSize);
  token.Scale = field->ResultScale;
  return true;
}

// A sub-select stands for its first result column. This query must be prepared before the call,
// since LiveResult, the field numbers and the result types read here are set by PrepareSelect.
bool TPreparedQuery::BindSubSelectColumn(TExpToken& token) {
  if (ResultFields.empty()) return false;
  const TResultField& field = *ResultFields.front();
  // A live result has no result table of its own, so the token is bound to the source field behind
  // the column. For a canned result it gets the number of the result field.
  if (LiveResult) {
    uint16_t fieldNumber = 0;
    TSourceTable* table = FindColumnTable(field.TableName, field.ColumnName, fieldNumber);
    if (table == nullptr || fieldNumber == 0) return false;
    BindToField(token, *table, fieldNumber);
    return true;
  }
  token.FieldNo = static_cast<uint16_t>(field.ResultFieldNumber);
  token.TableName = field.TableName;
  token.DataType = field.ResultDataType;
  token.SubType = field.ResultSubType;
  token.SetDataSize(field.ResultSize);
  token.Scale = field.ResultScale;
  return true;
}

void TPreparedQuery::GetSourceColumnValue(void* owner, const uint8_t* record, TExpToken& result) {
  (void)owner;
  (void)record;
  // The record argument is ignored: a joined row is spread over the buffers of several tables, and
  // the token itself knows which one to read.
  TSourceTable* table = LinkedTable(result);
  // An unmatched table of an outer join has no current row, so its columns read as NULL instead of
  // showing what its buffer last held. A buffer that was not allocated gives NULL too.
  if (table == nullptr || table->AtEnd || table->RecordBuffer.empty() || result.FieldNo == 0) {
    result.IsNull = 1;
    return;
  }
  table->Cursor->LoadColumnValue(table->RecordBuffer.data(), result);
}

void TPreparedQuery::GetResultColumnValue(void* owner, const uint8_t* record, TExpToken& result) {
  auto* query = static_cast<TPreparedQuery*>(owner);
  // Here the value comes from the record passed in, and the owner supplies the result cursor that
  // knows its layout. Until that cursor exists every column reads as NULL.
  if (query == nullptr || query->resultCursor_ == nullptr || result.FieldNo == 0) {
    result.IsNull = 1;
    return;
  }
  query->resultCursor_->LoadColumnValue(record, result);
}

// Rebuilds the select list in order, replacing each star by the visible columns of its table or,
// when unqualified, of all tables in FROM order. COUNT(*) also carries a star but is an aggregate,
// so it is moved over untouched.
void TPreparedQuery::ExpandAllColumns() {
  std::vector<std::unique_ptr<TResultField>> expanded;
  for (std::unique_ptr<TResultField>& field : ResultFields) {
    if (field->ColumnName != "*" || field->Aggregate != TAggregate::None) {
      expanded.push_back(std::move(field));
      continue;
    }
    const std::string written = field->TableName.empty() ? "*" : field->TableName + ".*";
    // One written alias cannot name the several columns a star stands for, so it is refused. A
    // derived alias is ignored.
    if (!field->AliasDerived && !field->Alias.empty()) {
      Fail("Invalid use of column correlation name '" + field->Alias + "' for '" + written +
           "' specified in source columns");
    }
    std::vector<TSourceTable*> tables;
    if (!field->TableName.empty()) {
      TSourceTable* table = FindSourceTable(field->TableName);
      if (table == nullptr) {
        Fail("Invalid column name '*' or table correlation name '" + field->TableName +
             "' specified in source columns");
      }
      tables.push_back(table);
    } else {
      for (const std::unique_ptr<TSourceTable>& table : SourceTables) tables.push_back(table.get());
      std::stable_sort(tables.begin(), tables.end(),
                       [](const TSourceTable* a, const TSourceTable* b) { return a->Number < b->Number; });
    }
    for (TSourceTable* table : tables) {
      const uint16_t count = table->Cursor->GetFieldCount();
      for (uint16_t position = 1; position <= count; ++position) {
        const TFieldDefinition definition = table->Cursor->GetTableFieldDefinition(position).definition;
        if (definition.Hidden != 0) continue;
        auto column = std::make_unique<TResultField>(this);
        column->TableName = table->CorrelationName;
        column->SetColumnName(definition.FieldName);
        // Each expanded column is named as it comes, unlike those before it.
        auto taken = [&](const std::string& name) {
          return std::any_of(expanded.begin(), expanded.end(),
                             [&](const auto& other) { return SameName(other->Alias, name); });
        };
        // Each try starts from the field name and not from the previous try, so a third Id becomes
        // Id_2 and not Id_1_2.
        for (int n = 1; taken(column->Alias); ++n) column->Alias = AppendNameNumber(definition.FieldName, n);
        column->ExpressionText = definition.FieldName;
        // Gives the new column an expression, so that CheckResultTypes treats it like a written
        // one. The table name is set on purpose: without it, the Id of a second table would bind
        // to the first table that has an Id.
        column->Expression = NewExpTree();
        column->Expression->Kind = kKindColumn;
        column->Expression->ColumnName = definition.FieldName;
        column->Expression->Text = definition.FieldName;
        column->Expression->TableName = table->CorrelationName;
        expanded.push_back(std::move(column));
      }
    }
  }
  ResultFields = std::move(expanded);
  // Counted after the expansion, because a single star can add many columns.
  if (ResultFields.size() > kMaxColumns) Fail(kTooManyResultColumns);
}

void TPreparedQuery::CheckResultTypes() {
  const TBindColumn bind = [this](TExpToken& node) { return BindSourceColumn(node); };
  const std::string database = Statement.Directory.GetDirectoryName();
  for (const std::unique_ptr<TResultField>& field : ResultFields) {
    TExpToken* node = field->Expression.get();
    if (node == nullptr) continue;
    // Binds the column references inside the expression and fills in the node's type, size and
    // scale, which the rest of the loop reads.
    CheckExpression(VTDB_SQLPARSE, database, {}, false, false, bind, this, nullptr, node, kSourceColumnsContext);
    const bool aggregate = IsAggregateCall(node);
    TExpToken* argument = aggregate ? node->GetArgument(0) : nullptr;
    // For an aggregate the column of interest is its argument: SUM(Qty) is treated as column Qty
    // with an aggregate, while SUM(Qty * 2) remains an expression.
    const TExpToken* plain = aggregate ? argument : node;
    if (plain != nullptr && plain->Kind == kKindColumn && plain->ColumnName != "*") {
      // An expression that is a single column reference names its column.
      if (field->IsExpression && field->AliasDerived && !aggregate) field->Alias = plain->ColumnName;
      // BindResultFields looks up only fields that are not expressions, so a bare column reference
      // has to lose the mark here.
      field->IsExpression = false;
      field->TableName = plain->TableName;
      field->ColumnName = plain->ColumnName;
    }
    // DataType, SubType, Size and Scale describe the input of an aggregate, not its outcome. The
    // Result fields start as a copy and are widened below where the aggregate needs it.
    const TExpToken& typed = aggregate && argument != nullptr ? *argument : *node;
    field->DataType = typed.DataType;
    field->SubType = typed.SubType;
    if ((typed.DataType == kFieldTypeBytes || typed.DataType == kFieldTypeVarBytes) && typed.DataSize > 250) {
      Fail("Column expression '" + field->ExpressionText + "' exceeds the maximum allowable field size");
    }
    field->Size = static_cast<uint8_t>(std::clamp<int32_t>(typed.DataSize, 0, kResultSizeMax));
    field->Scale = typed.Scale;
    field->ResultDataType = field->DataType;
    // The result column holds copies of the numbers, so it drops the auto-increment subtype; other
    // subtypes carry over.
    field->ResultSubType = field->SubType == kSubTypeAutoInc ? 0 : field->SubType;
    field->ResultSize = field->Size;
    field->ResultScale = field->Scale;
    auto set = [&](uint8_t type, uint8_t size) {
      field->ResultDataType = type;
      field->ResultSubType = 0;
      field->ResultSize = size;
      field->ResultScale = 0;
    };
    const uint8_t type = field->DataType;
    switch (field->Aggregate) {
      case TAggregate::Sum:
      case TAggregate::RunSum:
        // Both tests look at the source type, not at the result type just set. A SmallInt sum
        // therefore becomes Integer and is not widened a second time to LargeInt. Float and BCD
        // sums keep their type.
        if (type == kFieldTypeSmallInt || type == kFieldTypeWord) set(kFieldTypeInteger, 4);
        if (type == kFieldTypeInteger) set(kFieldTypeLargeInt, 8);
        break;
      case TAggregate::Avg:
        // The average of whole numbers need not be whole: 1 and 2 give 1.5, so these types yield a
        // float. Other types keep theirs.
        if (type == kFieldTypeSmallInt || type == kFieldTypeInteger || type == kFieldTypeWord ||
            type == kFieldTypeLargeInt) {
          set(kFieldTypeFloat, 8);
        }
        break;
      // A count is an integer whatever it counts. COUNT over a BLOB column is thus not marked as a
      // BLOB result below.
      case TAggregate::Count:
        set(kFieldTypeInteger, 4);
        break;
      default:
        break;
    }
    if (field->ResultDataType == kFieldTypeBlob) {
      HasBlobColumns = true;
      if (field->IsExpression) HasCalculatedBlob = true;
    }
  }
}

void TPreparedQuery::BindResultFields() {
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    TResultField& field = *ResultFields[i];
    field.ResultFieldNumber = static_cast<int16_t>(i + 1);
    uint16_t fieldNumber = 0;
    // COUNT(*) names no column, so the first field of its table stands in for one. Without a
    // correlation name the table is the first one in FROM.
    if (IsCountAll(field)) {
      TSourceTable* table = FindSourceTable(field.TableName);
      if (table == nullptr) {
        Fail("Invalid column name '" + field.ColumnName + "' or table correlation name '" + field.TableName +
             "' specified in source columns");
      }
      std::string name;
      uint16_t first = 0;
      table->GetFirstFieldDefinition(first, name);
      field.SourceTable = table;
      field.TableName = table->CorrelationName;
      field.FieldNumber = static_cast<int16_t>(first);
      continue;
    }
    // An expression passes an empty column name, which turns the lookup into one by table alone
    // and leaves the field number at 0. A plain column must come back with both a table and a
    // field.
    TSourceTable* table = FindColumnTable(field.TableName, field.IsExpression ? "" : field.ColumnName, fieldNumber);
    if (!field.IsExpression && (table == nullptr || fieldNumber == 0)) {
      Fail("Invalid column name '" + field.ColumnName + "' or table correlation name '" + field.TableName +
           "' specified in source columns");
    }
    if (table != nullptr && (!field.IsExpression || !field.TableName.empty())) {
      field.TableName = table->CorrelationName;
    }
    field.SourceTable = field.IsExpression ? nullptr : table;
    field.FieldNumber = field.IsExpression ? 0 : static_cast<int16_t>(fieldNumber);
  }
  // Names in column order, each unlike what every other column holds now.
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    const std::string base = MakeResultColumnName(*ResultFields[i]);
    auto taken = [&](const std::string& name) {
      for (size_t j = 0; j < ResultFields.size(); ++j) {
        if (j != i && SameName(ResultFields[j]->Alias, name)) return true;
      }
      return false;
    };
    std::string name = base;
    for (int n = 1; taken(name); ++n) name = AppendNameNumber(base, n);
    ResultFields[i]->Alias = name;
  }
}

// An alias the user wrote wins over any generated name. Long aliases and plain column names keep
// their last 30 characters, not their first.
std::string TPreparedQuery::MakeResultColumnName(const TResultField& field) {
  auto last = [](const std::string& text) {
    return text.size() > kResultNameMax ? text.substr(text.size() - kResultNameMax) : text;
  };
  if (!field.AliasDerived && !field.Alias.empty()) return last(field.Alias);
  // Indexed by the numeric value of TAggregate, so the words must stay in the order of that
  // enumeration, with the empty one for None.
  static constexpr std::string_view kWords[] = {"",        "Sum Of ",     "Running Sum Of ", "Min Of ",
                                                "Max Of ", "Average Of ", "Count Of "};
  const std::string_view words = kWords[static_cast<size_t>(field.Aggregate)];
  if (field.Aggregate != TAggregate::None) {
    // SUM(Qty) is named "Sum Of Qty" and SUM(Qty * 2) is named "Sum Of Expr".
    return std::string(words) + (field.IsExpression ? std::string("Expr") : field.ColumnName);
  }
  if (field.IsExpression) return "Expression";
  return last(field.ColumnName);
}

std::string TPreparedQuery::AppendNameNumber(const std::string& base, int n) {
  const std::string suffix = "_" + std::to_string(n);
  if (base.size() + suffix.size() <= kResultNameMax) return base + suffix;
  // The suffix is kept whole and the base gives way. A base of 30 characters with n = 12 gets
  // "_12", so 27 characters remain and the first 3 are dropped.
  const size_t keep = kResultNameMax > suffix.size() ? kResultNameMax - suffix.size() : 0;
  return base.substr(base.size() - std::min(keep, base.size())) + suffix;
}

void TPreparedQuery::CheckAggregateMix() const {
  bool aggregate = false;
  bool plain = false;
  for (const std::unique_ptr<TResultField>& field : ResultFields) {
    if (field->Aggregate != TAggregate::None) {
      // An expression without columns has the same value for every row, so it counts as neither
      // kind and may stand beside an aggregate.
      aggregate = true;
    } else if (!field->IsExpression || ContainsColumn(field->Expression.get())) {
      plain = true;
    }
  }
  if (!aggregate || !plain || HasGroupBy) return;
  if (this == Statement.MasterQuery) Fail(kGroupByMissing);
  // A query other than the master gets the message only if it is neither a sub-select nor the
  // INSERT's query, and only if the master has no GROUP BY.
  const bool subSelect = IsSubSelect || Statement.MasterQuery->InsertQuery == this;
  if (!subSelect && !Statement.MasterQuery->HasGroupBy) Fail(kGroupByMissing);
}

// Compares this query with the next one in the chain only. The columns of that query must already
// be expanded and typed, or the count and types compared here are not the final ones. Sizes and
// scales are not compared.
void TPreparedQuery::CheckUnion() const {
  if (!HasUnion || UnionNext == nullptr) return;
  const std::string kind = UnionAll ? "UNION ALL" : "UNION";
  const TDataQuery& next = *UnionNext;
  if (next.ResultFields.size() != ResultFields.size()) {
    Fail("The number of columns  in the " + kind + " query must match the  number of columns in the master query");
  }
  auto text = [](const TResultField& field) {
    return field.ExpressionText.empty() ? field.ColumnName : field.ExpressionText;
  };
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    if (ResultFields[i]->ResultDataType != next.ResultFields[i]->ResultDataType) {
      Fail("Type mismatch between column expression '" + text(*next.ResultFields[i]) + "' in the " + kind +
           " query and column expression '" + text(*ResultFields[i]) + "' in the master query");
    }
  }
}

// Needs the names given by BindResultFields, because the rewritten nodes refer to result columns
// by alias. HAVING SUM(Qty) > 5, for example, becomes a comparison of the column "Sum Of Qty" with
// 5.
void TPreparedQuery::CheckHaving() {
  if (HavingExpression == nullptr) return;
  if (!Grouped()) Fail(kHavingWithoutGroupBy);
  // Every aggregate call becomes a reference to the result column that
  // computes it, so HAVING reads grouped result rows only.
  std::function<void(TExpToken*)> rewrite = [&](TExpToken* node) {
    if (node == nullptr) return;
    if (IsAggregateCall(node)) {
      const TResultField* found = nullptr;
      for (const std::unique_ptr<TResultField>& field : ResultFields) {
        if (field->Aggregate != TAggregate::None && field->Expression != nullptr &&
            SameAggregate(*field->Expression, *node)) {
          found = field.get();
          break;
        }
      }
      // Only aggregates in the select list have a result column to read, so any other one cannot
      // be evaluated in HAVING.
      if (found == nullptr) Fail(kHavingNotSelected);
      // The node holds its arguments as raw pointers; they are freed first, since clearing the
      // list alone would leak them.
      for (TExpToken*& argument : node->Args) FreeExpression(argument);
      node->Args.clear();
      node->Kind = kKindColumn;
      node->Code = 0;
      node->ColumnName = found->Alias;
      // An empty table name sends FindResultColumn down the branch that compares aliases, where
      // the name set above is found.
      node->TableName.clear();
      return;
    }
    rewrite(node->Left);
    rewrite(node->Right);
    rewrite(node->Third);
    for (TExpToken* argument : node->Args) rewrite(argument);
  };
  rewrite(HavingExpression.get());
  const TBindColumn bind = [this](TExpToken& node) { return BindResultColumn(node); };
  // Checked after the rewrite, so that names bind to result columns and no aggregate call is left
  // in the tree.
  CheckExpression(VTDB_SQLPARSE, Statement.Directory.GetDirectoryName(), {}, false, false, bind, this, nullptr,
                  HavingExpression.get(), kHavingContext);
  if (HavingExpression->DataType != kTypeBoolean) Fail(kHavingNotBoolean);
}

namespace {

// ORDER BY and GROUP BY items name result columns, by number or by name.
template <typename TItem>
void CheckColumnItems(const TPreparedQuery& query, std::vector<std::unique_ptr<TItem>>& items, std::string_view clause,
                      bool refuseBlob, const std::function<void(std::string_view)>& fail) {
  if (items.size() > kMaxColumns) {
    fail("Maximum number of columns (1024) in " + std::string(clause) + " clause exceeded");
  }
  const int64_t count = static_cast<int64_t>(query.ResultFields.size());
  for (const std::unique_ptr<TItem>& item : items) {
    const TResultField* field = nullptr;
    // An empty name means the item was given as a number. The range is tested before the column is
    // looked at, which keeps the index inside the list. A BLOB column given by number is refused
    // for both clauses; refuseBlob decides which message appears.
    if (item->ColumnName.empty()) {
      if (item->ColumnNumber < 1 || item->ColumnNumber > count ||
          query.ResultFields[static_cast<size_t>(item->ColumnNumber - 1)]->ResultDataType == kFieldTypeBlob) {
        if (refuseBlob && item->ColumnNumber >= 1 && item->ColumnNumber <= count) {
          const TResultField& blob = *query.ResultFields[static_cast<size_t>(item->ColumnNumber - 1)];
          fail("Invalid BLOB column '" + blob.Alias + "' specified in " + std::string(clause) + " clause");
        }
        fail("Invalid column number '" + std::to_string(item->ColumnNumber) + "' specified in " + std::string(clause) +
             " clause");
      }
      continue;
    }
    int16_t number = 0;
    field = query.FindResultColumn(false, item->ColumnName, item->TableName, number);
    // The callback has to throw: the lines after it use field without another test.
    if (field == nullptr) {
      fail("Invalid column name '" + item->ColumnName + "' or table correlation name '" + item->TableName +
           "' specified in " + std::string(clause) + " clause");
    }
    if (refuseBlob && field->ResultDataType == kFieldTypeBlob) {
      fail("Invalid BLOB column '" + item->ColumnName + "' specified in " + std::string(clause) + " clause");
    }
    // From here on an item given by name carries a column number counted from 1, just like one
    // given as a number.
    item->ColumnNumber = number;
  }
}

}  // namespace

void TPreparedQuery::CheckOrderBy() {
  if (!HasOrderBy) return;
  CheckColumnItems(*this, OrderByFields, "ORDER BY", false, [this](std::string_view m) { Fail(m); });
}

void TPreparedQuery::CheckGroupBy() {
  // Passes true for refuseBlob, so a BLOB column is refused by name as well as by number.
  CheckColumnItems(*this, GroupByFields, "GROUP BY", true, [this](std::string_view m) { Fail(m); });
}

void TPreparedQuery::CheckDistinct() const {
  if (ResultFields.size() > kMaxColumns) Fail("Maximum number of columns (1024) in DISTINCT clause exceeded");
  // DISTINCT covers the whole row, so one BLOB column anywhere in the list is enough to refuse it.
  for (const std::unique_ptr<TResultField>& field : ResultFields) {
    if (field->ResultDataType == kFieldTypeBlob) {
      Fail("Invalid BLOB column '" + field->Alias + "' specified in DISTINCT clause");
    }
  }
}

// Binds names to source columns, unlike CheckHaving, which binds to result columns: these
// conditions apply to rows before they are grouped. The tree is changed in place, and its type is
// known only after the check.
void TPreparedQuery::CheckCondition(TExpToken& tree) {
  const TBindColumn bind = [this](TExpToken& node) { return BindSourceColumn(node); };
  CheckExpression(VTDB_SQLPARSE, Statement.Directory.GetDirectoryName(), {}, false, false, bind, this, nullptr, &tree,
                  kConditionContext);
  if (tree.DataType != kTypeBoolean) Fail(kConditionNotBoolean);
}

// Rebuilds UpdateFields with each column resolved to a field number and type. A star stands for
// the visible columns of the first table in field order.
void TPreparedQuery::BindTargetColumns(bool allowAll) {
  if (SourceTables.empty()) return;
  TSourceTable& target = *SourceTables.front();
  auto targetMessage = [](const TUpdateField& field) {
    return "Invalid column name '" + field.ColumnName + "' or table correlation name '" + field.TableName +
           "' specified in table columns";
  };
  std::vector<std::unique_ptr<TUpdateField>> bound;
  for (std::unique_ptr<TUpdateField>& field : UpdateFields) {
    if (field->ColumnName == "*") {
      if (!allowAll) Fail(targetMessage(*field));
      const uint16_t count = target.Cursor->GetFieldCount();
      for (uint16_t position = 1; position <= count; ++position) {
        const TFieldDefinition definition = target.Cursor->GetTableFieldDefinition(position).definition;
        if (definition.Hidden != 0) continue;
        auto column = std::make_unique<TUpdateField>(this);
        column->SourceTable = &target;
        column->TableName = target.CorrelationName;
        column->ColumnName = definition.FieldName;
        column->FieldNumber = static_cast<int16_t>(position);
        column->DataType = definition.DataType;
        column->SubType = definition.SubType;
        column->Size = definition.PhysicalSize;
        column->Scale = definition.PhysicalDecimals;
        if (definition.DataType == kFieldTypeBlob) HasBlobColumns = true;
        bound.push_back(std::move(column));
      }
      continue;
    }
    uint16_t fieldNumber = 0;
    TSourceTable* table = FindColumnTable(field->TableName, field->ColumnName, fieldNumber);
    if (table == nullptr || fieldNumber == 0) Fail(targetMessage(*field));
    const TFieldDefinition definition = table->Cursor->GetTableFieldDefinition(fieldNumber).definition;
    field->SourceTable = table;
    field->FieldNumber = static_cast<int16_t>(fieldNumber);
    // Takes over the spelling the table uses, which may differ in case from what was written.
    field->ColumnName = definition.FieldName;
    field->DataType = definition.DataType;
    field->SubType = definition.SubType;
    field->Size = definition.PhysicalSize;
    field->Scale = definition.PhysicalDecimals;
    if (definition.DataType == kFieldTypeBlob) HasBlobColumns = true;
    bound.push_back(std::move(field));
  }
  UpdateFields = std::move(bound);
  // Compared after a star is expanded: a target with three visible columns needs three values. For
  // INSERT ... SELECT the values are the result columns of its query, so a star in that query must
  // have been expanded before this point.
  const size_t values = InsertSelect && InsertQuery != nullptr ? InsertQuery->ResultFields.size() : UpdateValues.size();
  if (UpdateFields.size() != values) Fail(kValueCount);
}

void TPreparedQuery::CheckTargetValues() {
  if (InsertSelect) return;
  const TBindColumn bind = [this](TExpToken& node) { return BindSourceColumn(node); };
  const std::string database = Statement.Directory.GetDirectoryName();
  for (size_t i = 0; i < UpdateValues.size() && i < UpdateFields.size(); ++i) {
    TUpdateValue& value = *UpdateValues[i];
    const TUpdateField& column = *UpdateFields[i];
    if (value.Value == nullptr) continue;
    // An UPDATE value may refer to columns, as in Qty = Qty + 1, so it gets the binding callback.
    // An INSERT has no current row to read from and passes an empty one.
    if (Kind == kKindUpdate) {
      CheckExpression(VTDB_SQLPARSE, database, {}, false, false, bind, this, nullptr, value.Value.get(),
                      kUpdateValuesContext);
    } else {
      CheckExpression(VTDB_SQLPARSE, database, {}, false, false, {}, this, nullptr, value.Value.get(),
                      kInsertValuesContext);
    }
    TExpToken& constant = *value.Value;
    // The type check below concerns only written, non-null constants of another type than the
    // column. Parameters and computed expressions are not compared with the column here.
    if (constant.Kind != kKindConstant || constant.IsParam != 0 || constant.IsNull != 0 ||
        constant.DataType == column.DataType) {
      continue;
    }
    const std::string text = constant.DataType == kFieldTypeString ? constant.ValueText()
                             : value.ValueText.empty()             ? constant.Text
                                                                   : value.ValueText;
    // A date, time or timestamp written as text is converted once during preparation, and the
    // constant in the tree is replaced by the column's own type.
    if (IsDateTimeType(column.DataType) && constant.DataType == kFieldTypeString) {
      TExpTree converted = NewExpTree();
      converted->DataType = column.DataType;
      converted->SubType = column.SubType;
      converted->SetDataSize(column.Size);
      converted->Scale = column.Scale;
      AssignConvertedValue(*converted, constant);
      // A failed conversion shows as a null result. The constant is still unchanged at this point,
      // so the message can quote the text as written.
      if (converted->IsNull != 0) {
        Fail("Date, time, or timestamp expression expected, instead found '" + constant.ValueText() +
             "' in update values");
      }
      constant.DataType = column.DataType;
      constant.SubType = column.SubType;
      constant.SetDataSize(column.Size);
      constant.Scale = column.Scale;
      // The value is copied along with the new type, since the old text would be misread as a
      // date. The length is the column's size, the same one given to the converted token above.
      std::copy(converted->Value, converted->Value + column.Size, constant.Value);
      continue;
    }
    // Decides only whether the types are compatible; the constant keeps its own type. An integer
    // constant for a float column passes, a text constant for an integer column is refused.
    if (!Assignable(column.DataType, constant.DataType)) {
      Fail("Type mismatch between column '" + column.ColumnName + "' and constant '" + text + "' in update values");
    }
  }
}

}  // namespace vt::sql
