/*
 * Gives the rest of the program its shell, keyboard and rights calls on top of the platform layer.
 * Registering a file type goes through the registry routines, and a move at restart is only
 * scheduled here and carried out later.
 */
#include "foundation/system/shell_routines.h"

#include "foundation/files/byte_path_files.h"
#include "foundation/system/registry_routines.h"
#include "foundation/text/encoding.h"
#include "platform/delayed_move.h"
#include "platform/keyboard_state.h"
#include "platform/process_rights.h"
#include "platform/shell.h"

namespace vt::foundation {

namespace {

constexpr char kClassesBelowMachine[] = "Software\\CLASSES\\";

// Only the listed codes and 26 to 32 mean failure; any other result, such as 33 or 42, passes as
// success.
bool IsShellFailure(int result) {
  switch (result) {
    case 0:
    case 2:
    case 3:
    case 5:
    case 8:
    case 11:
      return true;
    default:
      return result >= 26 && result <= 32;
  }
}

// Setting bit 0x20 turns "NUL" into "nul"; the length is tested first so that the three indexes
// exist.
bool BeginsWithNul(const std::string& name) {
  return name.size() >= 3 && (name[0] | 0x20) == 'n' && (name[1] | 0x20) == 'u' && (name[2] | 0x20) == 'l';
}

}  // namespace

bool IsShiftDown() {
  return platform::IsModifierKeyDown(platform::TModifierKey::kShift);
}

bool IsAdminUser() {
  return platform::ProcessHasAdminRights();
}

bool ShellOpenFile(const std::u16string& path) {
  return !IsShellFailure(platform::ShellExecuteOpen(WideToUtf8(path)));
}

void RegisterFileType(const std::string& typeName, const std::string& ext, const std::string& programPath,
                      int iconNumber) {
  // The extension's key names the type, and the keys below that type hold icon and command; each
  // text is stored as its key's default value.
  const struct {
    std::string key;
    std::string value;
  } entries[] = {
      {ext, typeName},
      {typeName, typeName},
      {typeName + "\\DefaultIcon", programPath + "," + std::to_string(iconNumber)},
      {typeName + "\\shell\\open\\command", programPath + " %1"},
  };
  for (const auto& entry : entries) RegWriteStringA(TRegRoot::kClassesRoot, entry.key, "", entry.value);
  for (const auto& entry : entries) {
    RegWriteStringA(TRegRoot::kLocalMachine, kClassesBelowMachine + entry.key, "", entry.value);
  }
}

void MoveFileAtReboot(const std::string& fileName, const std::string& newName) {
  // The file must exist at the time of this call, not just at the next start.
  if (!PathExists(fileName)) return;
  platform::ScheduleMoveAtNextStart(fileName, newName.empty() || BeginsWithNul(newName) ? "" : newName);
}

}  // namespace vt::foundation
