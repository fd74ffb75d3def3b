// The engine options: one process-wide record, filled with defaults by
// InitParams, overwritten by the main window from the registry, and pushed
// into the queue manager, the download client and the connection limits by
// ApplyParams.
//
// Written by the main thread only, at start-up and after the options change;
// parser threads read TempDir, DefaultPage and OverflowFolders without a lock,
// which holds because those do not change while downloads run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vt::engine {

class TGetRec;

struct TParams {
  std::string DDir;     // default download folder, with a trailing separator
  std::string TempDir;  // the engine's temporary files, with a trailing separator
  // Why InitParams did not use the usual temporary folder (empty: it did).
  std::string TempDirNotice;
  bool UseProxy = false;
  int32_t ProxyType = 0;
  int32_t Timeout = 60000;  // ms
  std::string ProxyAddress = "192.168.1.1";
  int32_t ProxyPort = 8080;
  int32_t Channels = 10;
  std::string DefaultPage = "default.htm";
  int32_t Pause = 1000;  // upper bound of the request pause, ms
  int32_t RndPause = 0;  // lower bound
  bool ZeroRndPause = false;
  int32_t Retries = 10;
  int32_t DSpaceLimit = 5;  // MB
  // Documents above this size are placed unparsed: parsing holds a document
  // twice in memory. A page still arriving past it is given up (a server
  // may send one without end), so memory and disk stay bounded.
  int64_t MaxParseSize = int64_t{64} << 20;
  bool Cookies = true;
  bool PassiveFtp = true;
  std::array<int32_t, 4> SpeedLimits{1024, 3096, 20480, -1024};
  int32_t Speed = 3;
  int32_t ParserPriority = 0;
  bool OverflowFolders = true;
  int32_t QueueLimit = 0;
  std::vector<std::string> Proxies;
  int32_t ProxyIndex = 0;
};

// The one record.
TParams& Params();

// The speed limit in force (0 or below: none); 0 at start-up.
extern int32_t CurrentSpeedLimit;
// Files per download folder before overflow folders are used.
extern int32_t FilesPerFolderLimit;

// Registry names of the per-server connection limits.
inline constexpr char kInternetSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr char kMaxConnectionsPerServer[] = "MaxConnectionsPerServer";
inline constexpr char kMaxConnectionsPer10Server[] = "MaxConnectionsPer1_0Server";
inline constexpr char kFeatureMaxConnections[] =
    "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_MAXCONNECTIONSPERSERVER";
inline constexpr char kFeatureMaxConnections10[] =
    "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_MAXCONNECTIONSPER1_0SERVER";

// Every field to its default: DDir the documents folder and "Download/",
// TempDir $TMPDIR/vistrel-<uid>/ (created, mode 0700). An existing folder of
// that name that is a link, not a folder, another user's or open to other
// users is not used: a fresh private folder beside it is, and TempDirNotice
// says why (TempDir stays empty when none can be made); the files-per-folder
// limit 1000; the download client's NTLM switch on.
void InitParams();

// Pushes the options out: the queue manager's connection count, the client's
// per-server connections, SetWinInetConnectionLimit, the cookie store switch,
// the client's reconnect attempts and request lines, CurrentSpeedLimit. With
// `checkDownloadDir`, a rooted DDir whose folder and parent are both missing
// moves to the documents folder's "Download/", only when that exists.
void ApplyParams(bool checkDownloadDir);

// Raises the stored per-server connection limits to at least `n` (never
// lowers them); the feature values are named after the program file.
// Failed registry writes are ignored.
void SetWinInetConnectionLimit(int32_t n);

// The pause in ms before the record's request: the project's bounds when its
// Pause is above 0, else the options'. A lower bound above 0 (or ZeroRndPause)
// draws uniformly between the bounds, both included, whichever is larger;
// otherwise the upper bound.
int32_t RequestPause(const TGetRec& record);
// Restarts the pause's random numbers from `seed` (tests).
void SeedRequestPause(uint32_t seed);

}  // namespace vt::engine
