// One remote cursor over the real transport: a session connected to a
// scripted server on loopback opens a table, reads a block, finds a key,
// appends a record with a changed BLOB buffer, and answers the server's
// password callback on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/session/scripted_engine_server.h"
#include "tests/support/scripted_server.h"

namespace vt::tables::testing {
namespace {

using vt::testing::TScriptedConnection;

// Built with a count because a literal holding only a zero byte would give an empty string through
// the char pointer constructor.
const std::string kZero(1, '\0');
const std::string kOne(1, '\1');

// Low byte first, as the message header's code: 0x0102 becomes the bytes 02 01.
std::string Code16(uint16_t code) {
  return std::string{static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
}

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Two sides share this fixture: the test body queues answers and calls the cursor, while Serve
// reads requests and sends the queued answers. Both answers_ and requests_ are touched from each
// side, so lock_ guards them while the server runs.
class RemoteCursorRunTest : public RemoteCursorTest {
 protected:
  // The answers to the next request: the first goes out at once, each
  // further one after one more request (a callback's response) came in.
  void Answer(std::vector<std::vector<uint8_t>> replies) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_.push_back(std::move(replies));
    ready_.notify_all();
  }
  std::vector<std::vector<uint8_t>> NextAnswer() {
    std::unique_lock<std::mutex> guard(lock_);
    // The wait releases lock_, so Answer can get in. After 30 seconds without an answer the empty
    // list makes Serve send nothing and go on to the next request, so a forgotten Answer can't
    // block this wait for good.
    if (!ready_.wait_for(guard, std::chrono::seconds(30), [this] { return !answers_.empty(); })) return {};
    std::vector<std::vector<uint8_t>> next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }
  void Serve(TScriptedConnection& connection) {
    TEngineWire wire(connection);
    // Greet reads and answers the client's introduction itself, so that request is neither kept
    // nor matched with a queued answer. The version 31100 given here is what the test reads back
    // through ServerVersion().
    wire.Greet(77, 31100);
    for (TEngineRequest request = wire.Read(); !request.closed; request = wire.Read()) {
      Keep(request);
      const std::vector<std::vector<uint8_t>> replies = NextAnswer();
      for (size_t i = 0; i < replies.size(); ++i) {
        // Holds back each further reply until the client has sent something more. For a callback
        // followed by the open reply, the callback goes out, its response is read and kept, and
        // only then the open reply follows.
        if (i > 0) Keep(wire.Read());
        wire.Send(std::string(replies[i].begin(), replies[i].end()));
      }
    }
  }
  void Keep(const TEngineRequest& request) {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(request);
  }
  std::vector<TEngineRequest> Requests() {
    // The copy below is taken without lock_, so it relies on the server having stopped first. No
    // request is answered after this call.
    server_.Stop();
    return requests_;
  }
  // A copy of the fixture's record with byte 1 set to n, so that records which are otherwise alike
  // can be told apart in comparisons.
  std::string Image(int n) const {
    std::string image(record_.begin(), record_.end());
    image[1] = static_cast<char>(n);
    return image;
  }
  // The eight state parameters that end the canned cursor replies. The record number appears
  // twice, second and sixth, and the end flag comes last as a single byte.
  static std::vector<std::string> State(int32_t sequence, int32_t record, int32_t count, bool atEnd = false) {
    return {Int32(sequence), Int32(record), Int32(count), Int32(5),
            Int32(6),        Int32(record), kZero,        atEnd ? kOne : kZero};
  }

  vt::testing::TScriptedServer server_;
  std::mutex lock_;
  std::condition_variable ready_;
  // One entry for each expected request, in order; the inner list holds more than one reply only
  // when a callback comes in between.
  std::deque<std::vector<std::vector<uint8_t>>> answers_;
  std::vector<TEngineRequest> requests_;
};

// Answers are queued before the call that needs them: the call blocks this thread until its reply
// arrives, so nothing could be queued from here in the meantime.
TEST_F(RemoteCursorRunTest, OpenReadFindAppendAndACallbackOverTheTransport) {
  ASSERT_TRUE(server_.Start([this](TScriptedConnection& connection) { Serve(connection); }));
  session_.SetRemote(true);
  session_.SetRemotePort(server_.Port());
  session_.SetRemoteUser("alice");
  session_.SetRemotePassword("pw");
  Answer({ReplyOf(0, {})});  // login
  Answer({ReplyOf(0, {})});  // settings
  session_.Connect();
  session_.Login();
  ASSERT_EQ(session_.ServerVersion(), 31100);

  // The open asks for the table's password first.
  Answer({ReplyOf(0, {Int32(3)})});
  // This and the next answer go to requests 14 and 15 of the code list below; the one before went
  // to REQUEST_OPENDATADIR.
  Answer({ReplyOf(0, {Int32(9)})});
  Answer({ReplyOf(VTDB_REMOTECALLBACK, {kZero}), ReplyOf(0, OpenReplyParams())});
  int asked = 0;
  OpenRemoteCursor(false, [&] {
    ++asked;
    return true;
  });
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(cursor_->IsOpen());

  // Room for three records while the server returns two, so the read must lower count from 3 to 2
  // and report the end. Only the first two records are compared.
  std::vector<uint8_t> block(3 * record_.size(), 0xEE);
  int32_t count = 3;
  Answer({ReplyOf(0, Join({{Code16(VTDB_EOF), Int32(2), Image(1) + Image(2)}, State(2, 2, 2, true)}))});
  EXPECT_EQ(cursor_->ReadRecordBlock(count, block.data()), VTDB_EOF);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 2 * record_.size()), Image(1) + Image(2));

  AddNameIndex();
  Answer({ReplyOf(0, Join({{kOne}, State(1, 4, 3)}))});
  cursor_->SetIndexName("ByName");
  // A copy, because record_ itself is still needed unchanged for Image(6) below.
  std::vector<uint8_t> bob = record_;
  cursor_->SetTableFieldValue(kName, bob.data(), false, "Bob");
  std::vector<uint8_t> found(record_.size(), 0);
  Answer({ReplyOf(0, Join({{kOne, Image(6)}, State(2, 6, 3)}))});
  EXPECT_TRUE(cursor_->FindKey(false, bob.data(), found.data(), 3, true, 1));
  EXPECT_EQ(std::string(found.begin(), found.end()), Image(6));
  EXPECT_EQ(cursor_->GetPhysicalRecordNumber(), 6);

  // A 3.11 server leaves the BLOB buffer to the client, which sends the
  // changed buffer with the record.
  Answer({ReplyOf(0, {Code16(0), ServerRecord(-44), Int32(5), "hello"})});
  int32_t size = 0;
  ASSERT_EQ(cursor_->OpenBlob(kBody, record_.data(), false, size, false, kBlobOpenReadWrite), VTDB_NONE);
  // Overwrites the first of the five bytes, turning "hello" into "Jello". No answer is queued for
  // it: the change stays in the client's buffer, and the code list shows no request between 62 and
  // 28.
  ASSERT_EQ(cursor_->PutBlob(kBody, record_.data(), false, 0, 1, reinterpret_cast<const uint8_t*>("J")), VTDB_NONE);
  Answer({ReplyOf(0, State(4, 4, 4))});
  cursor_->AppendRecord(record_.data(), false);
  EXPECT_EQ(cursor_->GetPhysicalRecordNumber(), 4);

  session_.Disconnect();
  std::vector<TEngineRequest> requests = Requests();
  std::vector<uint16_t> codes;
  for (const TEngineRequest& request : requests) codes.push_back(request.code);
  // Eleven requests: the callback's response stands right after the open request 15 that caused
  // it, and nothing follows the append, 28.
  EXPECT_EQ(codes, (std::vector<uint16_t>{REQUEST_LOGIN, REQUEST_SESSIONPARAMS, REQUEST_OPENDATADIR, 14, 15,
                                          REQUEST_CALLBACKRESPONSE, 123, 19, 35, 62, 28}));
  ASSERT_EQ(requests.size(), codes.size());
  // The true returned by the password lambda reaches the server as one byte of value 1.
  EXPECT_EQ(requests[5].params, std::vector<std::string>{kOne});
  const std::vector<std::string>& append = requests[10].params;
  // Guards the step back of four from the end. Those last parameters carry the BLOB: its number
  // 44, its length 5 and all its bytes, not just the changed one.
  ASSERT_GE(append.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(append.end() - 4, append.end()),
            (std::vector<std::string>{Int32(1), Int32(44), Int32(5), "Jello"}));
}

}  // namespace
}  // namespace vt::tables::testing
