// The HTTP request text of a transfer: request line, header lines in the
// direct layout (also through SOCKS and CONNECT proxies) or the HTTP-proxy
// layout, the blank line and the body.
//
// Every builder reads only the request description handed to it and returns
// whole lines ending in CR LF, or "" when its header does not apply. Values
// that reach a single-line header (Referer, User-Agent, Accept texts, cookie
// text, host, path and URL) may come from crawled pages: CR and LF bytes are
// dropped from them, so no page can add a header of its own. ExtraHeaders
// holds whole lines by design and is written as it stands. Stateless: any
// thread may call these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::net {

// What the builders read: the fields of the client and the module's settings
// at the moment the request is prepared.
struct THttpRequestFields {
  int32_t Protocol = 0;  // a protocol code of THTTPClient (0 http, 3 https, 4 mms, 5 rtsp, 7 mmst, ...)
  std::string Host;
  int32_t Port = 80;
  std::string Path = "/";
  std::string FullURL;  // the client's full URL form, for the HTTP-proxy layout
  std::string User, Password;
  std::string Referer;
  std::string PostData;
  std::string PostContentType;
  std::string ExtraHeaders;
  std::string UserAgent;
  std::string Accept, AcceptLanguage, AcceptCharset;
  std::string IfModifiedSince;  // already cut to its first line (CutToFirstLine)
  std::string CookieText;       // the cookie text for this request, after the cookie handler
  bool Continue = false;        // the start continues a broken transfer
  int64_t RangeStart = 0, RangeEnd = 0;
  int64_t Position = 0;  // the next byte wanted
  int32_t ProxyKind = 0;
  std::string ProxyUser, ProxyPassword;
  bool NoCompression = false;
  bool TorrentAttached = false;
  // MMS over HTTP: the first response's header (for the client id), whether
  // the stream is on demand, and its start time in milliseconds (all three
  // empty, false and 0 outside a stream capture).
  std::string MmsFirstHeader;
  bool MmsOnDemand = false;
  int64_t MmsStartTimeMs = 0;
  // Module settings.
  std::string DefaultUserAgent;
  std::string HttpVersion = "1.0";
  bool NoProxyKeepAliveHeaders = false;
  // Ask the server to keep the connection open after the response.
  bool KeepConnection = false;

  bool operator==(const THttpRequestFields&) const = default;
};

// `text` without its CR and LF bytes: the safe form of a single-line value.
std::string SingleLineValue(std::string_view text);

// The If-Modified-Since field cut to its first line: the text before the first
// CR or LF; empty when a byte below 32 comes before any line break.
std::string CutToFirstLine(std::string_view text);

std::string BuildMethod(const THttpRequestFields& f);
std::string BuildIfModifiedSinceLine(const THttpRequestFields& f);
std::string BuildUserAgentLine(const THttpRequestFields& f);
std::string BuildAuthorizationLine(const THttpRequestFields& f);
std::string BuildProxyAuthorizationLine(const THttpRequestFields& f);
std::string BuildAcceptLine(const THttpRequestFields& f);
std::string BuildRefererLine(const THttpRequestFields& f);
std::string BuildLanguageLines(const THttpRequestFields& f);
std::string BuildEncodingLine(const THttpRequestFields& f);
std::string BuildRangeLines(const THttpRequestFields& f);
std::string BuildHostPort(const THttpRequestFields& f);
std::string BuildContentLines(const THttpRequestFields& f);
std::string BuildCookieLine(const THttpRequestFields& f);
// "Connection: keep-alive" for an HTTP/1.0 request that keeps its connection.
std::string BuildConnectionLine(const THttpRequestFields& f);
std::string BuildMMSPragmaLines(const THttpRequestFields& f);

// True when the request goes to an HTTP proxy in its full-URL layout.
bool UsesHttpProxyLayout(const THttpRequestFields& f);

// The whole request text in the layout the proxy kind asks for.
std::string BuildRequestText(const THttpRequestFields& f);
// The same text written over `text`, which keeps its room.
void WriteRequestText(const THttpRequestFields& f, std::string& text);

// A request head kept for the next request: one that differs only in its
// target and referer (a path on the same server, with the same range,
// cookies, dates, credentials and proxy) is the kept text around the new
// target and referer line. Every other field is compared, so a field added
// later is a key too; what the head takes from the target and referer beyond
// their own lines (the user agent chosen for some endings) is compared as
// well. One per client; not shared between threads.
class TKeptRequestHead {
 public:
  // WriteRequestText(f, text), from the kept head when it serves.
  void Write(const THttpRequestFields& f, std::string& text);
  // The kept head serves no later request.
  void Forget() { kept_ = false; }

 private:
  bool kept_ = false;
  THttpRequestFields fields_;  // the fields the kept head was written from
  int32_t targetKind_ = 0;     // what the head takes from its target besides the line
  std::string before_;         // the head up to its target
  std::string between_;        // from the target's end to the referer line
  std::string after_;          // the head after the referer line
};

// The CONNECT request that opens a tunnel to Host:Port through a proxy.
std::string BuildConnectRequest(const THttpRequestFields& f);

}  // namespace vt::net
