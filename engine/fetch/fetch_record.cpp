// Starting a fetch: the checks that may spare a transfer (limits, free disk
// space, an existing file), then the request itself on the record's
// connection. See fetch.h for who owns the record afterwards.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/admission/site_values.h"
#include "engine/admission/url_admission.h"
#include "engine/admission/url_filters.h"
#include "engine/admission/url_text.h"
#include "engine/fetch/fetch.h"
#include "engine/model/engine_locks.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/scheduler/connection.h"
#include "engine/scheduler/queue.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/storage/description_files.h"
#include "engine/storage/overflow_folders.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/system/masks.h"
#include "foundation/text/string_scan.h"
#include "net/client/http_client.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/path_parts.h"
#include "platform/window.h"

namespace vt::engine {

namespace {

constexpr std::string_view kSuspendOnLimitKey = "suspendtofileonlimit=";
constexpr std::string_view kLowDiskMessageEnd =
    "Please use the Clean feature in Options dialog | Directories to remove unused files and Web sites.";
// Free space assumed where it cannot be known: no path at all, or a network
// path whose disk does not answer.
constexpr int64_t kAssumedFreeSpace = 1000000000000LL;
constexpr int64_t kMegabyte = 1048576;
constexpr std::string_view kNtlmUserPrefix = "\\\\ntlm\\";
constexpr std::string_view kPostTextType = "text/plain; charset=UTF-8";
// Description fields are fixed-size in the description file.
constexpr size_t kDescrMimeLength = 34;
constexpr size_t kDescrModfLength = 30;

// Asking the disk for its free space costs a few system calls per file. When
// the last answer for a project left a wide margin above the minimum, the
// project's next few files are let through without asking, within a short
// time: far less than the margin arrives meanwhile, so the stop still comes
// before the disk is full. Near the minimum every file asks.
constexpr int64_t kUnaskedMargin = int64_t{1} << 30;
constexpr int32_t kUnaskedFiles = 16;
constexpr auto kUnaskedTime = std::chrono::seconds(1);

struct TLowDisk {
  std::string Message;
  std::string Path;
  TFreeDiskSpaceProbe Probe;
  // The last answer with the wide margin: for which project, when, and how
  // many files passed unasked since.
  const TDClass* AmpleProject = nullptr;
  std::chrono::steady_clock::time_point AmpleSince;
  int32_t Unasked = 0;
};

TLowDisk& LowDisk() {
  static TLowDisk state;
  return state;
}

int64_t FreeDiskSpace(const std::string& path) {
  const TFreeDiskSpaceProbe& probe = LowDisk().Probe;
  return probe ? probe(path) : foundation::GetFreeDiskSpace(path);
}

bool SuspendsOnLimit(const TDClass& project) {
  return ContainsNoCase(project.Additional, kSuspendOnLimitKey);
}

// The manager the record's queue belongs to, else the process's one.
TQueueManager* ManagerOf(const TGetRec& record) {
  if (record.Project != nullptr && record.Project->Queue != nullptr) {
    // The program's one host is a manager; another host has no manager.
    return dynamic_cast<TQueueManager*>(record.Project->Queue->Manager);
  }
  return QueueManager;
}

// Takes the record out of its queue: the caller owns it from then on (null
// when it was in none).
std::unique_ptr<TGetRec> TakeOut(TGetRec& record) {
  if (record.Project == nullptr || record.Project->Queue == nullptr) return nullptr;
  return record.Project->Queue->Remove(record);
}

bool IsFolder(const std::string& path) {
  const uint32_t attributes = platform::GetFileAttributes(path);
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) != 0;
}

// A file with content (an empty or unreadable file is fetched again), or a
// folder standing where the file should be.
bool UsableFile(const std::string& path) {
  if (path.empty()) return false;
  // One query settles the usual cases (nothing there, a folder, an empty
  // file); only a file with content is opened, to be sure it can be read.
  platform::TFileInfo info;
  if (!platform::GetFileInfo(path, &info)) return false;
  if ((info.attributes & platform::kFileAttributeDirectory) != 0) return true;
  if (info.size == 0) return false;
  const int64_t size = foundation::FileSizeByName64(path);
  return size != 0 && size != -1;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return foundation::IncludeTrailingSlashA(folder) + name;
}

// Asked of the overflow folders, which keep the answer for a folder without
// a marker a short while: a stream of start URLs into one folder costs no
// look at the disk each.
bool HoldsOverflowMarker(const std::string& folder) {
  return HasOverflowMarker(folder);
}

// The first overflow subfolder of `folder` that holds `name`; empty when none.
std::string FindInOverflowFolders(const std::string& folder, const std::string& name) {
  for (int32_t n = 0;; ++n) {
    const std::string sub = OverflowSubfolder(folder, n);
    if (!IsFolder(sub)) return {};
    if (foundation::PathExists(JoinPath(sub, name))) return sub;
  }
}

// Where an existing copy of the record's file lives, with overflow folders
// on (its Path, FName and RFileExists follow the find). True when FName was
// found to hold no folder either (UsableFile takes a folder for a file).
bool LocateInOverflow(TGetRec& record) {
  if (record.StartingURL) {
    record.RFileExists = UsableFile(record.FName);
    if (record.RFileExists) return false;
    bool full = false;
    if (record.Project != nullptr) {
      std::lock_guard lock(EngineLocks().FileName);
      full = record.Project->FullFolders.Contains(record.Path);
    }
    if (!full && !HoldsOverflowMarker(record.Path)) return true;
    const std::string sub = FindInOverflowFolders(record.Path, record.RFile);
    if (sub.empty()) return true;
    record.Path = sub;
    record.FName = JoinPath(sub, record.RFile);
    record.RFileExists = true;
    return false;
  }
  int32_t number = -1;
  bool absent = false;
  record.RFileExists = ChooseOverflowDir(record.Project, record.Path, record.RFile, number, &absent);
  if (record.RFileExists && number >= 0) {
    record.Path = OverflowSubfolder(record.Path, number);
    record.FName = JoinPath(record.Path, record.RFile);
  }
  if (record.RFileExists && !UsableFile(record.FName)) record.RFileExists = false;
  return absent && !record.RFileExists && JoinPath(record.Path, record.RFile) == record.FName;
}

// The same file below the project's other download folder (or one of that
// folder's overflow subfolders); true with its description when found.
bool FindInOtherDownloadDir(const TGetRec& record, TDescr3Rec& description) {
  const TDClass& project = *record.Project;
  const std::string base = foundation::IncludeTrailingSlashA(project.DownloadFolder());
  if (base.empty() || !record.FName.starts_with(base)) return false;
  const std::string other = JoinPath(project.OtherDownloadDir, record.FName.substr(base.size()));
  const std::string folder = platform::FolderOf(other, "/\\");
  const std::string name = platform::NameOf(other, "/\\");
  std::string found;
  if (UsableFile(other)) {
    found = folder;
  } else if (HoldsOverflowMarker(folder)) {
    found = FindInOverflowFolders(folder, name);
  }
  if (found.empty()) return false;
  ReadDescription(found, name, description);
  return true;
}

// Decides whether the record's file exists and fills its description.
bool ExistingFile(TGetRec& record, TDescr3Rec& description) {
  TDClass& project = *record.Project;
  if (record.Restored) {
    description.MIMEType = record.MIMEType.substr(0, std::min(record.MIMEType.size(), kDescrMimeLength));
    description.SubD = record.SubD ? 1 : 0;
    description.Modf = record.Modf.substr(0, std::min(record.Modf.size(), kDescrModfLength));
    description.OLen = record.OLen;
    description.NeedPrimary = record.NeedPrimary ? 1 : 0;
    return true;
  }
  ClearDescription(description);
  // Whether the look for the file already showed that no folder stands at
  // FName either, so that it is not asked again.
  bool noFolder = false;
  if (record.RFileExists || !Params().OverflowFolders) {
    // UsableFile takes a folder for a file: a miss is no folder either.
    record.RFileExists = record.RFileExists || UsableFile(record.FName);
    noFolder = !record.RFileExists;
  } else {
    noFolder = LocateInOverflow(record);
  }
  bool exists = record.RFileExists;
  if (project.OnFindExisting) {
    project.OnFindExisting(record, description);
  } else if (exists) {
    ReadDescription(record.Path, record.RFile, description);
  } else if (!noFolder && IsFolder(record.FName)) {
    ReadDescriptionOfPath(JoinPath(record.FName, Params().DefaultPage), description);
  }
  if (!exists && !project.OtherDownloadDir.empty()) exists = FindInOtherDownloadDir(record, description);
  return exists;
}

bool HasPrimaryCopy(const TGetRec& record) {
  return foundation::PathExists(record.FName + ".primary");
}

// An HTML page kept without its primary copy: its links may have been
// rewritten, so it cannot stand for the server's page.
bool PageWithoutPrimary(const TGetRec& record, const TDescr3Rec& description) {
  return ContainsNoCase(description.MIMEType, "text/html") && !record.NeedPrimary && !HasPrimaryCopy(record);
}

bool IsSkipMedia(const TGetRec& record, int32_t mode) {
  const TDClass& project = *record.Project;
  if (!project.SkipMedia || (mode != 0 && mode != 3) || record.PFT == nullptr) return false;
  for (int32_t group : {kImages, kVideo, kAudio, kArchive}) {
    if (record.PFT == &project.Groups[static_cast<size_t>(group)]) return true;
  }
  return false;
}

// Frees a record refused before any transfer.
void Refuse(TGetRec& record) {
  TakeOut(record);
}

// The free-space check; false when it stopped or suspended the project (the
// record is gone then).
bool EnoughDiskSpace(TGetRec& record) {
  TDClass& project = *record.Project;
  std::string path = !record.FName.empty() ? record.FName : record.Path;
  if (path.empty() && project.Folder != nullptr) path = project.DownloadFolder();
  TLowDisk& low = LowDisk();
  const auto now = std::chrono::steady_clock::now();
  if (low.AmpleProject == &project && low.Unasked < kUnaskedFiles && now - low.AmpleSince < kUnaskedTime) {
    ++low.Unasked;
    return true;
  }
  low.AmpleProject = nullptr;
  int64_t free = kAssumedFreeSpace;
  if (!path.empty()) {
    free = FreeDiskSpace(path);
    if (free < 0 && path.starts_with("\\\\")) free = kAssumedFreeSpace;
  }
  const int64_t minimum = static_cast<int64_t>(Params().DSpaceLimit) * kMegabyte;
  if (free >= 0 && free - minimum >= kUnaskedMargin) {
    low.AmpleProject = &project;
    low.AmpleSince = now;
    low.Unasked = 0;
  }
  if (free < 0 || free >= minimum) return true;

  low.Path = path;
  const std::string status = "Not enough disk space(" + std::to_string(free) + " free, min " + std::to_string(minimum) +
                             " required): " + record.FName;
  TQueueManager* manager = ManagerOf(record);
  const std::string caption = project.Caption;
  if (SuspendsOnLimit(project)) {
    // The record stays queued as a waiting one and goes into the suspend file.
    record.InProgress = false;
    record.Client = nullptr;
    project.SuspendOnLimit();
    if (manager != nullptr) manager->ReportStatus(manager, status, kStatusStop);
    low.Message = "Low disk space. Project \"" + caption + "\" suspended to a file. " + std::string(kLowDiskMessageEnd);
    return false;
  }
  std::unique_ptr<TGetRec> owned = TakeOut(record);
  if (manager != nullptr) {
    manager->ReportStatus(manager, status, kStatusStop);
    manager->StopAll();
  }
  low.Message = "Low disk space. Project \"" + caption + "\" stopped. " + std::string(kLowDiskMessageEnd);
  return false;
}

// An existing folder stands where the file would go: the URL is taken as
// that folder's address and waits in the queue again. It keeps its place
// there, so the project's counts never pass through 0 and end the run.
void RequeueAsFolder(TGetRec& record) {
  DiscardBody(record);
  TQueueManager* manager = ManagerOf(record);
  const std::string oldURL = record.URL;
  record.URL += "/";
  std::string anchor, lastLink;
  if (!AdmitUrl(record, anchor, false, false, lastLink, nullptr, false)) {
    Refuse(record);
    return;
  }
  record.InProgress = false;
  record.Client = nullptr;
  if (manager == nullptr) return;
  if (manager->OnQueueChange) manager->OnQueueChange(manager, &record, record.Project->IID, oldURL, kQueueChangeURL);
  if (QueueWindow() != platform::kNoWindow) platform::PostMessage(QueueWindow(), kMsgStartNext, 0, 0);
}

void ApplyProxies(TGetRec& record, net::THTTPClient& client) {
  TDClass& project = *record.Project;
  client.ProxyKind = net::kProxyNone;
  if (!record.RTSPProxy.empty()) {
    ApplyProxyEntry(client, record.RTSPProxy);
  } else if (!project.Proxies.empty()) {
    if (project.ProxyPtr < 0 || project.ProxyPtr >= static_cast<int32_t>(project.Proxies.size())) {
      project.ProxyPtr = 0;
    }
    ApplyProxyEntry(client, project.Proxies[static_cast<size_t>(project.ProxyPtr)]);
    ++project.ProxyPtr;
  } else if (!Params().Proxies.empty()) {
    const std::string entry = NextGlobalProxy(client.Protocol());
    if (!entry.empty()) ApplyProxyEntry(client, entry);
  }
}

// User name and password of the request, and whether the cookie handler is
// wanted. The project's own credentials go only to its start hosts; a project
// without any has no host to compare.
bool ApplyCredentials(TGetRec& record, net::THTTPClient& client) {
  TDClass& project = *record.Project;
  std::string user, password;
  bool ntlm = false;
  bool cookie = !record.Cookie.empty() ||
                std::any_of(kSiteCookies.begin(), kSiteCookies.end(),
                            [&record](const TSiteCookie& site) { return StartsWithNoCase(record.URL, site.Prefix); });
  if (foundation::StrStartsWithAnyNoCase(record.URL, kNoCredentialSitePrefixes)) {
    cookie = true;
  } else if (!record.URLPsw.empty()) {
    const size_t colon = record.URLPsw.find(':');
    if (colon == std::string::npos) {
      user = record.URLPsw;
    } else {
      user = record.URLPsw.substr(0, colon);
      password = record.URLPsw.substr(colon + 1);
      // A password without a user name: the byte 1 stands for the empty name.
      if (user.empty()) user = "\x01";
    }
    if (user.starts_with(kNtlmUserPrefix)) {
      user.erase(0, kNtlmUserPrefix.size());
      ntlm = true;
    }
  } else if ((!project.User.empty() || !project.Psw.empty()) && project.pswMethod != 2 && project.pswMethod != 4 &&
             !record.ForeignServer && IsStartServerUrl(project, record.URL)) {
    user = project.User;
    password = project.Psw;
  }
  client.SetUser(user);
  client.SetPassword(password);
  client.UseWinInet = ntlm;
  return cookie;
}

void InstallHandlers(TGetRec& record, TConnection& connection, net::THTTPClient& client, bool cookie) {
  TGetRec* r = &record;
  client.OnHeaders = [r](net::THTTPClient& c, bool& handled) { OnResponseHeaders(*r, c, handled); };
  client.OnData = [r](net::THTTPClient& c, const char* buffer, bool& stop, int32_t count) {
    OnResponseData(*r, c, buffer, stop, count);
  };
  client.OnFileComplete = [r](net::THTTPClient& c, const std::string& name) { ReportTorrentFile(*r, c, name); };
  client.OnWriteHeader = [r](net::THTTPClient& c, const char* bytes, int32_t& done, int32_t size) {
    WriteFileHeader(*r, c, bytes, done, size);
  };
  client.OnGetLocalFile = [r](net::THTTPClient& c, std::string& name) { GetExistingFile(*r, c, name); };
  client.OnDone = [r](net::THTTPClient& c, int32_t code, uint8_t) { CompleteFetch(*r, c, code); };
  if (cookie) {
    client.OnCookie = [r](net::THTTPClient& c, std::string& text) { SupplyCookie(*r, c, text); };
  } else {
    client.OnCookie = nullptr;
  }
  TDClass* project = record.Project;
  if (client.StartDelay > 0 && project->Queue != nullptr && project->Queue->DepthFirst) {
    connection.OnDelayElapsed = [project](TConnection& sender, bool& handled, bool& idle) {
      if (project->Queue != nullptr) project->Queue->RepickAfterDelay(sender, handled, idle);
    };
  } else {
    connection.OnDelayElapsed = nullptr;
  }
}

// A start that did not happen: the record leaves its queue with its files.
void DropUnstarted(TGetRec& record, TConnection& connection, TQueueManager* manager) {
  connection.DetachRecord();
  if (manager != nullptr && manager->OnFetchDone) manager->OnFetchDone(record, 0);
  std::unique_ptr<TGetRec> owned = TakeOut(record);
  record.FileHandle.reset();
  if (!record.Temp.empty()) {
    platform::DeleteFile(record.Temp);
    record.Temp.clear();
  }
}

void StartTransfer(TGetRec& record, TConnection& connection, net::THTTPClient& client, int32_t mode) {
  TDClass& project = *record.Project;
  const std::string& url = record.URL;
  if (StartsWithNoCase(url, "file://") && foundation::StrEndsWithNoCase(url, ".torrent")) {
    // A local torrent file is read through the connection's torrent client.
    client.SetURL("bttp" + url.substr(4));
  } else {
    client.SetURL(url);
  }
  ApplyProxies(record, client);
  client.KeepFTPAlive = project.ReuseFtp;
  client.TimeOut = project.Timeout >= 1 ? project.Timeout * 1000 : Params().Timeout;
  client.PassiveFTP = Params().PassiveFtp;
  const bool cookie = ApplyCredentials(record, client);
  InstallHandlers(record, connection, client, cookie);
  // The internet-library path takes the text as it stands; the socket path
  // asks the handler again when it writes the request.
  client.CookieText.clear();
  if (cookie) SupplyCookie(record, client, client.CookieText);
  client.SizeLimitKB = 0;

  if (!project.GlobalReferer.empty()) {
    client.Referer = LowerAscii(project.GlobalReferer) == "none" ? std::string() : project.GlobalReferer;
  } else if (StartsWithNoCase(record.Referer, "file:")) {
    client.Referer.clear();
  } else {
    client.Referer = record.Referer;
  }
  client.AcceptLanguage = project.AcceptLanguage;
  client.AcceptCharset = project.AcceptCharset;
  client.Accept = project.Accept;
  client.PostData = record.PostData;
  client.PostContentType = record.PostData.find("\r\n") != std::string::npos ? std::string(kPostTextType) : "";
  client.ReadErrorBodies = project.IgnoreErrors;
  client.OwnerTag = project.IID;
  connection.SetOwnerData(&record);
  client.UserAgent = project.UserAgent;
  // Only a torrent start reads the folder; other transfers skip building it.
  if (client.Protocol() == net::kProtocolBttp) {
    client.TorrentFolder = foundation::IncludeTrailingSlashA(project.DownloadFolder()) + "BitTorrent" +
                           std::string(1, platform::kPathDelim);
  } else {
    client.TorrentFolder.clear();
  }
  if (!project.ModifiedSince.empty()) client.IfModifiedSince = project.ModifiedSince;

  TQueueManager* manager = ManagerOf(record);
  if (manager != nullptr && manager->OnFetchDone) manager->OnFetchDone(record, -1);
  client.TunnelPort = 80;
  connection.SetStreamReceived(false);
  if (mode == 7 || !client.Start(false)) DropUnstarted(record, connection, manager);
  // From here the record belongs to the transfer (or is gone).
}

}  // namespace

void SetFreeDiskSpaceProbe(TFreeDiskSpaceProbe probe) {
  LowDisk().Probe = std::move(probe);
  LowDisk().AmpleProject = nullptr;
}

const std::string& LowDiskMessage() {
  return LowDisk().Message;
}

const std::string& LowDiskPath() {
  return LowDisk().Path;
}

void FetchRecord(TGetRec& record, TConnection& connection) {
  net::THTTPClient* client = connection.Http();
  TDClass* project = record.Project;
  if (client == nullptr || project == nullptr) {
    // Nothing here can carry a transfer: the record must not stay waiting
    // as if in progress.
    if (TQueueManager* manager = ManagerOf(record); manager != nullptr) {
      manager->ReportStatus(manager, "Cannot fetch " + record.URL, net::kLogResult);
    }
    Refuse(record);
    return;
  }
  // 1-3: the project's limits.
  record.InProgress = true;
  if (!record.Restored) record.MIMEType.clear();
  int32_t queued;
  {
    std::lock_guard lock(EngineLocks().ProjectCounter);
    queued = project->QueueCount;
  }
  if (project->Search && project->LimBNumber && project->LimNumber < project->LFiles + queued) {
    Refuse(record);
    return;
  }
  if (project->LimBTSize && project->LSize > static_cast<int64_t>(project->LimTSize) * 1024) {
    if (SuspendsOnLimit(*project)) {
      record.InProgress = false;
      project->SuspendOnLimit();
    } else {
      Refuse(record);
    }
    return;
  }
  // 4-6: the connection, the disk, the local name.
  record.Client = &connection;
  client->IfModifiedSince.clear();
  client->KnownSize = 0;
  record.Temp.clear();
  if (!EnoughDiskSpace(record)) return;
  if (record.FName.empty()) {
    std::string anchor, lastLink;
    AdmitUrl(record, anchor, false, false, lastLink, nullptr, false);
  }
  record.Temp.clear();

  // 7-8: an existing copy and a conditional request.
  TDescr3Rec description;
  const bool exists = ExistingFile(record, description);
  const int32_t mode = project->EffectiveMode();
  if (!record.SingleURL && (mode == 0 || mode == 3)) {
    if (!ContainsNoCase(description.MIMEType, "text/html") || record.NeedPrimary || HasPrimaryCopy(record)) {
      if (!description.Modf.starts_with("CSum=")) client->IfModifiedSince = description.Modf;
      if (project->CheckSize && description.OLen > 0) client->KnownSize = description.OLen;
    }
  }

  // 9-11: whether the existing copy decides.
  const bool skipMedia = IsSkipMedia(record, mode);
  const bool fetch = foundation::StrEndsWithNoCase(record.FName, ".torrent") || record.SingleURL || !exists ||
                     (!skipMedia && mode != 2 && mode != 3 && mode != 7 &&
                      !foundation::MatchesAnyMaskLower(record.URL, &project->SkipExistingFiles));
  if (!fetch) {
    if (IsFolder(record.FName)) {
      RequeueAsFolder(record);
      return;
    }
    const bool refetch = !skipMedia && ((mode == 3 && project->FM3Lev >= project->Lev - record.Lev) ||
                                        PageWithoutPrimary(record, description));
    if (!refetch) {
      // Taken as not modified: completed at once, without traffic.
      DiscardBody(record);
      client->StatusCode = 304;
      CompleteFetch(record, *client, net::kDoneComplete);
      return;
    }
  }
  StartTransfer(record, connection, *client, mode);
}

bool ParseProxyEntry(const std::string& entry, int32_t& kind, std::string& host, int32_t& port, std::string& user,
                     std::string& password) {
  const size_t colon = entry.find(':');
  const size_t comma = entry.find(',');
  const bool url = colon != std::string::npos &&
                   ((comma != std::string::npos && colon < comma) || entry.compare(colon + 1, 1, "/") == 0);
  int32_t parsedKind = net::kProxyHttp;
  std::string_view rest = entry;
  if (!url && comma != std::string::npos) {
    const std::optional<int32_t> number = ParseInt32(TrimBlanks(rest.substr(0, comma)));
    if (number.has_value()) {
      parsedKind = *number;
      rest.remove_prefix(comma + 1);
    }
  }
  std::string_view parsedUser, parsedPassword;
  if (const size_t at = rest.rfind('@'); !url && at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    const size_t split = credentials.find(':');
    parsedUser = credentials.substr(0, split);
    if (split != std::string_view::npos) parsedPassword = credentials.substr(split + 1);
    rest.remove_prefix(at + 1);
  }
  const size_t portAt = rest.find(':');
  const std::string_view parsedHost = TrimBlanks(rest.substr(0, portAt));
  if (url || parsedHost.empty()) {
    kind = net::kProxyNone;
    return false;
  }
  kind = parsedKind;
  host = std::string(parsedHost);
  port = 80;
  if (portAt != std::string_view::npos) {
    if (const std::optional<int32_t> number = ParseInt32(TrimBlanks(rest.substr(portAt + 1))); number.has_value()) {
      port = *number;
    }
  }
  user = std::string(parsedUser);
  password = std::string(parsedPassword);
  return true;
}

void ApplyProxyEntry(net::THTTPClient& connection, const std::string& entry) {
  int32_t kind = net::kProxyNone;
  if (!ParseProxyEntry(entry, kind, connection.ProxyHost, connection.ProxyPort, connection.ProxyUser,
                       connection.ProxyPassword)) {
    connection.ProxyKind = net::kProxyNone;
    return;
  }
  connection.ProxyKind = kind;
}

namespace {

// Whether a global list entry may serve a protocol: some proxy kinds carry
// only some protocols.
bool UsableGlobalProxy(const std::string& entry, int32_t protocol) {
  if (entry.empty() || entry[0] == '-') return false;
  if (entry.size() < 3 || entry[1] != ',') return true;
  const char kind = entry[0];
  switch (protocol) {
    case net::kProtocolHttp:
    case net::kProtocolHttps:
    case net::kProtocolMms:
    case net::kProtocolMmst:
    case net::kProtocolPnm:
      return kind != '3' && kind != '5' && kind != '6';
    case net::kProtocolFtp:
      return kind != '5' && kind != '6';
    case net::kProtocolRtsp:
      return kind != '3' && kind != '6';
    default:
      return true;
  }
}

}  // namespace

std::string NextGlobalProxy(int32_t protocol) {
  const std::vector<std::string>& list = Params().Proxies;
  int32_t& index = Params().ProxyIndex;
  const int32_t count = static_cast<int32_t>(list.size());
  if (count == 0) return {};
  if (index < 0 || index >= count) index = 0;
  const int32_t start = index;
  do {
    const std::string& entry = list[static_cast<size_t>(index)];
    index = (index + 1) % count;
    if (UsableGlobalProxy(entry, protocol)) return entry;
  } while (index != start);
  return {};
}

void SupplyCookie(TGetRec& record, net::THTTPClient&, std::string& cookie) {
  if (!record.Cookie.empty()) {
    cookie = record.Cookie;
    return;
  }
  for (const TSiteCookie& site : kSiteCookies) {
    if (!StartsWithNoCase(record.URL, site.Prefix)) continue;
    if (!cookie.empty()) cookie += "; ";
    cookie += site.Cookie;
    return;
  }
}

void ReportTorrentFile(TGetRec& record, net::THTTPClient&, const std::string& fileName) {
  TQueueManager* manager = ManagerOf(record);
  if (manager == nullptr || !manager->OnFileDone) return;
  const std::string kept = record.FName;
  record.FName = fileName;
  manager->OnFileDone(record, 0);
  record.FName = kept;
}

void GetExistingFile(TGetRec& record, net::THTTPClient&, std::string& fileName) {
  if (!record.FName.empty() && foundation::PathExists(record.FName) && !IsFolder(record.FName)) {
    fileName = record.FName;
  }
}

}  // namespace vt::engine
