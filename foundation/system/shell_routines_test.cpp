/*
 * Runs the shell routines and checks their real effects, with a test script as the desktop opener,
 * the registry, and files in a temporary folder. Environment variables and the keyboard state
 * outlast a single test, so the tests that change them put them back at their end.
 */
#include "foundation/system/shell_routines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/system/registry_routines.h"
#include "platform/delayed_move.h"
#include "platform/keyboard_state.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

class ShellRoutinesTest : public vt::testing::TempFolderTest {};

TEST_F(ShellRoutinesTest, OpenFileFailsWithoutAnAssociatedProgram) {
  // A stand-in opener that answers as xdg-open does for a type without a program.
  const std::string savedPath = std::getenv("PATH");
  // The script exits with whatever OPENER_EXIT holds, so one script can play both outcomes.
  WriteFile("bin/xdg-open", "#!/bin/sh\nexit ${OPENER_EXIT}\n");
  chmod(Path("bin/xdg-open").c_str(), 0755);
  // Put in front of the old path so that this script is found before an installed xdg-open.
  setenv("PATH", (Path("bin") + ":" + savedPath).c_str(), 1);
  setenv("OPENER_EXIT", "3", 1);
  EXPECT_FALSE(ShellOpenFile(u"/tmp/file.unassociated"));
  setenv("OPENER_EXIT", "0", 1);
  EXPECT_TRUE(ShellOpenFile(u"/tmp/file.jpg"));
  setenv("PATH", savedPath.c_str(), 1);
  unsetenv("OPENER_EXIT");
}

TEST(IsAdminUserTest, OnlyARootProcessHasTheRights) {
  EXPECT_EQ(IsAdminUser(), geteuid() == 0);
}

TEST(IsShiftDownTest, FollowsTheThreadsKeyboardState) {
  EXPECT_FALSE(IsShiftDown());  // nothing reported: no key is down
  platform::SetModifierKeyDown(platform::TModifierKey::kShift, true);
  EXPECT_TRUE(IsShiftDown());
  platform::SetModifierKeyDown(platform::TModifierKey::kShift, false);
  EXPECT_FALSE(IsShiftDown());
}

TEST_F(ShellRoutinesTest, RegisterFileTypeWritesBothClassesTrees) {
  RegisterFileType("Vistrel Project file", ".vtp", "/opt/vistrel/vistrel", 0);
  // The same four entries must appear under both roots; only the prefix of the key differs.
  for (const auto& [root, prefix] : {std::pair{TRegRoot::kClassesRoot, std::string()},
                                     std::pair{TRegRoot::kLocalMachine, std::string("Software\\CLASSES\\")}}) {
    EXPECT_EQ(RegReadStringA(root, prefix + ".vtp", ""), "Vistrel Project file");
    EXPECT_EQ(RegReadStringA(root, prefix + "Vistrel Project file", ""), "Vistrel Project file");
    EXPECT_EQ(RegReadStringA(root, prefix + "Vistrel Project file\\DefaultIcon", ""), "/opt/vistrel/vistrel,0");
    EXPECT_EQ(RegReadStringA(root, prefix + "Vistrel Project file\\shell\\open\\command", ""),
              "/opt/vistrel/vistrel %1");
  }
}

TEST_F(ShellRoutinesTest, MoveFileAtRebootWaitsForTheNextStart) {
  WriteFile("old.bin", "1");
  WriteFile("nul.bin", "2");
  WriteFile("from.bin", "3");
  // A missing source schedules nothing, which is why three moves run below and not four.
  MoveFileAtReboot(Path("missing.bin"), Path("never.bin"));
  MoveFileAtReboot(Path("old.bin"), "");
  // The target decides: "NUL" in capitals means delete, whatever the source is called.
  MoveFileAtReboot(Path("nul.bin"), "NUL");
  MoveFileAtReboot(Path("from.bin"), Path("to.bin"));
  // Still there, since scheduling alone must not touch the file; the move happens in
  // RunScheduledMoves.
  EXPECT_TRUE(std::filesystem::exists(Path("old.bin")));
  EXPECT_EQ(platform::RunScheduledMoves(), 3);
  EXPECT_FALSE(std::filesystem::exists(Path("old.bin")));
  EXPECT_FALSE(std::filesystem::exists(Path("nul.bin")));
  EXPECT_EQ(ReadFile(Path("to.bin")), "3");
  EXPECT_FALSE(std::filesystem::exists(Path("never.bin")));
}

}  // namespace
}  // namespace vt::foundation
