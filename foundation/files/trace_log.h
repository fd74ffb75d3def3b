// The trace log "vt.log": plain 8-bit text lines appended one open, write and
// close at a time, so that a problem report can carry what the program did.
//
// The log folder and the log switch are process-wide, set once by the main
// window at start before any writer runs, and only read afterwards. Writers
// that depend on the switch test LogSwitch() themselves before appending.
// Everything here runs on the main thread; nothing takes a lock.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vt::foundation {

// Name of the trace log inside the log folder.
inline constexpr char16_t kTraceLogName[] = u"vt.log";

// An input or output operation failed; `ErrorCode()` is the platform's last
// error number at the time.
class EInOutError : public std::runtime_error {
 public:
  EInOutError(const std::string& what, uint32_t errorCode) : std::runtime_error(what), errorCode_(errorCode) {}
  uint32_t ErrorCode() const { return errorCode_; }

 private:
  uint32_t errorCode_;
};

// The folder the log belongs in, with its trailing separator: the program's
// own folder for a process with administrator rights, else the temporary
// folder in its actual (canonical) form.
std::u16string DefaultLogFolder();

// The log folder, with its trailing separator. Empty until set.
void SetLogFolder(const std::u16string& folder);
const std::u16string& LogFolder();

// The log switch: true when routines should note their steps in the log.
void SetLogSwitch(bool on);
bool LogSwitch();

// Sets the log switch from the DWORD setting "WriteLog": on exactly when it is 1.
void LoadLogSwitch();

// LogFolder() followed by "vt.log".
std::u16string TraceLogPath();

// Deletes the trace log in the log folder, so that each run starts with an
// empty log. A missing file is not an error.
void DeleteTraceLog();

// Appends `text` and CR LF to `fileName`, creating missing folders of its
// path and the file itself. Returns true whenever it returns; a failure to
// open or write raises EInOutError. The line is complete on disk on return.
bool AppendLogLine(const std::u16string& fileName, const std::string& text);

// True when a file can be created in `folder` (which ends in the separator);
// the probe file "check.txt" is removed again. False without a log line when
// the folder does not exist; false with the line "Cannot create file in
// <folder> Error: <last error>" in the trace log when creating fails. Never
// raises, not even when the trace log itself cannot be written.
bool CheckFolderWritable(const std::u16string& folder);

}  // namespace vt::foundation
