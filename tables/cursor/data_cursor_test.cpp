/*
 * Checks how cursors open, share and watch tables, first on real files in a temporary folder and
 * then against canned server replies. The fixture opens one directory in the test's session;
 * Create makes a closed table there, and cursors reach it by name through that directory. Cursors
 * of one session share the table object, so refusals between them come from its use count, while
 * the refusal between processes needs a child process with its own session. The remote tests queue
 * replies in the order in which directory, cursor and open ask for them, so one added or dropped
 * request shifts all that follow.
 */
#include "tables/cursor/data_cursor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "tables/cursor/data_directory.h"
#include "tables/cursor/data_table.h"
#include "tables/errors/engine_error_test_support.h"
#include "tables/files/file_list.h"
#include "tables/session/data_session.h"
#include "tables/session/remote_test_support.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/faulty_system_calls.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

using testing::FiveFields;

using testing::CodeOf;

class DataCursorTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    directory_ = &session_.OpenDataDirectory("db", Home());
    // Tables opened from here on use the fixture's own file list instead of the process's, so this
    // has to come before the first table is created.
    directory_->SetFileList(&list_);
  }
  void Create(const std::string& name, const std::string& password = {}, uint16_t languageId = 0) {
    TDataFileLayout layout;
    layout.languageId = languageId;
    layout.fields = FiveFields();
    // A table is encrypted exactly when the test passes a password.
    layout.encrypted = !password.empty();
    layout.password = password;
    TDataTable* table = nullptr;
    ASSERT_EQ(directory_->CreateTable(name, false, false, layout, {}, table), 0);
    // The new table is open exclusively for its creator. Releasing it takes away its last user and
    // drops it from the directory, so a test's first Open starts from the files and is not
    // refused.
    ASSERT_EQ(directory_->ReleaseTable(table, false), 0);
  }

  // Declared before the session because members are destroyed in reverse order: the session goes
  // first, while the list its directory points to still exists.
  TFileList list_;
  TDataSession session_;
  TDataDirectory* directory_ = nullptr;
};

TEST_F(DataCursorTest, OptionsAreSetOnlyWhileClosed) {
  Create("URL2s");
  TDataCursor cursor(*directory_);
  // Blanks, folder and extension are stripped, whatever the case of the extension: " /x/URL2s.dat
  // " becomes "URL2s".
  cursor.SetTableName(" /x/URL2s.dat ");
  EXPECT_EQ(cursor.TableName(), "URL2s");
  cursor.Open();
  // Each case pairs a setter with a check that the old value survived. The error code alone would
  // not reveal a setter that changes the value first and raises afterwards.
  struct TCase {
    const char* what;
    std::function<void()> set;
    std::function<bool()> unchanged;
  };
  std::vector<TCase> cases = {
      {"name", [&] { cursor.SetTableName("Other"); }, [&] { return cursor.TableName() == "URL2s"; }},
      {"exclusive", [&] { cursor.SetExclusive(true); }, [&] { return !cursor.Exclusive(); }},
      {"read-only", [&] { cursor.SetReadOnly(true); }, [&] { return !cursor.ReadOnly(); }},
      {"in memory", [&] { cursor.SetInMemory(true); }, [&] { return !cursor.InMemory(); }},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(CodeOf(c.set), VTDB_TABLEOPEN) << c.what;
    EXPECT_TRUE(c.unchanged()) << c.what;
  }
  // The cursor is open but shared: exclusive access is missing, while writing is allowed.
  EXPECT_EQ(CodeOf([&] { cursor.CheckExclusive(); }), VTDB_NEEDEXCLACCESS);
  EXPECT_EQ(CodeOf([&] { cursor.CheckWritable(); }), VTDB_NONE);
  EXPECT_TRUE(cursor.HasAutoIncField());
  ASSERT_EQ(cursor.Fields().size(), 5u);
  EXPECT_EQ(cursor.Fields()[1].origin, "URL2s.NAME");
  // Field numbers count from 1, so the field at index 1 has number 2.
  EXPECT_EQ(cursor.Fields()[1].sourceFieldNumber, 2);
  EXPECT_EQ(cursor.Fields()[1].originDatabase, directory_->Path());
  EXPECT_EQ(cursor.GetBlobDataSize(), cursor.GetBlobBlockSize() - 18);
  cursor.Close();
  // Once closed, the cursor accepts the same option that it refused above, and the writable check
  // then fails.
  cursor.SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { cursor.CheckWritable(); }), VTDB_OSEACCES);
}

TEST_F(DataCursorTest, ExclusiveCursorRefusesOthersButNotItsClone) {
  Create("T");
  TDataCursor first(*directory_);
  first.SetTableName("T");
  first.SetExclusive(true);
  first.Open();
  TDataCursor second(*directory_);
  second.SetTableName("T");
  // The directory finds T listed with one user and in exclusive mode. The second cursor is not a
  // clone, so OpenTable answers -VTDB_OSEACCES, which the cursor raises as an error.
  EXPECT_EQ(CodeOf([&] { second.Open(); }), VTDB_OSEACCES);
  EXPECT_FALSE(second.IsOpen());
  // A clone opens with the shared-exclusive mark, which lets it past the refusal that the second
  // cursor met. It works on the same table object and starts at the same position.
  std::unique_ptr<TDataCursor> clone = first.Clone();
  EXPECT_TRUE(clone->IsOpen());
  EXPECT_TRUE(clone->SharedExclusive());
  EXPECT_EQ(clone->Table(), first.Table());
  EXPECT_EQ(clone->SequenceNumber(), first.SequenceNumber());
  clone.reset();
  first.Close();
  // Two users were counted, the first cursor and its clone. The table leaves the list when the
  // second of them is gone.
  EXPECT_TRUE(directory_->OpenTables().empty());
}

TEST_F(DataCursorTest, AnExclusiveOpenInAnotherProcessRefusesOurs) {
  Create("T");
  std::string home = Home();
  // The child has its own session and table list, so use counts cannot cause this refusal; it has
  // to come from opening the files.
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
    TFileList list;
    TDataSession session;
    TDataDirectory& directory = session.OpenDataDirectory("db", home);
    directory.SetFileList(&list);
    TDataCursor cursor(directory);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.Open();
    // Sent once the table is open. The child then blocks in Receive, which keeps its cursor open
    // until the parent has made its check.
    self.Send('o');
    self.Receive();
    return 0;
  }));
  ASSERT_EQ(child.Receive(), 'o');
  TDataCursor cursor(*directory_);
  cursor.SetTableName("T");
  EXPECT_EQ(CodeOf([&] { cursor.Open(); }), VTDB_OSEACCES);
  EXPECT_FALSE(cursor.IsOpen());
  // Lets the child return; its cursor is destroyed on the way out. An exit code of 0 shows that
  // its own open succeeded.
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DataCursorTest, EncryptedTablesAskUntilTheSessionHoldsThePassword) {
  Create("Secret", "pw");
  TDataCursor cursor(*directory_);
  cursor.SetTableName("Secret");
  EXPECT_EQ(CodeOf([&] { cursor.Open(); }), VTDB_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(cursor.IsOpen());
  // The open failed before the new table was added to the list, so nothing is left behind for the
  // next attempt.
  EXPECT_TRUE(directory_->OpenTables().empty());
  int asked = 0;
  // The first call answers true without adding a password, so the open has to ask again. The
  // second call adds "pw", and the open succeeds with asked at 2.
  cursor.SetPasswordCallback([&] {
    if (++asked == 2) session_.AddPassword("pw");
    return true;
  });
  cursor.Open();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(cursor.IsOpen());
}

// Reader and writer belong to one session and so share one table object. What the writer flushes
// is visible to the reader in memory.
TEST_F(DataCursorTest, AnotherCursorsAppendIsSeenFromTheCachedHeaders) {
  Create("T");
  TDataCursor reader(*directory_);
  reader.SetTableName("T");
  reader.Open();
  TDataCursor writer(*directory_);
  writer.SetTableName("T");
  writer.Open();
  EXPECT_FALSE(reader.TableChanged());
  TDataTable& table = *writer.Table();
  TRecord* record = nullptr;
  ASSERT_TRUE(table.DataFile().GetRecord(nullptr, 1, TReadDirection::kForward, false, record));
  record->Clear(true);
  record->MarkChanged();
  table.DataFile().ReleaseRecord(record);
  // The flush runs under the table's write lock, which is given back before the reader looks.
  table.WriteLock();
  table.FlushBuffers(false, true, false, false, false);
  table.WriteUnlock();
  // Seen from the table's cached headers, without reading any file.
  vt::testing::TFaultySystemCalls counter;
  EXPECT_TRUE(reader.TableChanged());
  // Takes over the current change state, so that the same change is not reported twice.
  reader.CheckForChanges();
  EXPECT_FALSE(reader.TableChanged());
  EXPECT_EQ(counter.Calls(vt::testing::TFaultySystemCalls::TCall::kRead), 0);
}

TEST_F(DataCursorTest, KeysOfAnotherCollationVersionAreNotReadInStaleOrder) {
  Create("Local", {}, 1031);
  {
    // The inner block closes the stream, so the four zero bytes are in the index file before a
    // cursor opens it.
    std::fstream index(Path("Local.IDX"), std::ios::in | std::ios::out | std::ios::binary);
    index.seekp(3980);
    index.put('\0').put('\0').put('\0').put('\0');
  }
  TDataCursor shared(*directory_);
  shared.SetTableName("Local");
  // A shared open refuses the altered index, since other users could be reading by it.
  EXPECT_EQ(CodeOf([&] { shared.Open(); }), VTDB_INDEXCORRUPT);
  TDataCursor exclusive(*directory_);
  exclusive.SetTableName("Local");
  exclusive.SetExclusive(true);
  // An exclusive open is let through and marks the indexes for rebuilding instead of failing.
  exclusive.Open();
  EXPECT_TRUE(exclusive.Table()->IndexesNeedRebuild());
}

TEST_F(DataCursorTest, FilesWithoutWritePermissionOpenReadOnlyWithoutLocks) {
  Create("Locked");
  // The child may run as another user, who needs to enter the folder; 0755 allows that but no
  // writing.
  ASSERT_EQ(chmod(Home().c_str(), 0755), 0);
  for (const char* name : {"Locked.DAT", "Locked.IDX", "Locked.BLB"}) ASSERT_EQ(chmod(Path(name).c_str(), 0444), 0);
  std::string home = Home();
  // The check runs in a child so that giving up root rights does not affect the other tests. The
  // group is changed before the user, because a process that is no longer root could not change
  // it. Exit codes 2 to 6 tell which step failed.
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess&) {
    // Root may write anything: the check needs an ordinary user.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    TFileList list;
    TDataSession session;
    TDataDirectory& directory = session.OpenDataDirectory("db", home);
    directory.SetFileList(&list);
    TDataCursor cursor(directory);
    cursor.SetTableName("Locked");
    cursor.Open();
    if (!cursor.ReadOnly() || !cursor.Unlocked()) return 3;
    // Without locks, a request to lock a record is turned down, and no record shows as locked by
    // this process.
    if (cursor.Table()->LockRecord(1) || cursor.Table()->IsProcessLocked(1)) return 4;
    if (cursor.Table()->WriteLock()) return 5;
    return CodeOf([&] { cursor.CheckWritable(); }) == VTDB_OSEACCES ? 0 : 6;
  }));
  EXPECT_EQ(child.Wait(), 0);
}

// A computed field after the table's own fields.
// A computed field appended to `fields`, numbered after them.
TCursorField Computed(const std::vector<TCursorField>& fields, const std::string& name, uint8_t type, uint8_t size,
                      const std::string& expression) {
  TCursorField field;
  field.definition = testing::Field(name, type, size);
  // With five table fields the first computed field becomes number 6, the next 7.
  field.definition.FieldNumber = static_cast<uint16_t>(fields.size() + 1);
  field.definition.Calculated = 1;
  field.expressionText = expression;
  return field;
}

TEST_F(DataCursorTest, ComputedFieldsAreEvaluatedOverTheRecordBuffer) {
  Create("Sizes");
  TDataCursor cursor(*directory_);
  cursor.SetTableName("Sizes");
  cursor.Open();
  // Taken before the computed fields are added, because their offsets are measured from the end of
  // the stored record.
  const uint16_t recordSize = cursor.RecordBufferSize();
  std::vector<TCursorField> fields = cursor.Fields();
  fields.push_back(Computed(fields, "DOUBLED", kFieldTypeLargeInt, 0, "FILESIZE * 2"));
  fields.push_back(Computed(fields, "LABEL", kFieldTypeString, 30, "UPPER(name) + '!'"));
  fields.push_back(Computed(fields, "NEXT", kFieldTypeInteger, 0, "ID + 1"));
  cursor.SetFieldDefinitions(fields);
  ASSERT_TRUE(cursor.HasComputedFields());
  const auto& placed = cursor.Fields();
  // Computed fields lie behind the stored record, each with a leading presence byte. The large
  // integer takes 1 + 8 = 9 bytes, the string of 30 takes 1 + 30 + 1 = 32 with its terminator, and
  // the integer takes 1 + 4 = 5.
  EXPECT_EQ(placed[5].definition.Offset, recordSize);
  EXPECT_EQ(placed[6].definition.Offset, recordSize + 9);
  EXPECT_EQ(cursor.RecordBufferSize(), recordSize + 9 + 32 + 5);

  const TFieldDefinition& id = placed[0].definition;
  const TFieldDefinition& name = placed[1].definition;
  const TFieldDefinition& size = placed[2].definition;
  std::vector<uint8_t> buffer(cursor.RecordBufferSize());
  // The ID value sits right at its offset. Name and size instead have a presence byte of 1 first
  // and their value one byte later.
  StoreStoredValue<int32_t>(&buffer[id.Offset], 41);
  buffer[name.Offset] = 1;
  // The buffer starts out zeroed, so the three letters are already terminated.
  std::memcpy(&buffer[name.Offset + 1], "cat", 3);
  buffer[size.Offset] = 1;
  StoreStoredValue<int64_t>(&buffer[size.Offset + 1], 21);
  // Fills the three computed places from the values above: 21 * 2 = 42, "cat" becomes "CAT!", and
  // 41 + 1 = 42.
  cursor.ComputeFields(buffer.data());
  EXPECT_EQ(buffer[placed[5].definition.Offset], 1);
  EXPECT_EQ(LoadStoredValue<int64_t>(&buffer[placed[5].definition.Offset + 1]), 42);
  EXPECT_EQ(buffer[placed[6].definition.Offset], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(&buffer[placed[6].definition.Offset + 1]), "CAT!");
  EXPECT_EQ(LoadStoredValue<int32_t>(&buffer[placed[7].definition.Offset + 1]), 42);

  // An empty operand leaves the computed value empty, not a stale one.
  buffer[size.Offset] = 0;
  // The buffer still holds 42 from the first run, so the zeros below prove that the old result is
  // cleared along with its presence byte.
  cursor.ComputeFields(buffer.data());
  EXPECT_EQ(buffer[placed[5].definition.Offset], 0);
  EXPECT_EQ(LoadStoredValue<int64_t>(&buffer[placed[5].definition.Offset + 1]), 0);
}

TEST_F(DataCursorTest, AComputedFieldThatDoesNotBindKeepsTheOldList) {
  Create("Bad");
  TDataCursor cursor(*directory_);
  cursor.SetTableName("Bad");
  cursor.Open();
  const std::vector<TCursorField> before = cursor.Fields();
  // An unknown name, an unfinished expression and a field that cannot be used here are refused
  // with the same code. The cursor keeps its earlier fields in each case.
  for (const char* expression : {"NOSUCH + 1", "1 +", "BODY"}) {
    std::vector<TCursorField> fields = before;
    fields.push_back(Computed(fields, "X", kFieldTypeInteger, 0, expression));
    EXPECT_EQ(CodeOf([&] { cursor.SetFieldDefinitions(fields); }), VTDB_INVALIDVCHKSTRUCT) << expression;
    EXPECT_EQ(cursor.Fields().size(), before.size()) << expression;
    EXPECT_FALSE(cursor.HasComputedFields()) << expression;
  }
}

TEST(RemoteCursor, OpenRequestIsFramedExactly) {
  TDataSession session;
  testing::TCannedExchange exchange;
  session.SetExchange(&exchange);
  session.SetRemote(true);
  std::string four(4, '\0');
  // The table is new to the session: its state comes first.
  TDataHeader header;
  header.ChangeCount = 5;
  header.LanguageId = 1031;
  header.FieldCount = 1;
  header.RecordSize = 30;
  std::string dataImage(kDataHeaderSize, '\0');
  EncodeDataHeader(header, reinterpret_cast<uint8_t*>(dataImage.data()));
  std::string definition(kFieldDefinitionSize, '\0');
  EncodeFieldDefinition(testing::Field("NAME", kFieldTypeString, 20), reinterpret_cast<uint8_t*>(definition.data()));
  std::string indexImage(kIndexHeaderSize, '\0');
  std::string blobImage(kBlobHeaderSize, '\0');
  // Replies are used up in order: opening the directory, creating the cursor, opening the table.
  // The strings carry explicit lengths because they contain zero bytes, at which a plain literal
  // would end.
  exchange.replies = {
      testing::ReplyOf(0, {std::string("\x03\0\0\0", 4)}),  // directory handle
      testing::ReplyOf(0, {std::string("\x09\0\0\0", 4)}),  // cursor handle
      testing::ReplyOf(0, {std::string("\x01", 1), dataImage, definition, indexImage, blobImage,
                           std::string("\x01\0\0\0", 4), std::string("\x02\0\0\0", 4), std::string("\x07\0\0\0", 4),
                           std::string("\x06\0\0\0", 4), std::string("\x08\0\0\0", 4), four, std::string("\x01", 1),
                           std::string("\0", 1), std::string("\x00", 1)}),
  };
  TDataDirectory& directory = session.OpenDataDirectory("Pics", "");
  TDataCursor cursor(directory);
  EXPECT_EQ(cursor.RemoteHandle(), 9);
  cursor.SetTableName("Ab");
  cursor.SetExclusive(true);
  cursor.Open();
  ASSERT_EQ(exchange.requests.size(), 3u);
  using testing::Bytes;
  // The layout is total length 18, code 14, payload length 8, then a parameter as size 4 and value
  // 3, the directory handle: 4 + 2 + 4 + 8 = 18.
  EXPECT_EQ(exchange.requests[1], Bytes({18, 0, 0, 0, 14, 0, 8, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0}));
  // The payload holds cursor handle 9, the name "Ab" and three one-byte flags, the first being the
  // exclusive mark. With a 4-byte size before each that is 8 + 6 + 15 = 29, and 10 more bytes in
  // front make 39.
  EXPECT_EQ(exchange.requests[2], Bytes({39, 0, 0,   0,   15, 0, 29, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0, 2, 0,
                                         0,  0, 'A', 'b', 1,  0, 0,  0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  // Sequence number 1, record 2 and count 7 come from the values that follow the header images in
  // the reply.
  EXPECT_EQ(cursor.SequenceNumber(), 1);
  EXPECT_EQ(cursor.PhysicalRecordNumber(), 2);
  EXPECT_EQ(cursor.GetRecordCount(), 7);
  EXPECT_TRUE(cursor.AtBeginning());
  EXPECT_EQ(cursor.IndexNumber(), 0);
  // The state: the read-only attribute and the header images; the reply
  // state's counters are the newest.
  EXPECT_TRUE(cursor.ReadOnly());
  EXPECT_TRUE(cursor.Unlocked());
  TDataTable& table = *cursor.Table();
  EXPECT_EQ(table.DataFile().GetLanguageId(), 1031);
  EXPECT_EQ(table.DataFile().GetFieldCount(), 1);
  EXPECT_EQ(table.DataFile().GetFieldDefinition(1).FieldName, "NAME");
  // The header image says 5, but the counter sent later in the same reply says 6 and wins.
  EXPECT_EQ(table.DataFile().GetChangeCount(), 6);
  EXPECT_EQ(table.IndexFile().GetChangeCount(), 8);
}

TEST(RemoteCursor, TableStateIsReadOnlyWhenTheServerSendsIt) {
  struct TCase {
    TCurrency version;
    bool sameMarks;   // the cursor's SQL marks agree
    bool secondOpen;  // the table is already open in the session
    bool stateSent;
  };
  // The state comes with the table's first open in the session and when the SQL marks differ. The
  // 30300 case gets it even for a second open with equal marks, while 30500 and 30600 leave it out
  // there.
  const TCase cases[] = {
      {30300, true, true, true},  {30500, true, false, true}, {30500, true, true, false},
      {30600, true, true, false}, {30600, false, true, true}, {30800, true, false, true},
  };
  for (const TCase& c : cases) {
    TDataSession session;
    testing::TCannedExchange exchange;
    session.SetExchange(&exchange);
    session.SetRemote(true);
    session.SetServerVersion(c.version);
    const std::string handle("\x01\0\0\0", 4);
    std::vector<std::string> state;
    // From 30800 on the state starts with one more byte.
    if (c.version >= 30800) state.push_back(std::string(1, '\0'));
    state.push_back(std::string(1, '\0'));
    // A zeroed header image has a field count of 0, so no field definitions follow it.
    state.push_back(std::string(kDataHeaderSize, '\0'));
    state.push_back(std::string(kIndexHeaderSize, '\0'));
    state.push_back(std::string(kBlobHeaderSize, '\0'));
    std::vector<std::string> replyState = {handle,
                                           handle,
                                           handle,
                                           handle,
                                           handle,
                                           handle,
                                           std::string(1, '\0'),
                                           std::string(1, '\0'),
                                           std::string(1, '\0')};
    exchange.replies = {testing::ReplyOf(0, {handle}), testing::ReplyOf(0, {handle})};
    std::vector<std::string> first = state;
    first.insert(first.end(), replyState.begin(), replyState.end());
    exchange.replies.push_back(testing::ReplyOf(0, first));
    TDataDirectory& directory = session.OpenDataDirectory("Pics", "");
    TDataCursor opener(directory);
    opener.SetTableName("Ab");
    opener.Open();
    std::vector<std::string> second = c.stateSent ? state : std::vector<std::string>{};
    second.insert(second.end(), replyState.begin(), replyState.end());
    // The order follows the calls below: the second cursor gets its handle, the opener closes if
    // the case asks for it, and then the second open is answered.
    exchange.replies.push_back(testing::ReplyOf(0, {handle}));
    if (!c.secondOpen) exchange.replies.push_back(testing::ReplyOf(0, {}));  // the opener's close
    exchange.replies.push_back(testing::ReplyOf(0, second));
    TDataCursor cursor(directory);
    cursor.SetTableName("Ab");
    cursor.SetSqlResult(!c.sameMarks);
    // The opener is the only user, so closing it drops the shared table and the next open is a
    // first one again.
    if (!c.secondOpen) opener.Close();
    // A cursor that expects the state wrongly reads the reply out of step, which shows as an
    // exception or a wrong sequence number.
    EXPECT_NO_THROW(cursor.Open()) << c.version << " " << c.sameMarks << " " << c.secondOpen;
    EXPECT_EQ(cursor.SequenceNumber(), 1) << c.version;
  }
}

TEST(RemoteCursor, AHeaderImageOfTheWrongSizeIsRefused) {
  TDataSession session;
  testing::TCannedExchange exchange;
  session.SetExchange(&exchange);
  session.SetRemote(true);
  const std::string handle("\x01\0\0\0", 4);
  // The data header image is one byte short, so the open has to stop there and needs no further
  // reply parts.
  exchange.replies = {testing::ReplyOf(0, {handle}), testing::ReplyOf(0, {handle}),
                      testing::ReplyOf(0, {std::string(1, '\0'), std::string(kDataHeaderSize - 1, '\0')})};
  TDataDirectory& directory = session.OpenDataDirectory("Pics", "");
  TDataCursor cursor(directory);
  cursor.SetTableName("Ab");
  EXPECT_EQ(CodeOf([&] { cursor.Open(); }), VTDB_HEADERCORRUPT);
  EXPECT_FALSE(cursor.IsOpen());
}

}  // namespace
}  // namespace vt::tables
