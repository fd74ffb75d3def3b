/*
 * Exercises what a cursor carries besides its position: marks, the description, encryption state
 * and password of its table, and the callbacks it reports through. Tables are made through the
 * directory and then looked at through cursors, both open and closed, and what a closed cursor may
 * read depends on the passwords held by the session they share. The last test puts a scripted
 * exchange in place of local files, so its replies have to be queued in the order in which the
 * calls use them up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"

namespace vt::tables {
namespace {

using namespace testing;

class CursorMarksTest : public CursorTest {
 protected:
  // The table is released as soon as it is created, so each test decides for itself whether a
  // cursor reads it open or closed. The password alone decides on encryption: "" gives a plain
  // table, "pw" an encrypted one.
  void CreateWith(const std::string& name, const std::string& description, const std::string& password) {
    TDataFileLayout layout;
    layout.fields = ValueFields();
    layout.description = description;
    layout.encrypted = !password.empty();
    layout.password = password;
    TDataTable* table = nullptr;
    ASSERT_EQ(directory_->CreateTable(name, false, false, layout, {}, table), 0);
    ASSERT_EQ(directory_->ReleaseTable(table, false), 0);
  }
};

// The marks are set before Open because the setters for SQL source and temporary raise
// VTDB_TABLEOPEN afterwards. Reading both marks again after the refused calls shows that a refusal
// leaves the old value in place.
TEST_F(CursorMarksTest, SqlSourceAndTemporaryMarksOnlyWhileClosed) {
  Create("M");
  auto cursor = Cursor("M", false);
  cursor->SetSqlSource(true);
  cursor->SetTemporary(true);
  cursor->SetSqlResult(true);
  EXPECT_TRUE(cursor->SqlSource());
  EXPECT_TRUE(cursor->Temporary());
  EXPECT_TRUE(cursor->SqlResult());
  cursor->Open();
  EXPECT_EQ(CodeOf([&] { cursor->SetTemporary(false); }), VTDB_TABLEOPEN);
  EXPECT_EQ(CodeOf([&] { cursor->SetSqlSource(false); }), VTDB_TABLEOPEN);
  EXPECT_TRUE(cursor->Temporary());
  EXPECT_TRUE(cursor->SqlSource());
  // The SQL result mark is only stored.
  cursor->SetSqlResult(false);
  EXPECT_FALSE(cursor->SqlResult());
}

// The values come from the open table or, closed, from the table's file;
// an encrypted table's are unscrambled, and only for a session that holds
// its password.
TEST_F(CursorMarksTest, TableValuesOpenAndClosed) {
  CreateWith("Plain", "holiday pictures", "");
  CreateWith("Secret", "private pictures", "pw");
  struct TCase {
    const char* table;
    bool open;
    const char* description;
    bool encrypted;
    const char* password;
  };
  // Each table appears once open and once closed with the same expected values, so the two ways of
  // reading must agree.
  const std::vector<TCase> cases = {
      {"Plain", true, "holiday pictures", false, ""},
      {"Plain", false, "holiday pictures", false, ""},
      {"Secret", true, "private pictures", true, "pw"},
      {"Secret", false, "private pictures", true, "pw"},
  };
  // Must come before the loop: without the password the closed "Secret" case would be refused with
  // VTDB_NOTSUFFTABLERIGHTS, as the second half of the test shows.
  session_.AddPassword("pw");
  for (const TCase& c : cases) {
    auto cursor = Cursor(c.table, false);
    if (c.open) cursor->Open();
    EXPECT_EQ(cursor->GetDescription(), c.description) << c.table << c.open;
    EXPECT_EQ(cursor->IsEncrypted(), c.encrypted) << c.table << c.open;
    EXPECT_EQ(cursor->GetTablePassword(), c.password) << c.table << c.open;
  }

  // Closed and without the password: the callback is asked until the
  // session holds it; none, or one answering false, refuses.
  session_.DeleteAllPasswords();
  auto cursor = Cursor("Secret", false);
  EXPECT_EQ(CodeOf([&] { cursor->GetTablePassword(); }), VTDB_NOTSUFFTABLERIGHTS);
  // With no callback set the answer is false, the same as a callback that declines.
  EXPECT_FALSE(cursor->CallPasswordCallback());
  cursor->SetPasswordCallback([] { return false; });
  EXPECT_EQ(CodeOf([&] { cursor->GetDescription(); }), VTDB_NOTSUFFTABLERIGHTS);
  int asked = 0;
  // The first call answers true without adding the password, so the cursor has to ask again; the
  // second call adds it and the read goes through. That makes asked exactly 2.
  cursor->SetPasswordCallback([&] {
    if (++asked == 2) session_.AddPassword("pw");
    return true;
  });
  EXPECT_EQ(cursor->GetTablePassword(), "pw");
  EXPECT_EQ(asked, 2);
  // A closed cursor on a table that is not there raises the file's error.
  EXPECT_NE(CodeOf([&] { Cursor("Missing", false)->GetDescription(); }), VTDB_NONE);
}

TEST_F(CursorMarksTest, InvokersCallWhatIsSetAndDoNothingOtherwise) {
  Create("M");
  auto cursor = Cursor("M", false);
  // Unset: nothing happens and the data-loss flags stay as they were.
  cursor->ReportRepairProgress("step", 10);
  cursor->ReportRepairLog("line");
  cursor->ReportUpgradeProgress("step", 20);
  cursor->ReportUpgradeLog("line");
  cursor->ReportRestructureProgress(30);
  // Both flags start as the opposite of what the data-loss callback writes later, so an unwanted
  // change here and a missing change there would both be noticed.
  bool continueRestructure = true;
  bool stopAsking = false;
  cursor->ReportDataLost(3, "NAME", continueRestructure, stopAsking);
  EXPECT_TRUE(continueRestructure);
  EXPECT_FALSE(stopAsking);

  std::vector<std::string> calls;
  cursor->SetRepairProgressCallback([&](std::string_view step, int percent) {
    calls.push_back("repair " + std::string(step) + " " + std::to_string(percent));
  });
  cursor->SetRepairLogCallback([&](std::string_view text) { calls.push_back("repair log " + std::string(text)); });
  cursor->SetUpgradeProgressCallback([&](std::string_view step, int percent) {
    calls.push_back("upgrade " + std::string(step) + " " + std::to_string(percent));
  });
  cursor->SetUpgradeLogCallback([&](std::string_view text) { calls.push_back("upgrade log " + std::string(text)); });
  cursor->SetRestructureProgressCallback(
      [&](int percent) { calls.push_back("restructure " + std::to_string(percent)); });
  // The two flags arrive by reference, so what the callback writes lands in the caller's
  // continueRestructure and stopAsking.
  cursor->SetDataLostCallback([&](int cause, std::string_view context, bool& goOn, bool& stop) {
    calls.push_back("lost " + std::to_string(cause) + " " + std::string(context));
    goOn = false;
    stop = true;
  });
  cursor->ReportRepairProgress("Verifying", 10);
  cursor->ReportRepairLog("fixed");
  cursor->ReportUpgradeProgress("Converting", 20);
  cursor->ReportUpgradeLog("converted");
  cursor->ReportRestructureProgress(30);
  cursor->ReportDataLost(3, "NAME", continueRestructure, stopAsking);
  EXPECT_FALSE(continueRestructure);
  EXPECT_TRUE(stopAsking);
  // All callbacks write to one list, so this single comparison checks arguments, order and that
  // each report made exactly one call.
  EXPECT_EQ(calls, (std::vector<std::string>{"repair Verifying 10", "repair log fixed", "upgrade Converting 20",
                                             "upgrade log converted", "restructure 30", "lost 3 NAME"}));
  cursor->SetPasswordCallback([] { return true; });
  EXPECT_TRUE(cursor->CallPasswordCallback());
}

// A closed cursor of a remote session asks the server for the header.
TEST_F(RemoteCursorTest, AClosedRemoteCursorReadsTheHeaderFromTheServer) {
  session_.SetExchange(&exchange_);
  session_.SetRemote(true);
  session_.SetServerVersion(40000);
  TDataHeader header;
  header.Description = "remote pictures";
  std::string image(kDataHeaderSize, '\0');
  // The image is produced by the encoder for table headers, so the description has to survive the
  // round trip through the stored form.
  EncodeDataHeader(header, reinterpret_cast<uint8_t*>(image.data()));
  // The header image is the third reply; the 9 in the second one comes back below as the first
  // parameter of the header request.
  exchange_.replies = {ReplyOf(0, {Int32(3)}), ReplyOf(0, {Int32(9)}), ReplyOf(0, {image})};
  TDataDirectory& directory = session_.OpenDataDirectory("Pics", "");
  TDataCursor cursor(directory);
  cursor.SetTableName("Remote");
  // Forgets the requests made so far, so that the count below covers GetDescription alone.
  exchange_.requests.clear();
  EXPECT_EQ(cursor.GetDescription(), "remote pictures");
  ASSERT_EQ(exchange_.requests.size(), 1u);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), 45);
  EXPECT_EQ(Params(exchange_.requests[0]), (std::vector<std::string>{Int32(9), "Remote", std::string(1, '\0')}));
}

}  // namespace
}  // namespace vt::tables
