#include "engine/model/params.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "engine/model/engine_services.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/system/registry_routines.h"
#include "net/client/http_client.h"
#include "net/client/internet_transfer.h"
#include "platform/environment.h"
#include "platform/folders.h"

namespace vt::engine {

int32_t CurrentSpeedLimit = 0;
int32_t FilesPerFolderLimit = 1000;

namespace {

constexpr const char* kDownloadFolderName = "Download";
constexpr const char* kTempFolderPrefix = "vistrel-";
constexpr int32_t kDefaultFilesPerFolder = 1000;

std::mt19937& PauseRandom() {
  static std::mt19937 random{std::random_device{}()};
  return random;
}

std::string WithDelim(std::string path) {
  if (path.empty() || path.back() != platform::kPathDelim) path += platform::kPathDelim;
  return path;
}

std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == platform::kPathDelim) path.pop_back();
  const auto cut = path.find_last_of(platform::kPathDelim);
  if (cut == std::string::npos) return "";
  return cut == 0 ? std::string(1, platform::kPathDelim) : path.substr(0, cut);
}

// Raises one pair of values: the first decides, both are written.
void RaisePair(const std::string& key1, const std::string& name1, const std::string& key2, const std::string& name2,
               int32_t n) {
  using foundation::RegReadDWordA;
  using foundation::RegWriteDWordA;
  if (RegReadDWordA(platform::TRegRoot::kCurrentUser, key1, name1) >= n) return;
  RegWriteDWordA(platform::TRegRoot::kCurrentUser, key1, name1, static_cast<uint32_t>(n));
  RegWriteDWordA(platform::TRegRoot::kCurrentUser, key2, name2, static_cast<uint32_t>(n));
}

}  // namespace

TParams& Params() {
  static TParams params;
  return params;
}

namespace {

// Why `folder` cannot be the engine's private temporary folder; empty when
// it can: a folder itself (no link), this user's, closed to everyone else.
// Another user who controls the folder could read what the engine keeps
// there or plant links that redirect its writes.
std::string PrivateFolderFault(const std::string& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return "it cannot be created";
  if (S_ISLNK(info.st_mode)) return "it is a link";
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  if (info.st_uid != ::getuid()) return "it belongs to another user";
  if ((info.st_mode & 077) != 0) return "other users have access to it";
  return {};
}

}  // namespace

void InitParams() {
  TParams& p = Params();
  p = TParams{};
  p.DDir = WithDelim(WithDelim(platform::DocumentsFolder()) + kDownloadFolderName);
  std::string temp =
      WithDelim(platform::TempFolder()) + kTempFolderPrefix + std::to_string(static_cast<unsigned long>(getuid()));
  ::mkdir(temp.c_str(), 0700);  // an existing one is judged below
  if (const std::string fault = PrivateFolderFault(temp); !fault.empty()) {
    // A fresh folder of a name nobody can have taken before, made private.
    std::string fresh = temp + "-XXXXXX";
    if (::mkdtemp(fresh.data()) != nullptr) {
      p.TempDirNotice = "The temporary folder " + temp + " was not used (" + fault + "); using " + fresh + " instead";
      temp = fresh;
    } else {
      p.TempDirNotice = "The temporary folder " + temp + " was not used (" + fault +
                        "), and no other could be made: temporary files cannot be written";
      temp.clear();
    }
  }
  p.TempDir = temp.empty() ? std::string() : WithDelim(temp);
  FilesPerFolderLimit = kDefaultFilesPerFolder;
  net::ClientSettings().UseNTLM = true;
}

void SetWinInetConnectionLimit(int32_t n) {
  std::string program = platform::ProgramPath();
  const auto cut = program.find_last_of(platform::kPathDelim);
  if (cut != std::string::npos) program.erase(0, cut + 1);
  RaisePair(kInternetSettingsKey, kMaxConnectionsPerServer, kInternetSettingsKey, kMaxConnectionsPer10Server, n);
  RaisePair(kFeatureMaxConnections, program, kFeatureMaxConnections10, program, n);
}

void ApplyParams(bool checkDownloadDir) {
  TParams& p = Params();
  if (EngineServices().QueueManagerExists()) EngineServices().SetConnectionCount(p.Channels);
  net::ClientSettings().MaxConnectionsPerServer = p.Channels;
  SetWinInetConnectionLimit(p.Channels);
  p.Cookies = net::SetWinInetCookies(p.Cookies);
  net::ClientSettings().MaxReconnects = std::max(p.Retries, 0);
  net::ClientSettings().NoProxyKeepAliveHeaders = true;
  // The engine fetches many files from few servers: one connection serves many.
  net::ClientSettings().PersistentConnections = true;
  // An index outside the table (only the registry can hold one) means no limit.
  CurrentSpeedLimit = p.Speed >= 0 && p.Speed < static_cast<int32_t>(p.SpeedLimits.size()) ? p.SpeedLimits[p.Speed] : 0;

  // A folder whose parent is missing too stands on a disk that is not there
  // (an unmounted drive): fall back to the documents folder's "Download".
  // "//" starts the network form, which is left alone.
  if (checkDownloadDir && p.DDir.size() > 2 && p.DDir[0] == platform::kPathDelim && p.DDir[1] != platform::kPathDelim &&
      !foundation::PathExists(p.DDir) && !foundation::PathExists(ParentOf(p.DDir))) {
    const std::string fallback = WithDelim(WithDelim(platform::DocumentsFolder()) + kDownloadFolderName);
    if (foundation::PathExists(fallback)) p.DDir = fallback;
  }
}

int32_t RequestPause(const TGetRec& record) {
  const TParams& p = Params();
  int32_t upper = p.Pause;
  int32_t lower = p.RndPause;
  bool zeroRnd = p.ZeroRndPause;
  if (record.Project != nullptr && record.Project->Pause > 0) {
    upper = record.Project->Pause;
    lower = record.Project->RndPause;
    zeroRnd = record.Project->ZeroRndPause;
  }
  if (lower <= 0 && !zeroRnd) return upper;
  std::uniform_int_distribution<int32_t> draw(std::min(lower, upper), std::max(lower, upper));
  return draw(PauseRandom());
}

void SeedRequestPause(uint32_t seed) {
  PauseRandom().seed(seed);
}

}  // namespace vt::engine
