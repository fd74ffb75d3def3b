#include "net/client/http_request.h"

#include <algorithm>

#include "foundation/text/encoding.h"
#include "foundation/text/string_scan.h"
#include "foundation/text/text_helpers.h"
#include "net/client/protocol_codes.h"

namespace vt::net {
namespace {

using foundation::Base64Encode;
using foundation::StrEndsWithNoCase;
using foundation::StrStartsWithNoCase;

constexpr char kCrLf[] = "\r\n";

constexpr char kMmsFirstPragmas[] =
    "Pragma: version11-enabled=1\r\n"
    "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,request-context=1,max-duration=0\r\n"
    "Pragma: xClientGUID={3300AD50-2C39-46c0-AE0A-6273DA10EE11}\r\n"
    "Pragma: packet-pair-experiment=1\r\n"
    "Pragma: pipeline-experiment=1\r\n"
    "Connection: Close\r\n";
constexpr char kMmsSecondPragmasTail[] =
    "Pragma: xPlayStrm=1\r\n"
    "Pragma: AccelBW=18160345, AccelDuration=100000, Speed=5.000\r\n"
    "Pragma: xClientGUID={759C09ED-1195-11D9-8C80-008048139F85}\r\n"
    "Supported: com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, com.microsoft.wm.predstrm, "
    "com.microsoft.wm.startupprofile\r\n"
    "Connection: Close\r\n";

std::string Line(std::string_view key, std::string_view value) {
  return std::string(key) + SingleLineValue(value) + kCrLf;
}

std::string BasicCredentials(std::string_view user, std::string_view password) {
  return Base64Encode(std::string(user) + ":" + std::string(password));
}

int32_t DefaultPort(int32_t protocol) {
  switch (protocol) {
    case kProtocolHttp:
    case kProtocolMms:
      return 80;
    case kProtocolFtp:
      return 21;
    case kProtocolHttps:
      return 443;
    case kProtocolRtsp:
      return 554;
    default:
      return -1;
  }
}

std::string RequestLine(const THttpRequestFields& f) {
  const bool fullTarget = f.ProxyKind == kProxyHttp || (f.ProxyKind == kProxyHttpStreams && f.Protocol == kProtocolFtp);
  return BuildMethod(f) + SingleLineValue(fullTarget ? f.FullURL : f.Path) + " HTTP/" + f.HttpVersion + kCrLf;
}

std::string HostLine(const THttpRequestFields& f) {
  return "Host: " + SingleLineValue(f.Host) + BuildHostPort(f) + kCrLf;
}

}  // namespace

std::string SingleLineValue(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    if (c != '\r' && c != '\n') result += c;
  }
  return result;
}

std::string CutToFirstLine(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') return std::string(text.substr(0, i));
    if (static_cast<unsigned char>(c) < 32) return "";
  }
  return std::string(text);
}

std::string BuildMethod(const THttpRequestFields& f) {
  return f.PostData.empty() ? "GET " : "POST ";
}

std::string BuildIfModifiedSinceLine(const THttpRequestFields& f) {
  if (f.Protocol == kProtocolMms || f.Protocol == kProtocolMmst) return "";
  const std::string value = std::string(foundation::TrimBlanks(CutToFirstLine(f.IfModifiedSince)));
  return value.empty() ? "" : Line("If-Modified-Since: ", value);
}

std::string BuildUserAgentLine(const THttpRequestFields& f) {
  if (f.TorrentAttached) return "User-Agent: BitTorrent/4.4.1\r\n";
  if (f.Protocol == kProtocolRtsp) return "User-Agent: RealMedia Player Version 6.0.8.1649 (win32)\r\n";
  if (f.Protocol == kProtocolHttp && (StrEndsWithNoCase(f.Path, ".mp3") || StrEndsWithNoCase(f.Referer, ".m3u"))) {
    // Shoutcast-style servers answer players, not browsers.
    return f.UserAgent.empty() ? "User-Agent: NSPlayer/10.0.0.3646\r\n" : Line("User-Agent: ", f.UserAgent);
  }
  if (f.Protocol == kProtocolMms || f.Protocol == kProtocolMmst) return "User-Agent: NSPlayer/11.0.5721.5145\r\n";
  std::string agent = f.UserAgent.empty() ? f.DefaultUserAgent : f.UserAgent;
  if (agent.empty()) return "";
  if (StrEndsWithNoCase(f.Path, ".rm") && f.Path.find('?') == std::string::npos) {
    return "User-Agent: RMA/1.0 (compatible; RealMedia)\r\n";
  }
  // A trailing byte 1 marks an agent chosen by the user; it is not sent.
  if (agent.back() == '\x01') agent.pop_back();
  return Line("User-Agent: ", agent);
}

std::string BuildAuthorizationLine(const THttpRequestFields& f) {
  if (f.User.empty()) return "";
  // The byte 1 stands for "a password without a user name".
  const std::string_view user = f.User == "\x01" ? std::string_view() : std::string_view(f.User);
  return "Authorization: Basic " + BasicCredentials(user, f.Password) + kCrLf;
}

std::string BuildProxyAuthorizationLine(const THttpRequestFields& f) {
  if ((f.ProxyKind != kProxyHttp && f.ProxyKind != kProxyHttpStreams) || f.ProxyUser.empty()) return "";
  return "Proxy-Authorization: Basic " + BasicCredentials(f.ProxyUser, f.ProxyPassword) + kCrLf;
}

std::string BuildAcceptLine(const THttpRequestFields& f) {
  return f.Accept.empty() ? "Accept: */*\r\n" : Line("Accept: ", f.Accept);
}

std::string BuildRefererLine(const THttpRequestFields& f) {
  if (f.Protocol == kProtocolMms || foundation::TrimBlanks(f.Referer).empty()) return "";
  return Line("Referer: ", f.Referer);
}

std::string BuildLanguageLines(const THttpRequestFields& f) {
  if (f.Protocol != kProtocolHttp && f.Protocol != kProtocolHttps) return "";
  std::string lines;
  if (!f.AcceptLanguage.empty()) lines += Line("Accept-Language: ", f.AcceptLanguage);
  if (!f.AcceptCharset.empty()) lines += Line("Accept-Charset: ", f.AcceptCharset);
  return lines;
}

std::string BuildEncodingLine(const THttpRequestFields& f) {
  return f.NoCompression || f.TorrentAttached ? "" : "Accept-Encoding: gzip\r\n";
}

std::string BuildRangeLines(const THttpRequestFields& f) {
  if (f.Protocol == kProtocolMms || !(f.Continue || f.RangeStart > 0 || f.RangeEnd != 0)) return "";
  std::string value;
  if (f.RangeEnd >= 0) value = std::to_string(f.Position) + "-";
  // A negative end alone asks for the last bytes of the resource.
  if (f.RangeEnd != 0) value += std::to_string(f.RangeEnd);
  return "Range: bytes=" + value + kCrLf + "Request-Range: bytes=" + value + kCrLf;
}

std::string BuildHostPort(const THttpRequestFields& f) {
  const int32_t standard = DefaultPort(f.Protocol);
  return standard < 0 || f.Port == standard ? "" : ":" + std::to_string(f.Port);
}

std::string BuildContentLines(const THttpRequestFields& f) {
  if (f.PostData.empty()) return "";
  std::string type;
  if (StrStartsWithNoCase(f.ExtraHeaders, "soapaction:")) {
    type = "text/xml; charset=\"utf-8\"";
  } else if (!f.PostContentType.empty()) {
    type = f.PostContentType;
  } else {
    type = "application/x-www-form-urlencoded";
  }
  return Line("Content-Type: ", type) + "Content-Length: " + std::to_string(f.PostData.size()) + kCrLf;
}

std::string BuildCookieLine(const THttpRequestFields& f) {
  if ((f.Protocol != kProtocolHttp && f.Protocol != kProtocolHttps) || f.CookieText.empty()) return "";
  return Line("Cookie: ", f.CookieText);
}

std::string BuildMMSPragmaLines(const THttpRequestFields& f) {
  if (f.Protocol != kProtocolMms) return "";
  if (!f.Continue) return kMmsFirstPragmas;

  std::string clientId;
  const std::string pragma = foundation::GetKeywordValue(f.MmsFirstHeader, "pragma:");
  if (const size_t at = pragma.find("client-id="); at != std::string::npos) {
    const size_t from = at + 10;
    clientId = pragma.substr(from, pragma.find(',', from) - from);
  }
  std::string lines = "Pragma: no-cache,rate=1.000000";
  if (f.MmsOnDemand) {
    lines += ",stream-time=" + std::to_string(f.MmsStartTimeMs) + ",stream-offset=4294967295:4294967295";
  }
  lines += ",request-context=1";
  if (f.MmsOnDemand) lines += ",max-duration=0";
  lines += kCrLf;
  if (!clientId.empty()) lines += Line("Pragma: client-id=", clientId);
  return lines + kMmsSecondPragmasTail;
}

std::string BuildConnectionLine(const THttpRequestFields& f) {
  // HTTP/1.1 keeps the connection unless told otherwise; HTTP/1.0 must ask.
  return f.KeepConnection && f.HttpVersion == "1.0" ? "Connection: keep-alive\r\n" : "";
}

bool UsesHttpProxyLayout(const THttpRequestFields& f) {
  return f.ProxyKind == kProxyHttp || f.ProxyKind == kProxyFtpOnly || f.ProxyKind == kProxyHttpStreams;
}

std::string BuildRequestText(const THttpRequestFields& f) {
  std::string text = RequestLine(f) + BuildIfModifiedSinceLine(f) + BuildAuthorizationLine(f);
  if (!UsesHttpProxyLayout(f)) {
    text += BuildAcceptLine(f) + BuildRefererLine(f) + BuildLanguageLines(f) + BuildEncodingLine(f) +
            BuildRangeLines(f) + BuildUserAgentLine(f) + HostLine(f) + BuildContentLines(f) + BuildCookieLine(f) +
            f.ExtraHeaders + BuildConnectionLine(f) + "Pragma: no-cache\r\n" + BuildMMSPragmaLines(f);
  } else {
    text += BuildUserAgentLine(f) + BuildRefererLine(f) + BuildRangeLines(f) + HostLine(f) + BuildAcceptLine(f) +
            BuildLanguageLines(f) + BuildProxyAuthorizationLine(f) + BuildContentLines(f) + f.ExtraHeaders +
            BuildMMSPragmaLines(f) + BuildCookieLine(f);
    if (!f.NoProxyKeepAliveHeaders) {
      text += "Proxy-Connection: Keep-Alive\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n";
    }
  }
  return text + kCrLf + f.PostData;
}

std::string BuildConnectRequest(const THttpRequestFields& f) {
  const std::string host = SingleLineValue(f.Host);
  return "CONNECT " + host + ":" + std::to_string(f.Port) + " HTTP/1.0\r\n" + BuildUserAgentLine(f) + "Host: " + host +
         "\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n";
}

}  // namespace vt::net
