// The query component on a remote session: the statement goes to a
// scripted engine server, a SELECT opens the dataset over the server's
// result cursor and ExecSQL of an UPDATE takes the server's row count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tables/components/engine_globals.h"
#include "tables/components/vtdb_database.h"
#include "tables/components/vtdb_query.h"
#include "tables/components/vtdb_session.h"
#include "tables/cursor/cursor_test_support.h"
#include "tables/session/scripted_engine_server.h"
#include "tables/sql/query_statement.h"
#include "tests/support/scripted_server.h"

namespace vt::sql {
namespace {

using namespace vt::tables;
using vt::tables::testing::Le16;
using vt::tables::testing::Le32;
using vt::tables::testing::TEngineRequest;
using vt::tables::testing::TEngineWire;
using vt::tables::testing::ValueFields;
using vt::testing::TScriptedConnection;

// Built by count, because a string made from the literal "\0" would be empty instead of one byte
// long.
const std::string kZero(1, '\0');
const std::string kOne(1, '\1');

// The open reply of the cursor tests' remote fixture.
struct TOpenReply : vt::tables::testing::RemoteCursorTest {
  using RemoteCursorTest::OpenReplyParams;
};

// A 3.11 server holding one result of two rows of a table of ValueFields()
// (NAME "first" and "second"); every update changes 7 rows.
class TResultServer {
 public:
  // kName counts fields from 1, hence the subtraction. A record image ends with the last field:
  // its offset, its has-value byte and its value.
  TResultServer() {
    const std::vector<TFieldDefinition> fields = ValueFields();
    name_ = fields[vt::tables::testing::kName - 1];
    recordSize_ = fields.back().Offset + fields.back().PhysicalSize + 1u;
  }
  // Answers one request after another until the connection closes or a logout comes, which is
  // recorded but gets no reply.
  void Serve(TScriptedConnection& connection) {
    TEngineWire wire(connection);
    // The version is above 30900, so the client sends parameters with the execute and expects a
    // SELECT's cursor in the reply to its prepare.
    wire.Greet(77, 31100);
    for (TEngineRequest request = wire.Read(); !request.closed; request = wire.Read()) {
      // Recorded before the reply goes out, so a request the client has seen answered is already
      // in the list.
      Keep(request);
      if (request.code == REQUEST_LOGOUT) return;
      wire.Reply(0, Answer(request));
    }
  }
  // Returns a copy made under the lock, so the caller can walk it while the server goes on
  // recording.
  std::vector<TEngineRequest> Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  void Keep(const TEngineRequest& request) {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(request);
  }
  std::string Image(int n) const {
    std::string image(recordSize_, '\0');
    image[1] = static_cast<char>(n);
    const std::string text = n == 1 ? "first" : "second";
    image[name_.Offset] = 1;
    // Replaces as many bytes as the text has, which keeps the image at recordSize_.
    image.replace(name_.Offset + 1, text.size(), text);
    return image;
  }
  std::vector<std::string> State() const {
    // The position runs from 0, before the first row, to 3, after the last, but the reported
    // record stays within 0 and 2. Position 3 therefore gives record 2 with the end flag set.
    const int record = position_ < 1 ? 0 : std::min(position_, kRows);
    return {Le32(record),
            Le32(record),
            Le32(kRows),
            Le32(5),
            Le32(6),
            Le32(record),
            position_ < 1 ? kOne : kZero,
            position_ > kRows ? kOne : kZero};
  }
  // The result code is the first parameter of the reply. Off either end the state follows without
  // a record; on a row the image comes last. The clamp keeps repeated steps at the end on 3, so a
  // single step back lands on row 2 again.
  std::vector<std::string> Step(int move) {
    position_ = std::clamp(position_ + move, 0, kRows + 1);
    if (position_ < 1 || position_ > kRows) {
      std::vector<std::string> reply = {Le16(position_ < 1 ? VTDB_BOF : VTDB_EOF)};
      for (const std::string& part : State()) reply.push_back(part);
      return reply;
    }
    std::vector<std::string> reply = {Le16(0)};
    for (const std::string& part : State()) reply.push_back(part);
    reply.push_back(Image(position_));
    return reply;
  }
  std::vector<std::string> Answer(const TEngineRequest& request) {
    switch (request.code) {
      case REQUEST_OPENDATADIR:
        return {Le32(3)};
      case 76:
        return {Le32(5)};
      case 77:
        // The parameters are the statement's handle, the text length and the text. The outcome is
        // kept because the later execute carries no text and its reply depends on the kind.
        select_ = request.params.size() > 2 && request.params[2].rfind("SELECT", 0) == 0;
        if (!select_) return {std::string(1, kKindUpdate), kZero, kZero, kZero};
        return ResultCursor();
      case 79: {
        std::string time(8, '\0');
        const double seconds = 0.5;
        std::memcpy(time.data(), &seconds, 8);
        if (!select_) return {time, Le32(7)};
        // The cursor goes before the first row first, so that the state appended below, which the
        // client reads into its open cursor, describes that position.
        position_ = 0;
        std::vector<std::string> reply = {time, Le32(kRows)};
        for (const std::string& part : State()) reply.push_back(part);
        return reply;
      }
      case 20:  // to the beginning
        position_ = 0;
        return State();
      case 21:  // to the end
        position_ = kRows + 1;
        return State();
      case 26:
        return Step(1);
      case 27:
        return Step(-1);
      default:
        // An empty reply is enough for the remaining requests, among them 80, which frees a
        // statement.
        return {};
    }
  }
  // The prepare's reply of the SELECT: kind, flags and the result cursor
  // (handle 21, "Result1") with its open state.
  std::vector<std::string> ResultCursor() const {
    // After the kind come the live, borrowed and select-all flags. Live is zero, so the client
    // expects no database name ahead of the handle and no field list after the open state. The
    // five flags behind the table name are exclusive, in-memory, temporary, SQL result and SQL
    // source.
    std::vector<std::string> reply = {
        std::string(1, kKindSelect), kZero, kZero, kOne, Le32(21), "Result1", kZero, kZero, kOne, kOne, kZero};
    for (const std::string& part : TOpenReply::OpenReplyParams()) reply.push_back(part);
    return reply;
  }

  static constexpr int kRows = 2;
  TFieldDefinition name_;
  size_t recordSize_ = 0;
  int position_ = 0;
  bool select_ = false;
  std::mutex lock_;
  std::vector<TEngineRequest> requests_;
};

class RemoteComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = RegisteredQueryStatementFactory();
    RegisterQueryStatements();
    // The server has to listen before the session is set up, which needs its port and connects to
    // it.
    ASSERT_TRUE(server_.Start([this](TScriptedConnection& connection) { script_.Serve(connection); }));
    DefaultSession().SetActive(true);
    session_ = std::make_unique<TVTDBSession>(nullptr);
    session_->SetSessionName("RemoteQueries");
    session_->SetSessionType(TSessionType::stRemote);
    session_->SetRemotePort(server_.Port());
    session_->SetRemoteUser("alice");
    session_->SetRemotePassword("pw");
    session_->SetActive(true);
    database_ = std::make_unique<TVTDBDatabase>(nullptr);
    database_->SetSessionName("RemoteQueries");
    database_->SetDatabaseName("Pictures");
    database_->SetRemoteDatabase("Pics");
    database_->Open();
  }
  // Query, database and session go while the server still runs, since closing them can send
  // requests that wait for a reply.
  void TearDown() override {
    query_.reset();
    database_.reset();
    session_.reset();
    server_.Stop();
    RegisterQueryStatementFactory(previous_);
    DefaultSession().SetActive(false);
  }
  // Assigning the new query destroys the previous one, so a reference from an earlier call is dead
  // after the next.
  TVTDBQuery& Query(const std::string& sql) {
    query_ = std::make_unique<TVTDBQuery>(nullptr);
    query_->SetSessionName("RemoteQueries");
    query_->SetDatabaseName("Pictures");
    query_->SQL().Add(sql);
    return *query_;
  }

  TQueryStatementFactory previous_ = nullptr;
  // Declared before server_, whose handler uses it, and so destroyed after it.
  TResultServer script_;
  vt::testing::TScriptedServer server_;
  std::unique_ptr<TVTDBSession> session_;
  std::unique_ptr<TVTDBDatabase> database_;
  std::unique_ptr<TVTDBQuery> query_;
};

TEST_F(RemoteComponentTest, OpenReadsTheServersRowsAndExecSqlTakesItsRowCount) {
  TVTDBQuery& select = Query("SELECT * FROM Files");
  select.Open();
  ASSERT_TRUE(select.Active());
  std::vector<std::string> names;
  select.First();
  // The guard ends the loop after ten rows if Eof never comes true; the comparison of names then
  // fails instead of the test hanging.
  for (int guard = 0; !select.Eof() && guard < 10; ++guard) {
    names.push_back(select.FieldByName("NAME")->AsString());
    select.Next();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
  select.Close();

  TVTDBQuery& update = Query("UPDATE Files SET PRICE = 1 WHERE NAME = :name");
  update.ParamByName("name").SetAsString("first");
  update.ExecSQL();
  EXPECT_EQ(update.RowsAffected(), 7);
  // Frees the second statement before the requests are copied. The first was freed when Query
  // replaced its component, which makes the two frees counted at the end.
  query_.reset();

  const std::vector<TEngineRequest> requests = script_.Requests();
  std::vector<const TEngineRequest*> executes;
  std::vector<std::string> texts;
  for (const TEngineRequest& request : requests) {
    if (request.code == 79) executes.push_back(&request);
    if (request.code == 77 && request.params.size() > 2) texts.push_back(request.params[2]);
  }
  // Each SQL line arrives with a line break after it, and the named parameter has become a
  // question mark.
  EXPECT_EQ(texts, (std::vector<std::string>{"SELECT * FROM Files\n", "UPDATE Files SET PRICE = 1 WHERE NAME = ?\n"}));
  ASSERT_EQ(executes.size(), 2u);
  // The UPDATE's parameter travels with its execute: count, definition, value.
  const std::vector<std::string>& params = executes[1]->params;
  // The statement's handle, the count, one definition, one value and the progress flag.
  ASSERT_EQ(params.size(), 5u);
  EXPECT_EQ(params[1], Le16(1));
  const TFieldDefinition definition = DecodeFieldDefinition(reinterpret_cast<const uint8_t*>(params[2].data()));
  EXPECT_EQ(definition.FieldName, "name");
  EXPECT_EQ(definition.DataType, kFieldTypeString);
  // The has-value byte and five letters make six bytes. Only this beginning is compared, as the
  // value is sent at the full width of its field.
  EXPECT_EQ(params[3].substr(0, 6), std::string("\1first", 6));
  int frees = 0;
  for (const TEngineRequest& request : requests) frees += request.code == 80 ? 1 : 0;
  EXPECT_EQ(frees, 2);
}

}  // namespace
}  // namespace vt::sql
