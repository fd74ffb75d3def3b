// Statements of a remote session against a scripted engine server on
// loopback: the requests' bytes, the server's notices and their answers, a
// SELECT's rows read from the server's result cursor, servers before and
// from 3.09, the one reconnection and untrusted replies.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/session/scripted_engine_server.h"
#include "tables/sql/query_statement.h"
#include "tests/support/scripted_server.h"

namespace vt::sql {
namespace {

using namespace vt::tables;
using vt::tables::testing::CodeOf;
using vt::tables::testing::kName;
using vt::tables::testing::Le16;
using vt::tables::testing::Le32;
using vt::tables::testing::Le64;
using vt::tables::testing::TEngineRequest;
using vt::tables::testing::TEngineWire;
using vt::tables::testing::ValueFields;
using vt::testing::TScriptedConnection;

const std::string kByte0(1, '\0');
const std::string kByte1(1, '\1');

std::string Float64(double value) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A whole message as it crosses the wire uncompressed: header and
// parameters.
std::string Message(uint16_t code, const std::vector<std::string>& params) {
  std::string area;
  for (const std::string& param : params) area += Le32(static_cast<uint32_t>(param.size())) + param;
  return Le32(static_cast<uint32_t>(10 + area.size())) + Le16(code) + Le32(static_cast<uint32_t>(area.size())) + area;
}

// One reply of the server; a notice that wants an answer makes the server
// read that answer before it sends the next reply.
struct TStep {
  uint16_t code = 0;
  std::vector<std::string> params;
  bool awaitsAnswer = false;
};

TStep Reply(const std::vector<std::string>& params) {
  return {0, params, false};
}
TStep Notice(uint16_t kind, const std::vector<std::string>& params = {}) {
  std::vector<std::string> all = {Le16(kind)};
  all.insert(all.end(), params.begin(), params.end());
  return {VTDB_REMOTECALLBACK, all, kind == 11 || kind == 12};
}

class RemoteStatementTest : public vt::tables::testing::RemoteCursorTest {
 protected:
  void TearDown() override {
    statement_.reset();
    session_.Disconnect();
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
      ready_.notify_all();
    }
    server_.Stop();
  }
  // Starts the server as a `version` server and logs the session in; the
  // session's database "Pics" gets handle 3.
  void Start(int64_t version, TRemoteType type = TRemoteType::rtLAN) {
    ASSERT_TRUE(server_.Start([this, version, type](TScriptedConnection& connection) {
      Serve(connection, version, type == TRemoteType::rtInternet);
    }));
    session_.SetRemote(true);
    session_.SetRemoteType(type);
    session_.SetRemotePort(server_.Port());
    session_.SetRemoteUser("alice");
    session_.SetRemotePassword("pw");
    Answer({Reply({})});  // login
    Answer({Reply({})});  // settings
    session_.Connect();
    session_.Login();
    ASSERT_EQ(session_.ServerVersion(), version);
    Answer({Reply({Int32(3)})});
    directory_ = &session_.OpenDataDirectory("Pics", "");
  }
  void Answer(std::vector<TStep> steps) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_.push_back(std::move(steps));
    ready_.notify_all();
  }
  std::vector<TStep> NextAnswer() {
    std::unique_lock<std::mutex> guard(lock_);
    if (!ready_.wait_for(guard, std::chrono::seconds(30), [this] { return !answers_.empty() || stopping_; }) ||
        answers_.empty())
      return {};
    std::vector<TStep> next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }
  void Serve(TScriptedConnection& connection, int64_t version, bool compressed) {
    TEngineWire wire(connection);
    wire.Greet(77, version);
    wire.SetCompressed(compressed);
    for (TEngineRequest request = wire.Read(); !request.closed; request = wire.Read()) {
      Keep(request);
      if (request.code == REQUEST_LOGOUT) return;
      for (const TStep& step : NextAnswer()) {
        wire.Reply(step.code, step.params);
        if (step.awaitsAnswer) Keep(wire.Read());
      }
    }
  }
  void Keep(const TEngineRequest& request) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!request.closed) requests_.push_back(request);
  }
  // The requests since the session's own (login, settings, directory).
  std::vector<TEngineRequest> StatementRequests() {
    session_.Disconnect();
    server_.Stop();
    return std::vector<TEngineRequest>(requests_.begin() + 3, requests_.end());
  }
  static std::vector<uint16_t> Codes(const std::vector<TEngineRequest>& requests) {
    std::vector<uint16_t> codes;
    for (const TEngineRequest& request : requests) codes.push_back(request.code);
    return codes;
  }

  // A result cursor as the server describes it: handle 21 on table
  // "Result1" with the SQL-result mark, then its open state (a table of
  // ValueFields() for a server of `version`).
  static std::vector<std::string> ResultCursor(int64_t version) {
    std::vector<std::string> open = OpenReplyParams();
    if (version < 30800) open.erase(open.begin());  // no read-only mark
    return Join({{Int32(21), "Result1", kByte0, kByte0, kByte1, kByte1, kByte0}, open});
  }
  static std::string Image(int n, size_t size) {
    std::string image(size, '\0');
    image[1] = static_cast<char>(n);
    image[2] = 'r';
    return image;
  }
  static std::vector<std::string> State(int32_t sequence, int32_t record, int32_t count, bool atEnd = false) {
    return {Int32(sequence), Int32(record), Int32(count), Int32(5),
            Int32(6),        Int32(record), kByte0,       atEnd ? kByte1 : kByte0};
  }
  // Reads the result cursor to its end, the server answering each step;
  // the record numbers read.
  std::vector<int> ReadToEnd(TDataCursor& cursor, int rows) {
    for (int n = 1; n <= rows; ++n)
      Answer({Reply(Join({{Le16(0)}, State(n, n, rows), {Image(n, cursor.RecordBufferSize())}}))});
    Answer({Reply(Join({{Le16(VTDB_EOF)}, State(rows, rows, rows, true)}))});
    std::vector<int> read;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize(), 0);
    for (int guard = 0; guard < 10 && cursor.GetNextRecord(buffer.data()) == VTDB_NONE; ++guard)
      read.push_back(buffer[1]);
    return read;
  }

  // Two parameters: a string and a BLOB of three bytes, as the query
  // component lays them out.
  void TwoParameters() {
    TFieldDefinition text;
    text.FieldNumber = 1;
    text.FieldName = "kind";
    text.DataType = kFieldTypeString;
    text.Size = text.PhysicalSize = 6;
    text.Offset = 0;
    TFieldDefinition blob;
    blob.FieldNumber = 2;
    blob.FieldName = "thumb";
    blob.DataType = kFieldTypeBlob;
    blob.SubType = 21;
    blob.Size = blob.PhysicalSize = static_cast<uint8_t>(kBlobParamValueSize);
    blob.Offset = 7;
    definitions_ = {text, blob};
    values_.assign(7 + 1 + kBlobParamValueSize, 0);
    values_[0] = 1;
    std::memcpy(&values_[1], "image", 5);
    values_[7] = 1;
    WriteBlobParamValue(&values_[8], 3, blobBytes_);
  }
  // The parameter block as a server before and from 3.09 receives it.
  std::vector<std::string> ParameterBlock() const {
    std::vector<std::string> block = {Le16(2)};
    TFieldDefinition text = definitions_[0];
    TFieldDefinition blob = definitions_[1];
    blob.Size = blob.PhysicalSize = 8;
    blob.Offset = 7;
    for (const TFieldDefinition& definition : {text, blob}) {
      std::string bytes(kFieldDefinitionSize, '\0');
      EncodeFieldDefinition(definition, reinterpret_cast<uint8_t*>(bytes.data()));
      block.push_back(bytes);
    }
    block.push_back(std::string("\1image\0", 7));
    block.push_back(std::string("\1", 1) + Le32(3) + std::string(4, '\0'));
    block.push_back("JPG");
    return block;
  }

  vt::testing::TScriptedServer server_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::vector<TStep>> answers_;
  bool stopping_ = false;
  std::vector<TEngineRequest> requests_;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TQueryStatement> statement_;
  std::vector<TFieldDefinition> definitions_;
  std::vector<uint8_t> values_;
  const uint8_t blobBytes_[3] = {'J', 'P', 'G'};
};

// A 3.11 server: the SELECT's result cursor arrives with the prepare, the
// parameters with the execute; every notice kind comes on the way and the
// two that ask are answered.
TEST_F(RemoteStatementTest, SelectOnA311ServerWithEveryNotice) {
  Start(31100);
  Answer({Reply({Int32(5)})});
  statement_ = std::make_unique<TQueryStatement>(*directory_);
  EXPECT_EQ(statement_->RemoteHandle, 5);

  std::vector<std::string> events;
  statement_->SetPasswordCallback([&](TQueryStatement&) {
    events.push_back("password");
    return true;
  });
  statement_->SetProgressCallback([&](TQueryStatement&, int percent, bool& abort) {
    events.push_back("progress " + std::to_string(percent) + (abort ? " abort" : ""));
    abort = true;
  });
  statement_->SetStepCallback(
      [&](TQueryStatement&, int32_t value) { events.push_back("step " + std::to_string(value)); });
  statement_->SetInfoCallback([&](TQueryStatement&, uint8_t kind, bool selectAll, bool borrowed, bool live) {
    events.push_back("info " + std::to_string(kind) + (selectAll ? " all" : "") + (borrowed ? " borrowed" : "") +
                     (live ? " live" : ""));
  });
  statement_->SetRequestLive(true);
  statement_->SetMaxRowCount(100);
  const std::string text = "SELECT * FROM Files WHERE Kind = ? AND Thumb = ?";
  Answer({Notice(11), Notice(14, {Int32(42)}), Notice(99),
          Reply(Join({{std::string(1, kKindSelect), kByte0, kByte0, kByte1}, ResultCursor(31100)}))});
  statement_->Prepare(text);
  EXPECT_EQ(statement_->Kind, kKindSelect);
  EXPECT_TRUE(statement_->SelectAll);
  ASSERT_NE(statement_->RemoteResultCursor, nullptr);
  EXPECT_EQ(statement_->RemoteResultName, "Remote_Query");
  EXPECT_EQ(statement_->RemoteResultCursor->RemoteHandle(), 21);
  EXPECT_EQ(statement_->RemoteResultCursor->TableName(), "Result1");

  TwoParameters();
  std::vector<std::string> atBeginning = State(0, 0, 3);
  atBeginning[6] = kByte1;
  Answer({Notice(12, {Int32(50), kByte0}), Reply(Join({{Float64(0.25), Int32(3)}, atBeginning}))});
  TEvaluationCursor* result = statement_->Execute(2, true, values_.data(), definitions_);
  ASSERT_EQ(result, statement_->RemoteResultCursor.get());
  EXPECT_EQ(statement_->RowsAffected, 3);
  EXPECT_EQ(statement_->ExecutionTime, 0.25);
  EXPECT_TRUE(statement_->RemoteResultCursor->AtBeginning());
  EXPECT_EQ(ReadToEnd(*statement_->RemoteResultCursor, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(events, (std::vector<std::string>{"password", "step 42", "info 1 all", "progress 50"}));

  Answer({Reply({})});
  statement_.reset();
  const std::vector<TEngineRequest> requests = StatementRequests();
  ASSERT_EQ(Codes(requests), (std::vector<uint16_t>{76, 77, 75, 79, 75, 26, 26, 26, 26, 80}));
  EXPECT_EQ(requests[0].raw, Message(76, {Le32(3)}));
  EXPECT_EQ(requests[1].raw, Message(77, {Le32(5), Le32(static_cast<uint32_t>(text.size())), text, kByte1, Le32(100)}));
  EXPECT_EQ(requests[2].raw, Message(75, {kByte1}));
  EXPECT_EQ(requests[3].raw, Message(79, Join({{Le32(5)}, ParameterBlock(), {kByte1}})));
  EXPECT_EQ(requests[4].raw, Message(75, {kByte1}));  // the progress callback asked to abort
  EXPECT_EQ(requests[5].params[0], Le32(21));         // the rows come through the result's handle
  EXPECT_EQ(requests[9].raw, Message(80, {Le32(5)}));
}

// A 3.05 server: no select-all flag, the parameters go ahead of the execute,
// and the execute's reply re-creates the result cursor, here a live one
// whose field definitions follow its open state.
TEST_F(RemoteStatementTest, SelectOnA305ServerRecreatesTheResultAtExecute) {
  Start(30500);
  Answer({Reply({Int32(8)})});
  statement_ = std::make_unique<TQueryStatement>(*directory_);
  Answer({Reply({std::string(1, kKindSelect), kByte1, kByte1})});
  statement_->Prepare("SELECT NAME FROM Files WHERE Kind = ? AND Thumb = ?");
  EXPECT_EQ(statement_->Kind, kKindSelect);
  EXPECT_TRUE(statement_->ResultLive);
  EXPECT_EQ(statement_->RemoteResultCursor, nullptr);

  TwoParameters();
  std::vector<TFieldDefinition> fields = ValueFields();
  std::string name(kFieldDefinitionSize, '\0');
  EncodeFieldDefinition(fields[kName - 1], reinterpret_cast<uint8_t*>(name.data()));
  Answer({Reply({})});
  Answer({Reply(Join({{Float64(1.5), Int32(2)}, ResultCursor(30500), {Le16(1), name}}))});
  TEvaluationCursor* result = statement_->Execute(2, false, values_.data(), definitions_);
  ASSERT_NE(statement_->RemoteResultCursor, nullptr);
  ASSERT_EQ(result, statement_->RemoteResultCursor.get());
  EXPECT_EQ(statement_->RemoteResultName, "Remote_Query");
  ASSERT_EQ(statement_->RemoteResultCursor->Fields().size(), 1u);
  EXPECT_EQ(statement_->RemoteResultCursor->Fields()[0].definition.FieldName, fields[kName - 1].FieldName);
  EXPECT_EQ(ReadToEnd(*statement_->RemoteResultCursor, 2), (std::vector<int>{1, 2}));

  Answer({Reply({})});
  statement_.reset();
  const std::vector<TEngineRequest> requests = StatementRequests();
  ASSERT_EQ(Codes(requests), (std::vector<uint16_t>{76, 77, 78, 79, 26, 26, 26, 80}));
  EXPECT_EQ(requests[2].raw, Message(78, Join({{Le32(8)}, ParameterBlock()})));
  EXPECT_EQ(requests[3].raw, Message(79, {Le32(8), kByte0}));
}

// A 3.08 server names the database of a live result: the result cursor
// lies in that directory (here the statement's own) and, for a select-all
// list, takes its fields' origins from the table instead of a field list.
TEST_F(RemoteStatementTest, ALiveResultOfA308ServerLiesInTheNamedDatabase) {
  Start(30800);
  Answer({Reply({Int32(8)})});
  statement_ = std::make_unique<TQueryStatement>(*directory_);
  Answer({Reply({std::string(1, kKindSelect), kByte1, kByte1, kByte1})});
  statement_->Prepare("SELECT * FROM Files");
  std::vector<std::string> live = ResultCursor(30800);
  live[1] = "Files";
  live[5] = kByte0;  // the table's own cursor, no SQL result of its own
  live[6] = kByte1;
  Answer({Reply(Join({{Float64(0), Int32(2), "Pics"}, live}))});
  statement_->Execute(0, false, nullptr, {});
  ASSERT_NE(statement_->RemoteResultCursor, nullptr);
  EXPECT_EQ(statement_->RemoteResultName, "Pics");
  EXPECT_EQ(statement_->RemoteResultDirectory, directory_);
  EXPECT_EQ(directory_->ReferenceCount(), 2);
  const TDataCursor& cursor = *statement_->RemoteResultCursor;
  ASSERT_EQ(cursor.Fields().size(), ValueFields().size());
  EXPECT_EQ(cursor.Fields()[kName - 1].origin, "Files.NAME");
  Answer({Reply({})});  // the free
  Answer({Reply({})});  // the table's cursor closes
  Answer({Reply({})});  // and is freed
  statement_.reset();
  EXPECT_EQ(directory_->ReferenceCount(), 1);
}

// A script of START TRANSACTION, an UPDATE and COMMIT: the notices of the
// further statements arrive while it runs, and the directory's transaction
// mark follows each statement once it ran.
TEST_F(RemoteStatementTest, TransactionStatementsOfAScriptMoveTheClientsMark) {
  Start(31100);
  Answer({Reply({Int32(6)})});
  statement_ = std::make_unique<TQueryStatement>(*directory_);
  std::vector<std::string> seen;
  statement_->SetInfoCallback([&](TQueryStatement& statement, uint8_t kind, bool, bool, bool) {
    seen.push_back(std::to_string(kind) + (statement.Directory.InTransaction() ? " in" : " out"));
  });
  Answer({Reply({std::string(1, kKindStartTransaction), kByte0, kByte0, kByte0})});
  statement_->Prepare("START TRANSACTION; UPDATE Files SET Size = 1; COMMIT");
  EXPECT_FALSE(directory_->InTransaction());
  Answer({Notice(13, {std::string(1, kKindUpdate), kByte0, kByte0, kByte0}),
          Notice(13, {std::string(1, kKindCommit), kByte0, kByte0, kByte0}), Reply({Float64(0), Int32(4)})});
  EXPECT_EQ(statement_->Execute(0, false, nullptr, {}), nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"10 out", "3 in", "12 in"}));
  EXPECT_FALSE(directory_->InTransaction());
  EXPECT_EQ(statement_->Kind, kKindCommit);
  EXPECT_EQ(statement_->RowsAffected, 4);
  EXPECT_TRUE(statement_->InScript);
  Answer({Reply({})});
}

// A compressing (Internet) session: the result cursor's description comes
// out of an inflated reply like any other.
TEST_F(RemoteStatementTest, AnInternetSessionReadsItsResultFromCompressedReplies) {
  Start(31100, TRemoteType::rtInternet);
  Answer({Reply({Int32(5)})});
  statement_ = std::make_unique<TQueryStatement>(*directory_);
  Answer({Reply(Join({{std::string(1, kKindSelect), kByte0, kByte0, kByte1}, ResultCursor(31100)}))});
  statement_->Prepare("SELECT * FROM Files");
  ASSERT_NE(statement_->RemoteResultCursor, nullptr);
  EXPECT_EQ(statement_->RemoteResultCursor->RemoteHandle(), 21);
  Answer({Reply(Join({{Float64(0), Int32(1)}, State(0, 0, 1)}))});
  statement_->Execute(0, false, nullptr, {});
  EXPECT_EQ(ReadToEnd(*statement_->RemoteResultCursor, 1), (std::vector<int>{1}));
  Answer({Reply({})});
}

// The server's SQL error is raised with its code; the statement stays.
TEST_F(RemoteStatementTest, TheServersErrorIsRaised) {
  Start(31100);
  Answer({Reply({Int32(6)})});
  statement_ = std::make_unique<TQueryStatement>(*directory_);
  Answer({{VTDB_SQLPARSE, {"alice", "Pics", "", "", "", "Expected FROM"}, false}});
  EXPECT_EQ(CodeOf([&] { statement_->Prepare("SELECT a"); }), VTDB_SQLPARSE);
  Answer({Reply({})});
}

// Replies whose values have the wrong size are refused with 15002.
TEST_F(RemoteStatementTest, MalformedRepliesRaise15002) {
  struct TCase {
    const char* what;
    std::vector<TStep> prepare;
  };
  const std::vector<TCase> cases = {
      {"kind of two bytes", {Reply({Le16(1), kByte0, kByte0, kByte0})}},
      {"flags missing", {Reply({std::string(1, kKindUpdate)})}},
      {"notice kind of one byte", {{VTDB_REMOTECALLBACK, {kByte0}, false}}},
      {"progress without its abort flag", {{VTDB_REMOTECALLBACK, {Le16(12), Int32(5)}, false}}},
      {"result handle of two bytes",
       {Reply({std::string(1, kKindSelect), kByte0, kByte0, kByte0, Le16(21), "Result1", kByte0, kByte0, kByte1, kByte1,
               kByte0})}},
  };
  Start(31100);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    Answer({Reply({Int32(6)})});
    statement_ = std::make_unique<TQueryStatement>(*directory_);
    Answer(c.prepare);
    EXPECT_EQ(CodeOf([&] { statement_->Prepare("SELECT * FROM Files"); }), VTDB_UNCOMPRESS);
    Answer({Reply({})});
    statement_.reset();
  }
  Answer({Reply({Int32(6)})});
  statement_ = std::make_unique<TQueryStatement>(*directory_);
  Answer({Reply({std::string(1, kKindUpdate), kByte0, kByte0, kByte0})});
  statement_->Prepare("UPDATE Files SET Size = 1");
  Answer({Reply({Float64(0), Int32(4).substr(0, 3)})});
  EXPECT_EQ(CodeOf([&] { statement_->Execute(0, false, nullptr, {}); }), VTDB_UNCOMPRESS);
  Answer({Reply({})});
}

// A connection lost during a request is re-established once and the request
// sent again; lost a second time, the error is raised.
TEST(RemoteStatementReconnect, OneReconnectionThenTheError) {
  for (int drops : {1, 2}) {
    SCOPED_TRACE(drops);
    std::mutex lock;
    std::vector<TEngineRequest> requests;
    auto keep = [&](const TEngineRequest& request) {
      std::lock_guard<std::mutex> guard(lock);
      if (!request.closed) requests.push_back(request);
      return request;
    };
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start([&](TScriptedConnection& connection) {
      TEngineWire wire(connection);
      keep(wire.Greet(77, 31100));
      if (connection.Index() == 0) {
        keep(wire.Read());  // the directory
        wire.Reply(0, {Le32(3)});
      }
      const TEngineRequest create = keep(wire.Read());
      if (create.closed) return;
      if (connection.Index() < drops) {
        wire.Send(wire.ReplyBytes(0, {Le32(5)}).substr(0, 12));
        return;  // closes mid-reply
      }
      wire.Reply(0, {Le32(5)});
      while (!keep(wire.Read()).closed) wire.Reply(0);
    }));
    TDataSession session;
    session.SetRemote(true);
    session.SetRemotePort(server.Port());
    session.Connect();
    TDataDirectory& directory = session.OpenDataDirectory("Pics", "");
    std::unique_ptr<TQueryStatement> statement;
    const TErrorCode code = CodeOf([&] { statement = std::make_unique<TQueryStatement>(directory); });
    if (drops == 1) {
      EXPECT_EQ(code, VTDB_NONE);
      ASSERT_NE(statement, nullptr);
      EXPECT_EQ(statement->RemoteHandle, 5);
    } else {
      EXPECT_EQ(code, VTDB_REMOTECOMMLOST);
      EXPECT_EQ(statement, nullptr);
      EXPECT_TRUE(directory.ServerStatements().empty());
    }
    statement.reset();
    session.Disconnect();
    server.Stop();
    std::vector<uint16_t> codes;
    for (const TEngineRequest& request : requests) codes.push_back(request.code);
    ASSERT_GE(codes.size(), 5u);
    EXPECT_EQ(std::vector<uint16_t>(codes.begin(), codes.begin() + 5),
              (std::vector<uint16_t>{REQUEST_CONNECTPARAMS, REQUEST_OPENDATADIR, 76, REQUEST_RECONNECT, 76}));
    EXPECT_EQ(requests[4].raw, requests[2].raw);
    EXPECT_EQ(server.Accepted(), 2);
  }
}

}  // namespace
}  // namespace vt::sql
