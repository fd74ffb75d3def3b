/*
 * Feeds literal strings to the RTSP text functions and compares the parsed parts, so no server or
 * socket is involved. URLs and stream descriptions run as tables, where a rejected row ends at its
 * false flag; replies, track URLs, channels, sessions and Base64 are checked call by call. The
 * tests share no state and can run in any order.
 */
#include "companions/mp3capture/rtsp_texts.h"

#include <gtest/gtest.h>

namespace vt::mp3capture {
namespace {

TEST(RtspTextsTest, UrlsGiveHostPortUserAndARequestUrlWithoutTheUser) {
  const struct {
    const char* Url;
    bool Valid;
    const char* Host = "";
    int Port = 0;
    const char* User = "";
    const char* Password = "";
    const char* Request = "";
  } cases[] = {
      {"rtsp://example.org/live.mp3", true, "example.org", 554, "", "", "rtsp://example.org:554/live.mp3"},
      {"RTSP://h:8554/a/b?x=1", true, "h", 8554, "", "", "rtsp://h:8554/a/b?x=1"},
      {"rtsp://me:se:cret@h:1/x", true, "h", 1, "me", "se:cret", "rtsp://h:1/x"},
      {"rtsp://me@h", true, "h", 554, "me", "", "rtsp://h:554/"},
      {"rtsp://[::1]:9/x", true, "::1", 9, "", "", "rtsp://[::1]:9/x"},
      {"rtsp://h:0/x", false},
      {"rtsp://h:70000/x", false},
      {"rtsp://h:12ab/x", false},
      {"rtsp:///x", false},
      {"rtsp://[::1/x", false},
      {"http://h/x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const std::optional<TRtspUrl> url = ParseRtspUrl(c.Url);
    // Ends the test at the first wrong verdict, so the lines below never read an empty optional.
    ASSERT_EQ(url.has_value(), c.Valid) << c.Url;
    if (!url) continue;
    EXPECT_EQ(url->Host, c.Host) << c.Url;
    EXPECT_EQ(url->Port, c.Port) << c.Url;
    EXPECT_EQ(url->User, c.User) << c.Url;
    EXPECT_EQ(url->Password, c.Password) << c.Url;
    EXPECT_EQ(url->Url, c.Request) << c.Url;
  }
}

TEST(RtspTextsTest, RepliesAndTheirBodyLength) {
  const std::optional<TRtspReply> reply =
      ParseRtspReply("RTSP/1.0 404 Not Found\r\nCSeq: 2\r\ncontent-length:  12 \r\n\r\n");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Code, 404);
  EXPECT_EQ(reply->Reason, "Not Found");
  // Passes only if the name is matched without case and the blanks around "12" are dropped.
  EXPECT_EQ(reply->ContentLength(), 12u);
  EXPECT_EQ(reply->Header("CSEQ"), "2");
  for (const char* bad : {"HTTP/1.0 200 OK\r\n\r\n", "RTSP/1.0\r\n\r\n", "RTSP/1.0 2x0 OK\r\n\r\n", ""}) {
    EXPECT_FALSE(ParseRtspReply(bad).has_value()) << bad;
  }
  EXPECT_EQ(BodyLength("X\r\n\r\n"), 0u);
  EXPECT_FALSE(BodyLength("X\r\nContent-Length: -1\r\n\r\n").has_value());
  // 99999999999 fits a 64-bit size_t, so there the refusal needs a limit of its own, not an
  // overflow of the type.
  EXPECT_FALSE(BodyLength("X\r\nContent-Length: 99999999999\r\n\r\n").has_value());
}

// An rtpmap counts only inside an audio medium and for a type its m= line lists. It can also
// overrule the static meaning: 14 mapped to L16 is no MPEG audio.
TEST(RtspTextsTest, FindsTheMpegAudioTrackOfADescription) {
  const struct {
    const char* Name;
    const char* Sdp;
    bool Found;
    int Type = 0;
    const char* Control = "";
  } cases[] = {
      {"static type 14", "v=0\r\nm=audio 0 RTP/AVP 14\r\na=control:streamid=1\r\n", true, 14, "streamid=1"},
      {"dynamic MPA after video",
       "v=0\nm=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=control:v\n"
       "m=audio 0 RTP/AVP 97\na=rtpmap:97 mpa/90000\na=control:a\n",
       true, 97, "a"},
      {"14 mapped to another encoding", "m=audio 0 RTP/AVP 14\r\na=rtpmap:14 L16/44100\r\n", false},
      {"MPA map of a video medium", "m=video 0 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\n", false},
      {"map of a type not listed", "m=audio 0 RTP/AVP 0\r\na=rtpmap:97 MPA/90000\r\n", false},
      {"session control is not the track's", "a=control:*\r\nm=audio 0 RTP/AVP 14\r\n", true, 14, ""},
      {"attributes before any medium", "a=rtpmap:14 MPA/90000\r\nm=audio 0 RTP/AVP 0\r\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    const std::optional<TMp3Track> track = FindMp3Track(c.Sdp);
    ASSERT_EQ(track.has_value(), c.Found) << c.Name;
    if (!track) continue;
    EXPECT_EQ(track->PayloadType, c.Type) << c.Name;
    EXPECT_EQ(track->Control, c.Control) << c.Name;
  }
}

TEST(RtspTextsTest, SetupUrlChannelSessionAndCredentials) {
  EXPECT_EQ(TrackUrl("rtsp://h:1/s/", "stream=0"), "rtsp://h:1/s/stream=0");
  EXPECT_EQ(TrackUrl("rtsp://h:1/s", "stream=0"), "rtsp://h:1/s/stream=0");
  EXPECT_EQ(TrackUrl("rtsp://h:1/s", "RTSP://o:2/t"), "RTSP://o:2/t");
  // A control of "*" stands for the base itself, as an empty one does.
  EXPECT_EQ(TrackUrl("rtsp://h:1/s", "*"), "rtsp://h:1/s");
  EXPECT_EQ(TrackUrl("rtsp://h:1/s", ""), "rtsp://h:1/s");

  EXPECT_EQ(InterleavedChannel("RTP/AVP/TCP;unicast;interleaved=4-5;ssrc=1", 0), 4);
  EXPECT_EQ(InterleavedChannel("RTP/AVP/TCP;unicast", 0), 0);
  // A channel is one byte in RTSP's interleaved framing, so 300 is refused and the fallback
  // returned.
  EXPECT_EQ(InterleavedChannel("RTP/AVP/TCP;interleaved=300-301", 0), 0);

  EXPECT_EQ(ParseSession("abc;timeout=30"), (std::pair<std::string, int>{"abc", 30}));
  EXPECT_EQ(ParseSession(" abc "), (std::pair<std::string, int>{"abc", 60}));
  // An unreadable timeout costs only the timeout: the id is kept and 60 applies.
  EXPECT_EQ(ParseSession("abc;timeout=x"), (std::pair<std::string, int>{"abc", 60}));

  EXPECT_EQ(Base64("user:pass"), "dXNlcjpwYXNz");
  EXPECT_EQ(Base64("a"), "YQ==");
  EXPECT_EQ(Base64("ab"), "YWI=");
  EXPECT_EQ(Base64(""), "");
}

}  // namespace
}  // namespace vt::mp3capture
