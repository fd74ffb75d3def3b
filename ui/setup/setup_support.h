// The setup support: what the program does for its installer and
// uninstaller, once before the program body and once after it.
//
// At start (Init): read the switches; with "/removeapp" start the script that
// removes the program and its folder once this process has ended, and stop
// there; else, while a restart of the computer is pending (the marker file
// kNeedRebootMarker in the runtime folder, made by the installer), pass an
// uninstall request on, or look for the setup marker in the program file,
// or warn and end with exit code 2; then hold the setup mutex, by which the
// uninstaller sees that the program runs.
//
// At the end (Done): tell the user to restart when a silent run asked for a
// restart and no restart command is set; save the setup log to a "qvl….log"
// file in the temporary folder; give the mutex up; run the set restart
// command once; with "/remapp" start the script that removes the program.
//
// Elevation (pkexec) happens only when the user asked for it with the switch
// "/runas"; otherwise a request that needs it ends with exit code 3 and the
// no-rights log line. The computer is never restarted unless the user set a
// restart command ("RestartCommand" in the settings).
//
// Switches are the arguments split at their first "=", names compared
// exactly (letter case counts). Nothing here ends the process: the exit code
// is for the program's end.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/named_mutex.h"

namespace vt::ui {

inline constexpr char kNeedRebootMarker[] = "VT Atom: Need reboot";
inline constexpr char kSetupMutexName[] = "Global\\BC7BBDBB-ECE3-4B7D-960E-7F119CF34A84-VT";
inline constexpr char kRestartCommandSetting[] = "RestartCommand";

inline constexpr int kExitRestartPending = 2;
inline constexpr int kExitNoRights = 3;

inline constexpr char kNoRightsLogLine[] =
    "Error 3. The installer do not have enough rights to complete this operation. The installation cannot continue. ";
inline constexpr char kRestartPendingLogLine[] = "2. Need to restart computer in order to finish the process. ";
inline constexpr char kRestartYourselfLogLine[] = "Please restart the computer to finish the process. ";

struct TSetupSwitches {
  bool RemoveApp = false;    // "/removeapp"
  bool RemApp = false;       // "/remapp"
  bool UnInstall = false;    // "/UnInstall"
  bool Silent = false;       // "/S"
  bool RunAs = false;        // "/runas": the user asks for elevation
  int RebootMode = 0;        // "/reboot=p|n|f": 0, 1, 2; kept only with "/S"
  std::string InstDir;       // "/instdir=": kept, no effect
  std::string HelperWindow;  // "/hwnd=": kept, no effect
};
TSetupSwitches ParseSetupSwitches(const std::vector<std::string>& arguments);

// True when an argument is "EMBEDDING", "UNREGSERVER" or "REGSERVER" after
// "-" or "/", letters in any case.
bool HasServerSwitch(const std::vector<std::string>& arguments);

enum class TSetupMark { kNone, kMarked };
// The setup marker: 0xABC01973 (little-endian) as the last four bytes, or
// its bytes anywhere in the last 15500 bytes; 0xABBA1973 at the end means
// none without searching. kNone for a file that cannot be read.
TSetupMark CheckSetupPayload(const std::string& programFile);

// The setup texts, built-in English unless a language file says otherwise
// (section "dlgInstall"). "%s" is the product title with a trailing blank.
struct TSetupTexts {
  std::string UninstallCaption = "Uninstall %s";
  std::string RebootFirst = "Please reboot system before running %s";
};
TSetupTexts LoadSetupTexts(const std::string& languageFile = {});
// `format` with its "%s" filled with "Quorvane Vistrel ".
std::string FillProductTitle(const std::string& format);

// What the setup support needs of the system; tests replace parts.
struct TSetupSystem {
  std::string ProgramPath;                           // the program file
  std::vector<std::string> Arguments;                // after the program name
  std::function<int()> IntegrityLevel;               // GetIntegrityLevel
  std::function<void(const std::string&)> Warn;      // a warning box
  std::function<void(const std::string&)> SetTitle;  // the application's title
  // Starts the elevated instance and waits while its helper window lives.
  std::function<void()> RelaunchElevatedAndWait;
  // The restart command ("" when the user set none).
  std::function<std::string()> RestartCommand;
};
// The running program's: its file, its arguments, the real checks.
TSetupSystem RunningSystem(const std::vector<std::string>& arguments);

class TSetupSupport {
 public:
  explicit TSetupSupport(TSetupSystem system);
  ~TSetupSupport();
  TSetupSupport(const TSetupSupport&) = delete;
  TSetupSupport& operator=(const TSetupSupport&) = delete;

  void Init();
  void Done();

  const TSetupSwitches& Switches() const { return switches_; }
  // The exit code the setup support set, 0 when none.
  int ExitCode() const { return exitCode_; }
  const std::vector<std::string>& Log() const { return log_; }
  void AddSetupLog(const std::string& line);
  // The ".log" file Done() wrote, "" when none.
  const std::string& SavedLog() const { return savedLog_; }
  // Whether the setup mutex is held.
  bool HoldsMutex() const { return mutex_ != nullptr; }
  // Paths of the scripts started, for the caller to see.
  const std::vector<std::string>& Scripts() const { return scripts_; }

 private:
  void CheckUninstallRequest();
  bool NeedsElevation() const;
  // Runs `elevate` when the user asked for elevation and the run is not
  // silent; otherwise ends with exit code 3 and the no-rights line.
  void Elevate(const std::function<void()>& elevate);
  void SaveLog();
  void RestartComputer(const std::string& restartCommand);

  TSetupSystem system_;
  TSetupSwitches switches_;
  int exitCode_ = 0;
  std::vector<std::string> log_;
  std::string savedLog_;
  std::unique_ptr<platform::TNamedMutex> mutex_;
  std::vector<std::string> scripts_;
};

// The process's one setup support, made by the first call from the
// running system and the arguments after the program name.
TSetupSupport& SetupSupport(const std::vector<std::string>& arguments = {});
// SetupSupport(arguments).Init() and SetupSupport().Done().
void SetupInit(const std::vector<std::string>& arguments);
void SetupDone();

}  // namespace vt::ui
