/*
 * Fills the current user's settings key with defaults, reads it back into plain structures and
 * hands those to the engine and the download client. ReadStartupSettings changes no engine state;
 * ApplyEngineSettings does that in a separate step, and also fills the shared proxy credentials.
 * ApplyEngineProxy draws on both the engine options and those credentials, so it gives a client
 * useful values after that step has run. The version check is split the same way: VersionCheckDue
 * decides from its arguments alone, and VersionCheckDueNow supplies them from the clock and the
 * store.
 */
#include "ui/main/settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <ctime>

#include "engine/model/params.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/files/wide_files.h"
#include "foundation/system/registry_routines.h"
#include "foundation/system/shell_routines.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "net/client/http_client.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/registry.h"

namespace vt::ui {

namespace {

using foundation::kSettingsKey;
using platform::TRegRoot;

constexpr char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kPersonalValue[] = "Personal";
constexpr char kProductTitle[] = "Quorvane Vistrel";
constexpr char kColorSchemes[3][20] = {"Office2007Black", "Office2007Blue", "Office2007Silver"};
// Version check intervals in days, by "NVCheck".
constexpr std::array<int32_t, 11> kCheckIntervals{2, 4, 7, 10, 14, 20, 30, 45, 60, 75, 90};
// Download-control flags of the browser: always these, pictures when wanted.
constexpr uint32_t kBrowserFlags = 96;
constexpr uint32_t kBrowserPictures = 16;

// The empty test comes first because back() on an empty string is undefined. An empty folder
// becomes the separator alone.
std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != platform::kPathDelim) folder += platform::kPathDelim;
  return folder;
}

// The braces fill TDefaultValue in member order (name, text flag, number, text), so reordering
// that struct breaks this helper and the next one.
TDefaultValue Number(const char* name, uint32_t value) {
  return {name, false, value, {}};
}
TDefaultValue Text(const char* name, std::string value) {
  return {name, true, 0, std::move(value)};
}

// Marks the place of the file-type registration in the table.
constexpr char kFileTypesMark[] = "";

}  // namespace

int32_t ReadSettingDWord(const std::string& name, int32_t defaultValue) {
  platform::TRegValue value;
  if (!platform::RegQueryValue(TRegRoot::kCurrentUser, kSettingsKey, name, &value)) return defaultValue;
  // The length is tested as well as the type, so DWord() is reached with exactly four bytes. The
  // cast brings back negative numbers: a window position of -10 is stored as 0xFFFFFFF6 and reads
  // as -10 again.
  if (value.type != platform::kRegDword || value.data.size() != 4) return defaultValue;
  return static_cast<int32_t>(value.DWord());
}

std::string ReadSettingText(const std::string& name, const std::string& defaultValue) {
  platform::TRegValue value;
  if (!platform::RegQueryValue(TRegRoot::kCurrentUser, kSettingsKey, name, &value)) return defaultValue;
  // Both registry string types are accepted; a number stored under the name gives the default.
  if (value.type != platform::kRegSz && value.type != platform::kRegExpandSz) return defaultValue;
  return value.Text();
}

// A value of any type counts as existing, so this can be true where ReadSettingDWord still answers
// with its default.
bool SettingExists(const std::string& name) {
  platform::TRegValue value;
  return platform::RegQueryValue(TRegRoot::kCurrentUser, kSettingsKey, name, &value);
}

void WriteSettingDWord(const std::string& name, uint32_t value) {
  platform::RegSetDWord(TRegRoot::kCurrentUser, kSettingsKey, name, value);
}

void WriteSettingText(const std::string& name, const std::string& value) {
  platform::RegSetString(TRegRoot::kCurrentUser, kSettingsKey, name, value);
}

std::string ExistingFolderSetting(const std::string& name, const std::string& fallback) {
  const std::string stored = ReadSettingText(name, "");
  // Settings can outlive the folder they name, hence the look at the disk. The fallback is not
  // checked, and the stored value stays as it is.
  const bool exists = !stored.empty() && foundation::WideDirectoryExists(foundation::Utf8ToWide(stored));
  return foundation::IncludeTrailingSlashA(exists ? stored : fallback);
}

void TSettingsBatch::DWord(const std::string& name, uint32_t value) {
  std::string bytes(4, '\0');
  // Registry DWORDs are stored lowest byte first, and shifting gives that order on any host. For
  // 8080 (0x1F90) the bytes are 90 1F 00 00.
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  values_.push_back({name, platform::kRegDword, bytes});
}

void TSettingsBatch::Text(const std::string& name, const std::string& value) {
  // The closing NUL is added explicitly because registry string data includes its terminator.
  values_.push_back({name, platform::kRegSz, value + '\0'});
}

// The collected values are kept after writing, so a second call on the same batch submits them
// again.
bool TSettingsBatch::Write(bool onlyMissing) const {
  return platform::RegSetValues(TRegRoot::kCurrentUser, kSettingsKey, values_, onlyMissing);
}

// These values differ in places from the defaults ReadStartupSettings passes: ProxyPort is 8080
// here and 3128 there, Timeout 30000 and 0, SlideShowPause 15 and 30. The table's number applies
// once it is stored, the reader's when the value is missing or of the wrong type. The row named
// kFileTypesMark is a marker and not a setting, so code that walks the list has to skip it.
std::vector<TDefaultValue> FirstRunDefaults(const TDefaultInputs& in) {
  return {
      Text("InstDir", in.ProgramFolder),
      Number("Channels", 10),
      Number("Timeout", 30000),
      Number("Pause", 0),
      Number("Retries", 10),
      Number("Cookies", 1),
      Text("UAgent", "Microsoft Internet Explorer"),
      Number("Speed", 3),
      Number("UseGZIPEnc", 0),
      Number("UseProxy", 0),
      Number("UseNTLM", 0),
      Number("ProxyType", 0),
      Text("ProxyAddress", ""),
      Number("ProxyPort", 8080),
      Text("ProxyUsername", ""),
      Text("ProxyPassword", ""),
      Number("RunSysTray", 0),
      Number("SplashScreen", 1),
      Number("XMinButton", 0),
      Number("NVCheck", 6),
      Text("DDir", kFirstRunDownloadDir),
      Number("DSpaceLimit", 5),
      Text("TempDir", in.TempFolder),
      Text("PDir", kFirstRunProjectsDir),
      Number("ConfirmDel", 1),
      Number("ConfirmDelPFiles", 1),
      Number("ConfirmExit", 1),
      Number("ConfirmActD", 1),
      Number("ConfirmURLMoved", 2),
      Number("ThumbSize", 0),
      Number("SlideShowPause", 15),
      Number("ShowQueue", 0),
      Text(kFileTypesMark, ""),
      Number("AdjustPictures", 1),
      Text("CurrentLanguage", "VT_en.int"),
      Number("ShowPictures", 1),
      Text("RecentList", ""),
      Number("ShowStatusBar", 1),
      Number("WindowTop", static_cast<uint32_t>(in.WindowTop)),
      Number("WindowLeft", static_cast<uint32_t>(in.WindowLeft)),
      Number("WindowWidth", static_cast<uint32_t>(in.WindowWidth)),
      Number("WindowHeight", static_cast<uint32_t>(in.WindowHeight)),
      Number("TextLabels", 1),
      Number("StretchHeaders", 0),
      Number("ShowTaskWindow", 1),
      Text("LastUsedDir", "C:\\My documents\\"),
      Number("WindowState", 1),
      Number("LogPanelHeight", static_cast<uint32_t>(in.LogPanelHeight)),
      Number("StatHeight", static_cast<uint32_t>(in.StatHeight)),
      Text("TypedURLs", ""),
      Text("TypedKeywords", ""),
      Text("PageTags", foundation::Base64Encode("1111111")),
      Number("WriteLog", 0),
      Number("ConfirmHideDPanel", 1),
      Text("ColorScheme", "Office2007Blue"),
      Number("FLVVolume", 50),
  };
}

std::vector<TFileTypeName> ProgramFileTypes() {
  return {{".vtp", std::string(kProductTitle) + " Project file"},
          {".vtb", std::string(kProductTitle) + " Backup file"}};
}

void WriteDefaultSettings(const TDefaultInputs& inputs) {
  // The missing values land in one change of the store, so a first start
  // writes the store once instead of once per value.
  TSettingsBatch batch;
  for (const TDefaultValue& value : FirstRunDefaults(inputs)) {
    if (value.Name == kFileTypesMark) continue;
    if (value.IsText) {
      batch.Text(value.Name, value.Text);
    } else {
      batch.DWord(value.Name, value.Number);
    }
  }
  // True limits the write to missing values, which is what keeps the user's own settings when this
  // runs again.
  batch.Write(true);
  for (const TFileTypeName& type : ProgramFileTypes()) {
    // The type name goes before the extension here, the reverse of their order in TFileTypeName.
    // The result of the batch is not consulted, so the types are registered even when the settings
    // could not be written.
    foundation::RegisterFileType(type.TypeName, type.Extension, inputs.ProgramPath, 0);
  }
}

// The pair is created on first use and returned by reference, so assigning to the result changes
// what later callers see. Both parts are empty until ApplyEngineSettings sets them.
std::pair<std::string, std::string>& ProxyCredentials() {
  static std::pair<std::string, std::string> credentials;
  return credentials;
}

int32_t ClientProxyKind(bool useProxy, int32_t proxyType) {
  // The switch outranks the type: a stored type of 2 gives SOCKS5 while the proxy is on and no
  // proxy while it is off.
  if (!useProxy) return net::kProxyNone;
  switch (proxyType) {
    case 1:
      return net::kProxySocks4;
    case 2:
      return net::kProxySocks5;
    case 3:
      return net::kProxyFtpOnly;
    case 4:
      return net::kProxyHttpStreams;
    default:
      return net::kProxyHttp;
  }
}

void ApplyEngineProxy(net::THTTPClient& client) {
  const engine::TParams& p = engine::Params();
  client.ProxyKind = ClientProxyKind(p.UseProxy, p.ProxyType);
  client.ProxyHost = p.ProxyAddress;
  client.ProxyPort = p.ProxyPort;
  client.ProxyUser = ProxyCredentials().first;
  client.ProxyPassword = ProxyCredentials().second;
  client.TimeOut = p.Timeout;
}

int32_t ThumbPixelsOf(int32_t index) {
  switch (index) {
    case 1:
      return 100;
    case 2:
      return 50;
    default:
      return 150;
  }
}

// Switches are on only when the stored number is exactly 1, so a stored 2 reads as off even where
// the default is on.
TStartupSettings ReadStartupSettings(const std::string& defaultDDir) {
  TStartupSettings s;
  TEngineSettings& e = s.Engine;
  // The separator is added after the default is chosen, so a caller's default without one is
  // completed too.
  e.DDir = WithSeparator(ReadSettingText("DDir", defaultDDir));
  e.Timeout = ReadSettingDWord("Timeout", 0);
  e.Pause = ReadSettingDWord("Pause", 0);
  e.Channels = ReadSettingDWord("Channels", 10);
  e.Retries = ReadSettingDWord("Retries", 10);
  e.Speed = ReadSettingDWord("Speed", 3);
  e.Cookies = ReadSettingDWord("Cookies", 1) == 1;
  e.UseProxy = ReadSettingDWord("UseProxy", 0) == 1;
  e.ProxyType = ReadSettingDWord("ProxyType", 0);
  // A shorter address passes through whole, since substr stops at the end of the string. The limit
  // counts bytes.
  e.ProxyAddress = ReadSettingText("ProxyAddress", "").substr(0, kMaxProxyAddress);
  e.ProxyPort = ReadSettingDWord("ProxyPort", 3128);
  e.ProxyUsername = ReadSettingText("ProxyUsername", "");
  // The store holds the password in Base64. It is decoded here, so code that takes it from the
  // structure must not decode it a second time.
  e.ProxyPassword = foundation::Base64Decode(ReadSettingText("ProxyPassword", ""));
  e.RunSysTray = ReadSettingDWord("RunSysTray", 0) == 1;
  e.DSpaceLimit = ReadSettingDWord("DSpaceLimit", 0);
  e.UserAgent = ReadSettingText("UAgent", "Microsoft Internet Explorer");
  e.UseNTLM = ReadSettingDWord("UseNTLM", 0) == 1;

  TWindowSettings& w = s.Window;
  w.LogPanelHeight = ReadSettingDWord("LogPanelHeight", 232);
  w.ShowStatusBar = ReadSettingDWord("ShowStatusBar", 1) == 1;
  switch (ReadSettingDWord("WindowState", 1)) {
    case 0:
      w.State = TStartWindowState::kNormal;
      break;
    case 1:
      w.State = TStartWindowState::kMaximized;
      break;
    // Numbers other than 0 and 1, negative ones included, end here.
    default:
      w.State = TStartWindowState::kDesigned;
  }
  w.Top = ReadSettingDWord("WindowTop", 111);
  w.Left = ReadSettingDWord("WindowLeft", 190);
  w.Width = ReadSettingDWord("WindowWidth", 960);
  w.Height = ReadSettingDWord("WindowHeight", 720);
  const std::string scheme = ReadSettingText("ColorScheme", "Office2007Blue");
  // The comparison is exact, case included. A name that matches none of the three leaves
  // ColorScheme empty, so an unknown scheme never reaches the window.
  for (const char* name : kColorSchemes) {
    if (scheme == name) w.ColorScheme = scheme;
  }
  w.TextLabels = ReadSettingDWord("TextLabels", 1) == 1;

  TViewerSettings& v = s.Viewer;
  v.FlvVolume = ReadSettingDWord("FLVVolume", 50);
  v.ThumbPixels = ThumbPixelsOf(ReadSettingDWord("ThumbSize", 0));
  // The setting is in seconds and the viewer takes milliseconds: a stored 15 gives 15000, a
  // missing value 30000.
  v.SlideShowMs = ReadSettingDWord("SlideShowPause", 30) * 1000;
  v.BestFit = ReadSettingDWord("AdjustPictures", 1) == 1;

  // The two constants share no bits, so the result is 112 with pictures and 96 without.
  s.BrowserFlags = kBrowserFlags | (ReadSettingDWord("ShowPictures", 1) == 1 ? kBrowserPictures : 0);
  s.LogEnabled = ReadSettingDWord("WriteLog", 0) == 1;
  return s;
}

void ApplyEngineSettings(const TEngineSettings& settings, const std::string& tempFolder) {
  engine::TParams& p = engine::Params();
  p.DDir = settings.DDir;
  // The temporary folder comes from the caller, not from the stored "TempDir" value.
  p.TempDir = tempFolder;
  p.Timeout = settings.Timeout;
  p.DefaultPage = "default.htm";
  p.Pause = settings.Pause;
  p.Channels = settings.Channels;
  p.Retries = settings.Retries;
  p.Speed = settings.Speed;
  p.Cookies = settings.Cookies;
  p.UseProxy = settings.UseProxy;
  p.ProxyType = settings.ProxyType;
  p.ProxyAddress = settings.ProxyAddress;
  p.ProxyPort = settings.ProxyPort;
  // User name and password live outside the engine options. Setting them in the same call keeps
  // them in step with the proxy address and port.
  ProxyCredentials() = {settings.ProxyUsername, settings.ProxyPassword};
  p.DSpaceLimit = settings.DSpaceLimit;
  net::ClientSettings().DefaultUserAgent = settings.UserAgent;
  net::ClientSettings().UseNTLM = settings.UseNTLM;
}

std::string PersonalFolder() {
  platform::TRegValue value;
  // A missing value is written first and then read like an existing one, so both cases leave
  // through the same conversion and separator handling below.
  if (!platform::RegQueryValue(TRegRoot::kCurrentUser, kShellFoldersKey, kPersonalValue, &value)) {
    platform::RegSetString(TRegRoot::kCurrentUser, kShellFoldersKey, kPersonalValue,
                           WithSeparator(platform::DocumentsFolder()));
  }
  return WithSeparator(foundation::WideToUtf8(foundation::RegReadStringW(
      TRegRoot::kCurrentUser, foundation::Utf8ToWide(kShellFoldersKey), foundation::Utf8ToWide(kPersonalValue),
      foundation::Utf8ToWide(platform::DocumentsFolder()))));
}

void MigrateFolders(const std::string& defaultDownloadFolder, const std::string& defaultProjectsFolder) {
  // A missing value reads as the new default, which normally differs from the first-run folder, so
  // nothing is written for it. Lowering both sides makes "c:\DOWNLOAD\" match, but the closing
  // backslash still counts: "C:\Download" is taken as the user's own choice and stays.
  if (foundation::LowerAscii(ReadSettingText("DDir", defaultDownloadFolder)) ==
      foundation::LowerAscii(kFirstRunDownloadDir)) {
    WriteSettingText("DDir", defaultDownloadFolder);
  }
  if (foundation::LowerAscii(ReadSettingText("PDir", defaultProjectsFolder)) ==
      foundation::LowerAscii(kFirstRunProjectsDir)) {
    WriteSettingText("PDir", defaultProjectsFolder);
  }
}

std::optional<int32_t> VersionCheckInterval(int32_t index) {
  // The range is tested while the index is still signed, because a negative one cast to size_t
  // would turn into a huge position. Index 6, the first-run default, gives 30 days.
  if (index < 0 || index >= static_cast<int32_t>(kCheckIntervals.size())) return std::nullopt;
  return kCheckIntervals[static_cast<size_t>(index)];
}

namespace {

// Local date and time as days (with fraction) since 30 December 1899.
double LocalDayTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days from civil (proleptic Gregorian), 1899-12-30 being day 0.
  const int y = local.tm_year + 1900 - (local.tm_mon < 2 ? 1 : 0);
  // Division in C++ rounds toward zero, so negative years are shifted by 399 to round down. An era
  // is 400 years, or 146097 days, after which the Gregorian calendar repeats.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int m = local.tm_mon + 1;
  // The year is counted from March, with January and February belonging to the year before, so the
  // leap day falls at its very end and needs no special case. 1 March gives 0 and 1 January gives
  // 306.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + local.tm_mday - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1 March 2000 the era is 5 and the day within it 0, so this is 5 * 146097 - 719468 = 11017;
  // adding 25569 gives day number 36586.
  const long daysSince1970 = static_cast<long>(era) * 146097 + doe - 719468;
  constexpr long k1899To1970 = 25569;
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
  return static_cast<double>(daysSince1970 + k1899To1970) + seconds / 86400.0;
}

}  // namespace

int32_t TodayDayNumber() {
  // From noon on this is already the next day's number: at 06:00 on day 46000 the result is 46000,
  // at 18:00 it is 46001. CurrentDateDayNumber gives 46000 both times, so the two must not be
  // mixed in one comparison.
  return static_cast<int32_t>(std::lround(LocalDayTime()));
}

int32_t CurrentDateDayNumber() {
  return static_cast<int32_t>(std::floor(LocalDayTime()));
}

bool VersionCheckDue(bool enabled, int32_t intervalIndex, std::optional<int32_t> lastCheckDay, int32_t today) {
  if (!enabled) return false;
  const std::optional<int32_t> interval = VersionCheckInterval(intervalIndex);
  if (!interval) return false;
  // Without a recorded check the last day counts as today, and the line below then answers no.
  const int32_t last = lastCheckDay.value_or(today);
  // The difference is negative for a past check, which does not disturb the test for a zero
  // remainder. With 30 days and today 46000, day 45970 gives -30 and is due, while 45969 gives -31
  // and is not; the next match for it comes when 60 days have passed. The divisor cannot be zero,
  // as the smallest interval is 2.
  return last != today && (last - today) % *interval == 0;
}

bool VersionCheckDueNow() {
  const int32_t today = TodayDayNumber();
  std::optional<int32_t> last;
  // Existence is asked separately so that a missing value stays empty. A value of the wrong type
  // reads as today, and both cases end as not due.
  if (SettingExists("NVLastCheck")) last = ReadSettingDWord("NVLastCheck", today);
  return VersionCheckDue(ReadSettingDWord("NVCheckEnabled", 1) == 1, ReadSettingDWord("NVCheck", 6), last, today);
}

}  // namespace vt::ui
