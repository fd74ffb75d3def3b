/*
 * Checks the life of a project's map: trimmed entries gather in memory under a modified flag, a
 * save writes them out, and a load finds them again through the project's number. Each test gets a
 * fresh project numbered 7, and the saved text is compared exactly, line ends included.
 */
#include <gtest/gtest.h>

#include "engine/model/engine_test_support.h"
#include "engine/model/project.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/files/data_folder.h"
#include "platform/file_system.h"

namespace vt::engine {
namespace {

class ProjectMapTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project.ResetDefaults();
    project.IID = 7;
  }
  TDClass project;
};

TEST_F(ProjectMapTest, MapFileLivesInTheDataFolderUnderTheProjectsNumber) {
  EXPECT_EQ(project.MapFileName(), foundation::DataFolder() + "/7.map");
}

TEST_F(ProjectMapTest, BlankEntryCreatesNoMap) {
  // AddToMap returns on blank text before it reaches EnsureMap, so no map is made and no file is
  // read.
  for (const char* entry : {"", "   ", "\t\r\n"}) {
    project.AddToMap(entry);
    EXPECT_EQ(project.Map, nullptr) << '"' << entry << '"';
    EXPECT_FALSE(project.MapModified);
  }
}

TEST_F(ProjectMapTest, EntriesAreTrimmedSavedAndLoadedBack) {
  project.AddToMap("  site\\pics\\a.jpg\timage/jpeg  ");
  project.AddToMap("site\\index.html");
  ASSERT_NE(project.Map, nullptr);
  EXPECT_TRUE(project.MapModified);
  project.SaveMap();
  EXPECT_FALSE(project.MapModified);
  // The index line comes first although it was added second: the map is ordered by text, not by
  // insertion.
  EXPECT_EQ(ReadFile(project.MapFileName()), "site\\index.html\r\nsite\\pics\\a.jpg\timage/jpeg\r\n");

  auto copy = project.LoadMapCopy();
  EXPECT_EQ(copy->GetCount(), 2);
  EXPECT_EQ(copy->IndexOf("site\\pics\\a.jpg"), project.Map->IndexOf("site\\pics\\a.jpg"));

  // A second object with the same number reads the same file; EnsureMap lowers the flag after
  // loading, since its change handler can raise it.
  TDClass again;
  again.IID = 7;
  EXPECT_EQ(again.EnsureMap().GetCount(), 2);
  EXPECT_FALSE(again.MapModified);  // loading is no change
}

TEST_F(ProjectMapTest, MissingFileGivesAnEmptyMapAndNothingToSave) {
  EXPECT_EQ(project.EnsureMap().GetCount(), 0);
  EXPECT_FALSE(project.MapModified);
  // With the flag down, SaveMap returns before writing, so no empty file appears.
  project.SaveMap();
  EXPECT_FALSE(foundation::PathExists(project.MapFileName()));
}

TEST_F(ProjectMapTest, FailedSaveStaysModifiedAndIsWrittenNextTime) {
  project.AddToMap("site\\a.html");
  // A folder where the map file should be makes the write fail.
  ASSERT_TRUE(platform::CreateDirectory(project.MapFileName()));
  // SaveMap lowers the flag before writing and raises it again on failure; otherwise the second
  // call would return early and lose the entry.
  project.SaveMap();
  EXPECT_TRUE(project.MapModified);
  ASSERT_TRUE(platform::RemoveDirectory(project.MapFileName()));
  project.SaveMap();
  EXPECT_FALSE(project.MapModified);
  EXPECT_EQ(ReadFile(project.MapFileName()), "site\\a.html\r\n");
}

TEST_F(ProjectMapTest, FinishSavesTheMap) {
  project.AddToMap("site\\a.html");
  project.Running = true;
  // No SaveMap call stands here, so the file checked below must come from Finish.
  project.Finish();
  EXPECT_FALSE(project.MapModified);
  EXPECT_EQ(ReadFile(project.MapFileName()), "site\\a.html\r\n");
}

}  // namespace
}  // namespace vt::engine
