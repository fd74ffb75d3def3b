// Internet-library requests: one HTTP or HTTPS request made with blocking
// calls on a worker thread, over libcurl with OpenSSL, and the process-wide
// cookie store that these requests and the socket path share.
//
// A request is filled in, then Send() runs it up to the final response's
// header (following redirects when asked), after which the status, the raw
// header of the response and of the request as last sent, and the content
// length can be queried, and Read() pulls the body. Certificates are checked
// (chain, host name, dates) unless VerifyCertificates is cleared. A client
// certificate is offered only when ClientCertificate names one.
//
// One request is used by one thread at a time; only Cancel() may be called
// from another thread. The cookie functions are safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vt::platform {

// Frees what the internet library keeps for the calling thread (its TLS
// error queue and random state). A transfer thread calls it last: a thread
// that outlives the process's exit would otherwise leave them behind.
void ReleaseInternetThreadState();

enum class TInternetResult {
  kOk,
  kCertificateRejected,  // the server's certificate failed verification
  kCancelled,
  kFailed,  // anything else: ErrorText() says what
};

class TInternetRequest {
 public:
  TInternetRequest();
  ~TInternetRequest();
  TInternetRequest(const TInternetRequest&) = delete;
  TInternetRequest& operator=(const TInternetRequest&) = delete;

  // --- the request, set before Send -------------------------------------------
  std::string Url;
  std::string Method = "GET";  // "POST" sends Body
  std::string Body;
  std::vector<std::string> Headers;  // "Name: value" lines without CR LF
  // The request's own cookie text ("a=1; b=2"). When set, it is the one
  // Cookie line sent, in place of what the shared store holds for the URL;
  // cookies the answers set still go into the store.
  std::string Cookie;
  std::string User, Password;
  std::string Proxy;  // "host:port" of an HTTP proxy, empty for none
  std::string ProxyUser, ProxyPassword;
  bool FollowRedirects = true;
  bool VerifyCertificates = true;
  std::string CaFile;                        // extra trusted authorities (PEM); empty: the system's
  std::string ClientCertificate, ClientKey;  // PEM files; empty: none offered
  long MaxConnectionsPerServer = 10;

  // --- blocking calls -----------------------------------------------------------
  // Runs the request until the final response's header has arrived.
  TInternetResult Send();
  // Pulls up to `size` body bytes: the count, 0 at the end of the body, -1
  // when the transfer failed (ErrorText() says why).
  int64_t Read(char* buffer, size_t size);
  // Makes a running or later blocking call return (kCancelled, or -1). Any thread.
  void Cancel() { cancelled_ = true; }

  // --- after Send ---------------------------------------------------------------
  int StatusCode() const { return status_; }
  // The final response's header block as received, CR LF line ends, blank line included.
  const std::string& ResponseHeaders() const { return responseHeaders_; }
  // The header block of the last request sent (after redirects, the last one).
  const std::string& RequestHeaders() const { return requestHeaders_; }
  // The Content-Length of the final response; -1 when it has none.
  int64_t ContentLength() const;
  const std::string& ErrorText() const { return error_; }

 private:
  struct TCurl;
  bool Perform(bool untilHeaders);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static int OnDebug(void* handle, int type, char* data, size_t size, void* self);
  void StoreSetCookie(const std::string& line);

  std::unique_ptr<TCurl> curl_;
  std::atomic<bool> cancelled_{false};
  bool started_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool headersDone_ = false;
  bool paused_ = false;
  int status_ = 0;
  int blockStatus_ = 0;
  std::string block_;  // the header block being received
  std::string responseHeaders_;
  std::string requestHeaders_;
  std::string body_;
  size_t bodyRead_ = 0;
  std::string error_;
  TInternetResult lastResult_ = TInternetResult::kFailed;
};

// The cookie store shared by every request and the socket path. Cookies live
// in memory and in `path` when one was set (loaded at once, written by
// SaveInternetCookies).
void SetInternetCookieFile(const std::string& path);
bool SaveInternetCookies();
// Stores a "Set-Cookie" value ("name=value; path=/; ...") for `url`'s host.
bool InternetSetCookie(const std::string& url, const std::string& setCookieValue);
// The "name=value; name2=value2" text of the stored cookies that `url` gets;
// empty when none.
std::string InternetGetCookie(const std::string& url);
// Forgets every cookie (tests).
void ClearInternetCookies();

}  // namespace vt::platform
