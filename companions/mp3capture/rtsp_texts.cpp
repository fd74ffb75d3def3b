/*
 * Reads and builds the texts an RTSP client needs: URLs, reply heads, SDP descriptions, Transport
 * and Session values, and Base64. The functions keep no state and do no input or output. Text that
 * cannot be used gives an empty optional, or a fallback where the caller can go on without the
 * value. A session would typically parse the URL, parse the replies, pick the MP3 track from the
 * description and join its control text to a base URL.
 */
#include "companions/mp3capture/rtsp_texts.h"

#include <charconv>

#include "platform/ascii.h"

namespace vt::mp3capture {
namespace {

std::string_view Trim(std::string_view text) {
  return platform::TrimChars(text, " \t\n\v\f\r");
}

using platform::EqualNoCase;
using platform::StartsWithNoCase;

// The whole trimmed text must be a number: "554x", an empty text and a value too large for int all
// give nullopt.
std::optional<int> Number(std::string_view text) {
  text = Trim(text);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Lines of a text, "\r\n" or "\n" ended.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Without a further '\n', `end` is npos and substr takes all that is left. Empty lines in the
    // middle are kept, but a final line end adds none. The views point into the given text.
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<TRtspUrl> ParseRtspUrl(std::string_view url) {
  constexpr std::string_view kScheme = "rtsp://";
  if (!StartsWithNoCase(url, kScheme)) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  // The path is cut off first, so an '@' or ':' inside it is not taken for credentials or a port.
  const size_t pathAt = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, pathAt);
  const std::string_view path = pathAt == std::string_view::npos ? std::string_view("/") : rest.substr(pathAt);
  TRtspUrl result;
  // The last '@' ends the credentials and the first ':' splits them, so a password may hold both
  // characters: "u:a@b:c@cam" gives the password "a@b:c".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    const size_t colon = user.find(':');
    result.User = std::string(user.substr(0, colon));
    if (colon != std::string_view::npos) result.Password = std::string(user.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {  // [IPv6]:port
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // From here `authority` is what follows the host, either empty or ":port". "[::1]:8554" leaves
    // the host "::1" and ":8554".
    authority = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!authority.empty() && authority.front() != ':') return std::nullopt;
  } else {
    const size_t colon = host.find(':');
    authority = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  // With no colon the port keeps its default. A colon with nothing behind it is refused, because
  // Number finds no digits.
  if (!authority.empty()) {
    const std::optional<int> port = Number(authority.substr(1));
    if (!port || *port <= 0 || *port > 65535) return std::nullopt;
    result.Port = *port;
  }
  result.Host = std::string(host);
  // A host with a colon can only have come from brackets, and it needs them again in the Url to
  // keep its colons apart from the port's.
  const bool bracketed = host.find(':') != std::string_view::npos;
  result.Url = std::string(kScheme) + (bracketed ? "[" + result.Host + "]" : result.Host) + ":" +
               std::to_string(result.Port) + std::string(path);
  return result;
}

std::string TRtspReply::Header(std::string_view name) const {
  // The first header of that name wins, in any letter case. A missing header and an empty one both
  // give "".
  for (const auto& [key, value] : Headers) {
    if (EqualNoCase(key, name)) return value;
  }
  return "";
}

std::optional<size_t> TRtspReply::ContentLength() const {
  const std::string text = Header("Content-Length");
  // No header means no body, while an unreadable or negative length gives nullopt, so a caller can
  // tell the two apart.
  if (text.empty()) return size_t{0};
  const std::optional<int> length = Number(text);
  if (!length || *length < 0) return std::nullopt;
  return static_cast<size_t>(*length);
}

std::vector<std::pair<std::string, std::string>> ParseHeaders(std::string_view head) {
  std::vector<std::pair<std::string, std::string>> headers;
  const std::vector<std::string_view> lines = Lines(head);
  // Starts at 1 to skip the request or status line.
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    // Cut at the first colon, so a value such as a URL keeps its own colons.
    headers.emplace_back(std::string(Trim(lines[i].substr(0, colon))), std::string(Trim(lines[i].substr(colon + 1))));
  }
  return headers;
}

std::optional<size_t> BodyLength(std::string_view head) {
  // The first line is not checked, so this works for the head of a request as well as of a reply.
  TRtspReply message;
  message.Headers = ParseHeaders(head);
  return message.ContentLength();
}

// "RTSP/1.0 404 Not Found" gives the code 404 and the reason "Not Found". The reason may be
// missing; the code may not, and it must have three digits.
std::optional<TRtspReply> ParseRtspReply(std::string_view head) {
  const std::vector<std::string_view> lines = Lines(head);
  if (lines.empty() || !StartsWithNoCase(lines[0], "RTSP/")) return std::nullopt;
  const std::string_view status = lines[0];
  const size_t space = status.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view rest = status.substr(space + 1);
  const size_t reasonAt = rest.find(' ');
  const std::optional<int> code = Number(rest.substr(0, reasonAt));
  if (!code || *code < 100 || *code > 999) return std::nullopt;
  TRtspReply reply;
  reply.Code = *code;
  if (reasonAt != std::string_view::npos) reply.Reason = std::string(Trim(rest.substr(reasonAt + 1)));
  reply.Headers = ParseHeaders(head);
  return reply;
}

// Works in two passes, because the rtpmap and control lines come after the "m=" line they belong
// to. Attributes before the first "m=" line are skipped.
std::optional<TMp3Track> FindMp3Track(std::string_view sdp) {
  struct TMedia {
    bool Audio = false;
    std::vector<int> Formats;
    std::vector<std::pair<int, std::string>> Maps;  // payload type, encoding name
    std::string Control;
  };
  std::vector<TMedia> media;
  for (const std::string_view line : Lines(sdp)) {
    if (line.starts_with("m=")) {
      // m=audio 0 RTP/AVP 14 96
      TMedia next;
      std::vector<std::string_view> words;
      std::string_view rest = line.substr(2);
      while (!rest.empty()) {
        const size_t space = rest.find(' ');
        // A space at position 0 comes from a run of spaces and adds no empty word.
        if (space != 0) words.push_back(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
      }
      next.Audio = !words.empty() && words[0] == "audio";
      // Words 0 to 2 are the media kind, port and protocol; the payload types start at 3.
      for (size_t i = 3; i < words.size(); ++i) {
        if (const std::optional<int> format = Number(words[i])) next.Formats.push_back(*format);
      }
      media.push_back(std::move(next));
    } else if (!media.empty() && line.starts_with("a=rtpmap:")) {
      // a=rtpmap:14 MPA/90000
      const std::string_view value = line.substr(9);
      const size_t space = value.find(' ');
      if (space == std::string_view::npos) continue;
      const std::optional<int> type = Number(value.substr(0, space));
      if (!type) continue;
      const std::string_view encoding = Trim(value.substr(space + 1));
      media.back().Maps.emplace_back(*type, std::string(encoding.substr(0, encoding.find('/'))));
    } else if (!media.empty() && line.starts_with("a=control:")) {
      media.back().Control = std::string(Trim(line.substr(10)));
    }
  }
  for (const TMedia& medium : media) {
    if (!medium.Audio) continue;
    for (const int format : medium.Formats) {
      std::optional<std::string> encoding;
      for (const auto& [type, name] : medium.Maps) {
        if (type == format) encoding = name;
      }
      // A mapping decides when there is one, so type 14 mapped to L16 is not taken. Type 14
      // without a mapping counts as MP3, since it is the fixed RTP number for MPEG audio.
      const bool mpa = encoding ? EqualNoCase(*encoding, "MPA") : format == 14;
      if (mpa) return TMp3Track{format, medium.Control};
    }
  }
  return std::nullopt;
}

std::string TrackUrl(const std::string& base, const std::string& control) {
  if (control.empty() || control == "*") return base;
  if (StartsWithNoCase(control, "rtsp://")) return control;
  if (!base.empty() && base.back() == '/') return base + control;
  return base + "/" + control;
}

int InterleavedChannel(std::string_view transport, int fallback) {
  constexpr std::string_view kKey = "interleaved=";
  const size_t at = transport.find(kKey);
  if (at == std::string_view::npos) return fallback;
  std::string_view value = transport.substr(at + kKey.size());
  // Keeps the first channel of a pair: "interleaved=0-1" gives 0. A value outside 0 to 255 would
  // not fit the frame's channel byte, so the fallback is used.
  value = value.substr(0, value.find_first_of("-;,"));
  const std::optional<int> channel = Number(value);
  return channel && *channel >= 0 && *channel <= 255 ? *channel : fallback;
}

std::pair<std::string, int> ParseSession(std::string_view session) {
  const size_t semicolon = session.find(';');
  std::string id(Trim(session.substr(0, semicolon)));
  // The timeout RTSP assumes when the server names none; it also stands when the given value is
  // zero, negative or unreadable.
  int timeout = 60;
  if (semicolon != std::string_view::npos) {
    const std::string_view rest = session.substr(semicolon + 1);
    const size_t at = rest.find("timeout=");
    if (at != std::string_view::npos) {
      // When no ';' follows, find gives npos and the count becomes huge, which substr cuts to the
      // end of the text. "77;timeout=30" gives "77" and 30.
      const std::optional<int> value = Number(rest.substr(at + 8, rest.find(';', at) - at - 8));
      if (value && *value > 0) timeout = *value;
    }
  }
  return {std::move(id), timeout};
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise spread its
    // sign over the upper bits and give an index outside the table.
    const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], kDigits[n & 63]};
  }
  // One or two bytes are left over and are filled up with '=': "A" gives "QQ==" and "AB" gives
  // "QUI=". A length that divides by 3, zero included, takes neither branch.
  if (i + 1 == bytes.size()) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], '='};
  }
  return out;
}

}  // namespace vt::mp3capture
