// The URL of a THTTPClient: parsing it into the request fields and building it
// back from them.
#include <algorithm>
#include <charconv>

#include "foundation/text/buffer_scan.h"
#include "foundation/text/text_helpers.h"
#include "net/client/http_client.h"
#include "platform/ascii.h"
#include "platform/environment.h"

namespace vt::net {
namespace {

struct TScheme {
  std::string_view Name;
  int32_t Protocol;
  int32_t DefaultPort;  // 0: none
};
// Schemes by protocol code; any other scheme (and none) is http.
constexpr TScheme kSchemes[] = {
    {"http", kProtocolHttp, 80},    {"ftp", kProtocolFtp, 21},   {"file", kProtocolFile, 0},
    {"https", kProtocolHttps, 443}, {"mms", kProtocolMms, 80},   {"rtsp", kProtocolRtsp, 554},
    {"mmst", kProtocolMmst, 1755},  {"pnm", kProtocolPnm, 7070}, {"bttp", kProtocolBttp, 0},
};

const TScheme& SchemeOf(int32_t protocol) {
  for (const auto& scheme : kSchemes) {
    if (scheme.Protocol == protocol) return scheme;
  }
  return kSchemes[0];
}

int32_t DefaultPort(int32_t protocol) {
  const int32_t port = SchemeOf(protocol).DefaultPort;
  return port == 0 ? 80 : port;
}

// Replacements made in every parsed path: entity-written umlauts and an
// escaped "=" that scripts leave in links.
constexpr std::pair<std::string_view, std::string_view> kPathReplacements[] = {
    {"&auml;", "a"}, {"&ouml;", "o"}, {"\\u003d", "="}};

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The rewrites of every parsed path: spaces of an rtsp path escaped, the
// replacements above, and bytes beyond ASCII escaped (except for bttp).
void RewritePath(std::string& path, int32_t protocol) {
  if (protocol == kProtocolRtsp) ReplaceAll(path, " ", "%20");
  for (const auto& [from, to] : kPathReplacements) ReplaceAll(path, from, to);
  const auto beyondAscii = [](char c) { return static_cast<unsigned char>(c) >= 128; };
  if (protocol != kProtocolBttp && std::any_of(path.begin(), path.end(), beyondAscii)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : path) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 128) {
        escaped.push_back(c);
      } else {
        escaped.push_back('%');
        escaped.push_back(kHex[byte >> 4]);
        escaped.push_back(kHex[byte & 15]);
      }
    }
    path = std::move(escaped);
  }
}

// Where the authority ends: at the first "/", "\\", "?" or "#", else at the
// end. A byte loop: a set search asks the C library once per byte of text.
size_t AuthorityEnd(std::string_view rest) {
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '/' || c == '\\' || c == '?' || c == '#') return i;
  }
  return rest.size();
}

// The last "/" or "\\" of `path`; npos without one.
size_t LastSlash(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '/' || path[i] == '\\') return i;
  }
  return std::string_view::npos;
}

// The trailing run of letters of the text before "://", in either case.
std::string_view SchemeName(std::string_view text) {
  const auto letter = [](char c) {
    return foundation::LowerAsciiChar(c) >= 'a' && foundation::LowerAsciiChar(c) <= 'z';
  };
  size_t start = text.size();
  while (start > 0 && letter(text[start - 1])) --start;
  return text.substr(start);
}

}  // namespace

void THTTPClient::SetURL(const std::string& url) {
  // Host is compared, not cleared, before it is set again: a URL on the same
  // server must keep a kept-alive control connection for reuse.
  cachedURL_.clear();
  path_.clear();
  const std::string_view trimmed = foundation::TrimBlanks(url);
  std::string_view rest = trimmed;
  int32_t protocol = kProtocolHttp;
  const size_t separator = trimmed.find("://");
  if (separator != std::string_view::npos) {
    const std::string_view name = SchemeName(trimmed.substr(0, separator));
    for (const auto& scheme : kSchemes) {
      if (scheme.Name.size() == name.size() && platform::EqualNoCase(scheme.Name, name)) {
        protocol = scheme.Protocol;
        break;
      }
    }
    rest = trimmed.substr(separator + 3);
  }
  SetProtocol(protocol);

  std::string_view path;
  std::string filePath;
  if (protocol == kProtocolFile || protocol == kProtocolBttp) {
    SetHost("");
    filePath = rest;
    std::replace(filePath.begin(), filePath.end(), '|', ':');
    std::replace(filePath.begin(), filePath.end(), '/', platform::kPathDelim);
    path = filePath;
  } else {
    // The authority ends where the path, query or fragment begins; a
    // backslash ends it too, as admission reads it. Credentials end at the
    // authority's last "@": "http://a:b@evil@host/" goes to "host", the
    // server the engine admitted, never to one hidden in the user part.
    size_t end = AuthorityEnd(rest);
    const size_t at = rest.substr(0, end).rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view credentials = rest.substr(0, at);
      const size_t colon = credentials.find(':');
      SetUser(std::string(credentials.substr(0, colon)));
      SetPassword(colon == std::string_view::npos ? std::string() : std::string(credentials.substr(colon + 1)));
      rest.remove_prefix(at + 1);
      end -= at + 1;
    }
    // A bracketed IPv6 literal ("[::1]:8080") holds colons of its own: the
    // port's colon comes after the closing bracket, and the host keeps its
    // brackets, as a Host header writes it.
    size_t hostEnd = 0;
    if (!rest.empty() && rest[0] == '[') {
      const size_t close = rest.find(']');
      if (close < end) hostEnd = close + 1;
    }
    const size_t colon = rest.find(':', hostEnd);
    int32_t port = DefaultPort(protocol);
    if (colon < end) {
      const std::string_view digits = rest.substr(colon + 1, end - colon - 1);
      int32_t parsed = 0;
      const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
      port = (error == std::errc() && last == digits.data() + digits.size() && !digits.empty()) ? parsed : 80;
      SetHost(rest.substr(0, colon));
    } else {
      SetHost(rest.substr(0, end));
    }
    SetPort(port);
    path = rest.substr(end);
    if (!path.empty() && (path[0] == '?' || path[0] == '#')) {
      filePath.append("/").append(path);
      path = filePath;
    }
  }
  SetPath(path);

  // These change Path only; Directory and FileName keep their parsed form.
  // Most paths hold no byte that any of them looks for: one pass tells.
  const auto rewritten = [](char c) {
    return c == ' ' || c == '&' || c == '\\' || static_cast<unsigned char>(c) >= 128;
  };
  if (std::any_of(path_.begin(), path_.end(), rewritten)) RewritePath(path_, protocol);
  cachedURL_.clear();
  GetURL();
}

void THTTPClient::SetPath(std::string_view path) {
  path_.assign(path.empty() ? std::string_view("/") : path);
  IsListing = path_.back() == '/';
  if (protocol_ == kProtocolHttp || protocol_ == kProtocolHttps || protocol_ == kProtocolMms) {
    ReplaceAll(path_, " ", "%20");
  } else if (protocol_ == kProtocolMmst) {
    ReplaceAll(path_, "%20", " ");
  }
  const std::string_view copy = std::string_view(path_).substr(path_[0] == '/' ? 1 : 0);
  const size_t last = LastSlash(copy);
  Directory.assign(last == std::string_view::npos ? std::string_view() : copy.substr(0, last));
  FileName.assign(last == std::string_view::npos ? copy : copy.substr(last + 1));
  cachedURL_.clear();
}

const std::string& THTTPClient::GetURL() {
  if (cachedURL_.empty()) ComposeURL(false, cachedURL_);
  return cachedURL_;
}

std::string THTTPClient::BuildURL(bool full) {
  std::string url;
  BuildURL(full, url);
  return url;
}

void THTTPClient::BuildURL(bool full, std::string& url) {
  // The full form differs from the plain one only with ftp credentials, for
  // mms and for rtsp; it is never cached, so GetURL always gives the plain form.
  const bool fullDiffers = full && (!user_.empty() || protocol_ == kProtocolMms || protocol_ == kProtocolRtsp);
  if (fullDiffers) {
    ComposeURL(true, url);
  } else {
    url = GetURL();
  }
}

void THTTPClient::ComposeURL(bool full, std::string& url) const {
  // Appended in place: the cached URL keeps its room from transfer to transfer.
  url.clear();
  if (protocol_ == kProtocolFile || protocol_ == kProtocolBttp) {
    url.append(SchemeOf(protocol_).Name).append("://").append(path_);
    return;
  }
  url.append((full && protocol_ == kProtocolMms) ? std::string_view("http") : SchemeOf(protocol_).Name);
  url.append("://");
  if (full && protocol_ == kProtocolFtp && !user_.empty()) url.append(user_).append(":").append(password_).append("@");
  url.append(host_);
  if (port_ != DefaultPort(protocol_) || (full && protocol_ == kProtocolRtsp)) {
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, port_);
    url.append(":").append(digits, written.ptr);
  }
  url.append(path_);
}

void THTTPClient::CloseKeptAlive() {
  if (!FtpKeptAlive && !RtspKeptAlive) return;
  if (window_ != platform::kNoWindow) platform::KillTimer(window_, kTimerKeepAlive);
  FtpKeptAlive = RtspKeptAlive = false;
  CloseSockets();
}

void THTTPClient::SetHost(std::string_view host) {
  if (host == host_) return;
  cachedURL_.clear();
  host_.assign(host);
  CloseKeptAlive();
}

void THTTPClient::SetPort(int32_t port) {
  if (port == port_) return;
  cachedURL_.clear();
  port_ = port;
  CloseKeptAlive();
}

void THTTPClient::SetProtocol(int32_t protocol) {
  if (protocol == protocol_) return;
  cachedURL_.clear();
  protocol_ = protocol;
  CloseKeptAlive();
}

void THTTPClient::SetUser(const std::string& user) {
  if (user == user_) return;
  user_ = user;
  CloseKeptAlive();
}

void THTTPClient::SetPassword(const std::string& password) {
  if (password == password_) return;
  password_ = password;
  CloseKeptAlive();
}

}  // namespace vt::net
