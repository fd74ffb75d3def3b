// The text side of the capture's RTSP conversation: the URL, replies, the
// stream description and the headers the capture reads. Pure functions, no
// sockets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::mp3capture {

struct TRtspUrl {
  std::string Host;
  int Port = 554;
  std::string User, Password;  // from "user:password@" in the URL, if any
  std::string Url;             // the URL without the user part, for requests
};

// rtsp://[user[:password]@]host[:port][/path]. Nothing for another scheme, an
// empty host or a bad port.
std::optional<TRtspUrl> ParseRtspUrl(std::string_view url);

struct TRtspReply {
  int Code = 0;
  std::string Reason;
  std::vector<std::pair<std::string, std::string>> Headers;
  // The first header of that name (any case), or "".
  std::string Header(std::string_view name) const;
  // The body's length from Content-Length; nothing when it is not a number.
  std::optional<size_t> ContentLength() const;
};

// The headers of a message head (the first line is skipped).
std::vector<std::pair<std::string, std::string>> ParseHeaders(std::string_view head);
// The body length of a message head from Content-Length (0 without one);
// nothing when it is not a number.
std::optional<size_t> BodyLength(std::string_view head);

// The head of a reply, status line through the blank line. Nothing when the
// status line is not "RTSP/x.y code reason".
std::optional<TRtspReply> ParseRtspReply(std::string_view head);

struct TMp3Track {
  int PayloadType = 14;
  std::string Control;  // the track's a=control, or "" when it has none
};

// The first MPEG-audio track of a stream description: an audio medium of
// static payload type 14, or one whose rtpmap names "MPA".
std::optional<TMp3Track> FindMp3Track(std::string_view sdp);

// The URL to SETUP a track: its control when absolute, else relative to the
// base (Content-Base of the description, else the request URL).
std::string TrackUrl(const std::string& base, const std::string& control);

// The channel of RTP data in a SETUP reply's Transport ("interleaved=a-b"),
// else `fallback`.
int InterleavedChannel(std::string_view transport, int fallback);

// A Session header's id (before ";") and its timeout in seconds (60 when not given).
std::pair<std::string, int> ParseSession(std::string_view session);

std::string Base64(std::string_view bytes);

}  // namespace vt::mp3capture
