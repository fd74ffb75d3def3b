#include "tables/cursor/table_file_swap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <string>

#include "tables/cursor/data_table.h"
#include "tables/files/file_list.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

class TableFileSwapTest : public vt::testing::TempFolderTest {
 protected:
  // The old table T has three files, the new one N no BLOB file.
  void SetUp() override {
    TempFolderTest::SetUp();
    for (const auto& [name, content] : Original()) WriteFile(name, content);
  }
  static std::map<std::string, std::string> Original() {
    return {{"T.DAT", "old data"}, {"T.IDX", "old index"}, {"T.BLB", "old blobs"},
            {"N.DAT", "new data"}, {"N.IDX", "new index"}, {"T.DBK", "older backup"}};
  }
  TTableFileSwap Swap(bool keepOld) {
    TTableFileSwap swap;
    swap.list = &list_;
    swap.tableBase = Path("T");
    swap.newBase = Path("N");
    swap.keepOld = keepOld;
    swap.oldExtensions = {kDataBackupExtension, kIndexBackupExtension, kBlobBackupExtension};
    return swap;
  }
  // Every file of the folder with its content.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const char* name : {"T.DAT", "T.IDX", "T.BLB", "N.DAT", "N.IDX", "N.BLB", "T.DBK", "T.IBK", "T.BBK", "T~1.DAT",
                             "T~1.IDX", "T~1.BLB"}) {
      if (access(Path(name).c_str(), F_OK) == 0) files[name] = ReadFile(Path(name));
    }
    return files;
  }

  TFileList list_;
};

TEST_F(TableFileSwapTest, NewFilesTakeTheNamesAndTheOldOnesAreKeptOrDeleted) {
  SwapTableFiles(Swap(true));
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"T.DAT", "new data"},
                                                         {"T.IDX", "new index"},
                                                         {"T.DBK", "old data"},
                                                         {"T.IBK", "old index"},
                                                         {"T.BBK", "old blobs"}}));

  WriteFile("N.DAT", "newer data");
  WriteFile("N.IDX", "newer index");
  SwapTableFiles(Swap(false));
  // The backups of the first swap stay; the replaced files are gone.
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"T.DAT", "newer data"},
                                                         {"T.IDX", "newer index"},
                                                         {"T.DBK", "old data"},
                                                         {"T.IBK", "old index"},
                                                         {"T.BBK", "old blobs"}}));
}

// A failure at any move, the last one included, puts every file back.
TEST_F(TableFileSwapTest, AFailedMoveLeavesEveryFileWhereItWas) {
  for (bool keepOld : {true, false}) {
    // With a backup: the older one aside and three old files to the backup
    // names; without: three old files aside. Then two new files in.
    for (int failAt = 1; failAt <= (keepOld ? 6 : 5); ++failAt) {
      SCOPED_TRACE("keepOld " + std::to_string(keepOld) + ", move " + std::to_string(failAt));
      TTableFileSwap swap = Swap(keepOld);
      int moves = 0;
      swap.beforeMove = [&](const std::string&, const std::string&) {
        if (++moves == failAt) throw std::runtime_error("injected");
      };
      EXPECT_THROW(SwapTableFiles(swap), std::runtime_error);
      EXPECT_EQ(Files(), Original());
    }
  }
}

TEST_F(TableFileSwapTest, AsideNamesNeverReplaceAnExistingFile) {
  WriteFile("T~1.BLB", "a leftover");
  EXPECT_EQ(FreeTableBase(&list_, false, Path("T")), Path("T~2"));
  SwapTableFiles(Swap(false));
  EXPECT_EQ(ReadFile(Path("T~1.BLB")), "a leftover");
  EXPECT_EQ(ReadFile(Path("T.DAT")), "new data");
  EXPECT_EQ(access(Path("T~2.DAT").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace vt::tables
