#include "engine/storage/url_table.h"

#include <gtest/gtest.h>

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

std::string ThreadSessionName() {
  return "TS_" + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()) % 1000000007);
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

}  // namespace
}  // namespace vt::engine
