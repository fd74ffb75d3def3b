// The remote branches of positioning, keys and writing: the exact request
// each operation sends and what the reply does to the cursor.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/index_keys.h"

namespace vt::tables::testing {
namespace {

// One-byte flag parameters for false and true. The length is given because a plain literal that
// starts with a zero byte would make an empty string.
const std::string kZero(1, '\0');
const std::string kOne(1, '\1');

// Result codes travel in two bytes, low byte first: 0x0102 becomes 02 01.
std::string Code16(uint16_t code) {
  return std::string{static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
}

// Four bytes, low byte first: Int4(9) is 09 00 00 00.
std::string Int4(int32_t value) {
  std::string bytes(4, '\0');
  platform::WriteLittleEndian32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(value));
  return bytes;
}

// A reply state: sequence, record number, count, change counters 5 and 6,
// the position key (the record number), the two flags.
std::vector<std::string> State(int32_t sequence, int32_t record, int32_t count, bool atBeginning = false,
                               bool atEnd = false) {
  // The record number goes in twice, the second time as position key, so a later request shows
  // which reply it was built from: after State(2, 7, 3) the key to expect is Int4(7).
  return {Int4(sequence),      Int4(record), Int4(count), Int4(5), Int4(6), Int4(record), atBeginning ? kOne : kZero,
          atEnd ? kOne : kZero};
}

// Flattens groups of parameters into one list, keeping their order, so that a position or a state
// can stand between single values. Parameters carry no names and are told apart by their place.
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The handle and the position the fixture's open leaves (record 1, on it).
std::vector<std::string> Position() {
  // The 9 is the handle from the second canned reply of OpenRemote, the 1 is the position key from
  // its open reply. This fits requests sent before another reply moves the cursor; later steps
  // spell out their position.
  return {Int4(9), Int4(1), kZero, kZero};
}

// The helpers are public because the lambdas of the case table are not members of the fixture and
// could not reach its protected record_ themselves.
class RemoteRequestTest : public RemoteCursorTest {
 public:
  // The record the server hands back as record number `n`.
  std::string Image(int n) const {
    // Images differ in byte 1 alone, which is enough to tell which record arrived; n has to fit
    // that byte. An opened record_ holds 4 there, so Image(4) equals Sent().
    std::string image(record_.begin(), record_.end());
    image[1] = static_cast<char>(n);
    return image;
  }
  std::string Sent() const { return std::string(record_.begin(), record_.end()); }
};

// The expected parameters and the reply are functions, not lists, because the cases are built
// before a fixture exists, while record_ gets its size and content when OpenRemote has run.
struct TRequestCase {
  const char* name;
  uint16_t code;
  std::function<std::vector<std::string>(RemoteRequestTest&)> sent;
  std::function<std::vector<std::string>(RemoteRequestTest&)> reply;
  // Runs the operation and checks its effect.
  std::function<void(RemoteRequestTest&, TDataCursor&, std::vector<uint8_t>&)> run;
};

std::vector<TRequestCase> PositioningCases() {
  using T = RemoteRequestTest;
  return {
      {"SetToBegin", 20, [](T&) { return std::vector<std::string>{Int4(9)}; }, [](T&) { return State(0, 0, 3, true); },
       [](T&, TDataCursor& c, std::vector<uint8_t>&) {
         c.SetToBegin();
         EXPECT_TRUE(c.AtBeginning());
         EXPECT_FALSE(c.AtEnd());
         // The count can come from nowhere but the reply, as the open left it at 1.
         EXPECT_EQ(c.GetRecordCount(), 3);
       }},
      {"SetToEnd", 21, [](T&) { return std::vector<std::string>{Int4(9)}; },
       [](T&) { return State(3, 8, 3, false, true); },
       [](T&, TDataCursor& c, std::vector<uint8_t>&) {
         c.SetToEnd();
         EXPECT_TRUE(c.AtEnd());
         // Sequence number 3 and record number 8 differ on purpose: reading the two in the wrong
         // order would fail here.
         EXPECT_EQ(c.GetPhysicalRecordNumber(), 8);
       }},
      {"SetToSequenceNumber", 22,
       [](T&) {
         // An absolute move sends the handle and the target number, without the position key and
         // flags.
         return std::vector<std::string>{Int4(9), Int4(2)};
       },
       [](T&) { return State(2, 7, 3); },
       [](T&, TDataCursor& c, std::vector<uint8_t>&) {
         EXPECT_TRUE(c.SetToSequenceNumber(2));
         EXPECT_EQ(c.GetSequenceNumber(), 2);
         EXPECT_EQ(c.GetPhysicalRecordNumber(), 7);
       }},
      {"GetCurrentRecord", 24,
       [](T& t) {
         // The caller's buffer goes along with the request, followed by the lock flag, here 0
         // because the call passes false.
         return Join({Position(), {t.Sent(), kZero}});
       },
       [](T& t) {
         return Join({{Code16(0), t.Image(7)}, State(2, 7, 3)});
       },
       [](T& t, TDataCursor& c, std::vector<uint8_t>& buffer) {
         EXPECT_EQ(c.GetCurrentRecord(buffer.data(), false), VTDB_NONE);
         EXPECT_EQ(std::string(buffer.begin(), buffer.end()), t.Image(7));
       }},
      {"GetCurrentRecord without a current record", 24,
       [](T& t) {
         return Join({Position(), {t.Sent(), kZero}});
       },
       [](T&) {
         // With a result other than 0 the record image is left out, so the state follows the code
         // directly. A cursor that still read an image would take the sequence number for it.
         return Join({{Code16(static_cast<uint16_t>(VTDB_NOCURRREC))}, State(0, 0, 0, true, true)});
       },
       [](T&, TDataCursor& c, std::vector<uint8_t>& buffer) {
         EXPECT_EQ(c.GetCurrentRecord(buffer.data(), false), VTDB_NOCURRREC);
         // The buffer came in as a copy of record_, with 4 in byte 1, so all zeros means that the
         // call cleared it.
         EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0));
         EXPECT_TRUE(c.AtBeginning() && c.AtEnd());
       }},
      {"ReadRecordBlock", 123,
       [](T&) {
         return Join({Position(), {Int4(3)}});
       },
       [](T& t) {
         // A short block: three records were asked for, two come back, joined in one parameter
         // behind their count. The end-of-file code comes together with data here, so it does not
         // mean an empty block.
         return Join({{Code16(static_cast<uint16_t>(VTDB_EOF)), Int4(2), t.Image(1) + t.Image(2)},
                      State(2, 2, 2, false, true)});
       },
       [](T& t, TDataCursor& c, std::vector<uint8_t>&) {
         std::vector<uint8_t> block(3 * c.RecordBufferSize(), 0xEE);
         // Goes in as the number of records wanted and comes out as the number delivered, 3 and
         // then 2.
         int32_t count = 3;
         EXPECT_EQ(c.ReadRecordBlock(count, block.data()), VTDB_EOF);
         EXPECT_EQ(count, 2);
         EXPECT_EQ(std::string(block.begin(), block.begin() + 2 * c.RecordBufferSize()), t.Image(1) + t.Image(2));
         EXPECT_TRUE(c.AtEnd());
       }},
      {"ResetRange", 37, [](T&) { return std::vector<std::string>{Int4(9)}; }, [](T&) { return State(1, 1, 3); },
       [](T&, TDataCursor& c, std::vector<uint8_t>&) {
         c.ResetRange();
         EXPECT_FALSE(c.RangeActive());
         EXPECT_EQ(c.GetRecordCount(), 3);
       }},
  };
}

// Kept apart from RemoteRequestTest because the plain TEST_F tests below use that fixture without
// a parameter.
class RemoteRequestCaseTest : public RemoteRequestTest, public ::testing::WithParamInterface<TRequestCase> {};

TEST_P(RemoteRequestCaseTest, SendsTheRequestAndTakesTheReply) {
  const TRequestCase& test = GetParam();
  OpenRemote(30800);
  // Set after OpenRemote, which queues three replies for its own requests and clears the recorded
  // ones. The case's request is therefore found at index 0.
  exchange_.replies = {ReplyOf(0, test.reply(*this))};
  std::vector<uint8_t> buffer = record_;
  test.run(*this, *cursor_, buffer);
  // An assertion that stops the test, since the next lines index the first request.
  ASSERT_EQ(exchange_.requests.size(), 1u);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), test.code);
  EXPECT_EQ(Params(exchange_.requests[0]), test.sent(*this));
}

INSTANTIATE_TEST_SUITE_P(Operations, RemoteRequestCaseTest, ::testing::ValuesIn(PositioningCases()),
                         [](const ::testing::TestParamInfo<TRequestCase>& info) {
                           // Test names may hold letters and digits but no blanks, so "SetToBegin"
                           // stays as it is and the blanks of the longer case name are dropped.
                           // Two cases whose names differ in blanks alone would collide.
                           std::string name;
                           for (char c : std::string(info.param.name)) {
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// The recorded requests pile up through the whole test: 0 is the index switch, 1 and 2 are the two
// searches, 3 is the range, 4 is the switch back to physical order. A step added in between shifts
// the indexes after it.
TEST_F(RemoteRequestTest, IndexSwitchFindKeyAndRangesSendKeysBuiltHere) {
  OpenRemote(30800);
  // Adds the index to the open table's own index file, so it has to come after OpenRemote and
  // before the cursor builds keys for it.
  AddNameIndex();
  // The reply to an index switch starts with the index number in one byte, ahead of the state.
  exchange_.replies = {ReplyOf(0, Join({{std::string(1, '\1')}, State(1, 4, 3, true)}))};
  cursor_->SetIndexName("ByName");
  EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), 19);
  EXPECT_EQ(Params(exchange_.requests[0]), (std::vector<std::string>{Int4(9), "ByName"}));
  EXPECT_EQ(cursor_->IndexNumber(), 1);
  EXPECT_EQ(cursor_->IndexName(), "ByName");
  ASSERT_NE(cursor_->ActiveKeys(), nullptr);
  ASSERT_EQ(cursor_->ActiveKeys()->KeySize(), 12);

  // The key of NAME "Bob": the has-value byte, the text zero-padded.
  std::vector<uint8_t> bob = record_;
  cursor_->SetTableFieldValue(kName, bob.data(), false, "Bob");
  // Twelve bytes, the KeySize checked above: 1 flag byte, 3 letters, 8 zeros. The octal escape
  // stops before the B, where a hexadecimal one would take the B as another digit.
  const std::string bobKey = std::string("\1Bob", 4) + std::string(8, '\0');
  std::vector<uint8_t> found(record_.size(), 0);
  exchange_.replies = {ReplyOf(0, Join({{kOne, Image(6)}, State(2, 6, 3)}))};
  EXPECT_TRUE(cursor_->FindKey(false, bob.data(), found.data(), 3, true, 1));
  EXPECT_EQ(CodeOfRequest(exchange_.requests[1]), 35);
  // The position is the one the index switch left: State(1, 4, 3, true) gives key 4 and the
  // at-beginning flag 1. After the key come its field count, then values from the call's
  // arguments, and last a 1 because a result buffer was passed.
  EXPECT_EQ(Params(exchange_.requests[1]),
            Join({{Int4(9), Int4(4), kOne, kZero}, {bobKey, Int4(1), kOne, std::string(1, '\3'), kOne}}));
  EXPECT_EQ(std::string(found.begin(), found.end()), Image(6));
  EXPECT_EQ(cursor_->GetPhysicalRecordNumber(), 6);

  // Without a result buffer no record is asked for or read; a key given is
  // sent as it stands.
  exchange_.replies = {ReplyOf(0, Join({{kZero}, State(3, 2, 3)}))};
  EXPECT_FALSE(cursor_->FindKey(true, reinterpret_cast<const uint8_t*>(bobKey.data()), nullptr, 0, false, 0));
  EXPECT_EQ(Params(exchange_.requests[2]).back(), kZero);
  // Index 4 is the key, behind the handle, the position key and the two flags.
  EXPECT_EQ(Params(exchange_.requests[2])[4], bobKey);

  // A range sends both keys with their field counts, no position; a missing
  // end is an all-zero key.
  exchange_.replies = {ReplyOf(0, State(1, 6, 1))};
  cursor_->SetRange(false, bob.data(), 0, nullptr, 1);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[3]), 36);
  // The counts are not sent as passed. The start count 0 goes out as 1, ByName having NAME as its
  // one key field, and the missing end goes out as 0 although the call gave 1.
  EXPECT_EQ(Params(exchange_.requests[3]),
            (std::vector<std::string>{Int4(9), bobKey, Int4(1), std::string(12, '\0'), Int4(0)}));
  EXPECT_TRUE(cursor_->RangeActive());
  EXPECT_EQ(cursor_->GetRecordCount(), 1);

  // Physical record order: no request at all.
  exchange_.replies = {ReplyOf(0, Join({{std::string(1, '\xFF')}, State(1, 1, 3)}))};
  cursor_->SetIndexName("");
  EXPECT_EQ(cursor_->IndexNumber(), kPhysicalOrderIndex);
  EXPECT_FALSE(cursor_->RangeActive());
  // Taken after the index switch, so the comparison below covers the search and both range calls.
  const size_t sent = exchange_.requests.size();
  EXPECT_FALSE(cursor_->FindKey(false, bob.data(), nullptr, 0, true, 0));
  cursor_->SetRange(false, bob.data(), 0, bob.data(), 0);
  cursor_->ResetRange();
  EXPECT_EQ(exchange_.requests.size(), sent);
}

TEST_F(RemoteRequestTest, NextAndPriorServeSeveralRecordsFromOneReply) {
  OpenRemote(30800);
  cursor_->SetRemoteReadAhead(3);
  // In a read-ahead reply each step is code, state, record, unlike GetCurrentRecord, where the
  // record comes before the state.
  exchange_.replies = {ReplyOf(0, Join({{Code16(0)},
                                        State(1, 1, 3),
                                        {Image(1)},
                                        {Code16(0)},
                                        State(2, 2, 3),
                                        {Image(2)},
                                        {Code16(0)},
                                        State(3, 3, 3),
                                        {Image(3)}}))};
  std::vector<uint8_t> buffer(record_.size(), 0);
  ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), VTDB_NONE);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), Image(1));
  EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), 26);
  EXPECT_EQ(Params(exchange_.requests[0]), Join({Position(), {Int4(3)}}));

  // A request that cannot move the cursor keeps the reply.
  exchange_.replies = {ReplyOf(0, {})};
  cursor_->FlushBuffers(true, false, false, false, false);
  for (int n = 2; n <= 3; ++n) {
    ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), VTDB_NONE);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), Image(n));
    // Each step applies its own state when it is handed out. Applying the last state at once would
    // show record 3 while record 2 is delivered.
    EXPECT_EQ(cursor_->GetPhysicalRecordNumber(), n);
    EXPECT_EQ(cursor_->GetSequenceNumber(), n);
  }
  EXPECT_EQ(exchange_.requests.size(), 2u);

  // Used up: the next call asks again, from the position the last step left;
  // the server stops after the first result other than 0.
  exchange_.replies = {ReplyOf(0, Join({{Code16(static_cast<uint16_t>(VTDB_EOF))}, State(3, 3, 3, false, true)}))};
  EXPECT_EQ(cursor_->GetNextRecord(buffer.data()), VTDB_EOF);
  EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0));
  ASSERT_EQ(exchange_.requests.size(), 3u);
  EXPECT_EQ(Params(exchange_.requests[2]), (std::vector<std::string>{Int4(9), Int4(3), kZero, kZero, Int4(3)}));
  EXPECT_TRUE(cursor_->AtEnd());

  // A prior reply left unused is dropped by a request that moves the cursor.
  exchange_.replies = {ReplyOf(0, Join({{Code16(0)},
                                        State(3, 3, 3),
                                        {Image(3)},
                                        {Code16(0)},
                                        State(2, 2, 3),
                                        {Image(2)},
                                        {Code16(0)},
                                        State(1, 1, 3),
                                        {Image(1)}})),
                       ReplyOf(0, State(0, 0, 3, true)),
                       ReplyOf(0, Join({{Code16(static_cast<uint16_t>(VTDB_BOF))}, State(0, 0, 3, true)}))};
  // Hands out record 3 and leaves the steps for records 2 and 1 waiting. SetToBegin has to drop
  // them: otherwise the next prior read would give record 2 with no request, so five requests in
  // place of six.
  ASSERT_EQ(cursor_->GetPriorRecord(buffer.data()), VTDB_NONE);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[3]), 27);
  cursor_->SetToBegin();
  EXPECT_EQ(cursor_->GetPriorRecord(buffer.data()), VTDB_BOF);
  EXPECT_EQ(exchange_.requests.size(), 6u);
}

// Requests by index: 0 append, 1 locking read, 2 modify, 3 locking read, 4 delete, 5 the failing
// append. State(4, 4, 4) makes 4 the position key of the requests that follow it.
TEST_F(RemoteRequestTest, WritesSendTheRecordAndKeepTheLockNotes) {
  OpenRemote(30800);
  std::vector<uint8_t> buffer = record_;
  // Append: position, record, reposition.
  exchange_.replies = {ReplyOf(0, State(4, 4, 4))};
  cursor_->AppendRecord(buffer.data(), true);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), 28);
  EXPECT_EQ(Params(exchange_.requests[0]), Join({Position(), {Sent(), kOne}}));
  EXPECT_EQ(cursor_->GetPhysicalRecordNumber(), 4);

  // A locking read notes the server's lock; a modify with unlock drops it.
  exchange_.replies = {ReplyOf(0, Join({{Code16(0), Image(4)}, State(4, 4, 4)})), ReplyOf(0, State(4, 4, 4))};
  const std::string four = Image(4);
  buffer.assign(four.begin(), four.end());
  ASSERT_EQ(cursor_->GetCurrentRecord(buffer.data(), true), VTDB_NONE);
  EXPECT_EQ(Params(exchange_.requests[1]).back(), kOne);
  // The lock is noted under the record number from the reply, both at the table and in the cursor.
  EXPECT_TRUE(cursor_->Table()->IsProcessLocked(4));
  EXPECT_EQ(cursor_->LockedRecordNumber(), 4);
  cursor_->ModifyRecord(buffer.data(), true, false);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[2]), 29);
  EXPECT_EQ(Params(exchange_.requests[2]),
            (std::vector<std::string>{Int4(9), Int4(4), kZero, kZero, Image(4), kOne, kZero}));
  EXPECT_FALSE(cursor_->Table()->IsProcessLocked(4));
  // Still three requests: the unlock travels as a flag of the modify and needs no request of its
  // own.
  EXPECT_EQ(exchange_.requests.size(), 3u);

  // Delete of the record this cursor locked drops the note as well.
  exchange_.replies = {ReplyOf(0, Join({{Code16(0), Image(4)}, State(4, 4, 4)})), ReplyOf(0, State(3, 3, 3))};
  ASSERT_EQ(cursor_->GetCurrentRecord(buffer.data(), true), VTDB_NONE);
  cursor_->DeleteRecord(buffer.data(), true);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[4]), 30);
  EXPECT_EQ(Params(exchange_.requests[4]), (std::vector<std::string>{Int4(9), Int4(4), kZero, kZero, Image(4), kOne}));
  EXPECT_EQ(cursor_->LockedRecordNumber(), 0);
  EXPECT_FALSE(cursor_->Table()->IsProcessLocked(4));

  // An error in the reply is raised and the state stays.
  exchange_.replies = {ReplyOf(VTDB_KEYVIOL, {"", "", "", "", "ByName", ""})};
  EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(buffer.data(), false); }), VTDB_KEYVIOL);
  // The 3 comes from the delete's reply; the failed append has not touched it.
  EXPECT_EQ(cursor_->GetPhysicalRecordNumber(), 3);
}

// Cancel is a request of its own from servers 3.09 on, an unlock request
// before; the lock note goes either way.
class RemoteCancelTest : public RemoteRequestTest, public ::testing::WithParamInterface<TCurrency> {};

TEST_P(RemoteCancelTest, DropsTheEditsLock) {
  {
    const TCurrency version = GetParam();
    OpenRemote(version);
    std::vector<uint8_t> buffer = record_;
    // The second reply is empty and serves whichever request the cancel sends. The first one gives
    // the cursor a lock on record 1 to lose.
    exchange_.replies = {ReplyOf(0, Join({{Code16(0), Sent()}, State(1, 1, 1)})), ReplyOf(0, {})};
    ASSERT_EQ(cursor_->GetCurrentRecord(buffer.data(), true), VTDB_NONE);
    ASSERT_EQ(cursor_->LockedRecordNumber(), 1);
    cursor_->CancelRecord();
    ASSERT_EQ(exchange_.requests.size(), 2u);
    EXPECT_EQ(CodeOfRequest(exchange_.requests[1]), version >= 30900 ? 124 : REQUEST_WRITEUNLOCKRECORD);
    // The older unlock request is checked by its code alone.
    if (version >= 30900) {
      EXPECT_EQ(Params(exchange_.requests[1]), (std::vector<std::string>{Int4(9)}));
    }
    EXPECT_EQ(cursor_->LockedRecordNumber(), 0);
    EXPECT_FALSE(cursor_->Table()->IsProcessLocked(1));
  }
}

// Versions are held times 10000: 30900 is 3.09, the first to take the cancel request, and 30800
// lies just below the limit.
INSTANTIATE_TEST_SUITE_P(Versions, RemoteCancelTest, ::testing::Values(TCurrency{30900}, TCurrency{30800}));

TEST_F(RemoteRequestTest, ServersFrom311GetTheChangedBlobBuffersWithTheRecord) {
  OpenRemote(31100);
  std::vector<uint8_t> buffer = record_;
  exchange_.replies = {ReplyOf(0, State(2, 2, 2)), ReplyOf(0, State(2, 2, 2))};
  cursor_->AppendRecord(buffer.data(), false);
  // Compared with the 3.08 append above, one more value ends the request: a four-byte 0, as the
  // test has changed no BLOB.
  EXPECT_EQ(Params(exchange_.requests[0]), Join({Position(), {Sent(), kZero, Int4(0)}}));
  cursor_->ModifyRecord(buffer.data(), false, false);
  EXPECT_EQ(Params(exchange_.requests[1]),
            (std::vector<std::string>{Int4(9), Int4(2), kZero, kZero, Sent(), kZero, kZero, Int4(0)}));
}

}  // namespace
}  // namespace vt::tables::testing
