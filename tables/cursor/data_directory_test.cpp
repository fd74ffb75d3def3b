/*
 * Exercises a data directory end to end on real files in a temporary folder, over a canned remote
 * exchange, and with statements registered on it. The file tests go through the fixture's create
 * and open helpers, so each starts from a table that is on disk but closed. They then check return
 * codes, use counts and the list of open tables as opens, releases and transactions overlap. The
 * remote test compares the exact request bytes, and the last test counts destructor calls to show
 * who owns a statement.
 */
#include "tables/cursor/data_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tables/cursor/data_table.h"
#include "tables/errors/engine_error.h"
#include "tables/expr/sql_services.h"
#include "tables/files/file_list.h"
#include "tables/session/data_session.h"
#include "tables/session/remote_test_support.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

using testing::FiveFields;

class DataDirectoryTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    directory_ = &session_.OpenDataDirectory("db", Home());
    directory_->SetFileList(&list_);
  }
  // Creating a table also opens it, so the release is what leaves it closed; without it a later
  // exclusive open would meet a use count of 1.
  TDataTable* Create(const std::string& name) {
    TDataFileLayout layout;
    layout.fields = FiveFields();
    TDataTable* table = nullptr;
    EXPECT_EQ(directory_->CreateTable(name, false, false, layout, {}, table), 0);
    EXPECT_EQ(directory_->ReleaseTable(table, false), 0);
    return table;
  }
  // The directory reports a refusal as a negative return code, which callers pass as expected;
  // failures raised by the file layer pass through as exceptions.
  TDataTable* Open(const std::string& name, bool exclusive, int expected = 0, bool sharedExclusive = false) {
    TDataTable* table = nullptr;
    EXPECT_EQ(directory_->OpenTable(name, table, exclusive, sharedExclusive, false, false), expected) << name;
    return table;
  }

  // Declared before the session so that it is destroyed after it: the session's directory keeps
  // using this list while it closes its tables.
  TFileList list_;
  TDataSession session_;
  TDataDirectory* directory_ = nullptr;
};

TEST_F(DataDirectoryTest, OpenReleaseAndExclusiveRules) {
  Create("URL2s");
  EXPECT_TRUE(directory_->OpenTables().empty());
  TDataTable* first = Open("URL2s", false);
  // Blanks, case and the extension do not make a different table: both opens yield one object,
  // whose use count goes from 1 to 2.
  TDataTable* second = Open(" url2s.dat ", false);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->UseCount(), 2);
  Open("URL2s", true, -VTDB_OSEACCES);
  EXPECT_EQ(directory_->ReleaseTable(first, false), 0);
  EXPECT_TRUE(first->IsOpen());  // the other cursor keeps the files open
  EXPECT_EQ(directory_->ReleaseTable(first, false), 0);
  EXPECT_TRUE(directory_->OpenTables().empty());
  EXPECT_EQ(directory_->ReleaseTable(first, false), -VTDB_OSENOENT);

  TDataTable* exclusive = Open("URL2s", true);
  Open("URL2s", false, -VTDB_OSEACCES);
  // Only the last argument differs from the refused open above.
  EXPECT_EQ(Open("URL2s", false, 0, true), exclusive);  // a clone of the exclusive cursor
  TDataTable* unused = nullptr;
  EXPECT_EQ(directory_->DeleteTable("URL2s", false), -VTDB_OSEACCES);
  EXPECT_EQ(directory_->RenameTable("URL2s", "Other", false, false), -VTDB_OSEACCES);
  TDataFileLayout layout;
  EXPECT_EQ(directory_->CreateTable("URL2s", false, false, layout, {}, unused), -VTDB_OSEACCES);

  // Another session of the process is refused by the file layer.
  TDataSession other;
  TDataDirectory& otherDirectory = other.OpenDataDirectory("db", Home());
  otherDirectory.SetFileList(&list_);
  TDataTable* refused = nullptr;
  try {
    // The first session still holds the table exclusively. This conflict arrives as an exception
    // with the positive code, not as a negative return value.
    otherDirectory.OpenTable("URL2s", refused, false, false, false, false);
    ADD_FAILURE() << "opened";
  } catch (const EVTDBEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), VTDB_OSEACCES);
  }
}

TEST_F(DataDirectoryTest, ATransactionKeepsATableThatCanBeReopenedExclusivelyAndDeleted) {
  Create("Kept");
  TDataTable* table = Open("Kept", false);
  directory_->StartTransaction();
  EXPECT_TRUE(table->InTransaction());
  // The use count drops to 0, but closing stops early while the table is in a transaction, so its
  // files stay open.
  EXPECT_EQ(directory_->ReleaseTable(table, false), 0);
  ASSERT_EQ(directory_->OpenTables().size(), 1u);  // kept by the transaction
  EXPECT_EQ(Open("Kept", true), table);
  EXPECT_EQ(directory_->ReleaseTable(table, false), 0);
  EXPECT_EQ(directory_->DeleteTable("Kept", false), 0);
  EXPECT_TRUE(directory_->OpenTables().empty());
  EXPECT_FALSE(directory_->TableExists("Kept", false));
}

TEST_F(DataDirectoryTest, AnIntermediateCommitAllowsANewStart) {
  Create("T");
  TDataTable* table = Open("T", false);
  directory_->StartTransaction();
  // A commit that is not final clears the directory's mark but leaves each table's mark and
  // transaction lock in place, so the next start finds the table already in its transaction.
  directory_->Commit(false, false);
  EXPECT_FALSE(directory_->InTransaction());
  EXPECT_TRUE(table->InTransaction());
  directory_->StartTransaction();
  EXPECT_TRUE(directory_->InTransaction());
  directory_->Commit(true, false);
  EXPECT_FALSE(table->InTransaction());
  EXPECT_EQ(directory_->ReleaseTable(table, false), 0);
}

TEST_F(DataDirectoryTest, TempNamesSkipExistingFilesAndTablesExistWhateverTheCase) {
  std::string first = directory_->GetTempTableName(false);
  ASSERT_GE(first.size(), 6u);
  EXPECT_EQ(first.substr(first.size() - 5), "0.DAT");
  // Occupies the name ending in 0, so the next call has to move on to 1.
  WriteFile(first, "x");
  std::string second = directory_->GetTempTableName(false);
  EXPECT_EQ(second, first.substr(0, first.size() - 5) + "1.DAT");
  Create("URL2s");
  EXPECT_TRUE(directory_->TableExists("url2s.dat", false));
  EXPECT_TRUE(directory_->TableExists("URL2s", false));
  EXPECT_FALSE(directory_->TableExists("URL2s", true));
}

TEST_F(DataDirectoryTest, RemoteRequestsCarryTheHandle) {
  TDataSession session;
  testing::TCannedExchange exchange;
  session.SetExchange(&exchange);
  session.SetRemote(true);
  // One reply per request, in order: the open gets the handle 5 as four little-endian bytes, the
  // existence check gets a true byte, and the start and the commit get empty replies. The explicit
  // lengths keep the zero bytes in the strings.
  exchange.replies = {testing::ReplyOf(0, {std::string("\x05\0\0\0", 4)}),
                      testing::ReplyOf(0, {std::string("\x01", 1)}), testing::ReplyOf(0, {}), testing::ReplyOf(0, {})};
  TDataDirectory& directory = session.OpenDataDirectory("Pics", "");
  EXPECT_TRUE(directory.TableExists("T", true));
  directory.StartTransaction();
  directory.Commit(true, false);
  ASSERT_EQ(exchange.requests.size(), 4u);
  using testing::Bytes;
  // The leading 28 counts the whole request and 18 the bytes after the first ten. Each parameter
  // is a four-byte length and its bytes: 4 and the handle 5, 1 and the letter T, 1 and the flag
  // true.
  EXPECT_EQ(exchange.requests[1],
            Bytes({28, 0, 0, 0, 46, 0, 18, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 'T', 1, 0, 0, 0, 1}));
  // Same framing, with the handle followed by the commit's two flags, true and false.
  EXPECT_EQ(exchange.requests[3],
            Bytes({28, 0, 0, 0, 12, 0, 18, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

// A statement that registers itself as SQL statements do and tells when it
// is freed.
class TRegisteredStatement : public TQueryStatement {
 public:
  TRegisteredStatement(TDataDirectory& directory, int& freed) : directory_(directory), freed_(freed) {
    directory_.AddStatement(*this);
  }
  // Unregisters itself even when the directory is the one freeing it, so the directory's list
  // shrinks during that cleanup. The directory must outlive the statement.
  ~TRegisteredStatement() override {
    directory_.RemoveStatement(*this);
    ++freed_;
  }
  TExpressionParser& Parser() override { std::abort(); }
  void AddParam(TExpToken*) override {}
  size_t ParamCount() const override { return 0; }
  void TruncateParams(size_t) override {}
  std::unique_ptr<TDataQuery> CreateDataQuery() override { return nullptr; }
  int AddQuery(std::unique_ptr<TDataQuery>) override { return 0; }

 private:
  TDataDirectory& directory_;
  int& freed_;
};

TEST(DirectoryStatementsTest, OnlyServerSideDirectoriesKeepAndFreeTheirStatements) {
  int freed = 0;
  {
    TDataSession local;
    TDataDirectory directory(local);
    // Lives on the stack, which works only because a local directory does not take ownership; the
    // count of 1 below shows a single destruction.
    TRegisteredStatement statement(directory, freed);
    EXPECT_TRUE(directory.ServerStatements().empty());
  }
  EXPECT_EQ(freed, 1);

  TDataSession server(true);
  freed = 0;
  {
    TDataDirectory directory(server);
    {
      TRegisteredStatement gone(directory, freed);
      EXPECT_EQ(directory.ServerStatements().size(), 1u);
    }
    EXPECT_TRUE(directory.ServerStatements().empty());  // unregistered when freed
    // No pointer is kept: from here the directory's list is the only way to reach and free the
    // statement.
    new TRegisteredStatement(directory, freed);         // left behind by its client
    new TRegisteredStatement(directory, freed);
    EXPECT_EQ(directory.ServerStatements().size(), 2u);
  }
  // One from the inner scope plus the two freed by the directory.
  EXPECT_EQ(freed, 3);  // the closing directory freed the two left behind
}

}  // namespace
}  // namespace vt::tables
