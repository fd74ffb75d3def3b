/*
 * Runs one parameterised SQL statement and presents a SELECT's result cursor as a dataset. A
 * change of the SQL lines closes the query, frees the statement and rebuilds the text and
 * parameters that the next execution uses. ExecSQL and an ordinary Open both go through
 * ExecuteStatement, which prepares if needed, fills unbound parameters from the master, packs them
 * into one buffer and runs the statement. Teardown has a fixed order: the cursor closes, then the
 * statement is freed, then the last database flag is cleared. A linked master re-runs an open
 * query by closing and opening it.
 */
#include "tables/components/vtdb_query.h"

#include <algorithm>
#include <limits>

#include "tables/components/vtdb_database.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/database_error.h"
#include "tables/errors/engine_error.h"

namespace vt::tables {

using platform::TFieldType;

namespace {

constexpr char kNoSqlStatement[] = "No SQL statement available";
constexpr char kNoParamValue[] = "No value for parameter '%s'";
constexpr char kTooManyParams[] = "Too many parameters";
constexpr char kInvalidFieldSize[] = "Invalid field size";
constexpr char kParamsTooLarge[] = "Parameter values too large";
constexpr char kDataSetOpen[] = "Cannot perform this operation on an open dataset";
constexpr char kCircularDataLink[] = "Circular data links are not allowed.";
constexpr char kCreateHandleError[] = "Error creating table handle.";

// Longer texts travel as BLOB references.
constexpr size_t kMaxStringParamLength = 250;
constexpr size_t kMaxParamNameLength = 30;
constexpr uint8_t kParamBcdDecimals = 4;

bool IsTextType(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar;
}

}  // namespace

void BuildQueryParamValues(const platform::TParams& params, TQueryParamValues& values) {
  // Start from empty so that a caller may reuse the structure. When a later check raises, it is
  // left partly filled and must not be executed.
  values = {};
  const int count = params.Count();
  // The definitions form one array of kMaxQueryParams entries on the
  // statement's side: refuse before building any.
  if (count > kMaxQueryParams) platform::DatabaseError(kTooManyParams);
  values.definitions.resize(static_cast<size_t>(count));
  // BLOB values point into these: no reallocation may move them.
  values.blobs.reserve(static_cast<size_t>(count));
  // Each parameter takes one indicator byte followed by its value bytes. A 4-byte value at offset
  // 0 fills bytes 0 to 4, so the next parameter starts at offset 5.
  size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const platform::TParam& param = params[i];
    TFieldDefinition& definition = values.definitions[static_cast<size_t>(i)];
    definition.FieldNumber = static_cast<uint16_t>(i + 1);
    definition.FieldName = param.Name().substr(0, kMaxParamNameLength);

    const TFieldType type = param.DataType();
    const TEngineFieldType engine = EngineFieldType(type);
    if (engine.dataType == 0) platform::DatabaseErrorFmt(kNoParamValue, {param.Name()});
    std::string text;
    if (IsTextType(type) && !param.IsNull()) text = param.AsString();
    // A fixed-char text is a string as well: past 250 characters both need
    // the BLOB form, or the statement would read the reference as text.
    const bool longText = IsTextType(type) && text.size() > kMaxStringParamLength;
    const bool asBlob = longText || engine.dataType == kFieldTypeBlob;
    definition.DataType = asBlob ? kFieldTypeBlob : engine.dataType;
    if (definition.DataType == kFieldTypeBlob) definition.SubType = engine.subType;
    if (definition.DataType == kFieldTypeBcd) definition.Decimals = kParamBcdDecimals;
    definition.PhysicalDecimals = definition.Decimals;

    const size_t size = asBlob ? kBlobParamValueSize : static_cast<size_t>(param.GetDataSize());
    // The definition keeps the size in one byte, so 255 is the largest value. Longer texts have
    // already switched to the BLOB form above.
    if (size > std::numeric_limits<uint8_t>::max()) platform::DatabaseError(kInvalidFieldSize);
    // The offset has to fit 16 bits and the whole buffer may reach 65536 bytes. With offset 65531
    // a 4-byte value ends exactly there and passes, while a 5-byte value raises.
    if (offset > std::numeric_limits<uint16_t>::max() || offset + 1 + size > size_t{65536})
      platform::DatabaseError(kParamsTooLarge);
    definition.Size = static_cast<uint8_t>(size);
    definition.PhysicalSize = definition.Size;
    definition.Offset = static_cast<uint16_t>(offset);

    // Growing the buffer may move it, so the slot pointers are taken anew for each parameter. The
    // new bytes are zero, which is what a null value leaves behind its indicator.
    values.buffer.resize(offset + 1 + size, 0);
    uint8_t* slot = values.buffer.data() + offset;
    uint8_t* value = slot + 1;
    bool hasValue = !param.IsNull();
    if (asBlob) {
      // A null parameter gets an entry too and writes a reference of length 0. Only the indicator
      // byte tells it from an empty BLOB that is not null.
      std::vector<uint8_t>& bytes = values.blobs.emplace_back();
      if (hasValue) {
        if (longText) {
          bytes.assign(text.begin(), text.end());
        } else {
          platform::TBytes blob = param.AsBlob();
          bytes.assign(blob.begin(), blob.end());
        }
      }
      WriteBlobParamValue(value, static_cast<uint32_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data());
    } else if (hasValue) {
      param.GetData(value);
      if (definition.DataType == kFieldTypeString) {
        // Trailing blanks are not stored; a text of blanks only is null.
        size_t length = std::find(value, value + size, uint8_t{0}) - value;
        while (length > 0 && value[length - 1] == ' ') value[--length] = 0;
        hasValue = length > 0;
      }
    }
    slot[0] = hasValue ? 1 : 0;
    offset += 1 + size;
  }
}

// --- data link ---------------------------------------------------------------

platform::TDataSet* TVTDBQueryDataLink::GetDetailDataSet() {
  return &query_;
}

void TVTDBQueryDataLink::ActiveChanged() {
  // When the master closes, RefreshParams finds it inactive and does nothing, so the query stays
  // open on the rows it has.
  if (query_.Active()) query_.RefreshParams();
}

void TVTDBQueryDataLink::RecordChanged(platform::TField* field) {
  // A whole-record change (a scroll, a new master record), not one field.
  if (field == nullptr && query_.Active()) query_.RefreshParams();
}

void TVTDBQueryDataLink::CheckBrowseMode() {
  if (query_.Active()) query_.CheckBrowseMode();
}

// --- query -------------------------------------------------------------------

TVTDBQuery::TVTDBQuery(platform::TComponent* owner) : TVTDBDBDataSet(owner), dataLink_(*this) {
  // Edits made directly through SQL() reach QueryChanged by this callback, just as SetSQL does.
  sql_.OnChange = [this](platform::TStringList&) { QueryChanged(); };
}

TVTDBQuery::~TVTDBQuery() {
  BeginDestroy();
  // The callback captures this object, so it is detached before teardown begins.
  sql_.OnChange = nullptr;
  try {
    Close();
    UnPrepare();
  } catch (...) {
    // An exception must not leave a destructor, so a failing close is reported to the application
    // instead.
    platform::HandleApplicationException();
  }
  dataLink_.SetDataSource(nullptr);
}

void TVTDBQuery::SetSQL(const platform::TStringList& lines) {
  // An equal text returns early, which keeps an open cursor and a prepared statement as they are.
  if (sql_.Text() == lines.Text()) return;
  Disconnect();
  sql_.BeginUpdate();
  sql_.Assign(lines);
  sql_.EndUpdate();
}

void TVTDBQuery::QueryChanged() {
  Disconnect();
  if (paramCheck_) {
    // Values of the old parameters reach the new ones by name.
    platform::TParams list;
    // The new list is built beside the old one because AssignValues still needs the old values.
    // "where id = :id" becomes "where id = ?", and a value already set for "id" carries over.
    text_ = list.ParseSQL(sql_.Text(), true);
    list.AssignValues(params_);
    params_.Clear();
    params_.Assign(list);
  } else {
    // Without ParamCheck the text goes to the statement unchanged and the parameters stay as the
    // caller set them. Switching ParamCheck does not parse again by itself; it counts from the
    // next change of the text.
    text_ = sql_.Text();
  }
  DataEvent(platform::TDataEvent::dePropertyChange, nullptr);
}

void TVTDBQuery::Disconnect() {
  // Close has to come first, since SetPrepared raises while the cursor is open.
  Close();
  UnPrepare();
}

void TVTDBQuery::SetMaxRowCount(int32_t value) {
  maxRowCount_ = value;
  if (statement_ != nullptr) statement_->SetMaxRowCount(value);
}

void TVTDBQuery::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  CheckInactive();
  readOnly_ = value;
}

void TVTDBQuery::SetDataSource(platform::TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source)) platform::DatabaseError(kCircularDataLink);
  dataLink_.SetDataSource(source);
}

void TVTDBQuery::SetPrepared(bool value) {
  if (IsCursorOpen()) platform::DatabaseError(kDataSetOpen);
  if (value == Prepared()) return;
  if (!value) {
    statement_.reset();
    return;
  }
  if (text_.size() < 2) platform::DatabaseError(kNoSqlStatement);
  TVTDBDatabase* database = Database();
  if (database == nullptr || database->EngineDirectory() == nullptr) platform::DatabaseError(kCreateHandleError);
  // The statement stays local until Prepare succeeds. If it raises, the member is still null and
  // Prepared() answers false.
  std::unique_ptr<TQueryStatement> statement = CreateQueryStatement(*database->EngineDirectory());
  statement->SetRequestLive(requestLive_);
  statement->SetMaxRowCount(maxRowCount_);
  // The callback holds a bare session pointer, so the session must outlive the statement.
  if (TVTDBSession* session = database->Session(); session != nullptr)
    statement->SetPasswordCallback([session] { return session->PasswordCallback(); });
  statement->Prepare(text_);
  statement_ = std::move(statement);
}

void TVTDBQuery::Prepare() {
  // The flag goes up first so that the database is held while the statement is prepared on its
  // directory. A failure takes it down again.
  SetDBFlag(1, true);
  try {
    SetPrepared(true);
  } catch (...) {
    SetDBFlag(1, false);
    throw;
  }
}

void TVTDBQuery::UnPrepare() {
  SetPrepared(false);
  SetDBFlag(1, false);
}

void TVTDBQuery::SetDBFlag(int flag, bool value) {
  if (!value && DBFlag(flag)) {
    bool last = true;
    // The loop looks for another flag still set. With flags 0 and 1 up, clearing 0 finds 1 and
    // keeps the statement; clearing 1 afterwards finds none and frees it.
    for (int other = 0; other < 16 && last; ++other) last = other == flag || !DBFlag(other);
    // The statement lives on the database's directory: free it first.
    if (last) SetPrepared(false);
  }
  TVTDBDBDataSet::SetDBFlag(flag, value);
}

void TVTDBQuery::SetDatabaseName(const std::string& name) {
  if (name != DatabaseName()) {
    CheckInactive();
    // A prepared statement belongs to the directory of the old database and cannot follow the
    // query to another one.
    UnPrepare();
  }
  TVTDBDBDataSet::SetDatabaseName(name);
}

void TVTDBQuery::CloseDataSet() {
  Close();
  UnPrepare();
}

void TVTDBQuery::SetParamsFromMaster() {
  platform::TDataSource* source = dataLink_.DataSource();
  platform::TDataSet* master = source == nullptr ? nullptr : source->DataSet();
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int i = 0; i < params_.Count(); ++i) {
    platform::TParam& param = params_[i];
    // A bound parameter has its own value, which the master must not replace.
    if (param.Bound()) continue;
    param.AssignField(*master->FieldByName(param.Name()));
    // Left unbound so that the next execution reads the master again. If the parameter stayed
    // bound, a move from master id 7 to id 8 would re-run the query with 7.
    param.SetBound(false);
  }
}

TDataCursor* TVTDBQuery::ExecuteStatement() {
  if (sql_.Count() == 0) platform::DatabaseError(kNoSqlStatement);
  SetPrepared(true);
  // The master's values must be in place before the buffer is built, because the buffer holds
  // copies.
  SetParamsFromMaster();
  TQueryParamValues values;
  BuildQueryParamValues(params_, values);
  statement_->SetProgressCallback([this](int percent, bool& abort) {
    if (OnQueryProgress) OnQueryProgress(*this, static_cast<uint16_t>(std::clamp(percent, 0, 100)), abort);
  });
  TDataCursor* result = nullptr;
  try {
    TEvaluationCursor* answer =
        statement_->Execute(params_.Count(), static_cast<bool>(OnQueryProgress),
                            values.buffer.empty() ? nullptr : values.buffer.data(), values.definitions);
    // No answer, or one that is not a TDataCursor, gives null here.
    result = dynamic_cast<TDataCursor*>(answer);
  } catch (const EVTDBEngineError& error) {
    // After an SQL error the next execution prepares the text again.
    if (error.ErrorCode() == VTDB_SQLPARSE) SetPrepared(false);
    throw;
  }
  // This lasts beyond the current result: later executions do not clear it, only
  // SetReadOnly(false) on a closed query does.
  if (result != nullptr && result->ReadOnly()) readOnly_ = true;
  rowsAffected_ = statement_->GetRowsAffected();
  executionTime_ = statement_->GetExecutionTime();
  return result;
}

void TVTDBQuery::ExecSQL() {
  CheckInactive();
  SetDBFlag(0, true);
  try {
    TDataCursor* result = ExecuteStatement();
    if (statement_->StatementKind() == kStatementKindSelect) {
      // Open calls CreateCursor, which picks up this cursor instead of running the statement a
      // second time. The return leaves flag 0 set because the open query still needs the database.
      pendingResult_ = result;
      openingOnResult_ = true;
      Open();
      return;
    }
  } catch (...) {
    openingOnResult_ = false;
    pendingResult_ = nullptr;
    SetDBFlag(0, false);
    throw;
  }
  // With flag 0 gone the statement is freed as well, unless Prepare still holds flag 1.
  SetDBFlag(0, false);
}

std::unique_ptr<TDataCursor> TVTDBQuery::CreateCursor() {
  TDataCursor* cursor = nullptr;
  if (openingOnResult_) {
    cursor = pendingResult_;
    // The result is handed over once; the next Open executes the statement anew.
    openingOnResult_ = false;
    pendingResult_ = nullptr;
  } else {
    cursor = ExecuteStatement();
  }
  if (cursor == nullptr) return nullptr;
  // The statement owns its result: the dataset only lets it go on close.
  cursor->SetSqlResult(true);
  return std::unique_ptr<TDataCursor>(cursor);
}

void TVTDBQuery::RefreshParams() {
  DisableControls();
  try {
    platform::TDataSource* source = dataLink_.DataSource();
    platform::TDataSet* master = source == nullptr ? nullptr : source->DataSet();
    // While the master is in dsSetKey its fields hold search keys, not a record to follow.
    // Otherwise Open fetches the master's current values through ExecuteStatement. If it raises,
    // the controls are enabled again before the error passes on.
    if (master != nullptr && master->Active() && master->State() != platform::TDataSetState::dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TVTDBQuery::GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                                     std::vector<platform::TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  platform::TDataSource* source = dataLink_.DataSource();
  platform::TDataSet* master = source == nullptr ? nullptr : source->DataSet();
  if (master == nullptr) return;
  for (int i = 0; i < params_.Count(); ++i) {
    platform::TField* masterField = master->FindField(params_[i].Name());
    if (masterField == nullptr) continue;
    masterFields.push_back(masterField);
    // A parameter may name a master field that this query does not return, so the detail list can
    // be shorter than the master list.
    if (platform::TField* detailField = FindField(params_[i].Name()); detailField != nullptr)
      detailFields.push_back(detailField);
  }
}

}  // namespace vt::tables
