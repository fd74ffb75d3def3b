#include "platform/internet.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/ascii.h"

namespace vt::platform {
namespace {

constexpr size_t kMaxBuffered = 256 * 1024;  // body bytes held before the transfer pauses
constexpr int kPollMs = 100;

// --- the shared cookie store -----------------------------------------------------

struct TCookieStore {
  std::mutex lock;          // guards the share's cookie data (libcurl's lock callbacks)
  std::mutex settingsLock;  // guards `file`
  CURLSH* share = nullptr;
  std::string file;
  // Set for good once anything could have put a cookie into the share (a
  // cookie file, a stored cookie, a request whose answers may set some).
  // Until then every question for a URL's cookies is answered at once: a
  // crawl that never meets a cookie asks once per request, and each answer
  // from the share cost a handle made and freed and the URL parsed.
  std::atomic<bool> mayHoldCookies{false};
};

void ShareLock(CURL*, curl_lock_data, curl_lock_access, void* store) {
  static_cast<TCookieStore*>(store)->lock.lock();
}
void ShareUnlock(CURL*, curl_lock_data, void* store) {
  static_cast<TCookieStore*>(store)->lock.unlock();
}

TCookieStore& Cookies() {
  static TCookieStore* store = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* created = new TCookieStore;
    created->share = curl_share_init();
    curl_share_setopt(created->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(created->share, CURLSHOPT_LOCKFUNC, ShareLock);
    curl_share_setopt(created->share, CURLSHOPT_UNLOCKFUNC, ShareUnlock);
    curl_share_setopt(created->share, CURLSHOPT_USERDATA, created);
    return created;
  }();
  return *store;
}

// An easy handle attached to the cookie store, for cookie operations.
struct TCookieHandle {
  CURL* curl;
  TCookieHandle() : curl(curl_easy_init()) {
    curl_easy_setopt(curl, CURLOPT_SHARE, Cookies().share);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  }
  ~TCookieHandle() { curl_easy_cleanup(curl); }
  TCookieHandle(const TCookieHandle&) = delete;
  TCookieHandle& operator=(const TCookieHandle&) = delete;
};

struct TUrlParts {
  std::string scheme, host, path;
};

bool SplitUrl(const std::string& url, TUrlParts& parts) {
  CURLU* handle = curl_url();
  bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  for (auto [part, target] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host},
                              std::pair{CURLUPART_PATH, &parts.path}}) {
    char* text = nullptr;
    if (ok && curl_url_get(handle, part, &text, 0) == CURLUE_OK) {
      *target = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(handle);
  if (parts.path.empty()) parts.path = "/";
  return ok && !parts.host.empty();
}

// Blanks around a cookie's parts and a header's value, and the line end after
// it. A line break can stand in neither, so one at the front goes too.
std::string Trim(std::string_view text) {
  return std::string(TrimChars(text, " \t\r\n"));
}

}  // namespace

void SetInternetCookieFile(const std::string& path) {
  Cookies().mayHoldCookies = true;
  {
    std::lock_guard guard(Cookies().settingsLock);
    Cookies().file = path;
  }
  std::ifstream in(path);
  std::string line;
  TCookieHandle handle;
  while (std::getline(in, line)) {
    // Netscape cookie-file lines; "#HttpOnly_" lines carry cookies too.
    if (line.empty() || (line[0] == '#' && line.rfind("#HttpOnly_", 0) != 0)) continue;
    curl_easy_setopt(handle.curl, CURLOPT_COOKIELIST, line.c_str());
  }
}

bool SaveInternetCookies() {
  std::string path;
  {
    std::lock_guard guard(Cookies().settingsLock);
    path = Cookies().file;
  }
  if (path.empty()) return false;
  TCookieHandle handle;
  curl_easy_setopt(handle.curl, CURLOPT_COOKIEJAR, path.c_str());
  return curl_easy_setopt(handle.curl, CURLOPT_COOKIELIST, "FLUSH") == CURLE_OK;
}

bool InternetSetCookie(const std::string& url, const std::string& setCookieValue) {
  Cookies().mayHoldCookies = true;
  TUrlParts parts;
  if (!SplitUrl(url, parts)) return false;
  std::string nameValue = setCookieValue.substr(0, setCookieValue.find(';'));
  const size_t equals = nameValue.find('=');
  if (equals == std::string::npos || Trim(nameValue.substr(0, equals)).empty()) return false;
  std::string path = "/";
  std::string domain = parts.host;
  bool tailMatch = false;
  bool secure = false;
  std::stringstream attributes(setCookieValue.substr(nameValue.size()));
  std::string attribute;
  while (std::getline(attributes, attribute, ';')) {
    const std::string lowered = LowerAscii(Trim(attribute));
    if (lowered.rfind("path=", 0) == 0) path = Trim(Trim(attribute).substr(5));
    if (lowered == "secure") secure = true;
    if (lowered.rfind("domain=", 0) == 0) {
      std::string asked = LowerAscii(Trim(Trim(attribute).substr(7)));
      if (!asked.empty() && asked[0] == '.') asked.erase(0, 1);
      // Only the host itself or a domain it belongs to may be named.
      const std::string host = LowerAscii(parts.host);
      if (host == asked ||
          (host.size() > asked.size() && host.compare(host.size() - asked.size(), asked.size(), asked) == 0 &&
           host[host.size() - asked.size() - 1] == '.')) {
        domain = asked;
        tailMatch = true;
      }
    }
  }
  const std::string line = domain + "\t" + (tailMatch ? "TRUE" : "FALSE") + "\t" + path + "\t" +
                           (secure ? "TRUE" : "FALSE") + "\t0\t" + Trim(nameValue.substr(0, equals)) + "\t" +
                           Trim(nameValue.substr(equals + 1));
  TCookieHandle handle;
  return curl_easy_setopt(handle.curl, CURLOPT_COOKIELIST, line.c_str()) == CURLE_OK;
}

std::string InternetGetCookie(const std::string& url) {
  if (!Cookies().mayHoldCookies) return {};
  TUrlParts parts;
  if (!SplitUrl(url, parts)) return {};
  const std::string host = LowerAscii(parts.host);
  const bool https = LowerAscii(parts.scheme) == "https";
  TCookieHandle handle;
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(handle.curl, CURLINFO_COOKIELIST, &list) != CURLE_OK) return {};
  std::string result;
  const auto now = static_cast<long long>(std::time(nullptr));
  for (curl_slist* item = list; item != nullptr; item = item->next) {
    // domain, tail match, path, secure, expiry, name, value
    std::string fields[7];
    std::stringstream line(item->data);
    for (std::string& field : fields) std::getline(line, field, '\t');
    std::string domain = LowerAscii(fields[0]);
    if (domain.rfind("#httponly_", 0) == 0) domain.erase(0, 10);
    if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
    const bool hostMatches = host == domain || (fields[1] == "TRUE" && host.size() > domain.size() &&
                                                host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                                                host[host.size() - domain.size() - 1] == '.');
    const long long expires = std::atoll(fields[4].c_str());
    if (!hostMatches || parts.path.rfind(fields[2], 0) != 0 || (fields[3] == "TRUE" && !https) ||
        (expires != 0 && expires < now)) {
      continue;
    }
    if (!result.empty()) result += "; ";
    result += fields[5] + "=" + fields[6];
  }
  curl_slist_free_all(list);
  return result;
}

void ClearInternetCookies() {
  TCookieHandle handle;
  curl_easy_setopt(handle.curl, CURLOPT_COOKIELIST, "ALL");
}

void ReleaseInternetThreadState() {
  OPENSSL_thread_stop();
}

// --- requests ---------------------------------------------------------------------

struct TInternetRequest::TCurl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  ~TCurl() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
};

TInternetRequest::TInternetRequest() : curl_(std::make_unique<TCurl>()) {
  Cookies();
}

TInternetRequest::~TInternetRequest() = default;

size_t TInternetRequest::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto& request = *static_cast<TInternetRequest*>(self);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    request.block_.clear();
    const size_t blank = line.find(' ');
    request.blockStatus_ = blank == std::string::npos ? 0 : std::atoi(line.c_str() + blank + 1);
  }
  request.block_ += line;
  if (!request.Cookie.empty()) request.StoreSetCookie(line);
  if (line == "\r\n" || line == "\n") {
    // A 1xx block, or a redirect that libcurl follows, is not the final answer.
    const bool interim = request.blockStatus_ >= 100 && request.blockStatus_ < 200;
    const bool followed = request.FollowRedirects && request.blockStatus_ >= 300 && request.blockStatus_ < 400 &&
                          LowerAscii(request.block_).find("\nlocation:") != std::string::npos;
    if (!interim && !followed) {
      request.responseHeaders_ = request.block_;
      request.status_ = request.blockStatus_;
      request.headersDone_ = true;
    }
  }
  return size * count;
}

size_t TInternetRequest::OnBody(char* data, size_t size, size_t count, void* self) {
  auto& request = *static_cast<TInternetRequest*>(self);
  if (request.body_.size() - request.bodyRead_ >= kMaxBuffered) {
    request.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  request.body_.append(data, size * count);
  return size * count;
}

// With the request's own cookie text the library's cookie handling is off
// for the request, so cookies set by its answers are stored here.
void TInternetRequest::StoreSetCookie(const std::string& line) {
  constexpr std::string_view kName = "set-cookie:";
  if (line.size() <= kName.size() || LowerAscii(line.substr(0, kName.size())) != kName) return;
  char* url = nullptr;
  curl_easy_getinfo(curl_->easy, CURLINFO_EFFECTIVE_URL, &url);
  if (url != nullptr) InternetSetCookie(url, Trim(line.substr(kName.size())));
}

int TInternetRequest::OnDebug(void*, int type, char* data, size_t size, void* self) {
  auto& request = *static_cast<TInternetRequest*>(self);
  if (type == CURLINFO_HEADER_OUT) request.requestHeaders_.assign(data, size);
  return 0;
}

TInternetResult TInternetRequest::Send() {
  if (started_) return TInternetResult::kFailed;
  started_ = true;
  Cookies().mayHoldCookies = true;  // its answers may set cookies in the share
  CURL* easy = curl_->easy = curl_easy_init();
  curl_->multi = curl_multi_init();
  if (easy == nullptr || curl_->multi == nullptr) {
    error_ = "Cannot start the internet library.";
    return TInternetResult::kFailed;
  }
  curl_easy_setopt(easy, CURLOPT_URL, Url.c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, Cookies().share);
  // The library adds its own Cookie line beside any the request carries: a
  // request with cookie text of its own leaves the library's handling off,
  // so the server gets one line. A Cookie line of the request's headers is
  // not sent on to another host when a redirect is followed.
  if (Cookie.empty()) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);  // feeds OnDebug; nothing is printed
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, FollowRedirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, VerifyCertificates ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, VerifyCertificates ? 2L : 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_multi_setopt(curl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, MaxConnectionsPerServer);
  if (!CaFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, CaFile.c_str());
  if (!ClientCertificate.empty()) {
    curl_easy_setopt(easy, CURLOPT_SSLCERT, ClientCertificate.c_str());
    curl_easy_setopt(easy, CURLOPT_SSLKEY, (ClientKey.empty() ? ClientCertificate : ClientKey).c_str());
  }
  if (!User.empty() || !Password.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, User.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, Password.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }
  // Only the proxy the settings name is used: an empty text also keeps the
  // library from taking one from the environment (http_proxy, https_proxy,
  // ALL_PROXY), which the socket path never reads either.
  curl_easy_setopt(easy, CURLOPT_PROXY, Proxy.empty() ? "" : ("http://" + Proxy).c_str());
  if (!Proxy.empty()) {
    if (!ProxyUser.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, ProxyUser.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, ProxyPassword.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }
  }
  for (const std::string& header : Headers) curl_->headers = curl_slist_append(curl_->headers, header.c_str());
  if (!Cookie.empty()) curl_->headers = curl_slist_append(curl_->headers, ("Cookie: " + Cookie).c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, curl_->headers);
  if (Method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, Body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Body.size()));
  }
  curl_multi_add_handle(curl_->multi, easy);
  if (!Perform(true))
    return cancelled_ ? TInternetResult::kCancelled : failed_ ? lastResult_ : TInternetResult::kFailed;
  return TInternetResult::kOk;
}

bool TInternetRequest::Perform(bool untilHeaders) {
  for (;;) {
    if (cancelled_) {
      error_ = "Cancelled.";
      return false;
    }
    if (paused_ && body_.size() - bodyRead_ < kMaxBuffered) {
      paused_ = false;
      curl_easy_pause(curl_->easy, CURLPAUSE_CONT);
    }
    int running = 0;
    curl_multi_perform(curl_->multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(curl_->multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      finished_ = true;
      const CURLcode code = message->data.result;
      if (code != CURLE_OK) {
        failed_ = true;
        error_ = curl_easy_strerror(code);
        lastResult_ =
            code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE || code == CURLE_SSL_ISSUER_ERROR
                ? TInternetResult::kCertificateRejected
                : TInternetResult::kFailed;
      }
    }
    if (untilHeaders ? headersDone_ : body_.size() > bodyRead_) return true;
    if (finished_) return !failed_ && (!untilHeaders || headersDone_);
    curl_multi_poll(curl_->multi, nullptr, 0, kPollMs, nullptr);
  }
}

int64_t TInternetRequest::Read(char* buffer, size_t size) {
  if (!started_ || !headersDone_) return -1;
  if (body_.size() == bodyRead_) {
    if (finished_) return failed_ ? -1 : 0;
    if (!Perform(false)) return -1;
    if (body_.size() == bodyRead_) return failed_ ? -1 : 0;
  }
  const size_t count = std::min(size, body_.size() - bodyRead_);
  std::memcpy(buffer, body_.data() + bodyRead_, count);
  bodyRead_ += count;
  if (bodyRead_ == body_.size()) {
    body_.clear();
    bodyRead_ = 0;
  }
  return static_cast<int64_t>(count);
}

int64_t TInternetRequest::ContentLength() const {
  const std::string lowered = LowerAscii(responseHeaders_);
  const size_t at = lowered.find("\ncontent-length:");
  if (at == std::string::npos) return -1;
  const std::string value = Trim(responseHeaders_.substr(at + 16, lowered.find('\n', at + 1) - at - 16));
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoll(value.c_str());
}

}  // namespace vt::platform
