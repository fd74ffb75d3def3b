// Backup and restore as a user runs them from the File menu of a real main
// window: the folder and file dialogs, the "already exists" question, and
// the restored project opened once the command has returned.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cstdio>

#include "tests/support/program_run.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/main/results/small_project_fixture.h"
#include "ui/main/settings.h"

namespace vt::testing {
namespace {

std::string ListMembers(const std::string& archive) {
  return CommandOutput("unzip -Z -1 '" + archive + "' 2>&1");
}

// "Temporary_" copies left anywhere below `root`.
std::string TemporaryCopies(const std::string& root) {
  std::string found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().rfind("Temporary_", 0) == 0) found += entry.path().string() + "\n";
  }
  return found;
}

using BackupWindowTest = TSmallProjectTest;

TEST_F(BackupWindowTest, BackupFromTheFileMenuThenRestoreUnderANewNameOpensIt) {
  TMainForm& form = OpenProject();
  const std::string lastUsed = form.LastUsedFolder();
  fs::create_directories(Path("carry"));
  TPromptAnswer folder;
  folder.Files = {Path("carry") + "/"};
  Script().Expect(TPromptKind::kFolder, "Select a destination for backup", folder);
  ASSERT_TRUE(Action("Backup1")->isEnabled());
  Action("Backup1")->trigger();
  ASSERT_TRUE(Script().Verify());
  EXPECT_EQ(ListMembers(Path("carry/P.vtb")), "other.jpg\na.jpg\nd.bin\nc.jpg\nP.vtp\n");
  EXPECT_EQ(form.LastUsedFolder(), lastUsed);
  // The project shown before is still the one the file map shows.
  EXPECT_EQ(Tables().FileMapName(), "P");

  // Another download folder, and a project of that name already there.
  vt::ui::WriteSettingText("DDir", Path("dl2"));
  TPromptAnswer file;
  file.Files = {Path("carry/P.vtb")};
  Script().Expect(TPromptKind::kOpenFile, "Restore Project from file", file);
  TPromptAnswer rename;
  rename.Fill = [](vt::ui::TDesktopForm& dialog) {
    auto& restore = static_cast<vt::ui::TdlgRestoreProject&>(dialog);
    restore.RenameButton()->click();
    restore.NewNameBox()->setText(QStringLiteral("Q"));
    restore.OkButton()->click();
  };
  Script().Expect(TPromptKind::kDialog, "TdlgRestoreProject", rename);
  Action("Restore1")->trigger();
  ASSERT_TRUE(Script().Verify());
  Settle();
  const std::vector<std::string> projects = TreeProjects();
  EXPECT_NE(std::find(projects.begin(), projects.end(), "Q.xml"), projects.end()) << projects.size();
  EXPECT_EQ(form.LastUsedFolder(), Path("carry") + "/");
  EXPECT_EQ(Tables().FileMapName(), "Q");
  std::vector<std::string> rows = Tables().FileMapPaths();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{Path("dl2/other.jpg"), Path("dl2/x/a.jpg"), Path("dl2/x/d.bin"),
                                            Path("dl2/x/sub/c.jpg")}));
  for (const std::string& row : rows) EXPECT_TRUE(fs::exists(row)) << row;
  EXPECT_EQ(ReadFile(Path("dl2/x/d.bin")), "data");
}

TEST_F(BackupWindowTest, OverwritingTheOpenProjectClosesItFirstAndOpensTheRestoredOne) {
  OpenProject();
  fs::create_directories(Path("carry"));
  TPromptAnswer folder;
  folder.Files = {Path("carry") + "/"};
  Script().Expect(TPromptKind::kFolder, "Select a destination for backup", folder);
  Action("Backup1")->trigger();
  ASSERT_TRUE(Script().Verify());
  // The files change after the backup; the overwrite brings them back
  // without a question (the download folder is the project's own).
  vt::ui::WriteSettingText("DDir", Path("dl"));
  vt::testing::WriteFixtureFile(Path("dl/x/d.bin"), "changed");

  TPromptAnswer file;
  file.Files = {Path("carry/P.vtb")};
  Script().Expect(TPromptKind::kOpenFile, "Restore Project from file", file);
  TPromptAnswer overwrite;
  overwrite.Fill = [](vt::ui::TDesktopForm& dialog) {
    auto& restore = static_cast<vt::ui::TdlgRestoreProject&>(dialog);
    restore.OverwriteButton()->click();
    restore.OkButton()->click();
  };
  Script().Expect(TPromptKind::kDialog, "TdlgRestoreProject", overwrite);
  Action("Restore1")->trigger();
  ASSERT_TRUE(Script().Verify());
  Settle();
  EXPECT_EQ(ReadFile(Path("dl/x/d.bin")), "data");
  const std::vector<std::string> projects = TreeProjects();
  EXPECT_EQ(std::count(projects.begin(), projects.end(), "P.xml"), 1);
  EXPECT_EQ(Tables().FileMapName(), "P");
  EXPECT_EQ(Tables().FileMapPaths().size(), 4u);
  EXPECT_EQ(TemporaryCopies(Home()), "");
}

}  // namespace
}  // namespace vt::testing
