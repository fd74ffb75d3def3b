// The main window's settings in the registry store: the first-run defaults
// written at every start when missing, the file types registered at every
// start, and what the start-up makes of the stored values (engine options,
// window, viewer, browser, folders, the version check's due day).
//
// Every value lives under kSettingsKey of the current user. A reader passes
// its own default, so a value that is missing or of the wrong type reads as
// that default and is never repaired.
//
// Main thread only (the store itself is thread-safe; the engine options the
// start-up fills are not).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace vt::net {
class THTTPClient;
}  // namespace vt::net

namespace vt::ui {

// --- reading and writing one value of the settings key ---------------------
int32_t ReadSettingDWord(const std::string& name, int32_t defaultValue);
std::string ReadSettingText(const std::string& name, const std::string& defaultValue);
bool SettingExists(const std::string& name);
void WriteSettingDWord(const std::string& name, uint32_t value);
void WriteSettingText(const std::string& name, const std::string& value);
// The folder the setting `name` names, when it names an existing one, else
// `fallback`; either with a trailing separator.
std::string ExistingFolderSetting(const std::string& name, const std::string& fallback);

// Several values of the settings key written in one change of the store:
// all of them or, when the store cannot be written, none.
class TSettingsBatch {
 public:
  void DWord(const std::string& name, uint32_t value);
  void Text(const std::string& name, const std::string& value);
  // Writes every value (with `onlyMissing` only those not stored yet).
  bool Write(bool onlyMissing = false) const;

 private:
  std::vector<platform::TRegNamedValue> values_;
};

// What the first-run defaults take from the running program: its folders
// and the designed geometry of the main form.
struct TDefaultInputs {
  std::string ProgramFolder;  // with trailing separator
  std::string TempFolder;     // with trailing separator
  std::string ProgramPath;    // the file the registered types open
  int32_t WindowTop = 265;
  int32_t WindowLeft = 281;
  int32_t WindowWidth = 652;
  int32_t WindowHeight = 448;
  int32_t LogPanelHeight = 232;  // the designed progress panel
  int32_t StatHeight = 65;       // the designed download control panel
};

// One first-run default. `Text` is used for text values, `Number` for DWORDs.
struct TDefaultValue {
  std::string Name;
  bool IsText = false;
  uint32_t Number = 0;
  std::string Text;
};

// The first-run defaults in the order they are written.
std::vector<TDefaultValue> FirstRunDefaults(const TDefaultInputs& inputs);

// Writes every first-run default that is missing (a value of another type
// counts as present and stays) in one change of the store, and registers the
// ".vtp" and ".vtb" file types whatever is stored. Failed writes are silent.
void WriteDefaultSettings(const TDefaultInputs& inputs);

// The file types the program registers: extension and type name.
struct TFileTypeName {
  std::string Extension;
  std::string TypeName;
};
std::vector<TFileTypeName> ProgramFileTypes();

// --- the start-up transformations --------------------------------------------

// Proxy host names longer than this are cut.
inline constexpr size_t kMaxProxyAddress = 50;

struct TEngineSettings {
  std::string DDir;  // with trailing separator
  int32_t Timeout = 0;
  int32_t Pause = 0;
  int32_t Channels = 10;
  int32_t Retries = 10;
  int32_t Speed = 3;
  bool Cookies = true;
  bool UseProxy = false;
  int32_t ProxyType = 0;
  std::string ProxyAddress;
  int32_t ProxyPort = 3128;
  std::string ProxyUsername;
  std::string ProxyPassword;  // decoded
  bool RunSysTray = false;
  int32_t DSpaceLimit = 0;
  std::string UserAgent;
  bool UseNTLM = false;
};

enum class TStartWindowState { kNormal, kMaximized, kDesigned };

struct TWindowSettings {
  int32_t LogPanelHeight = 232;
  bool ShowStatusBar = true;
  TStartWindowState State = TStartWindowState::kMaximized;
  int32_t Top = 111, Left = 190, Width = 960, Height = 720;
  std::string ColorScheme;  // one of the three scheme names, or empty: none applied
  bool TextLabels = true;
};

struct TViewerSettings {
  int32_t FlvVolume = 50;
  int32_t ThumbPixels = 150;
  int32_t SlideShowMs = 30000;
  bool BestFit = true;
};

struct TStartupSettings {
  TEngineSettings Engine;
  TWindowSettings Window;
  TViewerSettings Viewer;
  uint32_t BrowserFlags = 96;  // download-control flags of the embedded browser
  bool LogEnabled = false;
};

// Reads every value the start-up turns into program state. `defaultDDir` is
// the read default of "DDir" (the documents-folder download folder).
TStartupSettings ReadStartupSettings(const std::string& defaultDDir);

// Puts the engine settings into the engine's options (after InitParams) and
// the download client's user agent and NTLM switch; `tempFolder` becomes the
// engine's temporary folder.
void ApplyEngineSettings(const TEngineSettings& settings, const std::string& tempFolder);

// The download client's proxy kind (net/client/protocol_codes.h) for the
// stored "UseProxy" switch and "ProxyType" (0 HTTP, 1 SOCKS4, 2 SOCKS5,
// 3 User@Site, 4 RTSP): direct while the switch is off; User@Site serves
// FTP only and RTSP streams only, so web requests through either go
// direct; an unknown type is HTTP, as the Options dialog shows it.
int32_t ClientProxyKind(bool useProxy, int32_t proxyType);

// Puts the engine options' proxy (kind, host, port, user name and password)
// and time-out into a client that makes a request of the window's own
// (version check, news).
void ApplyEngineProxy(net::THTTPClient& client);
// The proxy's user name and password beside the engine options
// ("ProxyUsername", "ProxyPassword" decoded), set with them.
std::pair<std::string, std::string>& ProxyCredentials();

// Thumbnail size index ("ThumbSize") to pixels: 0 150, 1 100, 2 50, other 150.
int32_t ThumbPixelsOf(int32_t index);

// --- folders -------------------------------------------------------------------

// The user's documents folder with a trailing separator: the "Personal"
// shell-folder value, seeded from the XDG documents folder when missing.
std::string PersonalFolder();

// The first-run "DDir" and "PDir" values, which the start replaces by the
// documents-folder defaults (compared without regard to case).
inline constexpr char kFirstRunDownloadDir[] = "C:\\Download\\";
inline constexpr char kFirstRunProjectsDir[] = "C:\\Projects\\";

// Replaces a stored first-run "DDir" or "PDir" by the given defaults.
void MigrateFolders(const std::string& defaultDownloadFolder, const std::string& defaultProjectsFolder);

// --- the new-version check -------------------------------------------------------

// Days between checks by "NVCheck" index 0 to 10; nothing outside.
std::optional<int32_t> VersionCheckInterval(int32_t index);

// Day numbers count from 30 December 1899, as the stored "NVLastCheck" does.
// Today is the current local date and time rounded to the nearest day.
int32_t TodayDayNumber();
// The current day without its time part.
int32_t CurrentDateDayNumber();

// True when the check is due: switched on, the interval known, the last
// check day not today and a whole number of intervals before it.
bool VersionCheckDue(bool enabled, int32_t intervalIndex, std::optional<int32_t> lastCheckDay, int32_t today);

// Reads "NVCheckEnabled", "NVCheck" and "NVLastCheck" and decides.
bool VersionCheckDueNow();

}  // namespace vt::ui
