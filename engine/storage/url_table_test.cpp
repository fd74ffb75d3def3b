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

#include "platform/clock.h"
#include "platform/dataset/variant.h"
#include "tables/components/vtdb_session.h"
#include "tables/components/vtdb_table.h"
#include "tables/cursor/data_cursor.h"
#include "tests/support/child_process.h"
#include "tests/support/old_table_writer.h"
#include "tests/support/temp_folder.h"

namespace vt::engine {
namespace {

namespace fs = std::filesystem;
using vt::testing::TChildProcess;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A handle made and prepared as the engine makes it; closed when dropped.
std::unique_ptr<TDBURLs2> NewHandle(const std::string& sessionName = "") {
  auto handle = std::make_unique<TDBURLs2>();
  InitUrlTable(handle.get(), sessionName);
  return handle;
}

class UrlTableTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ResetUrlTableState();
    UrlTableSettings() = TUrlTableSettings();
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
    for (const auto& entry : fs::directory_iterator(DataDir(), error)) names.push_back(entry.path().filename());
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
std::string Name(int i) {
  return "host.test/q/" + std::to_string(i) + "_aaaaaaaaaa.html";
}

TEST_F(UrlTableTest, AFreshFolderGetsTheFirstTableWithItsMarker) {
  auto handle = NewHandle();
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
  const std::string marker = "c:\\download\\Local Files\\default2.html";
  ASSERT_EQ(rows.count(marker), 1u);
  const double day = std::stod(rows.at(marker));
  EXPECT_EQ(day, std::round(day));
  EXPECT_LE(std::abs(day - platform::Now()), 1.0);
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

  struct TLookUp {
    std::string name;
    bool found;
    std::string result;
  };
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
  std::vector<int> recorded(2, 0);
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      auto handle = NewHandle("TS_" + std::to_string(syscall(SYS_gettid)));
      ASSERT_NE(handle->Session, nullptr);
      EXPECT_TRUE(handle->Session->Active());
      for (int i = 0; i < kNames; ++i) {
        const int n = t == 0 ? i : kNames - 1 - i;
        // A parser thread's store never answers true.
        if (!StoreUrlRow(Name(n), Url(n), handle.get())) ++recorded[static_cast<size_t>(t)];
      }
      CloseUrlTable(handle.get());
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(recorded, std::vector<int>({kNames, kNames}));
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
}  // namespace
}  // namespace vt::engine
