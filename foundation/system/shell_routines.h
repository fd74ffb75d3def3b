// The program's few contacts with the desktop shell and the operating system:
// the administrator test, opening a file with its program, registering the
// program's file types, and moving or deleting a file at the next start.
// None raises.
#pragma once

#include <cstdint>
#include <string>

namespace vt::foundation {

// True when the process runs with administrator rights now. Thread-safe.
bool IsAdminUser();

// True when the calling thread's keyboard state shows a Shift key down;
// false where no keyboard state is known (no window toolkit on the thread).
bool IsShiftDown();

// Asks the shell to open `path` with its associated program. False when the
// shell reports a failure (no such file, no associated program, ...).
bool ShellOpenFile(const std::u16string& path);

// Registers `ext` (with its dot) as the type `typeName` opened by
// `programPath` with the icon `iconNumber` of the program, under the classes
// root and again under the local machine's "Software\CLASSES". Failures of
// single writes are ignored.
void RegisterFileType(const std::string& typeName, const std::string& ext, const std::string& programPath,
                      int iconNumber);

// Arranges for `fileName` to be moved to `newName` at the program's next
// start, or deleted when `newName` is empty or begins with "nul" in any case.
// Does nothing when the file does not exist; an existing target is not replaced.
void MoveFileAtReboot(const std::string& fileName, const std::string& newName);

}  // namespace vt::foundation
