/*
 * Decides at program start and end what the setup switches call for: elevation, a notice about a
 * pending restart, removal of the program or a restart. Init parses the switches into the state
 * that the later steps read, and Done saves the log, releases the mutex and acts on what remains.
 * The integrity level, warnings, window title and restart command come through callbacks in
 * TSetupSystem, which RunningSystem fills for the real process. SetupInit and SetupDone share one
 * object, and SetupInit must come first because the arguments of the first call are the ones kept.
 */
#include "ui/setup/setup_support.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "foundation/text/encoding.h"
#include "foundation/ui/int_file.h"
#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/process_start.h"
#include "platform/whole_file.h"
#include "ui/desktop/desktop_application.h"
#include "ui/desktop/prompt.h"
#include "ui/main/settings.h"
#include "ui/setup/elevation.h"
#include "ui/setup/self_delete_script.h"
#include "ui/setup/vista_form.h"

namespace vt::ui {
namespace {

constexpr char kSwitchRemoveApp[] = "/removeapp";
constexpr char kSwitchRemApp[] = "/remapp";
constexpr char kSwitchUnInstall[] = "/UnInstall";
constexpr char kSwitchSilent[] = "/S";
constexpr char kSwitchRunAs[] = "/runas";
constexpr char kSwitchReboot[] = "/reboot";
constexpr char kSwitchInstDir[] = "/instdir";
constexpr char kSwitchHelperWindow[] = "/hwnd";
// Written without the leading "-" or "/", which HasServerSwitch strips before comparing.
constexpr std::array<const char*, 3> kServerSwitches = {"embedding", "unregserver", "regserver"};

constexpr std::uint32_t kMarked = 0xABC01973u;
constexpr std::uint32_t kNotMarked = 0xABBA1973u;
// How far back from the end of the file the marker is looked for when the last four bytes decide
// nothing.
constexpr size_t kMarkerSearchBytes = 15500;

constexpr char kProductTitleWithBlank[] = "Quorvane Vistrel ";
constexpr char kLogPrefix[] = "qvlog";
constexpr char kLogExtension[] = ".log";

constexpr char kTextsSection[] = "dlgInstall";
constexpr char kUninstallCaptionKey[] = "ilUninstCapt.Caption";
constexpr char kRebootFirstKey[] = "ilRebootRun.Caption";
constexpr char kHeaderSection[] = "Intl File 4.0";
constexpr char kFormatKey[] = "Format";
constexpr char kUtf8Format[] = "UTF8";
constexpr int kWesternCodePage = 1252;

std::uint32_t LittleEndian32(const unsigned char* bytes) {
  // Each byte is widened before its shift; otherwise it would become an int, and a top byte of
  // 0x80 or more would reach the sign bit. The bytes 73 19 C0 AB give 0xABC01973.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

// Names must match exactly, including case, and unknown arguments are passed over. When /instdir
// or /hwnd is repeated, the last value wins.
TSetupSwitches ParseSetupSwitches(const std::vector<std::string>& arguments) {
  TSetupSwitches switches;
  int rebootMode = 0;
  for (const std::string& argument : arguments) {
    // Only the first "=" divides name from value, so "/instdir=/opt/a=b" gives "/opt/a=b". Without
    // one, substr takes the whole argument as the name.
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
    if (name == kSwitchRemoveApp) {
      switches.RemoveApp = true;
    } else if (name == kSwitchRemApp) {
      switches.RemApp = true;
    } else if (name == kSwitchUnInstall) {
      switches.UnInstall = true;
    } else if (name == kSwitchSilent) {
      switches.Silent = true;
    } else if (name == kSwitchRunAs) {
      switches.RunAs = true;
    } else if (name == kSwitchReboot) {
      // An unknown value leaves the mode as it was: "/reboot=f" followed by "/reboot=x" stays at
      // 2.
      rebootMode = value == "p" ? 0 : value == "n" ? 1 : value == "f" ? 2 : rebootMode;
    } else if (name == kSwitchInstDir) {
      switches.InstDir = value;
    } else if (name == kSwitchHelperWindow) {
      switches.HelperWindow = value;
    }
  }
  // Applied after the loop, so /S takes effect whether it stands before or after /reboot. Without
  // /S the requested mode is dropped.
  if (switches.Silent) switches.RebootMode = rebootMode;
  return switches;
}

bool HasServerSwitch(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    // The size test skips empty arguments, which have no first character to inspect, and a lone
    // "-" or "/".
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) continue;
    const std::string_view name = std::string_view(argument).substr(1);
    for (const char* server : kServerSwitches) {
      if (platform::EqualNoCase(name, server)) return true;
    }
  }
  return false;
}

TSetupMark CheckSetupPayload(const std::string& programFile) {
  // Opened at the end, so that tellg gives the file's size.
  std::ifstream file(programFile, std::ios::binary | std::ios::ate);
  if (!file) return TSetupMark::kNone;
  const std::streamoff size = file.tellg();
  if (size < 4) return TSetupMark::kNone;
  // A file shorter than the search range is read whole, which keeps the seek from going before its
  // start.
  const std::streamoff tail = std::min<std::streamoff>(size, kMarkerSearchBytes);
  std::string bytes(static_cast<size_t>(tail), '\0');
  file.seekg(size - tail);
  if (!file.read(bytes.data(), tail)) return TSetupMark::kNone;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The last four bytes take precedence: kNotMarked there gives kNone even if the marker stands
  // earlier in the tail.
  const std::uint32_t last = LittleEndian32(data + bytes.size() - 4);
  if (last == kMarked) return TSetupMark::kMarked;
  if (last == kNotMarked) return TSetupMark::kNone;
  // These are the bytes of kMarked in file order, lowest first. The search finds them at any
  // offset, aligned or not.
  const std::string marker = {'\x73', '\x19', '\xC0', '\xAB'};
  return bytes.find(marker) != std::string::npos ? TSetupMark::kMarked : TSetupMark::kNone;
}

TSetupTexts LoadSetupTexts(const std::string& languageFile) {
  TSetupTexts texts;
  if (languageFile.empty() || access(languageFile.c_str(), R_OK) != 0) return texts;
  const foundation::TIntFile file(foundation::Utf8ToWide(languageFile));
  const bool utf8 = file.ReadString(kHeaderSection, kFormatKey, "") == kUtf8Format;
  const auto read = [&](const char* key, std::string& text) {
    // The current text serves as the default for a missing key. It then comes back equal and skips
    // the code page conversion, which is meant only for values read from a file whose Format is
    // not UTF8.
    const std::string value = file.ReadString(kTextsSection, key, text);
    text = utf8 || value == text ? value : foundation::CodePageToUtf8(kWesternCodePage, value);
  };
  read(kUninstallCaptionKey, texts.UninstallCaption);
  read(kRebootFirstKey, texts.RebootFirst);
  return texts;
}

std::string FillProductTitle(const std::string& format) {
  std::string text = format;
  const size_t at = text.find("%s");
  // Only the first "%s" is filled in; a format without one comes back unchanged.
  if (at != std::string::npos) text.replace(at, 2, kProductTitleWithBlank);
  return text;
}

TSetupSystem RunningSystem(const std::vector<std::string>& arguments) {
  TSetupSystem system;
  system.ProgramPath = platform::ProgramPath();
  system.Arguments = arguments;
  system.IntegrityLevel = GetIntegrityLevel;
  system.Warn = [](const std::string& text) { Prompt().MessageBox(text, MB_OK | MB_ICONWARNING); };
  system.SetTitle = [](const std::string& title) {
    // The application is looked up when the title is set, not when this callback is made; without
    // an instance the call does nothing.
    if (TDesktopApplication* app = TDesktopApplication::Instance()) app->SetTitle(title);
  };
  system.RestartCommand = [] { return ReadSettingText(kRestartCommandSetting, ""); };
  return system;
}

TSetupSupport::TSetupSupport(TSetupSystem system) : system_(std::move(system)) {
  // A callback supplied by the caller is kept. The default captures `this`, so the object must
  // stay at its address for as long as the callback may be used.
  if (!system_.RelaunchElevatedAndWait) {
    system_.RelaunchElevatedAndWait = [this] {
      std::vector<std::string> commandLine = {system_.ProgramPath};
      commandLine.insert(commandLine.end(), system_.Arguments.begin(), system_.Arguments.end());
      RelaunchElevatedAndWait(system_.ProgramPath, JoinCommandLine(commandLine),
                              [this](const std::string& line) { AddSetupLog(line); });
    };
  }
}

TSetupSupport::~TSetupSupport() = default;

void TSetupSupport::AddSetupLog(const std::string& line) {
  log_.push_back(line);
}

void TSetupSupport::Init() {
  switches_ = ParseSetupSwitches(system_.Arguments);
  // This path returns before the restart check and the mutex. The script waits for this process to
  // end, so the program file is still in place while the process finishes.
  if (switches_.RemoveApp) {
    const std::string script = RunSelfDeleteScript(system_.ProgramPath, RemoveFolderLines(system_.ProgramPath));
    if (!script.empty()) scripts_.push_back(script);
    return;
  }
  const std::string marker = platform::RuntimeFolder() + platform::kPathDelim + kNeedRebootMarker;
  // Only the marker's existence counts, not its content. Without it, Init goes straight on to the
  // mutex, even with /UnInstall.
  if (access(marker.c_str(), F_OK) == 0) {
    if (switches_.UnInstall) {
      CheckUninstallRequest();
    } else if (!HasServerSwitch(system_.Arguments)) {
      const TSetupTexts texts = LoadSetupTexts();
      // A marked program goes on despite the pending restart and asks for elevation if needed. Any
      // other gets the exit code and a log line, and /S suppresses only the warning.
      if (CheckSetupPayload(system_.ProgramPath) == TSetupMark::kMarked) {
        system_.SetTitle(kProductTitleWithBlank);
        if (NeedsElevation()) Elevate(system_.RelaunchElevatedAndWait);
      } else {
        if (!switches_.Silent) system_.Warn(FillProductTitle(texts.RebootFirst));
        exitCode_ = kExitRestartPending;
        AddSetupLog(kRestartPendingLogLine);
      }
    }
  }
  // Held, not owned: others only look whether it exists. An existing one is
  // opened; one that cannot be made leaves the start going on without it.
  mutex_ = platform::TNamedMutex::Create(kSetupMutexName, false);
}

bool TSetupSupport::NeedsElevation() const {
  // Any other level, kIntegrityUnknown included, counts as needing no elevation.
  const int level = system_.IntegrityLevel();
  return level == kIntegrityLow || level == kIntegrityMedium;
}

// Either runs `elevate` or records the refusal in the exit code and the log. /S wins over /runas:
// with both given, nothing is started.
void TSetupSupport::Elevate(const std::function<void()>& elevate) {
  // Elevation is the user's decision: only "/runas" asks for it.
  if (switches_.Silent || !switches_.RunAs) {
    exitCode_ = kExitNoRights;
    AddSetupLog(kNoRightsLogLine);
    return;
  }
  elevate();
}

void TSetupSupport::CheckUninstallRequest() {
  if (NeedsElevation()) {
    Elevate([this] {
      // ShellExecuteWide also puts the program in front, so the elevated process finds its own
      // path as its first argument, ahead of the original switches. The call does not wait for
      // that process.
      std::vector<std::string> commandLine = {system_.ProgramPath};
      commandLine.insert(commandLine.end(), system_.Arguments.begin(), system_.Arguments.end());
      ShellExecuteWide(kRunAsVerb, system_.ProgramPath, kShowNormal, {}, JoinCommandLine(commandLine));
    });
    return;
  }
  system_.SetTitle(" " + FillProductTitle(LoadSetupTexts().UninstallCaption));
}

void TSetupSupport::Done() {
  // 2 is the mode that "/reboot=f" sets.
  const bool restart = switches_.Silent && switches_.RebootMode == 2;
  // A missing callback is treated like an empty command, which leads to the message below.
  const std::string restartCommand = restart && system_.RestartCommand ? system_.RestartCommand() : std::string();
  if (restart && restartCommand.empty()) {
    // Nothing restarts the computer unasked: the user is told instead.
    AddSetupLog(kRestartYourselfLogLine);
    std::fprintf(stderr, "%s\n", kRestartYourselfLogLine);
  }
  // The log is saved after its last line has been added, and the mutex released, before a restart
  // command can bring this process down.
  SaveLog();
  mutex_.reset();
  if (!restartCommand.empty()) RestartComputer(restartCommand);
  if (switches_.RemApp) {
    // No extra lines are passed, so the program's folder stays, unlike with /removeapp in Init.
    const std::string script = RunSelfDeleteScript(system_.ProgramPath, {});
    if (!script.empty()) scripts_.push_back(script);
  }
}

void TSetupSupport::SaveLog() {
  if (log_.empty()) return;
  // The system's unique name holds the place while the log is written
  // beside it under the same stem; errors are ignored.
  const std::string placeholder = MakeTempFileName(kLogPrefix);
  if (placeholder.empty()) return;
  // MakeTempFileName keeps three letters of the prefix, so qvlabcdef.tmp leads to qvlabcdef.log; 4
  // is the length of ".tmp".
  const std::string logFile = placeholder.substr(0, placeholder.size() - 4) + kLogExtension;
  std::string text;
  for (const std::string& line : log_) text += line + "\n";
  // `savedLog_` changes only after a successful write, so it does not name a log that failed to be
  // written.
  if (platform::WriteFileWhole(logFile, text)) savedLog_ = logFile;
  unlink(placeholder.c_str());
  // Cleared even after a failed write, so another call does not save the same lines again.
  log_.clear();
}

void TSetupSupport::RestartComputer(const std::string& restartCommand) {
  const std::vector<std::string> command = platform::SplitProgramArguments(restartCommand);
  // A command of nothing but blanks splits into no arguments, and front() needs at least one.
  if (command.empty()) return;
  platform::StartProgram(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
}

TSetupSupport& SetupSupport(const std::vector<std::string>& arguments) {
  // Built on the first call with that call's arguments; later calls get the same object and their
  // arguments are not used to rebuild it. This lets SetupDone ask for it without passing any.
  static TSetupSupport support(RunningSystem(arguments));
  return support;
}

void SetupInit(const std::vector<std::string>& arguments) {
  SetupSupport(arguments).Init();
}

void SetupDone() {
  SetupSupport().Done();
}

}  // namespace vt::ui
