/*
 * Turns the fields of one request into the text sent to a server or proxy. Small append functions
 * each write their own header lines, or nothing, into one shared string, and WriteHead runs them
 * in one of two orders, for a direct or a proxy request, then adds the empty line and the body.
 * TKeptRequestHead sits on top: it keeps the pieces of the last request around target and referer
 * and joins them again while the other fields stay equal. Values written through AppendSingleLine
 * lose their line breaks, whereas ExtraHeaders and PostData go out as they are.
 */
#include "net/client/http_request.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>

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

// The position of `byte` in `text` at or after `from`, or npos.
size_t FindByte(std::string_view text, char byte, size_t from) {
  // A break at the very end of the text makes the caller search from text.size(); the answer is
  // then npos and memchr is not called.
  if (from >= text.size()) return std::string_view::npos;
  const void* at = std::memchr(text.data() + from, byte, text.size() - from);
  return at == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(at) - text.data());
}

// Appends `text` without its CR and LF bytes, the runs between them whole.
// Each kind of break is searched for by the library's block search, and
// searched again only once passed: one pass over the text whatever it holds.
void AppendSingleLine(std::string& out, std::string_view text) {
  size_t cr = FindByte(text, '\r', 0);
  size_t lf = FindByte(text, '\n', 0);
  size_t from = 0;
  // npos is the largest size_t, so min picks whichever break still lies ahead. For "a\r\nb", cr is
  // 1 and lf is 2: the first round appends "a", the second an empty run, and the line after the
  // loop appends "b".
  for (size_t at; (at = std::min(cr, lf)) != std::string_view::npos; from = at + 1) {
    out.append(text.substr(from, at - from));
    if (at == cr) {
      cr = FindByte(text, '\r', at + 1);
    } else {
      lf = FindByte(text, '\n', at + 1);
    }
  }
  out.append(text.substr(from));
}

// Appends the line key + value (made single-line) + CR LF.
void AppendLine(std::string& out, std::string_view key, std::string_view value) {
  // Only the value is stripped; a CR LF left inside it would begin a header line of its own. The
  // key is written as given and brings its colon and blank.
  out.append(key);
  AppendSingleLine(out, value);
  out.append(kCrLf);
}

// User and password are encoded as one text joined by a colon: "a" and "b" become "a:b" and then
// "YTpi". An empty user leaves ":b" to encode.
void AppendBasicCredentials(std::string& out, std::string_view user, std::string_view password) {
  std::string pair;
  pair.reserve(user.size() + 1 + password.size());
  pair.append(user).append(1, ':').append(password);
  out += Base64Encode(pair);
}

// The -1 for other protocols, kProtocolMmst among them, makes AppendHostPort leave the port out
// altogether.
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

// Each Append* below adds its lines to `out` (nothing when its header does
// not apply); the Build* functions return the same text on its own. The
// whole request is written into one text, with no piece made apart.

// The request line up to its target.
std::string_view MethodText(const THttpRequestFields& f) {
  return f.PostData.empty() ? "GET " : "POST ";
}

void AppendMethod(std::string& out, const THttpRequestFields& f) {
  out.append(MethodText(f));
}

void AppendRequestLine(std::string& out, const THttpRequestFields& f) {
  // A proxy of kind kProxyHttp needs the whole URL to know where to go; kProxyHttpStreams gets it
  // for FTP only. TargetOf repeats this condition, and the two must change together, or
  // TKeptRequestHead cuts its pieces at the wrong place.
  const bool fullTarget = f.ProxyKind == kProxyHttp || (f.ProxyKind == kProxyHttpStreams && f.Protocol == kProtocolFtp);
  AppendMethod(out, f);
  AppendSingleLine(out, fullTarget ? f.FullURL : f.Path);
  out.append(" HTTP/").append(f.HttpVersion).append(kCrLf);
}

void AppendHostPort(std::string& out, const THttpRequestFields& f) {
  const int32_t standard = DefaultPort(f.Protocol);
  // The port appears only where it differs from the protocol's own: HTTP on 8080 gives ":8080",
  // HTTP on 80 nothing, HTTPS on 80 gives ":80".
  if (standard < 0 || f.Port == standard) return;
  char digits[16];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, f.Port);
  out.append(1, ':').append(digits, static_cast<size_t>(end - digits));
}

void AppendHostLine(std::string& out, const THttpRequestFields& f) {
  out.append("Host: ");
  AppendSingleLine(out, f.Host);
  AppendHostPort(out, f);
  out.append(kCrLf);
}

void AppendIfModifiedSinceLine(std::string& out, const THttpRequestFields& f) {
  if (f.Protocol == kProtocolMms || f.Protocol == kProtocolMmst) return;
  // The value may come with further lines behind it; only the first counts. A control character
  // before the first break empties the value, and then no line is written.
  const std::string value = std::string(foundation::TrimBlanks(CutToFirstLine(f.IfModifiedSince)));
  if (!value.empty()) AppendLine(out, "If-Modified-Since: ", value);
}

// The first matching case wins, so the order of the tests is part of the result: an attached
// torrent goes before the protocol, and the protocol and ending cases before the general agent.
void AppendUserAgentLine(std::string& out, const THttpRequestFields& f) {
  if (f.TorrentAttached) {
    out.append("User-Agent: BitTorrent/4.4.1\r\n");
    return;
  }
  if (f.Protocol == kProtocolRtsp) {
    out.append("User-Agent: RealMedia Player Version 6.0.8.1649 (win32)\r\n");
    return;
  }
  // DefaultUserAgent is not consulted in this case: without a UserAgent the player name below is
  // sent.
  if (f.Protocol == kProtocolHttp && (StrEndsWithNoCase(f.Path, ".mp3") || StrEndsWithNoCase(f.Referer, ".m3u"))) {
    // Shoutcast-style servers answer players, not browsers.
    if (f.UserAgent.empty()) {
      out.append("User-Agent: NSPlayer/10.0.0.3646\r\n");
    } else {
      AppendLine(out, "User-Agent: ", f.UserAgent);
    }
    return;
  }
  if (f.Protocol == kProtocolMms || f.Protocol == kProtocolMmst) {
    out.append("User-Agent: NSPlayer/11.0.5721.5145\r\n");
    return;
  }
  std::string_view agent = f.UserAgent.empty() ? f.DefaultUserAgent : f.UserAgent;
  if (agent.empty()) return;
  // Tested after the empty check, so without an agent no line goes out even for ".rm". A target
  // such as "/get?f=clip.rm" also ends in ".rm", but its query keeps the ordinary agent.
  if (StrEndsWithNoCase(f.Path, ".rm") && f.Path.find('?') == std::string::npos) {
    out.append("User-Agent: RMA/1.0 (compatible; RealMedia)\r\n");
    return;
  }
  // A trailing byte 1 marks an agent chosen by the user; it is not sent.
  if (agent.back() == '\x01') agent.remove_suffix(1);
  AppendLine(out, "User-Agent: ", agent);
}

void AppendAuthorizationLine(std::string& out, const THttpRequestFields& f) {
  // Credentials go out with the request as soon as a user is set, without waiting for a 401
  // answer.
  if (f.User.empty()) return;
  // The byte 1 stands for "a password without a user name".
  const std::string_view user = f.User == "\x01" ? std::string_view() : std::string_view(f.User);
  out.append("Authorization: Basic ");
  AppendBasicCredentials(out, user, f.Password);
  out.append(kCrLf);
}

void AppendProxyAuthorizationLine(std::string& out, const THttpRequestFields& f) {
  // kProxyFtpOnly shares the proxy layout but gets no credentials line here.
  if ((f.ProxyKind != kProxyHttp && f.ProxyKind != kProxyHttpStreams) || f.ProxyUser.empty()) return;
  out.append("Proxy-Authorization: Basic ");
  AppendBasicCredentials(out, f.ProxyUser, f.ProxyPassword);
  out.append(kCrLf);
}

void AppendAcceptLine(std::string& out, const THttpRequestFields& f) {
  if (f.Accept.empty()) {
    out.append("Accept: */*\r\n");
  } else {
    AppendLine(out, "Accept: ", f.Accept);
  }
}

void AppendRefererLine(std::string& out, const THttpRequestFields& f) {
  // A referer of blanks alone counts as none, so the span WriteHead records for this line can be
  // empty.
  if (f.Protocol == kProtocolMms || foundation::TrimBlanks(f.Referer).empty()) return;
  AppendLine(out, "Referer: ", f.Referer);
}

void AppendLanguageLines(std::string& out, const THttpRequestFields& f) {
  if (f.Protocol != kProtocolHttp && f.Protocol != kProtocolHttps) return;
  if (!f.AcceptLanguage.empty()) AppendLine(out, "Accept-Language: ", f.AcceptLanguage);
  if (!f.AcceptCharset.empty()) AppendLine(out, "Accept-Charset: ", f.AcceptCharset);
}

void AppendEncodingLine(std::string& out, const THttpRequestFields& f) {
  if (!f.NoCompression && !f.TorrentAttached) out.append("Accept-Encoding: gzip\r\n");
}

void AppendRangeLines(std::string& out, const THttpRequestFields& f) {
  // RangeStart only decides whether a range is asked for; the number sent is Position. RangeEnd 0
  // means an open end.
  if (f.Protocol == kProtocolMms || !(f.Continue || f.RangeStart > 0 || f.RangeEnd != 0)) return;
  std::string value;
  // With Position 500, an end of 0 gives "500-" and an end of 999 gives "500-999". An end of -200
  // skips this part, and its own minus sign makes "-200".
  if (f.RangeEnd >= 0) value = std::to_string(f.Position) + "-";
  // A negative end alone asks for the last bytes of the resource.
  if (f.RangeEnd != 0) value += std::to_string(f.RangeEnd);
  out.append("Range: bytes=").append(value).append(kCrLf);
  out.append("Request-Range: bytes=").append(value).append(kCrLf);
}

void AppendContentLines(std::string& out, const THttpRequestFields& f) {
  if (f.PostData.empty()) return;
  std::string_view type;
  // Only the beginning of ExtraHeaders is looked at, so a SOAPAction line placed after another
  // header does not choose the XML type.
  if (StrStartsWithNoCase(f.ExtraHeaders, "soapaction:")) {
    type = "text/xml; charset=\"utf-8\"";
  } else if (!f.PostContentType.empty()) {
    type = f.PostContentType;
  } else {
    type = "application/x-www-form-urlencoded";
  }
  AppendLine(out, "Content-Type: ", type);
  // The length counts the bytes of PostData, which WriteHead appends unchanged; any conversion of
  // the body must happen before this point.
  out.append("Content-Length: ").append(std::to_string(f.PostData.size())).append(kCrLf);
}

void AppendCookieLine(std::string& out, const THttpRequestFields& f) {
  if ((f.Protocol != kProtocolHttp && f.Protocol != kProtocolHttps) || f.CookieText.empty()) return;
  AppendLine(out, "Cookie: ", f.CookieText);
}

void AppendMMSPragmaLines(std::string& out, const THttpRequestFields& f) {
  if (f.Protocol != kProtocolMms) return;
  if (!f.Continue) {
    out.append(kMmsFirstPragmas);
    return;
  }
  std::string clientId;
  const std::string pragma = foundation::GetKeywordValue(f.MmsFirstHeader, "pragma:");
  if (const size_t at = pragma.find("client-id="); at != std::string::npos) {
    // 10 is the length of "client-id=". From "no-cache,client-id=42,x" this takes "42"; without a
    // comma the count runs past the end and substr stops at the end of the text.
    const size_t from = at + 10;
    clientId = pragma.substr(from, pragma.find(',', from) - from);
  }
  out.append("Pragma: no-cache,rate=1.000000");
  if (f.MmsOnDemand) {
    out.append(",stream-time=").append(std::to_string(f.MmsStartTimeMs)).append(",stream-offset=4294967295:4294967295");
  }
  out.append(",request-context=1");
  if (f.MmsOnDemand) out.append(",max-duration=0");
  out.append(kCrLf);
  if (!clientId.empty()) AppendLine(out, "Pragma: client-id=", clientId);
  out.append(kMmsSecondPragmasTail);
}

void AppendConnectionLine(std::string& out, const THttpRequestFields& f) {
  // HTTP/1.1 keeps the connection unless told otherwise; HTTP/1.0 must ask.
  if (f.KeepConnection && f.HttpVersion == "1.0") out.append("Connection: keep-alive\r\n");
}

// The text `append` writes, on its own.
std::string Built(void (*append)(std::string&, const THttpRequestFields&), const THttpRequestFields& f) {
  std::string text;
  append(text, f);
  return text;
}

}  // namespace

std::string SingleLineValue(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  AppendSingleLine(result, text);
  return result;
}

std::string CutToFirstLine(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Must stand before the control character test, since CR and LF are below 32 too. "abc\r\nd"
    // gives "abc", while "a\tb" gives an empty text.
    if (c == '\r' || c == '\n') return std::string(text.substr(0, i));
    // The cast keeps bytes from 128 up, which a signed char would make negative and so below 32.
    if (static_cast<unsigned char>(c) < 32) return "";
  }
  return std::string(text);
}

std::string BuildMethod(const THttpRequestFields& f) {
  return Built(AppendMethod, f);
}

std::string BuildIfModifiedSinceLine(const THttpRequestFields& f) {
  return Built(AppendIfModifiedSinceLine, f);
}

std::string BuildUserAgentLine(const THttpRequestFields& f) {
  return Built(AppendUserAgentLine, f);
}

std::string BuildAuthorizationLine(const THttpRequestFields& f) {
  return Built(AppendAuthorizationLine, f);
}

std::string BuildProxyAuthorizationLine(const THttpRequestFields& f) {
  return Built(AppendProxyAuthorizationLine, f);
}

std::string BuildAcceptLine(const THttpRequestFields& f) {
  return Built(AppendAcceptLine, f);
}

std::string BuildRefererLine(const THttpRequestFields& f) {
  return Built(AppendRefererLine, f);
}

std::string BuildLanguageLines(const THttpRequestFields& f) {
  return Built(AppendLanguageLines, f);
}

std::string BuildEncodingLine(const THttpRequestFields& f) {
  return Built(AppendEncodingLine, f);
}

std::string BuildRangeLines(const THttpRequestFields& f) {
  return Built(AppendRangeLines, f);
}

std::string BuildHostPort(const THttpRequestFields& f) {
  return Built(AppendHostPort, f);
}

std::string BuildContentLines(const THttpRequestFields& f) {
  return Built(AppendContentLines, f);
}

std::string BuildCookieLine(const THttpRequestFields& f) {
  return Built(AppendCookieLine, f);
}

std::string BuildMMSPragmaLines(const THttpRequestFields& f) {
  return Built(AppendMMSPragmaLines, f);
}

std::string BuildConnectionLine(const THttpRequestFields& f) {
  return Built(AppendConnectionLine, f);
}

// Wider than the full-URL condition: kProxyFtpOnly takes the proxy order of lines but still sends
// the plain path as its target.
bool UsesHttpProxyLayout(const THttpRequestFields& f) {
  return f.ProxyKind == kProxyHttp || f.ProxyKind == kProxyFtpOnly || f.ProxyKind == kProxyHttpStreams;
}

std::string BuildRequestText(const THttpRequestFields& f) {
  std::string text;
  WriteRequestText(f, text);
  return text;
}

namespace {

// Where the referer line lies in a written head (both ends at one place when
// there is none).
struct TRefererSpan {
  // Offsets rather than pointers, since the text may move in memory while it grows.
  size_t begin = 0;
  size_t end = 0;
};

void WriteHead(const THttpRequestFields& f, std::string& text, TRefererSpan& referer);

}  // namespace

// Replaces whatever the text held; a caller that passes the same string again can reuse its
// memory.
void WriteRequestText(const THttpRequestFields& f, std::string& text) {
  TRefererSpan referer;
  WriteHead(f, text, referer);
}

namespace {

void WriteHead(const THttpRequestFields& f, std::string& text, TRefererSpan& referer) {
  // Room for the usual request at once: the variable fields and the fixed
  // keys and values around them.
  constexpr size_t kFixedRoom = 256;
  text.clear();
  text.reserve(kFixedRoom + f.Path.size() + f.Host.size() + f.Referer.size() + f.UserAgent.size() +
               f.DefaultUserAgent.size() + f.Accept.size() + f.AcceptLanguage.size() + f.AcceptCharset.size() +
               f.CookieText.size() + f.ExtraHeaders.size() + f.PostData.size() +
               (UsesHttpProxyLayout(f) ? f.FullURL.size() : 0));
  AppendRequestLine(text, f);
  AppendIfModifiedSinceLine(text, f);
  AppendAuthorizationLine(text, f);
  if (!UsesHttpProxyLayout(f)) {
    AppendAcceptLine(text, f);
    // Both layouts note the referer line's ends right around its append; a line written in between
    // would be dropped from the kept pieces.
    referer.begin = text.size();
    AppendRefererLine(text, f);
    referer.end = text.size();
    AppendLanguageLines(text, f);
    AppendEncodingLine(text, f);
    AppendRangeLines(text, f);
    AppendUserAgentLine(text, f);
    AppendHostLine(text, f);
    AppendContentLines(text, f);
    AppendCookieLine(text, f);
    // Appended raw, so each extra header must bring its own CR LF, the last one included, or the
    // next line runs into it.
    text.append(f.ExtraHeaders);
    AppendConnectionLine(text, f);
    text.append("Pragma: no-cache\r\n");
    AppendMMSPragmaLines(text, f);
  } else {
    AppendUserAgentLine(text, f);
    referer.begin = text.size();
    AppendRefererLine(text, f);
    referer.end = text.size();
    AppendRangeLines(text, f);
    AppendHostLine(text, f);
    AppendAcceptLine(text, f);
    AppendLanguageLines(text, f);
    AppendProxyAuthorizationLine(text, f);
    AppendContentLines(text, f);
    text.append(f.ExtraHeaders);
    AppendMMSPragmaLines(text, f);
    AppendCookieLine(text, f);
    if (!f.NoProxyKeepAliveHeaders) {
      text.append("Proxy-Connection: Keep-Alive\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n");
    }
  }
  // The empty line ends the head; whatever follows it is body, so no header may be appended after
  // this.
  text.append(kCrLf);
  text.append(f.PostData);
}

}  // namespace

namespace {

// What a head takes from its target and referer outside their own lines: the
// user agent line of a path ending in ".mp3" or a referer ending in ".m3u",
// or of a path ending in ".rm" without a query.
int32_t TargetKind(const THttpRequestFields& f) {
  // One bit for each test, so "song.mp3" with a referer "list.m3u" gives 5. Any new line that
  // depends on path or referer needs its bit here, or a kept head would be reused with the wrong
  // text.
  return (StrEndsWithNoCase(f.Path, ".mp3") ? 1 : 0) |
         (StrEndsWithNoCase(f.Path, ".rm") && f.Path.find('?') == std::string::npos ? 2 : 0) |
         (StrEndsWithNoCase(f.Referer, ".m3u") ? 4 : 0);
}

// The request line's target as written: the full URL to an HTTP proxy.
const std::string& TargetOf(const THttpRequestFields& f) {
  const bool fullTarget = f.ProxyKind == kProxyHttp || (f.ProxyKind == kProxyHttpStreams && f.Protocol == kProtocolFtp);
  return fullTarget ? f.FullURL : f.Path;
}

}  // namespace

void TKeptRequestHead::Write(const THttpRequestFields& f, std::string& text) {
  const int32_t targetKind = TargetKind(f);
  // The kind is compared first because the three assignments below wipe out the old path and
  // referer, and with them the difference in the user agent line.
  if (kept_ && targetKind == targetKind_) {
    // The kept fields take the new target and referer, so that the
    // comparison covers every other field.
    fields_.Path.assign(f.Path);
    fields_.FullURL.assign(f.FullURL);
    fields_.Referer.assign(f.Referer);
    // The body and the range position are compared too, as both are part of the kept pieces. On a
    // mismatch the half-updated fields_ does no harm: it is overwritten below.
    if (fields_ == f) {
      text.clear();
      text.append(before_);
      AppendSingleLine(text, TargetOf(f));
      text.append(between_);
      // Written anew rather than patched, as the line may have another length or vanish.
      AppendRefererLine(text, f);
      text.append(after_);
      // Builds the request a second time to compare; with NDEBUG defined this costs nothing.
      assert(text == BuildRequestText(f));
      return;
    }
  }
  TRefererSpan referer;
  WriteHead(f, text, referer);
  // The target follows the method, written without its line breaks; the
  // referer line comes later in every layout.
  const std::string& target = TargetOf(f);
  // "GET " gives 4 and "POST " gives 5, the offset where the target begins.
  const size_t begin = MethodText(f).size();
  // Measures the target as AppendSingleLine wrote it: "/a\r\nb" has 5 bytes, 3 without CR and LF,
  // so after "GET " it ends at 7.
  const size_t end = begin + target.size() - static_cast<size_t>(std::count(target.begin(), target.end(), '\r')) -
                     static_cast<size_t>(std::count(target.begin(), target.end(), '\n'));
  before_.assign(text, 0, begin);
  // From the blank before "HTTP/" up to the referer line; after_ then holds all that follows, the
  // body included.
  between_.assign(text, end, referer.begin - end);
  after_.assign(text, referer.end);
  // Fields, kind and pieces must describe the same request, so they are replaced together.
  fields_ = f;
  targetKind_ = targetKind;
  kept_ = true;
}

// Asks a proxy for a tunnel. The port is written even when it is the standard one: host "a" and
// port 443 give "CONNECT a:443 HTTP/1.0". The user agent line brings its own CR LF or is empty, so
// it can stand between the others.
std::string BuildConnectRequest(const THttpRequestFields& f) {
  const std::string host = SingleLineValue(f.Host);
  return "CONNECT " + host + ":" + std::to_string(f.Port) + " HTTP/1.0\r\n" + BuildUserAgentLine(f) + "Host: " + host +
         "\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n";
}

}  // namespace vt::net
