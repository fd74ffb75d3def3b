#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tables/components/vtdb_session.h"
#include "tables/components/vtdb_table.h"
#include "tables/components/vtdb_table_test_support.h"
#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_table.h"
#include "tables/errors/engine_error.h"
#include "tests/support/child_process.h"

namespace vt::tables {
namespace {

using platform::TVariant;
using vt::testing::TChildProcess;

constexpr char kUrlTable[] = "URL2s.dat";

// Counts the dataset's refreshes, asked for or automatic, and runs
// `onNextChange` once, at the end of the next change of the whole data set
// (an open, a move, a refresh).
class TCountingTable : public TVTDBTable {
 public:
  TCountingTable() : TVTDBTable(nullptr) {}
  int refreshes = 0;
  std::function<void()> onNextChange;

  void DataEvent(platform::TDataEvent event, const void* info) override {
    TVTDBTable::DataEvent(event, info);
    if (event == platform::TDataEvent::deDataSetChange && onNextChange) std::exchange(onNextChange, nullptr)();
  }

 protected:
  void InternalRefresh() override {
    ++refreshes;
    TVTDBTable::InternalRefresh();
  }
};

// The URL table of a folder as the crawl engine opens it, in a session.
class TUrlTable {
 public:
  TUrlTable(const std::string& folder, const std::string& sessionName) {
    if (!sessionName.empty()) table_.SetSessionName(sessionName);
    table_.SetDatabaseName(folder);
    table_.SetTableName(kUrlTable);
    table_.Open();
  }
  TCountingTable& operator*() { return table_; }
  TCountingTable* operator->() { return &table_; }

  bool Find(const std::string& fn) { return table_.FindKey({TVariant(fn)}); }
  std::string Url() { return table_.FieldByName("URL")->AsString(); }
  // The crawl engine's step for one URL: found, or appended; a key
  // violation means another session appended it first, which is as good as
  // found. Answers whether this call appended the row.
  bool FindOrAppend(const std::string& fn, const std::string& url) {
    if (Find(fn)) return false;
    table_.Append();
    table_.FieldByName("FN")->SetAsString(fn);
    table_.FieldByName("URL")->SetAsString(url);
    try {
      table_.Post();
    } catch (const EVTDBEngineError& error) {
      table_.Cancel();
      if (error.ErrorCode() != VTDB_KEYVIOL) throw;
      return false;
    }
    return true;
  }

 private:
  TCountingTable table_;
};

std::string Fn(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%08x.jpg", static_cast<unsigned>(i) * 2654435761u);
  return name;
}

std::string Url(int i) {
  return "http://host" + std::to_string(i % 97) + ".test/pictures/" + Fn(i);
}

class TableProcessTest : public testing::TableTest {
 protected:
  // Several tests switch on strict change detection for the default
  // session, which outlives them: each test starts and ends with the
  // setting it found, so that a repeated run sees the same process state.
  void SetUp() override {
    testing::TableTest::SetUp();
    strictBefore_ = DefaultSession().StrictChangeDetection();
  }
  void TearDown() override {
    DefaultSession().SetStrictChangeDetection(strictBefore_);
    testing::TableTest::TearDown();
  }
  // The URL table with 64-byte BLOB blocks and rows "a", "b", "c" at
  // version 0.
  void CreateVersionTable();

 private:
  bool strictBefore_ = false;
};

TEST_F(TableProcessTest, TwoProcessesSeeEachOthersRows) {
  UrlTable().CreateTable();
  const std::string home = Home();
  TChildProcess child;
  ASSERT_TRUE(child.Start([&](TChildProcess& self) {
    try {
      // Reads check the other process's changes (BLOB reads included)
      // only with strict change detection; otherwise at the next write
      // or refresh.
      DefaultSession().SetStrictChangeDetection(true);
      TUrlTable table(home, "");
      self.Send('o');
      if (self.Receive() != 'p') return 2;
      table->AppendRecord({TVariant(std::string("child-1")), TVariant(std::string("from child"))});
      self.Send('1');
      if (self.Receive() != '2') return 3;
      table->Refresh();
      if (!table.Find("parent-1") || table.Url() != "from parent") return 4;
      // The record the parent is about to change is current, its BLOB
      // reference read.
      if (!table.Find("child-1") || table.Url() != "from child") return 5;
      self.Send('3');
      if (self.Receive() != '4') return 6;
      // The stale reference: the dataset refreshes and reads the new BLOB.
      const int refreshes = table->refreshes;
      if (table.Url() != "changed by the parent, and longer than it was") return 7;
      if (table->refreshes != refreshes + 1) return 10;
      if (table->FieldByName("FN")->AsString() != "child-1") return 8;
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      return 9;
    }
  }));
  ASSERT_EQ(child.Receive(), 'o');
  TUrlTable table(home, "");
  EXPECT_TRUE(table->IsEmpty());
  child.Send('p');
  ASSERT_EQ(child.Receive(), '1');
  EXPECT_FALSE(table.Find("child-1")) << "not before a refresh";
  table->Refresh();
  ASSERT_TRUE(table.Find("child-1"));
  EXPECT_EQ(table.Url(), "from child");
  table->AppendRecord({TVariant(std::string("parent-1")), TVariant(std::string("from parent"))});
  child.Send('2');
  ASSERT_EQ(child.Receive(), '3');
  ASSERT_TRUE(table.Find("child-1"));
  table->Edit();
  table->FieldByName("URL")->SetAsString("changed by the parent, and longer than it was");
  table->Post();
  child.Send('4');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(TableProcessTest, FourThreadsAndAProcessFindOrAppendTheSameUrls) {
  // Enough rows for the primary index to split many times under the race;
  // the workers' starting points cut them into the same five stretches
  // whatever their number, so more rows only repeat the same meetings.
  constexpr int kRows = 10000;
  constexpr int kThreads = 4;
  TVTDBTable& created = UrlTable();
  created.CreateTable();
  DefineUrl2s(created);
  AlterToUrl2s(created);
  const std::string home = Home();

  // Every worker walks all rows, each from its own starting point, so that
  // most rows are raced for by appends of other sessions.
  auto work = [&home](const std::string& sessionName, int start, std::atomic<int>& appended) {
    TUrlTable table(home, sessionName);
    for (int step = 0; step < kRows; ++step) {
      const int i = (start + step) % kRows;
      if (table.FindOrAppend(Fn(i), Url(i))) ++appended;
    }
  };
  TChildProcess child;
  ASSERT_TRUE(child.Start([&](TChildProcess& self) {
    if (self.Receive() != 'g') return 2;
    try {
      TVTDBSession session(nullptr);
      session.SetSessionName("TS_child");
      session.SetActive(true);
      std::atomic<int> appended{0};
      work("TS_child", kRows / 2, appended);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      return 3;
    }
    return 0;
  }));
  std::atomic<int> appended{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        TVTDBSession session(nullptr);
        const std::string name = "TS_" + std::to_string(t);
        session.SetSessionName(name);
        session.SetActive(true);
        work(name, t * kRows / (kThreads * 2), appended);
      } catch (const std::exception& e) {
        failures[static_cast<size_t>(t)] = e.what();
      }
    });
  child.Send('g');
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(child.Wait(), 0);
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");

  // Every row once: the primary index and a walk in physical order agree.
  TUrlTable table(home, "");
  EXPECT_EQ(table->RecordCount(), kRows);
  std::set<std::string> stored;
  for (int i = 0; i < kRows; ++i) {
    ASSERT_TRUE(table.Find(Fn(i))) << Fn(i);
    ASSERT_EQ(table.Url(), Url(i));
  }
  for (table->First(); !table->Eof(); table->Next())
    EXPECT_TRUE(stored.insert(table->FieldByName("FN")->AsString()).second) << "stored twice";
  EXPECT_EQ(stored.size(), static_cast<size_t>(kRows));
}

// A memo that names its version in every piece, over several 64-byte BLOB
// blocks, its length following the version: a read that mixed two commits
// shows pieces or a length that disagree.
std::string VersionMemo(int version) {
  std::string memo;
  for (int i = 0; i < 20 + version % 7; ++i) memo += std::to_string(version) + ";";
  return memo;
}

// The version a memo names; -1 when its pieces or length disagree.
int VersionOf(const std::string& memo) {
  const int version = std::atoi(memo.c_str());
  return memo == VersionMemo(version) ? version : -1;
}

// Sets row `fn`'s memo to `version`, or appends the row with it.
void Store(TUrlTable& table, const std::string& fn, int version) {
  if (table.Find(fn)) {
    table->Edit();
    table->FieldByName("URL")->SetAsString(VersionMemo(version));
    table->Post();
  } else {
    table->AppendRecord({TVariant(fn), TVariant(VersionMemo(version))});
  }
}

void TableProcessTest::CreateVersionTable() {
  TVTDBTable& created = UrlTable();
  created.CreateTable();
  DefineUrl2s(created);
  AlterToUrl2s(created);
  created.Open();
  for (const char* fn : {"a", "b", "c"}) created.AppendRecord({TVariant(std::string(fn)), TVariant(VersionMemo(0))});
  created.Close();
}

// Strict change detection reads from its caches while the stored change
// counters stay as they were, and must still meet every commit of a writer
// thread (another session of the process) and of another process: changed
// memos, appended and deleted rows, each read right after the commit
// returned, with the reader's pages of the row cached from the read before.
TEST_F(TableProcessTest, StrictReadsMeetEveryCommitOfAThreadAndAProcess) {
  CreateVersionTable();
  const std::string home = Home();
  TChildProcess child;
  ASSERT_TRUE(child.Start([&](TChildProcess& self) {
    try {
      // The thread changes the row this process edits next.
      DefaultSession().SetStrictChangeDetection(true);
      TUrlTable table(home, "");
      for (int round = 0;; ++round) {
        const char what = self.Receive();
        if (what == 'x') return 0;
        if (what == 'm') Store(table, "b", 100 + round);
        if (what == 'n') Store(table, "p" + std::to_string(round), round);
        if (what == 'd' && table.Find("c")) table->Delete();
        if (what != 'm' && what != 'n' && what != 'd') return 2;
        self.Send('k');
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      return 3;
    }
  }));
  DefaultSession().SetStrictChangeDetection(true);
  TUrlTable reader(home, "");
  auto memoOf = [&](const std::string& fn) { return reader.Find(fn) ? VersionOf(reader.Url()) : -2; };
  ASSERT_EQ(memoOf("b"), 0);
  int records = 3;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A writer thread in its own session: a changed memo, then a new row.
    std::string failure;
    std::thread writer([&] {
      try {
        TVTDBSession session(nullptr);
        session.SetSessionName("TS_writer");
        session.SetActive(true);
        TUrlTable table(home, "TS_writer");
        Store(table, "b", round);
        Store(table, "t" + std::to_string(round), round);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    writer.join();
    ASSERT_EQ(failure, "");
    EXPECT_EQ(memoOf("b"), round);
    EXPECT_EQ(memoOf("t" + std::to_string(round)), round);
    EXPECT_EQ(reader->RecordCount(), ++records);
    // The other process, one commit at a time.
    ASSERT_TRUE(child.Send('m'));
    ASSERT_EQ(child.Receive(), 'k');
    EXPECT_EQ(memoOf("b"), 100 + 2 * round);
    ASSERT_TRUE(child.Send('n'));
    ASSERT_EQ(child.Receive(), 'k');
    EXPECT_EQ(memoOf("p" + std::to_string(2 * round + 1)), 2 * round + 1);
    EXPECT_EQ(reader->RecordCount(), ++records);
  }
  EXPECT_EQ(memoOf("c"), 0);
  ASSERT_TRUE(child.Send('d'));
  ASSERT_EQ(child.Receive(), 'k');
  EXPECT_EQ(memoOf("c"), -2);
  EXPECT_EQ(reader->RecordCount(), records - 1);
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
}

// A memo read whose record image a commit made stale reads the record
// again, and its memo, as of one commit: a writer that commits again right
// after that record is read (here from the refresh's own end, in another
// session) waits for the memo read instead of turning it stale once more.
TEST_F(TableProcessTest, AStaleMemoIsReadWithItsRecordBeforeTheNextCommit) {
  CreateVersionTable();
  const std::string home = Home();
  DefaultSession().SetStrictChangeDetection(true);
  TUrlTable reader(home, "");
  TVTDBSession session(nullptr);
  session.SetSessionName("TS_writer");
  session.SetActive(true);
  TUrlTable writer(home, "TS_writer");
  // A write that meets the reader's lock gives up at once.
  writer->Cursor()->Table()->SetFileLockRule({1, 0});
  const auto tryStore = [&](int version) {
    try {
      Store(writer, "b", version);
      return VTDB_NONE;
    } catch (const EVTDBEngineError& e) {
      if (writer->State() != platform::TDataSetState::dsBrowse) writer->Cancel();
      return e.ErrorCode();
    }
  };

  ASSERT_TRUE(reader.Find("b"));
  ASSERT_EQ(tryStore(1), VTDB_NONE);
  TErrorCode during = VTDB_NONE;
  reader->onNextChange = [&] { during = tryStore(2); };
  int version = -3;
  try {
    version = VersionOf(reader.Url());
  } catch (const EVTDBEngineError& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_EQ(reader->refreshes, 1);
  EXPECT_EQ(version, during == VTDB_NONE ? 2 : 1) << "torn (-1)";
  EXPECT_EQ(during, VTDB_LOCKTIMEOUT) << "the commit did not wait for the read";
  // The lock went with the read: the next commit is read as it is.
  ASSERT_EQ(tryStore(3), VTDB_NONE);
  ASSERT_TRUE(reader.Find("b"));
  EXPECT_EQ(VersionOf(reader.Url()), 3);
}

// Writers that never pause, a thread on row "b" and a process on row "c":
// every strict read of a row shows one whole commit (no memo mixed from
// two), never older than one read before, and for the thread's row never
// older than the thread's last commit that returned before the read.
TEST_F(TableProcessTest, StrictReadsBesideNonstopWritersShowWholeCommitsInOrder) {
  CreateVersionTable();
  const std::string home = Home();
  TChildProcess child;
  ASSERT_TRUE(child.Start([&](TChildProcess& self) {
    try {
      TUrlTable table(home, "");
      self.Send('w');
      for (int version = 1; self.Receive(0) == 0; ++version) Store(table, "c", version);
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      return 3;
    }
  }));
  ASSERT_EQ(child.Receive(), 'w');
  std::atomic<int> committed{0};
  std::atomic<bool> stop{false};
  std::string failure;
  std::thread writer([&] {
    try {
      TVTDBSession session(nullptr);
      session.SetSessionName("TS_writer");
      session.SetActive(true);
      TUrlTable table(home, "TS_writer");
      for (int version = 1; !stop.load(); ++version) {
        Store(table, "b", version);
        committed.store(version);
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  DefaultSession().SetStrictChangeDetection(true);
  TUrlTable reader(home, "");
  int lastB = 0, lastC = 0;
  // Until both writers were met well past their start; the bound on reads
  // only keeps a stuck writer from hanging the test.
  // Failures end the reads, not the test: the writers are stopped first.
  const auto readVersion = [&](const char* key) { return reader.Find(key) ? VersionOf(reader.Url()) : -2; };
  try {
    for (int reads = 0; (lastB < 50 || lastC < 50) && reads < 200000; ++reads) {
      const int before = committed.load();
      const int b = readVersion("b");
      EXPECT_GE(b, before) << "a commit that returned was not seen, or torn (-1)";
      EXPECT_GE(b, lastB);
      const int c = readVersion("c");
      EXPECT_GE(c, lastC) << "torn (-1) or older than read before";
      if (b < std::max(before, lastB) || c < lastC) break;
      lastB = b;
      lastC = c;
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << "a strict read failed: " << e.what();
  }
  stop.store(true);
  writer.join();
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(failure, "");
  EXPECT_GE(lastB, 50);
  EXPECT_GE(lastC, 50);
}

}  // namespace
}  // namespace vt::tables
