// The statement over a remote session: every step is one request to the
// database server, which parses, checks and runs the SQL itself.
//
//   request                code  parameters after the statement's handle
//   REQUEST_CREATESTMT     76    (the directory's handle instead)
//   REQUEST_PREPARESTMT    77    text length (4), text, request-live (1),
//                                row limit (4)
//   REQUEST_SETSTMTPARAMS  78    the parameter block (servers before 3.09)
//   REQUEST_EXECUTESTMT    79    3.09 on: the parameter block; progress
//                                wanted (1)
//   REQUEST_FREESTMT       80    -
//
// The parameter block: the count (2), each parameter's 768-byte field
// definition, then each value as its has-value byte and value, a BLOB's
// value followed by its bytes as a parameter of their own. A BLOB value is
// its 32-bit length and four zero bytes: the local address of the bytes
// never leaves the process.
//
// While a reply is awaited the server may send notices (reply code 11284,
// the kind as the first parameter, 16 bits):
//
//   11  password asked: answered with REQUEST_CALLBACKRESPONSE (1 byte)
//   12  progress (percent 4, abort 1): answered with the abort flag (1 byte)
//   13  a statement of the text prepared: its kind and result flags (and,
//       from 3.09 on, a SELECT's result cursor); no answer
//   14  a step value (4): no answer
//
// Everything a server sends is untrusted: every fixed-size value must have
// exactly its size, or the reply is refused with VTDB_UNCOMPRESS.
#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "tables/base/compression.h"
#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"
#include "tables/sql/query_statement.h"
#include "tables/storage/data_header.h"

namespace vt::sql {

using namespace vt::tables;

namespace {

constexpr uint16_t REQUEST_CREATESTMT = 76;
constexpr uint16_t REQUEST_PREPARESTMT = 77;
constexpr uint16_t REQUEST_SETSTMTPARAMS = 78;
constexpr uint16_t REQUEST_EXECUTESTMT = 79;
constexpr uint16_t REQUEST_FREESTMT = 80;

constexpr uint16_t kNoticePassword = 11;
constexpr uint16_t kNoticeProgress = 12;
constexpr uint16_t kNoticePrepared = 13;
constexpr uint16_t kNoticeStep = 14;

// Servers that send the select-all flag and name a live result's database.
constexpr TCurrency kSelectAllServerVersion = 30600;
// Servers that send a computed field's expression after its definition.
constexpr TCurrency kComputedTreeServerVersion = 30800;
// Servers that take the parameters with the execute and keep a SELECT's
// result cursor from its prepare on.
constexpr TCurrency kStatementCursorServerVersion = 30900;

constexpr char kRemoteQueryDatabase[] = "Remote_Query";
// Database and table names are short strings.
constexpr size_t kShortTextMax = 255;
constexpr uint8_t kTypeBlob = 3;
// A BLOB value on the wire: the length and a zeroed 32-bit address slot.
constexpr uint8_t kRemoteBlobValueSize = 8;

// The next reply parameter, which must be exactly `size` bytes.
std::string ReadExact(TDataSession& session, size_t size) {
  std::string bytes = session.ReadReplyParam();
  if (bytes.size() != size) RaiseEngineError(VTDB_UNCOMPRESS);
  return bytes;
}

template <typename T>
T ReadExactValue(TDataSession& session) {
  const std::string bytes = ReadExact(session, sizeof(T));
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
  if constexpr (std::is_floating_point_v<T>) {
    T result;
    std::memcpy(&result, &value, sizeof result);
    return result;
  } else {
    return static_cast<T>(value);
  }
}

bool ReadFlag(TDataSession& session) {
  return ReadExactValue<uint8_t>(session) != 0;
}

// A reply as the session takes it apart: the parameters back to back after
// the header, the area compressed when the session compresses.
std::vector<uint8_t> BuildReply(const std::vector<std::string>& params, bool compress) {
  std::vector<uint8_t> area;
  for (const std::string& param : params) {
    for (int i = 0; i < 4; ++i) area.push_back(static_cast<uint8_t>(param.size() >> (8 * i)));
    area.insert(area.end(), param.begin(), param.end());
  }
  if (compress && !area.empty()) area = CompressBuffer(area.data(), area.size());
  std::vector<uint8_t> reply(kMessageHeaderSize, 0);
  const size_t total = kMessageHeaderSize + area.size();
  for (int i = 0; i < 4; ++i) reply[i] = static_cast<uint8_t>(total >> (8 * i));
  for (int i = 0; i < 4; ++i) reply[6 + i] = static_cast<uint8_t>(area.size() >> (8 * i));
  reply.insert(reply.end(), area.begin(), area.end());
  return reply;
}

// A cursor of a remote session asks its server for a handle when it is
// created. A SQL result's handle came inside the statement's reply instead:
// for that one ask this exchange stands in for the connection and answers
// with the handle followed by the unread rest of the statement's reply, so
// that the cursor's open reads the rest of the description as usual.
class TResultHandleExchange final : public TRequestExchange {
 public:
  explicit TResultHandleExchange(std::vector<uint8_t> reply) : reply_(std::move(reply)) {}
  bool Connected() const override { return true; }
  bool LoggedIn() const override { return true; }
  void EnsureConnected() override {}
  void SendRequest(const std::vector<uint8_t>&) override {}
  std::vector<uint8_t> ReceiveReply() override { return reply_; }
  std::vector<uint8_t> SendAndReceive(const std::vector<uint8_t>&) override { return reply_; }

 private:
  std::vector<uint8_t> reply_;
};

// Puts the session's own exchange back however the stand-in's use ends.
class TExchangeRestore {
 public:
  TExchangeRestore(TDataSession& session, TRequestExchange& standIn)
      : session_(session), previous_(session.Exchange()) {
    session_.SetExchange(&standIn);
  }
  ~TExchangeRestore() { session_.SetExchange(previous_); }
  TExchangeRestore(const TExchangeRestore&) = delete;
  TExchangeRestore& operator=(const TExchangeRestore&) = delete;

 private:
  TDataSession& session_;
  TRequestExchange* previous_;
};

}  // namespace

void TQueryStatement::BeginRemoteRequest(uint16_t code) {
  TDataSession& session = Directory.Session();
  session.EnsureConnected();
  session.SetRequestCode(code).BeginRequest();
  session.AddRequestValue<int32_t>(RemoteHandle);
}

// Sends the request and takes the reply, serving the server's notices on
// the way. A lost connection is re-established once by the exchange and the
// request sent again; a second loss is raised.
void TQueryStatement::FinishRemoteRequest() {
  TDataSession& session = Directory.Session();
  session.EndRequest();
  session.SendAndReceive();
  ServeRemoteNotices();
  session.CheckReplyError();
}

void TQueryStatement::ServeRemoteNotices() {
  TDataSession& session = Directory.Session();
  while (session.GetReplyCode() == VTDB_REMOTECALLBACK) {
    bool answer = false;
    uint8_t answerByte = 0;
    switch (ReadExactValue<uint16_t>(session)) {
      case kNoticePassword:
        answer = true;
        answerByte = passwordCallback_ && passwordCallback_(*this) ? 1 : 0;
        break;
      case kNoticeProgress: {
        const int32_t percent = ReadExactValue<int32_t>(session);
        bool abort = ReadFlag(session);
        if (progressCallback_) progressCallback_(*this, percent, abort);
        answer = true;
        answerByte = abort ? 1 : 0;
        break;
      }
      case kNoticePrepared:
        ReadRemotePrepareInfo(true);
        break;
      case kNoticeStep: {
        const int32_t value = ReadExactValue<int32_t>(session);
        if (stepCallback_) stepCallback_(*this, value);
        break;
      }
      default:
        // Notices of later servers that nothing here knows.
        break;
    }
    if (answer) {
      session.SetRequestCode(REQUEST_CALLBACKRESPONSE).BeginRequest();
      session.AddRequestValue<uint8_t>(answerByte);
      session.EndRequest();
      session.SendRequest();
    }
    session.ReceiveReply();
  }
}

void TQueryStatement::RemoteCreate() {
  TDataSession& session = Directory.Session();
  session.EnsureConnected();
  session.SetRequestCode(REQUEST_CREATESTMT).BeginRequest();
  session.AddRequestValue<int32_t>(Directory.ServerHandle());
  FinishRemoteRequest();
  RemoteHandle = ReadExactValue<int32_t>(session);
}

void TQueryStatement::RemoteFree() noexcept {
  // The server frees a statement with its session anyway.
  try {
    BeginRemoteRequest(REQUEST_FREESTMT);
    FinishRemoteRequest();
  } catch (...) {
  }
  FreeRemoteResult();
}

void TQueryStatement::RemotePrepare(std::string_view text) {
  Parameters.clear();
  BeginRemoteRequest(REQUEST_PREPARESTMT);
  TDataSession& session = Directory.Session();
  session.AddRequestValue<int32_t>(static_cast<int32_t>(text.size()));
  session.AddRequestParam(text);
  session.AddRequestValue<uint8_t>(RequestLive);
  session.AddRequestValue<int32_t>(MaxRowCount);
  FinishRemoteRequest();
  ReadRemotePrepareInfo(false);
}

// The kind and result flags of a prepared statement, from the prepare's
// reply or a notice 13. During an execute the notice tells that the server
// moved on to a further statement of the text: the one before it has run,
// and when it was a transaction statement the directory's transaction mark
// follows it now (the last one's follows when the execute returns). Each
// statement of a script is so followed once, in order, and only once it ran.
void TQueryStatement::ReadRemotePrepareInfo(bool notice) {
  TDataSession& session = Directory.Session();
  if (notice && remoteExecuting_) {
    FollowRemoteTransaction();
    InScript = true;
  }
  Kind = ReadExactValue<uint8_t>(session);
  ResultLive = ReadFlag(session);
  ResultBorrowed = ReadFlag(session);
  SelectAll = session.ServerVersion() >= kSelectAllServerVersion ? ReadFlag(session) : false;
  if (session.ServerVersion() >= kStatementCursorServerVersion && Kind == kKindSelect) ReadRemoteResult();
  if (infoCallback_) infoCallback_(*this, Kind, SelectAll, ResultBorrowed, ResultLive);
}

void TQueryStatement::FollowRemoteTransaction() {
  switch (Kind) {
    case kKindStartTransaction:
      if (!Directory.InTransaction()) Directory.StartTransaction(true);
      break;
    case kKindRollback:
      if (Directory.InTransaction()) Directory.Rollback(true);
      break;
    case kKindCommit:
      if (Directory.InTransaction()) Directory.Commit(true, false, true);
      break;
    default:
      break;
  }
}

void TQueryStatement::AddRemoteParamBlock(int paramCount, const uint8_t* record,
                                          const std::vector<TFieldDefinition>& definitions) {
  TDataSession& session = Directory.Session();
  const size_t count =
      record == nullptr ? 0 : std::min(static_cast<size_t>(std::max(paramCount, 0)), definitions.size());
  session.AddRequestValue<uint16_t>(static_cast<uint16_t>(count));
  // The definitions as the server lays the values out: one after the other,
  // a BLOB's value in its 8-byte wire form.
  std::vector<TFieldDefinition> sent(definitions.begin(), definitions.begin() + static_cast<std::ptrdiff_t>(count));
  uint32_t offset = 0;
  for (TFieldDefinition& definition : sent) {
    if (definition.DataType == kTypeBlob) definition.Size = definition.PhysicalSize = kRemoteBlobValueSize;
    definition.Offset = static_cast<uint16_t>(offset);
    offset += definition.PhysicalSize + 1u;
    TDefinitionBlock block{};
    EncodeFieldDefinition(definition, block.data());
    session.AddRequestParam(block.data(), block.size());
  }
  for (size_t i = 0; i < count; ++i) {
    const TFieldDefinition& local = definitions[i];
    const uint8_t* slot = record + local.Offset;
    if (local.DataType != kTypeBlob) {
      session.AddRequestParam(slot, local.PhysicalSize + 1u);
      continue;
    }
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    ReadBlobParamValue(slot + 1, length, bytes);
    if (slot[0] == 0 || bytes == nullptr) length = 0;
    uint8_t value[1 + kRemoteBlobValueSize] = {};
    value[0] = slot[0];
    for (int b = 0; b < 4; ++b) value[1 + b] = static_cast<uint8_t>(length >> (8 * b));
    session.AddRequestParam(value, sizeof value);
    session.AddRequestParam(bytes, length);
  }
}

TEvaluationCursor* TQueryStatement::RemoteExecute(int paramCount, bool wantProgress, const uint8_t* record,
                                                  const std::vector<TFieldDefinition>& definitions) {
  TDataSession& session = Directory.Session();
  InScript = false;
  const bool paramsWithExecute = session.ServerVersion() >= kStatementCursorServerVersion;
  if (!paramsWithExecute && paramCount != 0 && record != nullptr) {
    BeginRemoteRequest(REQUEST_SETSTMTPARAMS);
    AddRemoteParamBlock(paramCount, record, definitions);
    FinishRemoteRequest();
  }
  BeginRemoteRequest(REQUEST_EXECUTESTMT);
  if (paramsWithExecute) AddRemoteParamBlock(paramCount, record, definitions);
  session.AddRequestValue<uint8_t>(wantProgress);
  remoteExecuting_ = true;
  try {
    FinishRemoteRequest();
  } catch (...) {
    remoteExecuting_ = false;
    throw;
  }
  remoteExecuting_ = false;
  ExecutionTime = ReadExactValue<double>(session);
  RowsAffected = ReadExactValue<int32_t>(session);
  TEvaluationCursor* result = nullptr;
  if (Kind == kKindSelect) {
    if (paramsWithExecute && RemoteResultCursor != nullptr)
      RemoteResultCursor->ReadReplyState();
    else
      ReadRemoteResult();
    result = RemoteResultCursor.get();
  }
  FollowRemoteTransaction();
  return result;
}

void TQueryStatement::FreeRemoteResult() noexcept {
  RemoteResultCursor.reset();
  if (RemoteResultDirectory != nullptr) {
    // Only a reference of this side: the server knows no such directory.
    Directory.Session().CloseDataDirectory(*RemoteResultDirectory, true);
    RemoteResultDirectory = nullptr;
  }
}

// Re-creates the result cursor from the reply: for a live result of a 3.06
// or later server the database it lies in, then the cursor's handle, table
// name and marks, its open state and, where the server sends them, its
// field definitions.
void TQueryStatement::ReadRemoteResult() {
  TDataSession& session = Directory.Session();
  FreeRemoteResult();
  const TCurrency version = session.ServerVersion();
  const bool named = version >= kSelectAllServerVersion && ResultLive;
  RemoteResultName = named ? session.ReadReplyParam() : std::string(kRemoteQueryDatabase);
  if (RemoteResultName.size() > kShortTextMax) RaiseEngineError(VTDB_UNCOMPRESS);
  const std::string handle = ReadExact(session, sizeof(int32_t));
  const std::string tableName = session.ReadReplyParam();
  if (tableName.size() > kShortTextMax) RaiseEngineError(VTDB_UNCOMPRESS);
  const bool exclusive = ReadFlag(session);
  const bool inMemory = ReadFlag(session);
  const bool temporary = ReadFlag(session);
  const bool sqlResult = ReadFlag(session);
  const bool sqlSource = ReadFlag(session);
  std::vector<std::string> rest = {handle};
  while (session.ReplyParamLeft()) rest.push_back(session.ReadReplyParam());

  RemoteResultDirectory = &session.OpenDataDirectory(RemoteResultName, "", true);
  {
    TResultHandleExchange standIn(BuildReply(rest, session.RemoteType() == TRemoteType::rtInternet));
    TExchangeRestore restore(session, standIn);
    RemoteResultCursor = std::make_unique<TDataCursor>(*RemoteResultDirectory);
  }
  TDataCursor& cursor = *RemoteResultCursor;
  cursor.SetTableName(tableName);
  cursor.SetExclusive(exclusive);
  cursor.SetInMemory(inMemory);
  cursor.SetTemporary(temporary);
  cursor.SetSqlResult(sqlResult);
  cursor.SetSqlSource(sqlSource);
  cursor.Open(true);
  if (named && SelectAll) {
    cursor.SetFieldOrigins();
    return;
  }
  const bool definitionsSent = named || (ResultLive && version < kSelectAllServerVersion);
  if (!definitionsSent) return;
  // The field list of the result: the count, then each definition (and,
  // from 3.08 on, a computed field's expression, which the server
  // evaluates: its values arrive with the records).
  const uint16_t count = ReadExactValue<uint16_t>(session);
  std::vector<TCursorField> fields;
  for (uint16_t i = 0; i < count; ++i) {
    const std::string block = ReadExact(session, kFieldDefinitionSize);
    TCursorField field;
    field.definition = DecodeFieldDefinition(reinterpret_cast<const uint8_t*>(block.data()));
    if (field.definition.Calculated != 0 && version >= kComputedTreeServerVersion) session.ReadReplyParam();
    fields.push_back(std::move(field));
  }
  cursor.SetFieldDefinitions(fields);
}

}  // namespace vt::sql
