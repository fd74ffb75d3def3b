// The end of a transfer: the record leaves its connection, its body is
// judged (a page or picture cut short is fetched again until two attempts
// agree), and the answer's status decides what becomes of it.
//
// Every path ends in one of: the record stays in (or goes back to) its
// queue, it waits for a password, it goes to the parse queue, or it is
// freed. ParseCount counts the record from the first step until one of
// those ends is reached.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/admission/site_values.h"
#include "engine/admission/url_admission.h"
#include "engine/admission/url_filters.h"
#include "engine/admission/url_text.h"
#include "engine/fetch/fetch.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/scheduler/connection.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/storage/description_files.h"
#include "foundation/containers/gzip.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/system/masks.h"
#include "foundation/text/string_scan.h"
#include "net/client/http_client.h"
#include "net/client/log_texts.h"
#include "platform/environment.h"
#include "platform/file_mapping.h"
#include "platform/window.h"

namespace vt::engine {

std::function<void(TGetRec& record)> OfferToFullTextIndex;

namespace {

constexpr std::string_view kIncompleteRetry = "File is probably incomplete, retrying.";
constexpr std::string_view kLocationKey = "location:";
constexpr std::string_view kAuthenticateKey = "www-authenticate:";
constexpr std::string_view kMailto = "mailto:";
constexpr std::string_view kNtlmPrefix = "\\\\ntlm\\";
constexpr std::string_view kPrimarySuffix = ".primary";
constexpr std::string_view kDirectVideoMark = "/get_video?video_id=";

// Schemes a redirect target may name as they are; any other target without
// one of these is a path relative to the redirected URL.
constexpr std::array<std::string_view, 7> kAbsoluteSchemes = {"http://", "ftp://",  "https://", "mms://",
                                                              "rtsp://", "mmst://", "pnm://"};

// The longest status text a failure reason quotes.
constexpr size_t kReasonLength = 80;

// A chain of redirects from one link ends as a failure after this many steps.
constexpr int32_t kMaxRedirects = 20;

// Integrity check: the HTML body size up to which a page without a closing
// tag is taken as cut short, and the length of the tail two attempts compare.
constexpr int64_t kSmallPageLimit = 1000;
constexpr size_t kSignatureLength = 100;
// More received bytes than this make an error page worth keeping.
constexpr int64_t kErrorPageKeepSize = 2000;
// A ".mov" file above this size is not parsed again.
constexpr int64_t kLargeMovieSize = 10000000;

bool Contains(std::string_view text, std::string_view part) {
  return FindNoCase(text, part) != std::string_view::npos;
}

void Offer(TGetRec& record) {
  if (OfferToFullTextIndex) OfferToFullTextIndex(record);
}

// Asks the queue manager to start the next waiting record once this handler
// has returned (the connection is free then).
void RequestStartNext() {
  if (QueueWindow() != platform::kNoWindow) platform::PostMessage(QueueWindow(), kMsgStartNext, 0, 0);
}

// The values of the header lines named `key` (with its colon, lower case),
// in order, trimmed. Keys are matched at line starts only: "location:" must
// not be read out of a "Content-Location:" line.
std::vector<std::string> HeaderValues(std::string_view header, std::string_view key) {
  std::vector<std::string> values;
  size_t from = 0;
  while (from < header.size()) {
    size_t end = header.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view line = header.substr(from, end - from);
    if (StartsWithNoCase(line, key)) values.emplace_back(TrimBlanks(line.substr(key.size())));
    from = end + 1;
  }
  return values;
}

std::string FirstHeaderValue(std::string_view header, std::string_view key) {
  std::vector<std::string> values = HeaderValues(header, key);
  return values.empty() ? std::string() : std::move(values.front());
}

// The server of a URL, lower case, without user part and default port.
std::string ServerOf(const std::string& url) {
  std::string server, dir, fileName;
  SplitServerDirFile(LowerAscii(url), server, dir, fileName);
  return server;
}

// Where the host begins: after "://" (so "https://" works as "http://").
size_t HostStart(const std::string& url) {
  const size_t separator = url.find("://");
  return separator == std::string::npos ? std::min<size_t>(7, url.size()) : separator + 3;
}

// True when `target` begins with a scheme name and ":" ("file:",
// "javascript:"...). Single letters are left out: they are drive names.
bool HasScheme(std::string_view target) {
  size_t i = 0;
  while (i < target.size() && (std::isalnum(static_cast<unsigned char>(target[i])) != 0 || target[i] == '+' ||
                               target[i] == '-' || target[i] == '.')) {
    ++i;
  }
  return i >= 2 && i < target.size() && target[i] == ':' && std::isalpha(static_cast<unsigned char>(target[0])) != 0;
}

// The redirect target made absolute against the redirected URL. A target
// that names a scheme of its own is left as it is: admission judges it
// (an unknown scheme or a local file is refused there).
std::string AbsoluteTarget(const std::string& url, const std::string& target) {
  const size_t host = HostStart(url);
  if (target.starts_with('/')) {
    const size_t slash = url.find('/', host);
    return url.substr(0, slash) + target;
  }
  const bool absolute = std::any_of(kAbsoluteSchemes.begin(), kAbsoluteSchemes.end(),
                                    [&target](std::string_view s) { return StartsWithNoCase(target, s); });
  if (absolute || HasScheme(target)) return target;
  size_t stop = url.find_first_of("#?", host);
  if (stop == std::string::npos) stop = url.size();
  size_t folderEnd = std::string::npos;
  for (size_t i = host; i < stop; ++i) {
    if (url[i] == '/' || url[i] == '\\') folderEnd = i;
  }
  if (folderEnd == std::string::npos) return url.substr(0, stop) + "/" + target;
  return url.substr(0, folderEnd + 1) + target;
}

// A form value: letters, digits and "-_.~" stay, the rest is %XX.
std::string FormEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// --- the integrity check ------------------------------------------------------

enum class TBodyKind { kNone, kHtml, kGif, kJpeg };

TBodyKind BodyKindOf(const std::string& mimeType) {
  if (Contains(mimeType, "text/html")) return TBodyKind::kHtml;
  if (Contains(mimeType, "image/gif")) return TBodyKind::kGif;
  if (Contains(mimeType, "image/jpeg")) return TBodyKind::kJpeg;
  return TBodyKind::kNone;
}

int32_t ClampedSize(size_t size) {
  return static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
}

// A page without its closing tag is cut short when it opened one or is
// small; two attempts with the same size, or the same last bytes, are taken
// as the whole page (some servers never send the closing tag).
bool HtmlLooksComplete(TGetRec& record, std::string_view body) {
  if (Contains(body, "</html") || Contains(body, "</body")) return true;
  if (ClampedSize(body.size()) == record.MaxSize) return true;
  if (!Contains(body, "<html") && static_cast<int64_t>(body.size()) > kSmallPageLimit) return true;
  record.MaxSize = std::max(record.MaxSize, ClampedSize(body.size()));
  std::string_view tail = body.substr(body.size() - std::min(body.size(), kSignatureLength));
  tail = tail.substr(0, tail.find('\0'));
  if (record.LastSignature.empty()) {
    record.LastSignature = std::string(tail);
    return false;
  }
  if (record.LastSignature != tail) return false;
  record.LastSignature.clear();
  return true;
}

// A picture is whole when it ends with its format's trailer, or when two
// attempts brought the same size.
bool PictureLooksComplete(TGetRec& record, std::string_view body, std::initializer_list<std::string_view> trailers) {
  if (ClampedSize(body.size()) == record.MaxSize) return true;
  for (std::string_view trailer : trailers) {
    if (body.ends_with(trailer)) return true;
  }
  record.MaxSize = std::max(record.MaxSize, ClampedSize(body.size()));
  return false;
}

bool BodyLooksComplete(TGetRec& record, TBodyKind kind, std::string_view body) {
  using namespace std::string_view_literals;
  switch (kind) {
    case TBodyKind::kHtml:
      return HtmlLooksComplete(record, body);
    case TBodyKind::kGif:
      if (!body.starts_with("GIF")) return true;
      return PictureLooksComplete(record, body, {"\x00\x3B"sv});
    case TBodyKind::kJpeg:
      // Only JFIF pictures are judged: an EXIF picture may carry data after
      // its trailer.
      if (!body.starts_with("\xFF\xD8\xFF\xE0"sv)) return true;
      return PictureLooksComplete(record, body, {"\xFF\xD9"sv, "\xFF\xD9\x0A"sv});
    case TBodyKind::kNone:
      break;
  }
  return true;
}

// The body in memory or in the temporary file, judged.
bool BodyIsWhole(TGetRec& record, TBodyKind kind) {
  if (record.Buffer != nullptr) {
    const char* begin = record.Buffer.get();
    const size_t size =
        record.BufferEnd != nullptr && record.BufferEnd > begin ? static_cast<size_t>(record.BufferEnd - begin) : 0;
    return BodyLooksComplete(record, kind, std::string_view(begin, size));
  }
  foundation::TFileHandle file;
  std::unique_ptr<platform::TFileMapping> mapping;
  int64_t size = 0;
  const char* view = foundation::MapFileReadOnly(record.Temp, file, mapping, size);
  const bool complete =
      BodyLooksComplete(record, kind, view == nullptr ? std::string_view() : std::string_view(view, size));
  if (view != nullptr) foundation::UnmapFile(file, mapping, view);
  return complete;
}

enum class TVerdict { kNotChecked, kWhole, kCut };

// Whether a page, GIF or JPEG whose transfer the server ended (closed or
// went silent) arrived whole; kNotChecked for every other body.
TVerdict CheckIntegrity(TGetRec& record, net::THTTPClient& connection, int32_t doneCode) {
  const TDClass& project = *record.Project;
  if (project.NoFileCheck) return TVerdict::kNotChecked;
  if (doneCode != net::kDoneClosed && doneCode != net::kDoneTimedOut) return TVerdict::kNotChecked;
  // A body ended for its slowness is known to be cut: never taken as whole.
  if (connection.LastError == net::kErrorTooSlow) return TVerdict::kNotChecked;
  if (record.StatusCode != 200) return TVerdict::kNotChecked;
  const int32_t protocol = connection.Protocol();
  if (protocol != net::kProtocolHttp && protocol != net::kProtocolHttps) return TVerdict::kNotChecked;
  if (record.Temp.empty() && record.Buffer == nullptr) return TVerdict::kNotChecked;
  const TBodyKind kind = BodyKindOf(record.MIMEType);
  if (kind == TBodyKind::kNone) return TVerdict::kNotChecked;
  // With an announced length the client knows whether all of it came; only
  // pages closed early by the server are still looked at.
  if (connection.TotalSize > 0 && !(kind == TBodyKind::kHtml && doneCode == net::kDoneClosed)) {
    return TVerdict::kNotChecked;
  }
  return BodyIsWhole(record, kind) ? TVerdict::kWhole : TVerdict::kCut;
}

// --- the ends of a completion ------------------------------------------------

// The record's state while it is completed: it stays in its queue until
// Take moves it into `owned`.
struct TCompletion {
  TGetRec& record;
  net::THTTPClient& connection;
  TDClass& project;
  int32_t doneCode = 0;
  int32_t proxyKind = net::kProxyNone;
  std::unique_ptr<TGetRec> owned;

  // Takes the record out of its queue (once); false when it is in none, so
  // the completion may not free it.
  bool Take() {
    if (owned == nullptr) owned = TakeFromQueue(record);
    return owned != nullptr;
  }
  // The record stays in its queue and is fetched again when its turn comes.
  void StayQueued() {
    project.ParseRemoved(1);
    DiscardBody(record);
    RequestStartNext();
  }
  void Retry() {
    if (Take()) {
      RetryRecord(owned);
    } else {
      StayQueued();
    }
  }
  void Drop() {
    if (Take()) {
      DropRecord(owned);
    } else {
      DiscardBody(record);
      project.ParseRemoved(1);
    }
  }
  void CountError() {
    if (project.RunMode != kQuietRunMode) {
      if (doneCode == net::kDoneAborted) {
        ++project.SAbr;
      } else {
        ++project.SErr;
      }
    }
    // A refusal names its reason, also when the whole body had arrived.
    const bool refused = doneCode == net::kDoneAborted;
    ReportFailure(refused && !connection.AbortReason.empty() ? net::kTextAbortedPrefix + connection.AbortReason
                                                             : connection.StatusText,
                  refused);
  }
  // Tells the queue manager's owner why the record is given up.
  void ReportFailure(const std::string& reason, bool refused) {
    if (QueueManager != nullptr && QueueManager->OnFileFailed) QueueManager->OnFileFailed(record, reason, refused);
  }
};

// "HTTP status 404 Not Found": the status line's code and text.
std::string StatusReason(const TGetRec& record) {
  std::string_view line = std::string_view(record.Header).substr(0, record.Header.find_first_of("\r\n"));
  const size_t code = line.find(' ');
  line = code == std::string_view::npos ? std::string_view() : line.substr(code + 1);
  if (line.size() > kReasonLength) line = line.substr(0, kReasonLength);
  if (line.empty()) return "HTTP status " + std::to_string(record.StatusCode);
  return "HTTP status " + std::string(line);
}

// An answer that did not arrive whole: another address, another attempt, or
// counted and dropped.
void CompleteIncomplete(TCompletion& c) {
  DiscardBody(c.record);
  if (NextAltURL(c.record, true)) return c.Retry();
  // A server that answered and then went silent, or sent slower than the
  // client's rate floor, is not asked again: each attempt would cost a whole
  // time-out.
  const bool silentAfterAnswer =
      c.doneCode == net::kDoneTimedOut && (c.connection.HeadersDone || c.connection.StatusCode > 0);
  if (c.doneCode != net::kDoneAborted && c.doneCode != net::kDoneSizeLimit && !silentAfterAnswer &&
      c.record.Retries != 1) {
    if (c.record.Retries > 1) --c.record.Retries;
    return c.Retry();
  }
  c.CountError();
  c.Drop();
}

// Error statuses: another address when there is one, another attempt where
// the status says it may help, otherwise counted and dropped.
void CompleteErrorStatus(TCompletion& c) {
  TGetRec& record = c.record;
  const int32_t status = record.StatusCode;
  if (NextAltURL(record, true)) return c.Retry();
  bool again = false;
  if (status == 400) {
    again = record.Retries != 1 && c.proxyKind == net::kProxyHttp;
  } else if (status == 402 || status == 403) {
    again = record.Retries >= 2 && StartsWithNoCase(record.URL, "rtsp://");
  } else if (status >= 500) {
    again = record.Retries != 1 && (c.proxyKind == net::kProxyHttp || status == 503);
  }
  if (again) {
    if (record.Retries > 1) --record.Retries;
    return c.Retry();
  }
  if (status == 404) {
    c.project.AddFiles(1);
    if (c.project.OldFiles != nullptr) c.project.OldFiles->Remove(record.FName);
  }
  ++c.project.S400;
  c.ReportFailure(StatusReason(record), false);
  c.Drop();
}

// 305: a streaming URL names the RTSP proxy to fetch it through.
void CompleteUseProxy(TCompletion& c) {
  const std::string location = FirstHeaderValue(c.record.Header, kLocationKey);
  if (!StartsWithNoCase(location, "rtsp://")) return c.Drop();
  std::string proxy = location.substr(7);
  const size_t lastDigit = proxy.find_last_of("0123456789");
  proxy.resize(lastDigit == std::string::npos ? 0 : lastDigit + 1);
  c.record.RTSPProxy = "5," + proxy;
  DiscardBody(c.record);
  c.Retry();
}

// 304: the stored copy is current. It is parsed again when it is a document
// (its primary copy when one was kept), else reported as a file saved with
// its stored length.
void CompleteNotModified(TCompletion& c) {
  TGetRec& record = c.record;
  TDClass& project = c.project;
  record.Img = true;
  if (project.RunMode != kQuietRunMode) ++project.S304;
  project.AddFiles(1);
  if (!project.Search && (record.PFT == nullptr || !record.PFT->Skip)) WriteMovedPage(record);
  DiscardBody(record);
  TDescr3Rec description;
  if (ReadDescription(record.Path, record.RFile, description)) record.MIMEType = LowerAscii(description.MIMEType);
  if (!c.Take()) {
    project.ParseRemoved(1);
    return;
  }
  const bool mayParse = !project.DoNotParseFiles && !project.DoNotParseExisting;
  const std::string primary = record.FName + std::string(kPrimarySuffix);
  if (mayParse && foundation::PathExists(primary)) {
    return ParseHandOff(c.owned, primary, record.FName, true, false);
  }
  bool parse = record.JavaClass || record.ScriptFile || IsParsable(record.MIMEType, record.FName);
  if (parse) {
    using namespace std::string_view_literals;
    const std::string name = LowerAscii(record.FName);
    const bool streamUrl = StartsWithNoCase(record.URL, "http://") || StartsWithNoCase(record.URL, "mms://") ||
                           StartsWithNoCase(record.URL, "mmst://");
    const bool mediaType = Contains(record.MIMEType, "video/x-ms-asf") || Contains(record.MIMEType, "audio/x-ms-wma") ||
                           Contains(record.MIMEType, "video/x-ms-wmv") || name.ends_with(".wmv") ||
                           name.ends_with(".avi") || name.ends_with(".mpg");
    static constexpr std::array<std::string_view, 3> kMediaHeads = {"\x30\x26"sv, "RIFF"sv, "\x00\x00\x01"sv};
    if (streamUrl && mediaType && foundation::FileStartsWithAny(record.FName, kMediaHeads)) parse = false;
    if (name.ends_with(".mov") && foundation::FileSizeByName64(record.FName) > kLargeMovieSize) parse = false;
    if (foundation::MatchesAnyMask(record.FName, &project.SkipParsingFiles)) parse = false;
  }
  if (parse && mayParse) return ParseHandOff(c.owned, record.FName, record.FName, false, false);
  Offer(record);
  if (QueueManager != nullptr && QueueManager->OnFileDone) QueueManager->OnFileDone(record, description.OLen);
  DropRecord(c.owned);
}

// --- authentication ----------------------------------------------------------

// The challenge the server offers: the first of a scheme we can answer,
// else the first one.
std::string ChooseChallenge(const std::string& header) {
  const std::vector<std::string> challenges = HeaderValues(header, kAuthenticateKey);
  for (const std::string& challenge : challenges) {
    if (Contains(challenge, "ntlm") || Contains(challenge, "basic") || Contains(challenge, "rn5")) return challenge;
  }
  return challenges.empty() ? std::string() : challenges.front();
}

// The realm a challenge asks credentials for.
std::string RealmOf(TGetRec& record, const std::string& challenge) {
  if (Contains(challenge, "ntlm")) {
    record.AskRealm = "ntlm";
    return challenge;
  }
  const size_t at = FindNoCase(challenge, "realm=");
  if (at == std::string::npos) return {};
  std::string realm = challenge.substr(at + 6);
  if (realm.starts_with('"')) realm.erase(0, 1);
  realm.resize(std::min(realm.size(), realm.find('"')));
  return realm;
}

// The stored "user:password" of a realm in the project's Realms lines.
std::vector<std::string>::iterator FindRealm(std::vector<std::string>& realms, const std::string& realm) {
  return std::find_if(realms.begin(), realms.end(), [&realm](const std::string& line) {
    return line.size() > realm.size() && line.compare(0, realm.size(), realm) == 0 && line[realm.size()] == '=';
  });
}

// 401 with pswMethod 1: the user's answer for the realm, or a wait for it.
// False when the record went to the password wait list.
bool CredentialsFromRealm(TCompletion& c, const std::string& challenge) {
  TGetRec& record = c.record;
  TDClass& project = c.project;
  if (!Contains(challenge, "basic") && !Contains(challenge, "ntlm") && !Contains(challenge, "rn5")) {
    record.URLPsw.clear();
    return true;
  }
  const std::string realm = RealmOf(record, challenge);
  if (realm.empty()) {
    record.URLPsw.clear();
    return true;
  }
  if (project.Realms != nullptr) {
    if (auto known = FindRealm(*project.Realms, realm); known != project.Realms->end()) {
      const std::string stored = known->substr(realm.size() + 1);
      // The stored answer was refused once already: ask no more.
      record.URLPsw = record.URLPsw == stored ? std::string() : stored;
      return true;
    }
  }
  if (project.Realms == nullptr) project.Realms = std::make_unique<std::vector<std::string>>();
  record.AskRealm = realm;
  record.URLPsw.clear();
  DiscardBody(record);
  if (c.Take() && AskPasswordList().Add(c.owned)) {
    project.ParseRemoved(1);
    return false;
  }
  // The wait list's handler may have answered at once.
  if (!record.URLPsw.empty()) project.Realms->push_back(realm + "=" + record.URLPsw);
  return true;
}

void CompleteAuthentication(TCompletion& c) {
  TGetRec& record = c.record;
  TDClass& project = c.project;
  const std::string challenge = ChooseChallenge(record.Header);
  // The project's own credentials answer only its start hosts; a record on
  // another host never gets them, whatever the server asks.
  const bool startHost = !project.User.empty() && IsStartServerUrl(project, record.URL);
  if (project.pswMethod == 0 && startHost && Contains(challenge, "ntlm") && !record.URLPsw.starts_with(kNtlmPrefix)) {
    record.URLPsw = std::string(kNtlmPrefix) + project.User + ":" + project.Psw;
    return c.Retry();
  }
  if (project.pswMethod == 4 && startHost && record.URLPsw.empty()) {
    record.URLPsw = project.User + ":" + project.Psw;
    return c.Retry();
  }
  if (project.pswMethod == 1) {
    if (!CredentialsFromRealm(c, challenge)) return;
    if (!record.URLPsw.empty()) return c.Retry();
  }
  ++project.S400;
  c.ReportFailure(StatusReason(record), false);
  c.Drop();
}

// --- redirects ---------------------------------------------------------------

// Rules for listed sites: a members' login page is answered with the
// project's credentials (only when they may go there); a fullscreen video
// page becomes its direct video address. `loginBody` receives the POST body;
// true when the video rewrite applied.
bool ApplySiteRules(TGetRec& record, TDClass& project, std::string& target, std::string& loginBody) {
  if (StartsWithNoCase(target, kLoginRedirectPrefix)) {
    record.Referer = std::string(kLoginRedirectReferer);
    if (!project.User.empty() && IsStartServerUrl(project, target)) {
      loginBody = std::string(kLoginUserField) + FormEncode(project.User) + std::string(kLoginPasswordField) +
                  FormEncode(project.Psw);
    }
    return false;
  }
  const size_t watch = FindNoCase(target, kVideoSharingWatchFullscreen);
  if (watch == std::string::npos) return false;
  const size_t id = FindNoCase(target, "video_id=", watch);
  target = target.substr(0, watch) + std::string(kVideoSharingDirectVideo) + target.substr(id);
  return true;
}

// The project's first start URL: its URL text up to the first line break.
std::string FirstStartUrl(const TDClass& project) {
  return std::string(TrimBlanks(std::string_view(project.URL).substr(0, project.URL.find_first_of("\r\n"))));
}

void ReportUrlChange(TCompletion& c, const std::string& oldURL) {
  if (QueueManager != nullptr && QueueManager->OnQueueChange) {
    QueueManager->OnQueueChange(QueueManager, &c.record, c.project.IID, oldURL, kQueueChangeURL);
  }
}

// The redirect goes nowhere the project takes: the record leaves; a
// collector learns why, and a moved first start URL is announced.
void RedirectRefused(TCompletion& c, const std::string& oldURL, bool wasStart) {
  TGetRec& record = c.record;
  ReportUrlChange(c, oldURL);
  if (!c.Take()) return c.Drop();
  if (record.LinkFlags != 0 && QueueManager != nullptr && QueueManager->OnLinkList) {
    PostQueueList(kMsgLinkList, {record.URL, oldURL}, kLinkListTag);
  }
  if (wasStart && oldURL == FirstStartUrl(c.project) && c.project.OnURLMoved) c.project.OnURLMoved(record);
  c.Drop();
}

void CompleteRedirect(TCompletion& c) {
  TGetRec& record = c.record;
  TDClass& project = c.project;
  const bool wasStart = record.StartingURL;
  if (record.FirstURL.empty()) record.FirstURL = record.URL;
  if (++record.Redirects > kMaxRedirects) {
    // A server that redirects without end (each answer a new URL) would
    // keep the record going for ever.
    if (project.RunMode != kQuietRunMode) ++project.SErr;
    c.ReportFailure("more than " + std::to_string(kMaxRedirects) + " redirects", false);
    DiscardBody(record);
    return c.Drop();
  }

  std::string target = FirstHeaderValue(record.Header, kLocationKey);
  if (StartsWithNoCase(target, kMailto)) {
    if (project.Emails != nullptr) project.Emails->Add(target.substr(kMailto.size()));
    target.clear();
  }
  if (wasStart && !project.URL.empty() && StartsWithNoCase(target, project.URL) && target.size() > project.URL.size() &&
      target[project.URL.size()] == '/') {
    project.SetURL(target);
    project.PrevURL = target;
  }
  record.PostData.clear();
  const auto isFolderOfUrl = [&record](const std::string& url) {
    return LowerAscii(url) == LowerAscii(record.URL + "/");
  };
  if (!record.MovedTo.empty() && isFolderOfUrl(target)) {
    record.MovedTo += std::string(1, platform::kPathDelim) + Params().DefaultPage;
  }
  const bool kept = record.PFT == nullptr || !record.PFT->Skip || record.SingleURL ||
                    (wasStart && record.PFT != &project.Group(kText));
  if (!project.Search && kept) WriteMovedPage(record);

  RemoveDoubledScheme(target);
  if (target.empty()) {
    DiscardBody(record);
    return c.Drop();
  }
  target = AbsoluteTarget(record.URL, target);
  if (isFolderOfUrl(target)) {
    record.MovedFrom.clear();
  } else {
    record.MovedFrom = record.FName;
  }
  std::string loginBody;
  const bool videoRule = ApplySiteRules(record, project, target, loginBody);

  const std::string oldURL = record.URL;
  record.URL = target;
  std::unique_ptr<TSubstitutionRules> rules;
  if (!project.Substs.empty()) {
    rules = BuildSubstitutionRules(&project, record.Referer);
    ApplySubstitutions(record.URL, *rules, false, project.ApplyAllSubsts);
    if (record.URL == oldURL) record.URL = target;
  }
  // Credentials and cookies belong to the host they were given for.
  if (ServerOf(record.URL) != ServerOf(oldURL)) {
    record.URLPsw.clear();
    record.Cookie.clear();
  }
  DiscardBody(record);
  if (!record.SingleURL) record.StartingURL = false;

  bool admitted = false;
  std::string anchor;
  if (record.URL != oldURL) {
    std::string lastLink;
    admitted = AdmitUrl(record, anchor, false, false, lastLink, rules.get(), false);
    // A web page never sends the engine to a local file, whatever the record
    // may otherwise reach.
    if (admitted && StartsWithNoCase(record.URL, "file:") && !StartsWithNoCase(oldURL, "file:")) {
      admitted = false;
      record.LinkFlags = kProtocolRefused;
    }
    if (!admitted && videoRule && Contains(record.URL, kDirectVideoMark)) {
      // The direct form of a listed video page is taken whatever the
      // filters say: admitted as a single URL to get its local name.
      const bool single = record.SingleURL;
      record.SingleURL = true;
      admitted = AdmitUrl(record, anchor, false, false, lastLink, nullptr, false);
      record.SingleURL = single;
      record.LinkFlags = 0;
    }
  }
  if (!admitted) return RedirectRefused(c, oldURL, wasStart);

  record.PostData = loginBody;
  record.MovedTo = record.FName;
  record.Anchor = anchor;
  if (project.NoMovedDuplicates) {
    // A target fetched before is not fetched twice; a new one goes out of
    // the queue and in again at its front, marked as visited.
    if (project.IsVisited(record.URL) || !c.Take() || QueueManager == nullptr) return c.Drop();
    project.ParseRemoved(1);
    QueueManager->AddToQueue(c.owned, true, false, true);
    return;
  }
  project.ParseRemoved(1);
  ReportUrlChange(c, oldURL);
  RequestStartNext();
}

// Lets go of the connection: no later event of it reaches the record.
void DetachConnection(TGetRec& record, net::THTTPClient& connection) {
  if (record.Client != nullptr) record.Client->DetachRecord();
  record.Client = nullptr;
  connection.OnData = nullptr;
  connection.OnWriteHeader = nullptr;
  connection.OnGetLocalFile = nullptr;
  connection.OnHeaders = nullptr;
  connection.OnDone = nullptr;
  connection.OwnerData = nullptr;
}

bool IsRedirectStatus(int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307;
}

// What a gzip body may unpack to: a page no more than it may be parsed at, a
// file no more than its kind's size limit, and never past the unpacking cap.
int64_t UnpackedCap(const TGetRec& record) {
  if (IsParsable(record.MIMEType, record.FName)) return Params().MaxParseSize;
  int64_t cap = foundation::kGunzipFileCap;
  const TFTRec* group = record.PFT;
  if (group != nullptr && group->MaxOn && !group->HandOff) cap = std::min(cap, int64_t{group->MaxSize} * 1024);
  return cap;
}

// A compressed body that unpacks past its cap (a few KB that unpack to
// gigabytes) is refused whole before anything is placed: its raw bytes are
// not the file, and unpacking them would fill the disk or memory.
// `headerIndex` indexes the record's header.
bool UnpacksPastItsCap(const TGetRec& record, int64_t cap, const net::THeaderIndex& headerIndex) {
  if (!platform::EqualNoCase(headerIndex.Value(record.Header, net::THeaderKey::kContentEncoding), "gzip")) return false;
  // ".gz" and ".tgz" files are kept as they were sent.
  if (foundation::StrEndsWithNoCase(record.URL, ".tgz") || foundation::StrEndsWithNoCase(record.URL, ".gz")) {
    return false;
  }
  if (record.Buffer != nullptr) {
    const char* begin = record.Buffer.get();
    const int64_t size = record.BufferEnd != nullptr && record.BufferEnd > begin ? record.BufferEnd - begin : 0;
    return !foundation::GunzipFitsWithin(begin, size, cap);
  }
  return !record.Temp.empty() && !foundation::GunzipFileFitsWithin(record.Temp, cap);
}

bool IsIgnorableError(int32_t status) {
  return status == 300 || status == 400 || status == 403 || status == 404 || status == 500 || status == 503;
}

}  // namespace

void CompleteFetch(TGetRec& record, net::THTTPClient& connection, int32_t doneCode) {
  if (!record.InProgress) return;
  record.InProgress = false;
  if (record.Project == nullptr) {
    // Nobody counts or owns it here: only the connection is let go of.
    DetachConnection(record, connection);
    DiscardBody(record);
    return;
  }
  TCompletion c{record, connection, *record.Project, doneCode, net::kProxyNone, nullptr};
  TDClass& project = c.project;
  project.ParseAdded();

  record.FileHandle.reset();
  DetachConnection(record, connection);
  c.proxyKind = connection.ProxyKind;
  bool complete = connection.Completed;

  record.StatusCode = connection.StatusCode;
  record.Header = connection.ResponseHeader;
  const int64_t received = connection.Position;
  const bool announced = connection.TotalSize > 0;
  if (project.Search) {
    record.Size = announced ? connection.TotalSize : received;
    Offer(record);
    if (doneCode == net::kDoneAborted && QueueManager != nullptr && QueueManager->OnFileDone) {
      QueueManager->OnFileDone(record, record.Size);
    }
  } else {
    record.Size = received;
  }
  if (QueueManager != nullptr && QueueManager->OnFetchDone) QueueManager->OnFetchDone(record, record.StatusCode);

  // Stopped for a suspend: the record is written out with its queue.
  if (doneCode == net::kDoneRestarted && !complete) return c.StayQueued();

  int32_t& status = record.StatusCode;
  if (project.IgnoreErrors && IsIgnorableError(status) &&
      (record.KeepErrorPage || received > kErrorPageKeepSize || Contains(record.MIMEType, "image/"))) {
    status = 200;
  }
  if (status == 206 && received > 0) status = 200;
  if (project.CheckSize && !announced && connection.KnownSize > 0 && received == connection.KnownSize) status = 304;

  // Without an announced length a body ends when the server closes; a
  // transfer that failed (a broken or cut chunked body) did not end so.
  if (!announced && status > 0 && doneCode != net::kDoneTimedOut && doneCode != net::kDoneAborted &&
      doneCode != net::kDoneNoConnection) {
    complete = true;
  }
  if (doneCode == net::kDoneAborted) complete = false;
  if (status > 0 && (status < 200 || status > 255)) complete = true;
  if (doneCode == net::kDoneSizeLimit) complete = false;

  TVerdict verdict = CheckIntegrity(record, connection, doneCode);
  if (verdict == TVerdict::kCut) {
    // Another attempt costs one of the record's retries, so a server whose
    // every answer differs cannot keep the record going; the last attempt's
    // body is taken as it came.
    if (record.Retries != 1) {
      if (record.Retries > 1) --record.Retries;
      connection.Log(std::string(kIncompleteRetry), net::kLogInfo);
      return c.StayQueued();
    }
    verdict = TVerdict::kWhole;
  }
  if (verdict == TVerdict::kWhole) complete = true;

  if (!(complete && IsRedirectStatus(status)) && !c.Take()) {
    // Not in its queue: someone else owns it.
    DiscardBody(record);
    project.ParseRemoved(1);
    return;
  }
  if (complete && status == 200 && record.PFT != nullptr && record.PFT->MinOn && !announced && !record.SingleURL &&
      received < static_cast<int64_t>(record.PFT->MinSize) * 1024) {
    complete = false;
    c.doneCode = net::kDoneSizeLimit;
  }
  if (!complete) return CompleteIncomplete(c);

  project.SLast = status;
  if (status == 200) {
    const int64_t cap = UnpackedCap(record);
    // Copied: the next transfer started below may use this connection.
    const net::THeaderIndex headerIndex = connection.ResponseHeaderIndex();
    if (UnpacksPastItsCap(record, cap, headerIndex)) {
      DiscardBody(record);
      if (project.RunMode != kQuietRunMode) ++project.SAbr;
      c.ReportFailure("the compressed body unpacks to more than " + std::to_string(cap >> 20) + " MB", true);
      return c.Drop();
    }
    // The connection is free and the body is the record's: the next waiting
    // record starts now, so the server prepares its answer while this one is
    // saved, instead of after the save and a round through the loop.
    if (QueueManager != nullptr) QueueManager->StartNext(true);
    return SaveCompleteAnswer(c.owned, connection, &headerIndex);
  }
  if (IsRedirectStatus(status)) return CompleteRedirect(c);
  if (status == 304) return CompleteNotModified(c);
  if (status == 305) return CompleteUseProxy(c);
  if (status == 401) return CompleteAuthentication(c);
  if (status >= 400 && status <= 599) return CompleteErrorStatus(c);
  c.Drop();
}

bool NextAltURL(TGetRec& record, bool rotate) {
  if (record.AltURLs.empty()) return false;
  record.URL = record.AltURLs.front();
  record.AltURLs.erase(record.AltURLs.begin());
  if (!rotate) record.AltURLs.push_back(record.URL);
  return true;
}

}  // namespace vt::engine
