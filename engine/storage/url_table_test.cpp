/*
 * Drives the URL table's store, look-up, open and close calls against real table files in a
 * temporary folder. Handles come from NewHandle, and stored pairs are read back either through
 * FindUrlByFileName or, after the handle is closed, through a separate table object in Rows. The
 * settings, the table state and the cache of pairs belong to the process, not to a handle, so the
 * fixture resets them around each test. Several tests also call ResetUrlTableState halfway, to
 * make the next open behave like that of a newly started process.
 */
#include "engine/storage/url_table.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "platform/clock.h"
#include "tables/components/vtdb_session.h"
#include "tables/components/vtdb_table.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/variant.h"
#include "tests/support/child_process.h"
#include "tests/support/old_table_writer.h"
#include "tests/support/temp_folder.h"

namespace vt::engine {
namespace {

namespace fs = std::filesystem;
using vt::testing::TChildProcess;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes from 0x80 up would be where char is signed.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A handle made and prepared as the engine makes it; closed when dropped.
std::unique_ptr<TDBURLs2> NewHandle(const std::string& sessionName = "") {
  auto handle = std::make_unique<TDBURLs2>();
  // An empty session name makes the process-wide handle, a name such as "TS_1" a parser thread's
  // handle. The tests depend on the difference: only the parser kind uses the shared cache, and
  // its stores answer false even when nothing could be recorded. No table is opened here for a
  // parser handle; the first store or look-up that needs one does that.
  InitUrlTable(handle.get(), sessionName);
  return handle;
}

// Gives each test default settings, fresh table state and its own log. The order in SetUp matters:
// the settings are replaced as a whole before Log is set, since the assignment would wipe a hook
// installed earlier.
class UrlTableTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ResetUrlTableState();
    logLines.clear();
    UrlTableSettings() = TUrlTableSettings();
    // The hook captures the fixture, so it must not outlive it; TearDown drops it by assigning
    // default settings.
    UrlTableSettings().Log = [this](const std::string& line) { logLines.push_back(line); };
  }
  void TearDown() override {
    ResetUrlTableState();
    UrlTableSettings() = TUrlTableSettings();
    tables::DefaultSession().SetActive(false);
    TempFolderTest::TearDown();
  }

  std::string DataDir() const { return Home() + "/data"; }

  // The data folder's file names as they are on disk.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::error_code error;
    // With an error code passed in, a data folder that does not exist gives an empty list instead
    // of an exception, so FileAnyCase can be asked before the first table is made.
    for (const auto& entry : fs::directory_iterator(DataDir(), error)) names.push_back(entry.path().filename());
    // Directory order is unspecified; sorting makes FileAnyCase pick the same file every time if
    // two names differ only in case.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The path of a data-folder file named in any case; "" when none.
  std::string FileAnyCase(const std::string& name) const {
    for (const std::string& file : Files())
      if (Lower(file) == Lower(name)) return DataDir() + "/" + file;
    return "";
  }

  // Every row of a table, FN to URL, read through the primary index.
  std::map<std::string, std::string> Rows(const std::string& tableName = kFirstUrlTableName) const {
    tables::TVTDBTable table(nullptr);
    table.SetDatabaseName(DataDir());
    table.SetTableName(tableName);
    table.Open();
    std::map<std::string, std::string> rows;
    // Keyed by FN, the map's size is the number of distinct names, the marker row included. That
    // is why the expected sizes below are one more than the pairs stored.
    for (table.First(); !table.Eof(); table.Next())
      rows[table.FieldByName("FN")->AsString()] = table.FieldByName("URL")->AsString();
    table.Close();
    return rows;
  }

  std::vector<std::string> logLines;
};

std::string Url(int i) {
  return "http://host" + std::to_string(i % 7) + ".test/a/b?x=" + std::to_string(i);
}
// Already in lower case, so a name can be compared directly with the keys that Rows returns, which
// the store lower-cases.
std::string Name(int i) {
  return "host.test/q/" + std::to_string(i) + "_aaaaaaaaaa.html";
}

TEST_F(UrlTableTest, AFreshFolderGetsTheFirstTableWithItsMarker) {
  auto handle = NewHandle();
  // False tells the caller that the pair is in the table; a process-wide handle answers true when
  // it could not record it. The name is given in mixed case and expected in lower case below,
  // while the URL must keep its capitals.
  EXPECT_FALSE(StoreUrlRow("Host.Test/Dir/Page_0123456789.HTML", "http://Host.test/dir/page?A=1", handle.get()));
  EXPECT_TRUE(handle->Opened);
  EXPECT_EQ(handle->TableName, "URL2s.dat");
  EXPECT_EQ(handle->DatabaseName, DataDir());
  // Known already: false again, and still one row.
  EXPECT_FALSE(StoreUrlRow("host.test/dir/page_0123456789.html", "http://other/", handle.get()));
  CloseUrlTable(handle.get());
  EXPECT_FALSE(handle->Opened);
  EXPECT_EQ(handle->Table, nullptr);

  const std::vector<std::string> files = Files();
  EXPECT_NE(FileAnyCase("URL2s.dat"), "") << "the engine names the files in its own case";
  const std::map<std::string, std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at("host.test/dir/page_0123456789.html"), "http://Host.test/dir/page?A=1");
  // Unlike names passed to StoreUrlRow, the marker's key keeps its capitals, and the map compares
  // case-sensitively, so the spelling must match exactly.
  const std::string marker = "c:\\download\\Local Files\\default2.html";
  ASSERT_EQ(rows.count(marker), 1u);
  const double day = std::stod(rows.at(marker));
  EXPECT_EQ(day, std::round(day));
  // The marker holds a whole day while the clock may carry a fraction: 46000 against 46000.75
  // differs by 0.75 and passes, whether the day was cut or rounded.
  EXPECT_LE(std::abs(day - platform::Now()), 1.0);
}

TEST_F(UrlTableTest, ALinkNameThatCannotBeReadBackIsRecordedAndFoundAgain) {
  auto handle = NewHandle();
  const TUrlTableHooks hooks = UrlTableHooksOf(handle.get());
  TDClass project;
  TGetRec rec;
  rec.Project = &project;
  std::string fileName;
  bool stored = false;
  // User information is dropped from the name, so only the table can give
  // the URL back.
  UrlToFileName(&rec, "http://u@host/x.jpg", fileName, stored, 0, nullptr, &hooks, false, false, false);
  // A true value would mean that the URL can't be recovered from the name; it stays false here
  // because the hooks recorded the pair in the table.
  EXPECT_FALSE(stored);
  // A look-up overwrites its argument with the URL, so it works on a copy and fileName remains
  // usable in the failure message.
  std::string name = fileName;
  ASSERT_TRUE(FindUrlByFileName(name, handle.get())) << fileName;
  EXPECT_EQ(name, "http://u@host/x.jpg");
  CloseUrlTable(handle.get());
  // Without a table the name is marked as one that cannot be read back.
  const TUrlTableHooks none = UrlTableHooksOf(nullptr);
  stored = false;
  UrlToFileName(&rec, "http://u@host/y.jpg", fileName, stored, 0, nullptr, &none, false, false, false);
  EXPECT_TRUE(stored);
}

TEST_F(UrlTableTest, KeysAreLowerCasedAndLookUpsReadBackslashesAsSlashes) {
  auto handle = NewHandle();
  EXPECT_FALSE(StoreUrlRow("Dir/Name_0123456789.HTML", "http://h/dir/name?q=1", handle.get()));
  EXPECT_FALSE(StoreUrlRow("Back\\Slash_0123456789.html", "http://h/back", handle.get()));
  EXPECT_FALSE(StoreUrlRow("CASE_0123456789.jpg", "http://h/case", handle.get()));
  EXPECT_FALSE(StoreUrlRow("case_0123456789.JPG", "http://h/other", handle.get())) << "known";
  // A key longer than the field would be cut and shared with every name of
  // the same beginning: it is refused, never stored cut.
  const std::string longA = std::string(250, 'n') + "/a.html";
  const std::string longB = std::string(250, 'n') + "/b.html";
  EXPECT_TRUE(StoreUrlRow(longA, "http://h/a", handle.get()));

  // What one look-up must answer and what the name must hold afterwards: the URL on a hit, the
  // unchanged input on a miss.
  struct TLookUp {
    std::string name;
    bool found;
    std::string result;
  };
  // The backslash row shows that stores and look-ups differ: the store keeps the backslash in the
  // key, the look-up searches for "back/slash_0123456789.html" and misses, although the row is
  // there and counted below. The "Case_" row expects the URL of the first of its two stores.
  const TLookUp cases[] = {
      {"DIR\\name_0123456789.html", true, "http://h/dir/name?q=1"},
      {"dir/NAME_0123456789.html", true, "http://h/dir/name?q=1"},
      {"Back\\Slash_0123456789.html", false, "Back\\Slash_0123456789.html"},
      {"Case_0123456789.Jpg", true, "http://h/case"},
      {"missing.html", false, "missing.html"},
      {longA, false, longA},
      {longB, false, longB},
  };
  for (const TLookUp& c : cases) {
    std::string name = c.name;
    EXPECT_EQ(FindUrlByFileName(name, handle.get()), c.found) << c.name;
    EXPECT_EQ(name, c.result);
  }
  CloseUrlTable(handle.get());
  EXPECT_EQ(Rows().size(), 4u) << "three pairs and the marker";

  // A null handle does nothing.
  std::string name = "dir/name_0123456789.html";
  EXPECT_TRUE(StoreUrlRow("x", "http://h/x", nullptr));
  EXPECT_FALSE(FindUrlByFileName(name, nullptr));
  EXPECT_EQ(name, "dir/name_0123456789.html");
  InitUrlTable(nullptr, "TS_1");
  OpenUrlTable(nullptr);
  CloseUrlTable(nullptr);
}

TEST_F(UrlTableTest, TwoParserThreadsStoringTheSameNamesWriteEachRowOnce) {
  constexpr int kNames = 300;
  std::vector<std::thread> threads;
  // One counter per thread, sized before the threads start, so each writes only its own element
  // and no lock is needed; the joins come before the values are read.
  std::vector<int> recorded(2, 0);
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      // The kernel's thread id keeps the two session names apart, giving each thread a session of
      // its own.
      auto handle = NewHandle("TS_" + std::to_string(syscall(SYS_gettid)));
      // A failed ASSERT leaves only this lambda, not the test; the thread's counter then stays 0
      // and the check after the joins fails as well.
      ASSERT_NE(handle->Session, nullptr);
      EXPECT_TRUE(handle->Session->Active());
      for (int i = 0; i < kNames; ++i) {
        // One thread counts up from 0 and the other down from 299, so each tends to write some
        // names first and to find others already written by its rival.
        const int n = t == 0 ? i : kNames - 1 - i;
        // A parser thread's store never answers true.
        if (!StoreUrlRow(Name(n), Url(n), handle.get())) ++recorded[static_cast<size_t>(t)];
      }
      CloseUrlTable(handle.get());
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(recorded, std::vector<int>({kNames, kNames}));
  // 300 pairs stay below the limit at which the cache is emptied, so every name stored by either
  // thread is still in it, once.
  EXPECT_EQ(UrlTableCacheCount(), static_cast<size_t>(kNames));

  const std::map<std::string, std::string> rows = Rows();
  EXPECT_EQ(rows.size(), static_cast<size_t>(kNames) + 1) << "every name once, and the marker";
  for (int i = 0; i < kNames; ++i) EXPECT_EQ(rows.at(Name(i)), Url(i));

  // The cache answers a parser thread's look-up, even for a name the table
  // has lost.
  auto handle = NewHandle("TS_lookup");
  std::string name = Name(7);
  EXPECT_TRUE(FindUrlByFileName(name, handle.get()));
  EXPECT_EQ(name, Url(7));
  EXPECT_EQ(handle->Table, nullptr) << "no table work";
}

TEST_F(UrlTableTest, TheSharedCacheIsEmptiedWholeBeyondAThousandPairs) {
  auto handle = NewHandle("TS_cache");
  // The limit is tested before a pair is added: store 1001 finds 1000 pairs and is kept, store
  // 1002 finds 1001, empties the cache and leaves only itself.
  for (int i = 0; i < 1001; ++i) StoreUrlRow(Name(i), Url(i), handle.get());
  EXPECT_EQ(UrlTableCacheCount(), 1001u);
  StoreUrlRow(Name(1001), Url(1001), handle.get());
  EXPECT_EQ(UrlTableCacheCount(), 1u);
  // A name found in the table enters the cache again.
  std::string name = Name(3);
  EXPECT_TRUE(FindUrlByFileName(name, handle.get()));
  EXPECT_EQ(UrlTableCacheCount(), 2u);
  // The process-wide handle keeps out of the cache.
  auto main = NewHandle();
  EXPECT_FALSE(StoreUrlRow("main_0123456789.html", "http://h/main", main.get()));
  EXPECT_EQ(UrlTableCacheCount(), 2u);
}

TEST_F(UrlTableTest, AFullTableRollsOverAndAMissIsFoundInTheOlderTable) {
  // One MiB instead of the default, so that the loop below reaches the limit with a moderate
  // number of rows.
  UrlTableSettings().RollOverSize = 1 << 20;
  auto first = NewHandle();
  int stored = 0;
  // Size of the biggest of the table's three files, so the test needn't know which one reaches the
  // limit first. Files not made yet are skipped, giving 0 before the first store.
  auto largest = [&] {
    int64_t size = 0;
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      const std::string file = FileAnyCase(std::string("URL2s") + ext);
      if (!file.empty()) size = std::max<int64_t>(size, static_cast<int64_t>(fs::file_size(file)));
    }
    return size;
  };
  // Sizes are checked once per 200 stores, so the table may end somewhat beyond the limit.
  // `stored` is both the next index and the number of rows written, which the row count at the end
  // relies on.
  while (largest() < (1 << 20)) {
    for (int i = 0; i < 200; ++i, ++stored) ASSERT_FALSE(StoreUrlRow(Name(stored), Url(stored), first.get()));
  }
  // The open handle stays on its table; the next open moves on.
  EXPECT_FALSE(StoreUrlRow(Name(stored), Url(stored), first.get()));
  ++stored;
  EXPECT_EQ(first->TableName, "URL2s.dat");
  CloseUrlTable(first.get());

  auto next = NewHandle("TS_next");
  EXPECT_FALSE(StoreUrlRow("fresh_0123456789.html", "http://h/fresh", next.get()));
  EXPECT_EQ(next->TableName, "URL2s1.dat");
  std::string name = Name(17);
  EXPECT_TRUE(FindUrlByFileName(name, next.get())) << "a miss in URL2s1 is looked up in URL2s";
  EXPECT_EQ(name, Url(17));
  // The handle's own TableName keeps naming the current table; only the table object is switched
  // to the older one.
  EXPECT_EQ(next->Table->TableName(), "URL2s.dat") << "left on the older table";
  // The next store goes back to the current table.
  EXPECT_FALSE(StoreUrlRow("second_0123456789.html", "http://h/second", next.get()));
  EXPECT_EQ(next->Table->TableName(), "URL2s1.dat");
  name = "nowhere.html";
  EXPECT_FALSE(FindUrlByFileName(name, next.get()));
  CloseUrlTable(next.get());

  EXPECT_EQ(Rows().size(), static_cast<size_t>(stored) + 1);
  const std::map<std::string, std::string> rolled = Rows("URL2s1.dat");
  EXPECT_EQ(rolled.size(), 2u) << "a roll-over table gets no marker when it is made";
  // A later process finds the roll-over table current at its first open
  // and marks it.
  ResetUrlTableState();
  auto later = NewHandle();
  OpenUrlTable(later.get());
  EXPECT_EQ(later->TableName, "URL2s1.dat");
  CloseUrlTable(later.get());
  EXPECT_EQ(Rows("URL2s1.dat").count(kUrlTableMarkerName), 1u);
}

TEST_F(UrlTableTest, AMissingIndexFileIsRebuiltWithItsKey) {
  auto handle = NewHandle();
  // 7919 and 300 share no factor, so the product modulo 300 visits every index once, but out of
  // order: 0, 119, 238, 57 and so on. The keys are thus inserted unsorted.
  for (int i = 0; i < 300; ++i) StoreUrlRow(Name((i * 7919) % 300), Url((i * 7919) % 300), handle.get());
  CloseUrlTable(handle.get());
  const std::string index = FileAnyCase("URL2s.idx");
  ASSERT_NE(index, "");
  ASSERT_TRUE(fs::remove(index));

  auto reopened = NewHandle("TS_reopen");
  // The rows were stored through the process-wide handle, which keeps out of the cache, so these
  // look-ups have to read the table and its rebuilt index.
  for (int i = 0; i < 300; ++i) {
    std::string name = Name(i);
    ASSERT_TRUE(FindUrlByFileName(name, reopened.get())) << i;
    EXPECT_EQ(name, Url(i));
  }
  ASSERT_NE(reopened->Table, nullptr);
  tables::TDataCursor& cursor = *reopened->Table->Cursor();
  EXPECT_FALSE(cursor.IsPrimaryIndexDefault()) << "the key on FN is back";
  EXPECT_EQ(cursor.GetIndexDefinition(0).CaseInsensitive, 1);
  EXPECT_EQ(cursor.GetIndexDefinition(0).Compression, 3);
  EXPECT_EQ(cursor.GetLanguageId(), 1033);
  CloseUrlTable(reopened.get());
  EXPECT_NE(FileAnyCase("URL2s.idx"), "");
  EXPECT_EQ(Rows().size(), 301u);
}

TEST_F(UrlTableTest, ATableWithACorruptHeaderIsMadeAfresh) {
  auto handle = NewHandle();
  for (int i = 0; i < 20; ++i) StoreUrlRow(Name(i), Url(i), handle.get());
  CloseUrlTable(handle.get());
  {
    // Opening for both in and out keeps the existing content, so only the first 64 bytes change.
    // The block closes the file, and so flushes it, before the table is opened again.
    std::fstream file(FileAnyCase("URL2s.dat"), std::ios::in | std::ios::out | std::ios::binary);
    file.write(std::string(64, '\xff').data(), 64);
  }
  ResetUrlTableState();
  auto reopened = NewHandle();
  std::string name = Name(3);
  EXPECT_FALSE(FindUrlByFileName(name, reopened.get()));
  EXPECT_NE(reopened->Table, nullptr);
  EXPECT_FALSE(StoreUrlRow("after_0123456789.html", "http://h/after", reopened.get()));
  CloseUrlTable(reopened.get());
  const std::map<std::string, std::string> rows = Rows();
  EXPECT_EQ(rows.size(), 2u) << "empty, then the marker and the new pair";
  EXPECT_EQ(rows.count(kUrlTableMarkerName), 1u);
  // Making a damaged table afresh is not logged; a log line is expected only when the table is
  // given up.
  EXPECT_TRUE(logLines.empty());
}

TEST_F(UrlTableTest, TheOldTableIsMigratedOnce) {
  vt::testing::TOldTableLayout old;
  old.version = 4;
  old.blobBlockSize = 128;
  old.fields.resize(2);
  old.fields[0].name = "FN";
  old.fields[0].size = 250;
  old.fields[1].name = "URL";
  old.fields[1].type = 3;
  old.fields[1].subType = 22;
  vt::testing::TOldIndexLayout primary;
  primary.fields = {1};
  primary.unique = true;
  primary.caseInsensitive = true;
  old.indexes = {primary};
  // Gives "old101" to "old112". The look-up of "OLD105" below therefore expects the URL of k = 5
  // and also shows that the case of the name does not matter after the move.
  for (int k = 1; k <= 12; ++k) {
    vt::testing::TOldRow row;
    row.cells = {"old" + std::to_string(100 + k), "http://old/" + std::to_string(k)};
    old.rows.push_back(row);
  }
  fs::create_directories(DataDir());
  vt::testing::WriteOldTable(DataDir(), "URLs", old);

  auto handle = NewHandle();
  std::string name = "OLD105";
  EXPECT_TRUE(FindUrlByFileName(name, handle.get()));
  EXPECT_EQ(name, "http://old/5");
  CloseUrlTable(handle.get());
  for (const std::string& file : Files()) {
    // rfind with position 0 tests only the beginning of the name, so "urls.dat" is caught while
    // "url2s.dat" is not.
    EXPECT_NE(Lower(file).rfind("urls.", 0), 0u) << file << ": moved";
    for (const char* backup : {".dup", ".bup", ".iup"})
      EXPECT_EQ(Lower(file).find(backup), std::string::npos) << file << ": the upgrade's backups go";
  }
  EXPECT_EQ(Rows().size(), 13u) << "the old rows and the marker";

  // With both tables there, the old one stays where it is.
  vt::testing::WriteOldTable(DataDir(), "URLs", old);
  // Makes the next open examine the folder anew, now with both tables in it. The unchanged count
  // of 13 rows then shows that nothing was migrated a second time.
  ResetUrlTableState();
  auto again = NewHandle();
  OpenUrlTable(again.get());
  CloseUrlTable(again.get());
  EXPECT_NE(FileAnyCase("URLs.dat"), "");
  EXPECT_NE(FileAnyCase("URLs.idx"), "");
  EXPECT_EQ(Rows().size(), 13u);
}

TEST_F(UrlTableTest, ATableThatKeepsFailingIsGivenUp) {
  struct TCase {
    const char* what;
    std::function<void()> arrange;
    int passes;  // table opens tried by the first open
  };
  const TCase cases[] = {
      // The data folder's place is taken by a file: nothing can be made.
      {"data folder unwritable", [this] { WriteFile("data", "not a folder"); }, 0},
      // Every table made afresh reads as damaged again.
      {"header damaged at every open",
       [] {
         // Runs before every open and overwrites the header again, so a table just made afresh is
         // damaged too. The folder is searched without regard to case because the file's name on
         // disk may be spelled differently from the path passed in.
         UrlTableSettings().BeforeOpen = [](const std::string& dataFile) {
           std::fstream file(dataFile, std::ios::in | std::ios::out | std::ios::binary);
           std::error_code error;
           for (const auto& entry : fs::directory_iterator(fs::path(dataFile).parent_path(), error))
             if (Lower(entry.path().filename()) == "url2s.dat") {
               std::fstream damaged(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
               damaged.write(std::string(64, '\xff').data(), 64);
             }
         };
       },
       4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs the fixture's fresh start, since a give-up, its log line and the hooks would
    // otherwise carry over from the case before.
    TearDown();
    SetUp();
    fs::remove_all(DataDir());
    c.arrange();
    int passes = 0;
    // Copied before the wrapper takes its place. It is empty in a case that installs no hook, and
    // calling an empty std::function would throw, hence the test inside the wrapper.
    auto damage = UrlTableSettings().BeforeOpen;
    UrlTableSettings().BeforeOpen = [&](const std::string& dataFile) {
      ++passes;
      if (damage) damage(dataFile);
    };

    auto main = NewHandle();
    OpenUrlTable(main.get());
    EXPECT_EQ(main->Table, nullptr);
    EXPECT_EQ(passes, c.passes) << "one open and at most three tables made afresh";
    EXPECT_TRUE(StoreUrlRow("a_0123456789.html", "http://h/a", main.get())) << "nothing recorded";
    std::string name = "a_0123456789.html";
    EXPECT_FALSE(FindUrlByFileName(name, main.get()));
    EXPECT_EQ(name, "a_0123456789.html");
    auto parser = NewHandle("TS_failing");
    // The same failure as above, but a parser's handle answers false where the process-wide one
    // answered true.
    EXPECT_FALSE(StoreUrlRow("b_0123456789.html", "http://h/b", parser.get()));
    EXPECT_EQ(parser->Table, nullptr);
    EXPECT_EQ(logLines.size(), 1u) << "the give-up is logged once";
  }
}

TEST_F(UrlTableTest, ASecondProcessReadsTheRowsTheFirstWrote) {
  constexpr int kNames = 100;
  TChildProcess child;
  // The child is started before the parent makes its handle, so it shares no open table with it.
  // Its outcome reaches the test only as an exit code, and each step that can fail has a different
  // one.
  ASSERT_TRUE(child.Start([&](TChildProcess& self) {
    // Blocks until the parent has stored all its rows; without this signal the child could look
    // for names not yet written.
    if (self.Receive() != 'w') return 2;
    auto handle = NewHandle("TS_" + std::to_string(syscall(SYS_gettid)));
    for (int i = 0; i < kNames; ++i) {
      std::string name = Name(i);
      if (!FindUrlByFileName(name, handle.get()) || name != Url(i)) return 3;
    }
    if (StoreUrlRow("child_0123456789.html", "http://h/child", handle.get())) return 4;
    CloseUrlTable(handle.get());
    return 0;
  }));
  auto handle = NewHandle();
  for (int i = 0; i < kNames; ++i) ASSERT_FALSE(StoreUrlRow(Name(i), Url(i), handle.get()));
  // The writer keeps its table open while the other process reads.
  child.Send('w');
  EXPECT_EQ(child.Wait(), 0);
  CloseUrlTable(handle.get());
  const std::map<std::string, std::string> rows = Rows();
  // 100 names, the marker and the child's own row make 102.
  EXPECT_EQ(rows.size(), static_cast<size_t>(kNames) + 2);
  EXPECT_EQ(rows.at("child_0123456789.html"), "http://h/child");
}

TEST_F(UrlTableTest, ADamagedIndexFileIsDeletedAndRebuilt) {
  auto handle = NewHandle();
  for (int i = 0; i < 300; ++i) StoreUrlRow(Name(i), Url(i), handle.get());
  CloseUrlTable(handle.get());
  // Every index page after the header overwritten.
  const std::string index = FileAnyCase("URL2s.idx");
  // The first 4096 bytes stay intact, so the header still looks right and the damage shows only in
  // the pages behind it.
  const std::streamsize pages = static_cast<std::streamsize>(fs::file_size(index)) - 4096;
  ASSERT_GT(pages, 0);
  {
    std::fstream file(index, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);
    file.write(std::string(static_cast<size_t>(pages), '\x5a').data(), pages);
  }

  auto reopened = NewHandle("TS_damaged");
  for (int i = 0; i < 300; ++i) {
    std::string name = Name(i);
    ASSERT_TRUE(FindUrlByFileName(name, reopened.get())) << i;
    EXPECT_EQ(name, Url(i));
  }
  CloseUrlTable(reopened.get());
  const std::string bytes = ReadFile(FileAnyCase("URL2s.idx"));
  // The overwritten file held at least `pages` bytes of this value. A rebuilt index may contain a
  // few by chance, so the check asks for fewer than half rather than none.
  EXPECT_LT(std::count(bytes.begin(), bytes.end(), '\x5a'), pages / 2) << "a new index file";
  EXPECT_EQ(Rows().size(), 301u);
}

}  // namespace
}  // namespace vt::engine
