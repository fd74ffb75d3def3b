// RTSP sessions against scripted servers of ours: the Windows Media dialect
// delivering an ASF file made by ffmpeg, with every request the client sends
// compared whole, the DESCRIBE retries and refusals, and the reply reader.
#include "net/streams/rtsp_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/text/encoding.h"
#include "net/client/client_test_support.h"
#include "net/client/http_transfer.h"
#include "net/protocols.h"
#include "net/streams/asf_capture.h"
#include "net/streams/mp3_library.h"
#include "net/streams/rtsp_text.h"
#include "net/streams/stream_test_bytes.h"
#include "tests/support/gst_rtsp_server.h"
#include "tests/support/pnm_server.h"
#include "tests/support/real_server.h"
#include "tests/support/rtsp_tunnel_proxy.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

uint32_t Le(const std::string& s, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

struct TAsfSource {
  std::string header;
  std::vector<std::string> packets;
};

// The header through the data object's head, then the fixed-size packets.
TAsfSource SplitAsf(const std::string& file) {
  TAsfSource source;
  const std::string dataId("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  const size_t data = file.find(dataId);
  TStreamState state;
  if (data == std::string::npos || ReadAsfFileProperties(state, file) != TAsfProperties::kRead) return source;
  source.header = file.substr(0, data + 50);
  const uint32_t count = Le(file, data + 40, 4);
  for (uint32_t i = 0; i < count; ++i)
    source.packets.push_back(file.substr(data + 50 + i * state.MinPacketSize, state.MinPacketSize));
  return source;
}

// An interleaved frame: RTP version 2, marker, payload type 96, the SSRC
// the client asked for, a 4-byte payload head, then the ASF packet.
std::string RtpFrame(uint16_t sequence, uint32_t timestamp, const std::string& packet) {
  const std::string rtp = std::string("\x80\xE0", 2) + Be(sequence, 2) + Be(timestamp, 4) + Be(0x54f33838, 4) +
                          std::string("\x40", 1) + Be(static_cast<uint32_t>(packet.size() + 4), 3) + packet;
  return std::string("$\0", 2) + Be(static_cast<uint32_t>(rtp.size()), 2) + rtp;
}

std::string Reply(int cseq, const std::string& extra = "", const std::string& body = "") {
  std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n" + extra;
  if (!body.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "\r\n" + body;
}

constexpr char kWmAgent[] = "User-Agent: WMPlayer/9.0.0.2991 guid/3300AD50-2C39-46C0-AE0A-8038C077EF16\r\n";
constexpr char kWmAccept[] =
    "Accept-Charset: UTF-8, *;q=0.1\r\nX-Accept-Authentication: Negotiate, NTLM, Digest, Basic\r\n"
    "Accept-Language: en-us, *;q=0.1\r\n";

class RtspSessionTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    InstallBuiltInProtocols();
  }

  static const TAsfSource& Source() {
    static TAsfSource source;
    if (source.packets.empty()) {
      vt::testing::TTempFolder folder;
      const std::string path = folder.Path("source.wmv");
      EXPECT_TRUE(vt::testing::RunProgram({vt::testing::RequireProgram("ffmpeg"),
                                           "-v",
                                           "error",
                                           "-y",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "testsrc=d=2:s=160x120:r=10",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "sine=d=2",
                                           "-c:v",
                                           "wmv2",
                                           "-b:v",
                                           "100k",
                                           "-c:a",
                                           "wmav2",
                                           "-b:a",
                                           "32k",
                                           path}));
      source = SplitAsf(ReadFile(path));
    }
    return source;
  }

  testing::TTransfer Capture(THTTPClient& client, const std::string& url) {
    testing::TTransfer transfer;
    testing::Record(client, transfer);
    client.TimeOut = 20000;
    client.SetURL(url);
    EXPECT_TRUE(client.Start());
    EXPECT_TRUE(testing::PumpUntil([&] { return transfer.doneCalls > 0; }));
    return transfer;
  }
};

// Serves the Windows Media dialect; `split` sends each frame over two
// reads (and a frame ahead of the PLAY reply), otherwise all frames go in
// one send, followed with `notice` by the server's end notice.
void ServeWindowsMedia(vt::testing::TScriptedConnection& c, const TAsfSource& source, bool split, bool notice,
                       std::vector<std::string>& requests, std::mutex& lock) {
  auto take = [&] {
    std::string request = c.ReadRequest();
    std::lock_guard<std::mutex> guard(lock);
    requests.push_back(request);
  };
  take();
  c.Send(Reply(1, "Server: WMServer/9.1.1.3841\r\n"));
  take();
  const std::string sdp = "v=0\r\ns=clip\r\na=range:npt=0-2\r\na=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," +
                          foundation::Base64Encode(source.header) +
                          "\r\nm=audio 0 RTP/AVP 96\r\na=control:stream=1\r\nm=audio 0 RTP/AVP 96\r\n"
                          "a=control:stream=3\r\nm=video 0 RTP/AVP 96\r\na=control:stream=2\r\n";
  c.Send(Reply(2, "Content-Type: application/sdp\r\nX-Playlist-Gen-Id: 17\r\n", sdp));
  take();
  c.Send(Reply(3, "Content-Type: application/x-rtsp-packetpair\r\n", "pair"));
  take();
  c.Send(Reply(4, "Session: 4455;timeout=60\r\n"));
  take();
  c.Send(Reply(5, "Session: 4455\r\n"));
  take();
  c.Send(Reply(6));
  take();
  std::string frames;
  for (size_t i = 0; i < source.packets.size(); ++i)
    frames += RtpFrame(static_cast<uint16_t>(i), static_cast<uint32_t>(i * 100), source.packets[i]);
  if (!split) {
    if (!notice) {
      c.Send(Reply(7) + frames);
      return;
    }
    // The server's end notice right behind the last frame, in the same send
    // (sent apart, a loaded machine may let the capture end on its own
    // first): answered 451, and the capture ends there.
    c.Send(Reply(7) + frames +
           "SET_PARAMETER rtsp://127.0.0.1/clip RTSP/1.0\r\nCSeq: 9\r\nX-Notice: 2101 \"End of stream\"\r\n\r\n");
    take();
    c.WaitForClose();
    return;
  }
  // A frame ahead of the PLAY reply, its length split from its bytes: only
  // the whole frame is dropped, the reply after it is read.
  c.SendInPieces(RtpFrame(0, 0, std::string(30, 'x')) + Reply(7), {3}, 20);
  std::vector<size_t> pieces;
  const size_t frame = frames.size() / source.packets.size();
  for (size_t i = 0; i < source.packets.size(); ++i) {
    pieces.push_back(frame / 3);
    pieces.push_back(frame - frame / 3);
  }
  c.SendInPieces(frames, pieces, 5);
}

// Every request of the Windows Media session of ServeWindowsMedia, whole.
std::vector<std::string> WindowsMediaRequests(int port, const std::string& base) {
  return {
      "OPTIONS rtsp://127.0.0.1:" + std::to_string(port) +
          " RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: RealMedia Player Version 6.0.8.1649 (win32)\r\nClientChallenge: " +
          kRtspClientChallenge + "\r\nPlayerStarttime: [05/08/2002:14:08:53 03:00]\r\nCompanyID: " + kRtspCompanyId +
          "\r\nGUID: 00000000-0000-0000-0000-000000000000\r\nRegionData:\r\nClientID: "
          "WinNT_5.0_6.0.10.505_RealPlayer_RN9GPD_en_686\r\nPragma: initiate-session\r\n\r\n",
      "DESCRIBE " + base + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n" + kWmAgent +
          "Supported: com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, com.microsoft.wm.eosmsg, "
          "com.microsoft.wm.predstrm\r\n\r\n",
      "GET_PARAMETER " + base + " RTSP/1.0\r\nContent-Length: 0\r\nCSeq: 3\r\n" + kWmAgent + kWmAccept +
          "Content-Type: application/x-rtsp-packetpair\r\n\r\n",
      "SETUP " + base + "/stream=1 RTSP/1.0\r\nCSeq: 4\r\n" + kWmAgent + kWmAccept +
          "X-Playlist-Gen-Id: 17\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=54f33838;mode=PLAY\r\n\r\n",
      "SETUP " + base + "/stream=2 RTSP/1.0\r\nCSeq: 5\r\n" + kWmAgent + kWmAccept +
          "X-Playlist-Gen-Id: 17\r\nSession: 4455\r\n"
          "Transport: RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=54f33838;mode=PLAY\r\n\r\n",
      "SET_PARAMETER " + base + " RTSP/1.0\r\nCSeq: 6\r\nSubscribe: \r\nSession: 4455\r\n\r\n",
      "PLAY " + base + " RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: RealMedia Player Version 6.0.8.1649 (win32)\r\n" +
          "Session: 4455\r\nSpeed: 5.000\r\nBandwidth: 2147483647\r\nX-Accelerate-Streaming: "
          "AccelDuration=100000;AccelBandwidth=2147483647\r\nRange: npt=0-2\r\n\r\n",
  };
}

TEST_F(RtspSessionTest, WindowsMediaCaptureMatchesTheSource) {
  const TAsfSource& source = Source();
  ASSERT_GT(source.packets.size(), 4u);
  std::string file = source.header;
  for (const std::string& packet : source.packets) file += packet;

  std::vector<std::string> captures;
  for (int mode = 0; mode < 3; ++mode) {
    const bool split = mode == 1, notice = mode == 2;
    SCOPED_TRACE(mode);
    std::mutex lock;
    std::vector<std::string> requests;
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start(
        [&](vt::testing::TScriptedConnection& c) { ServeWindowsMedia(c, source, split, notice, requests, lock); }));
    THTTPClient client;
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/media/clip.wmv";
    const testing::TTransfer transfer = Capture(client, base);
    // The server's script may still be reading the client's last answer:
    // stopping it now would cut that read short.
    testing::PumpUntil([&] {
      std::lock_guard<std::mutex> guard(lock);
      return requests.size() >= 7u + (notice ? 1u : 0u);
    });
    server.Stop();

    EXPECT_EQ(transfer.done, kDoneClosed);
    ASSERT_EQ(transfer.headers.size(), 1u);
    EXPECT_NE(transfer.headers[0].find("Content-Type: video/x-ms-wmv\r\n"), std::string::npos);
    ASSERT_GE(transfer.bytes.size(), file.size());
    EXPECT_TRUE(transfer.bytes.compare(0, file.size(), file) == 0);
    captures.push_back(transfer.bytes);

    const std::vector<std::string> expected = WindowsMediaRequests(server.Port(), base);
    ASSERT_EQ(requests.size(), expected.size() + (notice ? 1 : 0));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(requests[i], expected[i]) << "request " << i;
    if (notice) {
      EXPECT_EQ(requests.back().rfind("RTSP/1.0 451 Parameter Not Understood\r\nCSeq: 9\r\nDate: ", 0), 0u);
    }
  }
  ASSERT_EQ(captures.size(), 3u);
  EXPECT_EQ(captures[0], captures[1]);
  EXPECT_EQ(captures[0], captures[2]);

  const std::string capture = Path("capture.wmv");
  std::ofstream(capture, std::ios::binary) << captures[0];
  std::string probe;
  vt::testing::RunProgram({vt::testing::RequireProgram("ffprobe"), "-v", "error", "-show_entries",
                           "format=format_name:stream=codec_name", "-of", "default=nw=1", capture},
                          "", &probe);
  EXPECT_NE(probe.find("format_name=asf"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=wmv2"), std::string::npos) << probe;
}

// Behind an HTTP proxy the session runs through the tunnel: the proxy of
// the test refuses the tunnel on its first ports, then carries the same
// Windows Media session as the direct test, which must give the same file
// from the same requests.
TEST_F(RtspSessionTest, TunnelledCaptureEqualsTheDirectOne) {
  const TAsfSource& source = Source();
  ASSERT_GT(source.packets.size(), 4u);
  std::string file = source.header;
  for (const std::string& packet : source.packets) file += packet;

  std::mutex lock;
  std::vector<std::string> requests;
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start(
      [&](vt::testing::TScriptedConnection& c) { ServeWindowsMedia(c, source, false, false, requests, lock); }));
  vt::testing::TRtspTunnelProxy proxy;
  ASSERT_TRUE(proxy.Start(server.Port(), {80, 8080}));
  THTTPClient client;
  client.ProxyKind = kProxyHttp;
  client.ProxyHost = "127.0.0.1";
  client.ProxyPort = proxy.Port();
  const std::string base = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/media/clip.wmv";
  const testing::TTransfer transfer = Capture(client, base);
  testing::PumpUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return requests.size() >= 7u;
  });
  server.Stop();
  proxy.Stop();

  EXPECT_EQ(transfer.done, kDoneClosed);
  ASSERT_GE(transfer.bytes.size(), file.size());
  EXPECT_TRUE(transfer.bytes.compare(0, file.size(), file) == 0);
  EXPECT_EQ(requests, WindowsMediaRequests(server.Port(), base));
  EXPECT_EQ(client.TunnelPort, 7070);

  const std::string host = "127.0.0.1";
  const std::vector<std::string> gets = proxy.GetHeads();
  ASSERT_EQ(gets.size(), 3u);
  const int ports[] = {80, 8080, 7070};
  for (size_t i = 0; i < gets.size(); ++i) {
    EXPECT_EQ(gets[i], "GET http://" + host + ":" + std::to_string(ports[i]) + "/SmpDsBhgRl" + kRtspTunnelId +
                           "?1=\"1\" HTTP/1.0\r\nUser-Agent: RealPlayer G2\r\n"
                           "Expires: Mon, 18 May 1974 00:00:00 GMT\r\nPragma: no-cache\r\n"
                           "Accept: application/x-rtsp-tunnelled, */*\r\n"
                           "ClientID: Win98_4.10_6.0.11.872_RealPlayer_RN10PD_ru_586\r\n"
                           "X-Actual-URL: " +
                           base + "\r\n\r\n");
  }
  // The POST connections of refused attempts may reach the proxy late: the
  // one of the open tunnel is among them.
  const std::vector<std::string> posts = proxy.PostHeads();
  const std::string post = "POST http://" + host +
                           ":7070/SmpDsBhgRl HTTP/1.0\r\nUser-Agent: RealPlayer G2\r\nPragma: no-cache\r\n"
                           "Expires: Mon, 18 May 1974 00:00:00 GMT\r\n"
                           "Accept: application/x-rtsp-tunnelled, */*\r\n"
                           "Content-type: application/x-pncmd\r\nContent-length: 32767\r\n\r\n" +
                           kRtspTunnelId + "\r\n\r\n";
  EXPECT_NE(std::find(posts.begin(), posts.end(), post), posts.end());
}

// A proxy that refuses the tunnel on every port of the cycle: after the
// last port the refusal ends the transfer like an HTTP error reply.
TEST_F(RtspSessionTest, TunnelRefusedOnEveryPortEndsWithTheProxysStatus) {
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([](vt::testing::TScriptedConnection& c) { c.WaitForClose(); }));
  vt::testing::TRtspTunnelProxy proxy;
  ASSERT_TRUE(proxy.Start(server.Port(), {80, 8080, 7070, 554}));
  THTTPClient client;
  client.ProxyKind = kProxyHttp;
  client.ProxyHost = "127.0.0.1";
  client.ProxyPort = proxy.Port();
  const testing::TTransfer transfer = Capture(client, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/clip.rm");
  proxy.Stop();
  server.Stop();
  EXPECT_EQ(transfer.done, kDoneComplete);
  EXPECT_EQ(transfer.doneCalls, 1);
  EXPECT_EQ(client.StatusCode, 503);
  EXPECT_TRUE(testing::Logged(transfer, "Read Transaction complete. Status: 503"));
  EXPECT_TRUE(transfer.bytes.empty());
  EXPECT_EQ(proxy.GetHeads().size(), 4u);
  EXPECT_EQ(client.TunnelPort, 80);
}

// MMS over TCP that gets nothing goes on with the same URL over RTSP, as a
// continued start: the OPTIONS reply lands in ResumeHeader and the capture
// is the direct one.
TEST_F(RtspSessionTest, MmsOverTcpThatGetsNothingMovesOnToRtsp) {
  const TAsfSource& source = Source();
  std::string file = source.header;
  for (const std::string& packet : source.packets) file += packet;
  std::mutex lock;
  std::vector<std::string> requests;
  vt::testing::TScriptedServer rtsp;
  ASSERT_TRUE(rtsp.Start(
      [&](vt::testing::TScriptedConnection& c) { ServeWindowsMedia(c, source, false, false, requests, lock); }));
  vt::testing::TScriptedServer mms;
  ASSERT_TRUE(mms.Start([](vt::testing::TScriptedConnection&) {}));  // closes at once
  const TStreamSettings saved = StreamSettings();
  StreamSettings().MmsTcpPort = mms.Port();
  StreamSettings().RtspPort = rtsp.Port();
  THTTPClient client;
  const testing::TTransfer transfer =
      Capture(client, "mmst://127.0.0.1:" + std::to_string(mms.Port()) + "/media/clip.wmv");
  StreamSettings() = saved;
  testing::PumpUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return requests.size() >= 7u;
  });
  rtsp.Stop();
  mms.Stop();
  EXPECT_EQ(transfer.done, kDoneClosed);
  EXPECT_EQ(client.Protocol(), kProtocolRtsp);
  ASSERT_GE(transfer.bytes.size(), file.size());
  EXPECT_TRUE(transfer.bytes.compare(0, file.size(), file) == 0);
  EXPECT_EQ(requests,
            WindowsMediaRequests(rtsp.Port(), "rtsp://127.0.0.1:" + std::to_string(rtsp.Port()) + "/media/clip.wmv"));
  EXPECT_EQ(HttpTransferOf(client).ResumeHeader, "RTSP/1.0 200 OK\r\nCSeq: 1\r\nServer: WMServer/9.1.1.3841\r\n\r\n");
  EXPECT_EQ(client.ResponseHeader.rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0), 0u);
}

// A port that refuses an RTSP connection before any stream data moves the
// URL along the port walk; when no port of the walk answers, the transfer
// ends without a connection.
TEST_F(RtspSessionTest, RefusedConnectionWalksThePorts) {
  auto freePort = [] {
    vt::testing::TScriptedServer probe;
    EXPECT_TRUE(probe.Start([](vt::testing::TScriptedConnection&) {}));
    return probe.Port();  // closed again when `probe` goes
  };
  const int closedA = freePort(), closedB = freePort();
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([](vt::testing::TScriptedConnection& c) {
    c.ReadRequest();
    c.Send(Reply(1));
    c.ReadRequest();
    c.Send("RTSP/1.0 404 Not Found\r\nCSeq: 2\r\n\r\n");
    c.WaitForClose();
  }));
  struct {
    const char* name;
    std::vector<int32_t> walk;
    int done, port, failures;
  } cases[] = {
      {"answered on the third port", {closedA, closedB, server.Port()}, kDoneComplete, server.Port(), 2},
      {"no port answers", {closedA, closedB}, kDoneNoConnection, closedB, 2},
  };
  const TStreamSettings saved = StreamSettings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSettings().RtspTimeOutWalk = c.walk;
    THTTPClient client;
    const testing::TTransfer transfer = Capture(client, "rtsp://127.0.0.1:" + std::to_string(closedA) + "/clip.rm");
    EXPECT_EQ(transfer.done, c.done);
    EXPECT_EQ(transfer.doneCalls, 1);
    EXPECT_EQ(client.Port(), c.port);
    EXPECT_EQ(std::count(transfer.log.begin(), transfer.log.end(), "Connection to host 127.0.0.1 failed  ."),
              c.failures);
    if (c.done == kDoneComplete) {
      EXPECT_EQ(client.StatusCode, 404);
    }
  }
  StreamSettings() = saved;
  server.Stop();
}

// An RTSP connection that closes before any reply is tried as plain HTTP
// on its port; on that port already, the transfer fails instead.
TEST_F(RtspSessionTest, ConnectionClosedWithoutReplyMovesOnToHttp) {
  vt::testing::TScriptedServer silent;
  ASSERT_TRUE(silent.Start([](vt::testing::TScriptedConnection& c) { c.ReadRequest(); }));
  vt::testing::TScriptedServer http;
  ASSERT_TRUE(http.Start([](vt::testing::TScriptedConnection& c) {
    c.ReadRequest();
    c.Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nplain");
  }));
  const TStreamSettings saved = StreamSettings();
  struct {
    const char* name;
    int32_t httpPort;
    int done;
    std::string bytes;
  } cases[] = {{"to http", http.Port(), kDoneComplete, "plain"},
               {"on the http port", silent.Port(), kDoneNoConnection, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSettings().HttpPort = c.httpPort;
    THTTPClient client;
    const testing::TTransfer transfer =
        Capture(client, "rtsp://127.0.0.1:" + std::to_string(silent.Port()) + "/clip.rm");
    EXPECT_EQ(transfer.done, c.done);
    EXPECT_EQ(transfer.doneCalls, 1);
    EXPECT_EQ(transfer.bytes, c.bytes);
    if (c.done == kDoneComplete) {
      EXPECT_EQ(client.Protocol(), kProtocolHttp);
      EXPECT_EQ(client.Port(), http.Port());
    } else {
      EXPECT_TRUE(testing::Logged(transfer, "Connection closed before the stream started."));
    }
  }
  StreamSettings() = saved;
  http.Stop();
  silent.Stop();
}

TEST(RtspPortWalk, NextPort) {
  const std::vector<int32_t> tunnel = {80, 8080, 7070, 554};
  const std::vector<int32_t> connect = {554, 7070, 80};
  struct {
    const std::vector<int32_t>& walk;
    int32_t port, next;
  } cases[] = {
      {tunnel, 80, 8080},   {tunnel, 8080, 7070}, {tunnel, 7070, 554}, {tunnel, 554, 0},
      {connect, 554, 7070}, {connect, 7070, 80},  {connect, 80, 0},    {connect, 9000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(NextWalkPort(c.walk, c.port), c.next) << c.port;
}

// A Windows Media session whose description announces the streams of
// `mlines`; the SETUPs get `setupReplies` in turn (an empty one is a
// success), then PLAY brings `frames` frames and the end notice. With
// `pairRefused` the packet-pair request gets a failure reply. Every
// request is recorded, to the client's close, and then `finished` is set.
void ServeWmSession(vt::testing::TScriptedConnection& c, const TAsfSource& source, const std::string& mlines,
                    const std::vector<std::string>& setupReplies, size_t frames, std::vector<std::string>& requests,
                    std::mutex& lock, std::atomic<bool>& finished, bool pairRefused = false) {
  auto take = [&] {
    std::string request = c.ReadRequest();
    std::lock_guard<std::mutex> guard(lock);
    if (!request.empty()) requests.push_back(request);
    return !request.empty();
  };
  take();
  c.Send(Reply(1, "Server: WMServer/9.1.1.3841\r\n"));
  take();
  c.Send(Reply(2, "Content-Type: application/sdp\r\n",
               "v=0\r\na=range:npt=0-2\r\na=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," +
                   foundation::Base64Encode(source.header) + "\r\n" + mlines));
  take();
  c.Send(pairRefused ? "RTSP/1.0 451 Parameter Not Understood\r\nCSeq: 3\r\n\r\n" : Reply(3, "", "pair"));
  int cseq = 4;
  for (const std::string& reply : setupReplies) {
    take();
    c.Send(reply.empty() ? Reply(cseq, "Session: 4455\r\n") : reply + "\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n");
    ++cseq;
  }
  take();
  c.Send(Reply(cseq++));
  take();
  std::string data = Reply(cseq++);
  for (size_t i = 0; i < frames && i < source.packets.size(); ++i)
    data += RtpFrame(static_cast<uint16_t>(i), static_cast<uint32_t>(i * 100), source.packets[i]);
  c.Send(data + "SET_PARAMETER rtsp://127.0.0.1/clip RTSP/1.0\r\nCSeq: 30\r\nX-Notice: 2101 \"End\"\r\n\r\n");
  while (take()) {
  }
  finished = true;
}

// The keep-alive goes out after a frame that arrives more than the interval
// after the last one: with an interval of 0 after every frame, with the
// minute of a real session after none, and never without frames.
TEST_F(RtspSessionTest, KeepAliveFollowsFramesOnly) {
  const TAsfSource& source = Source();
  ASSERT_GT(source.packets.size(), 3u);
  const auto interval = StreamSettings().KeepAliveInterval;
  struct {
    std::chrono::milliseconds interval;
    size_t frames, keepAlives;
  } cases[] = {{std::chrono::milliseconds(0), 3, 3}, {std::chrono::milliseconds(0), 0, 0}, {interval, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval.count()) + " ms, " + std::to_string(c.frames) + " frames");
    StreamSettings().KeepAliveInterval = c.interval;
    std::mutex lock;
    std::vector<std::string> requests;
    std::atomic<bool> finished{false};
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& conn) {
      ServeWmSession(conn, source, "m=video 0 RTP/AVP 96\r\na=control:stream=2\r\n", {""}, c.frames, requests, lock,
                     finished);
    }));
    THTTPClient client;
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/clip.wmv";
    const testing::TTransfer transfer = Capture(client, base);
    // The script reads the client's last requests until it sees the close.
    testing::PumpUntil([&] { return finished.load(); });
    server.Stop();
    StreamSettings().KeepAliveInterval = interval;
    EXPECT_EQ(transfer.done, kDoneClosed);
    // OPTIONS, DESCRIBE, packet pair, SETUP, SET_PARAMETER, PLAY, then the
    // keep-alives and the answer to the end notice.
    ASSERT_EQ(requests.size(), 6 + c.keepAlives + 1);
    for (size_t i = 0; i < c.keepAlives; ++i) {
      EXPECT_EQ(requests[6 + i], "GET_PARAMETER " + base + " RTSP/1.0\r\n" + kWmAgent + kWmAccept +
                                     "Session: 4455\r\nCSeq: " + std::to_string(7 + i) + "\r\n\r\n");
    }
    EXPECT_EQ(requests.back().rfind("RTSP/1.0 451 Parameter Not Understood\r\nCSeq: 30\r\n", 0), 0u);
  }
}

// A refused Windows Media SETUP starts the SETUPs once more with the
// control attributes as paths; a second refusal ends the transfer. A
// refused packet-pair request is no failure: the SETUPs follow.
TEST_F(RtspSessionTest, RefusedWindowsMediaSetupIsRetriedByControlOnce) {
  const TAsfSource& source = Source();
  const std::string refused = "RTSP/1.0 404 Not Found";
  struct {
    const char* name;
    std::vector<std::string> replies;
    int done;
    bool pairRefused;
  } cases[] = {{"retry succeeds", {refused, ""}, kDoneClosed, false},
               {"retry refused", {refused, refused}, kDoneNoConnection, false},
               {"packet pair refused", {refused, ""}, kDoneClosed, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex lock;
    std::vector<std::string> requests;
    std::atomic<bool> finished{false};
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& conn) {
      ServeWmSession(conn, source, "m=video 0 RTP/AVP 96\r\n", c.replies, 1, requests, lock, finished, c.pairRefused);
    }));
    THTTPClient client;
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/clip.wmv";
    const testing::TTransfer transfer = Capture(client, base);
    testing::PumpUntil([&] { return finished.load(); });
    server.Stop();
    EXPECT_EQ(transfer.done, c.done);
    ASSERT_GE(requests.size(), 5u);
    EXPECT_EQ(requests[3].substr(0, requests[3].find("\r\n")), "SETUP " + base + "/stream=0 RTSP/1.0");
    EXPECT_EQ(requests[4].substr(0, requests[4].find("\r\n\r\n") + 4),
              "SETUP " + base + "/ RTSP/1.0\r\nCSeq: 5\r\n" + kWmAgent + kWmAccept +
                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=54f33838;mode=PLAY\r\n\r\n");
    if (c.done == kDoneNoConnection) {
      EXPECT_TRUE(testing::Logged(transfer, "Stream SETUP error."));
      EXPECT_EQ(requests.size(), 5u);
    } else {
      EXPECT_GT(transfer.bytes.size(), source.header.size());
    }
  }
}

TEST_F(RtspSessionTest, DescribeRetriesAndRefusals) {
  const std::string challenge = "WWW-Authenticate: RN5 realm=\"Media\", nonce=\"4f2a\"\r\n";
  struct Case {
    const char* name;
    bool user;
    std::vector<std::string> replies;
    int status;
  } cases[] = {
      {"503 twice",
       false,
       {"RTSP/1.0 503 Service Unavailable\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 503 Service Unavailable\r\nCSeq: 3\r\n\r\n"},
       503},
      {"503 then 404", false, {"RTSP/1.0 503 Service Unavailable\r\n\r\n", "RTSP/1.0 404 Not Found\r\n\r\n"}, 404},
      {"RN5 without a user", false, {"RTSP/1.0 401 Unauthorized\r\n" + challenge + "\r\n"}, 401},
      {"RN5 answered once",
       true,
       {"RTSP/1.0 401 Unauthorized\r\n" + challenge + "\r\n", "RTSP/1.0 401 Unauthorized\r\n" + challenge + "\r\n"},
       401},
      {"redirect", false, {"REDIRECT rtsp://elsewhere/x RTSP/1.0\r\nLocation: rtsp://elsewhere/x\r\n\r\n"}, 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex lock;
    std::vector<std::string> requests;
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& conn) {
      conn.ReadRequest();
      conn.Send(Reply(1, "Server: RealServer Version 9.0.2.794 (linux-2.4-libc6-i386)\r\n"));
      for (const std::string& reply : c.replies) {
        std::string request = conn.ReadRequest();
        {
          std::lock_guard<std::mutex> guard(lock);
          requests.push_back(request);
        }
        conn.Send(reply);
      }
      conn.WaitForClose();
    }));
    THTTPClient client;
    if (c.user) {
      client.SetUser("ann");
      client.SetPassword("pw");
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/clip.rm";
    const testing::TTransfer transfer = Capture(client, url);
    server.Stop();
    EXPECT_EQ(transfer.done, kDoneComplete);
    EXPECT_EQ(client.StatusCode, c.status);
    EXPECT_TRUE(testing::Logged(transfer, "Read Transaction complete. Status: " + std::to_string(c.status)));
    ASSERT_EQ(requests.size(), c.replies.size());
    EXPECT_NE(requests[0].find("Require: com.real.retain-entity-for-setup\r\n"), std::string::npos);
    if (c.status == 503 || c.status == 404) {
      EXPECT_EQ(requests[1].find("Require:"), std::string::npos);
      EXPECT_NE(requests[1].find("CSeq: 3\r\n"), std::string::npos);
    }
    if (c.user) {
      EXPECT_NE(requests[0].find("Authorization: Basic YW5uOnB3\r\n"), std::string::npos);
      EXPECT_NE(requests[1].find(RtspRn5AuthorizationLine("ann", "pw", "4f2a", "Media")), std::string::npos);
    }
    if (c.status == 302) {
      EXPECT_EQ(client.ResponseHeader.rfind("REDIRECT ", 0), 0u);
    }
  }
}

// A RealVideo 1 + RealAudio 14.4 file by ffmpeg, announced as a server
// would: a description with rule books, and its packets as RDT frames.
struct TRealSource {
  std::string description;
  std::vector<std::string> frames;
};

TRealSource MakeRealSource(const std::string& path) {
  TRealSource out;
  EXPECT_TRUE(vt::testing::MakeRealMediaSource(path));
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  out.description = "v=0\r\na=Title:string;\"clip\"\r\na=StreamCount:integer;2\r\na=range:npt=0-2\r\n";
  std::vector<uint32_t> numbers;
  size_t data = 0;
  for (size_t pos = BeAt(file, 4, 4); pos + 8 <= file.size() && BeAt(file, pos + 4, 4) >= 8;
       pos += BeAt(file, pos + 4, 4)) {
    if (file.compare(pos, 4, "DATA") == 0) {
      data = pos;
      break;
    }
    if (file.compare(pos, 4, "MDPR") != 0) continue;
    const uint32_t number = BeAt(file, pos + 10, 2);
    numbers.push_back(number);
    const size_t name = pos + 40, mime = name + 1 + BeAt(file, name, 1), typeData = mime + 1 + BeAt(file, mime, 1);
    std::string& d = out.description;
    d += "m=" + std::string(number == 0 ? "video" : "audio") +
         " 0 RTP/AVP 101\r\na=control:streamid=" + std::to_string(number) +
         "\r\na=ASMRuleBook:string;\"#($Bandwidth < 67959),Priority=5;#($Bandwidth >= 67959),Priority=9;\"\r\n";
    d += "a=StreamId:integer;" + std::to_string(number) + "\r\n";
    const char* fields[] = {"MaxBitRate", "AvgBitRate", "MaxPacketSize", "AvgPacketSize"};
    for (int i = 0; i < 4; ++i)
      d += std::string("a=") + fields[i] + ":integer;" + std::to_string(BeAt(file, pos + 12 + 4 * i, 4)) + "\r\n";
    d += "a=Preroll:integer;" + std::to_string(BeAt(file, pos + 32, 4)) + "\r\n";
    d += "a=StreamName:string;\"" + file.substr(name + 1, BeAt(file, name, 1)) + "\"\r\n";
    d += "a=mimetype:string;\"" + file.substr(mime + 1, BeAt(file, mime, 1)) + "\"\r\n";
    d += "a=OpaqueData:buffer;\"" + foundation::Base64Encode(file.substr(typeData + 4, BeAt(file, typeData, 4))) +
         "\"\r\n";
  }
  EXPECT_EQ(numbers.size(), 2u);
  if (numbers.size() != 2 || data == 0) return out;
  const uint32_t packets = BeAt(file, data + 10, 4);
  size_t pos = data + 18;
  for (uint32_t i = 0; i < packets && pos + 12 <= file.size(); ++i) {
    const uint32_t length = BeAt(file, pos + 2, 2);
    if (length < 12) break;
    const char kind = BeAt(file, pos + 4, 2) == numbers[0] ? '\x40' : '\x42';
    const bool key = (BeAt(file, pos + 11, 1) & 2) != 0;
    const std::string rdt = std::string(1, kind) + Be(i, 2) + std::string(1, key ? '\0' : '\1') +
                            file.substr(pos + 6, 4) + std::string(1, '\0') + file.substr(pos + 11, 1) +
                            file.substr(pos + 12, length - 12);
    out.frames.push_back(std::string("$\0", 2) + Be(static_cast<uint32_t>(rdt.size()), 2) + rdt);
    pos += length;
  }
  return out;
}

// A stream-end packet: kind 0 at the ninth byte of a short packet.
std::string EndPacket() {
  return std::string("$\0\0\x0b", 4) + std::string("\x80\x01\x02\x03\x04\x05\x06\x07\x08\x00\x00", 11);
}

TEST_F(RtspSessionTest, RealNetworksCaptureOpensInFfprobe) {
  const TRealSource source = MakeRealSource(Path("source.rm"));
  ASSERT_GT(source.frames.size(), 4u);
  const std::string challenge = "0123456789abcdef0123456789abcdef01234567";
  std::mutex lock;
  std::vector<std::string> requests;
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& c) {
    auto take = [&] {
      std::string request = c.ReadRequest();
      std::lock_guard<std::mutex> guard(lock);
      requests.push_back(request);
    };
    take();
    c.Send(Reply(1, "Server: RealServer Version 9.0.2.794\r\nRealChallenge1: " + challenge + "\r\n"));
    take();
    c.Send(Reply(2, "Content-Type: application/sdp\r\nETag: e-77\r\n", source.description));
    take();
    c.Send(Reply(3, "Session: 9911;timeout=80\r\n"));
    take();
    c.Send(Reply(4, "Session: 9911\r\n"));
    take();
    c.Send(Reply(5));
    take();
    std::string data = Reply(6);
    for (size_t i = 0; i < source.frames.size(); ++i) {
      data += source.frames[i];
      if (i == 2) data += "SET_PARAMETER rtsp://x RTSP/1.0\r\nCSeq: 7\r\n\r\n";
    }
    // A packet 25 s on: the client reports its delivery bandwidth.
    std::string late = source.frames[0];
    late.replace(8, 4, Be(25000, 4));
    data += late;
    c.SendInPieces(data + EndPacket(), {data.size() / 3, 7}, 5);
    take();  // the 451 answer
    take();  // the bandwidth report
    c.Send(EndPacket());
    c.WaitForClose();
  }));
  THTTPClient client;
  std::string rewritten;
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/clip.rm";
  testing::TTransfer transfer;
  testing::Record(client, transfer);
  client.OnWriteHeader = [&](THTTPClient&, const char* bytes, int32_t&, int32_t size) {
    rewritten.assign(bytes, static_cast<size_t>(size));
  };
  client.TimeOut = 20000;
  client.SetURL(url);
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(testing::PumpUntil([&] { return transfer.doneCalls > 0; }));
  EXPECT_EQ(transfer.done, kDoneComplete);
  EXPECT_TRUE(client.RtspKeptAlive);
  client.Abort("");
  server.Stop();

  ASSERT_EQ(requests.size(), 8u);
  const std::string base = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/clip.rm";
  EXPECT_EQ(requests[2],
            "SETUP " + base + "/streamid=0 RTSP/1.0\r\nCSeq: 3\r\n" +
                RtspRealChallengeResponse(challenge.substr(0, 32)) +
                "Transport: x-pn-tng/tcp;mode=play,rtp/avp/tcp;unicast;mode=play\r\nIf-match: e-77\r\n\r\n");
  EXPECT_EQ(requests[3],
            "SETUP " + base + "/streamid=1 RTSP/1.0\r\nCSeq: 4\r\n" +
                "Transport: x-pn-tng/tcp;mode=play,rtp/avp/tcp;unicast;mode=play\r\nSession: 9911\r\n\r\n");
  EXPECT_EQ(requests[4],
            "SET_PARAMETER " + base +
                " RTSP/1.0\r\nCSeq: 5\r\nSubscribe: stream=0;rule=1,stream=1;rule=1\r\nSession: 9911\r\n\r\n");
  EXPECT_EQ(requests[5].substr(0, requests[5].find("\r\n")), "PLAY " + base + " RTSP/1.0");
  EXPECT_NE(requests[5].find("\r\nRange: npt=0-2\r\n\r\n"), std::string::npos);
  EXPECT_EQ(requests[6].rfind("RTSP/1.0 451 Parameter Not Understood\r\nCSeq: 7\r\nDate: ", 0), 0u);
  EXPECT_EQ(requests[6].substr(requests[6].size() - 7), "GMT\r\n\r\n");
  EXPECT_EQ(requests[7], "SET_PARAMETER " + base +
                             " RTSP/1.0\r\nCSeq: 7\r\nSetDeliveryBandwidth: Bandwidth=1544000;BackOff=0\r\n"
                             "Session: 9911\r\n\r\n");

  ASSERT_FALSE(rewritten.empty());
  std::string file = transfer.bytes;
  ASSERT_GE(file.size(), rewritten.size());
  file.replace(0, rewritten.size(), rewritten);
  WriteFile("capture.rm", file);
  std::string probe;
  vt::testing::RunProgram({vt::testing::RequireProgram("ffprobe"), "-v", "error", "-show_entries",
                           "format=format_name,duration:stream=codec_name", "-of", "default=nw=1", Path("capture.rm")},
                          "", &probe);
  EXPECT_NE(probe.find("format_name=rm"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=rv10"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=ra_144"), std::string::npos) << probe;
}

// Serves the RealNetworks dialect of `source` with `description` up to
// PLAY (kept in `play`), then the first `count` frames and, with `end`, the
// end packets of both streams; without them the connection closes.
void ServeRealNetworks(vt::testing::TScriptedConnection& c, const TRealSource& source, const std::string& description,
                       size_t count, bool end, std::string& play, std::mutex& lock) {
  c.ReadRequest();
  c.Send(Reply(1, "Server: RealServer Version 9.0.2.794\r\nRealChallenge1: 0123456789abcdef\r\n"));
  c.ReadRequest();
  c.Send(Reply(2, "Content-Type: application/sdp\r\nETag: e-77\r\n", description));
  c.ReadRequest();
  c.Send(Reply(3, "Session: 9911\r\n"));
  c.ReadRequest();
  c.Send(Reply(4, "Session: 9911\r\n"));
  c.ReadRequest();
  c.Send(Reply(5));
  std::string request = c.ReadRequest();
  {
    std::lock_guard<std::mutex> guard(lock);
    play = request;
  }
  std::string data = Reply(6);
  for (size_t i = 0; i < count && i < source.frames.size(); ++i) data += source.frames[i];
  if (!end) {
    c.Send(data);
    return;
  }
  c.Send(data + EndPacket() + EndPacket());
  c.WaitForClose();
}

// The whole file of a capture: its bytes with the rewritten header in front.
std::string CapturedFile(THTTPClient& client, const std::string& url, testing::TTransfer& transfer,
                         const std::function<void(std::string&)>& localFile = nullptr) {
  std::string rewritten;
  testing::Record(client, transfer);
  client.OnWriteHeader = [&](THTTPClient&, const char* bytes, int32_t&, int32_t size) {
    rewritten.assign(bytes, static_cast<size_t>(size));
  };
  if (localFile) client.OnGetLocalFile = [&](THTTPClient&, std::string& name) { localFile(name); };
  client.TimeOut = 20000;
  client.SetURL(url);
  EXPECT_TRUE(client.Start());
  EXPECT_TRUE(testing::PumpUntil([&] { return transfer.doneCalls > 0; }));
  std::string file = transfer.bytes;
  if (!rewritten.empty() && file.size() >= rewritten.size()) file.replace(0, rewritten.size(), rewritten);
  return file;
}

// A capture broken off halfway is continued by the next one: the owner names
// the earlier file, its packets are replayed after the header, PLAY asks
// for the rest, and packets older than the earlier file's end are skipped.
TEST_F(RtspSessionTest, ContinuedCaptureReplaysTheEarlierFileAndPlaysOn) {
  const TRealSource source = MakeRealSource(Path("source.rm"));
  ASSERT_GT(source.frames.size(), 8u);
  std::string description = source.description;
  description.replace(description.find("a=range:npt=0-2"), 15, "a=range:npt=0-10");
  const size_t half = source.frames.size() / 2;

  std::mutex lock;
  std::string play;
  std::string first;
  {
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& c) {
      ServeRealNetworks(c, source, description, half, false, play, lock);
    }));
    THTTPClient client;
    testing::TTransfer transfer;
    first = CapturedFile(client, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/clip.rm", transfer);
    server.Stop();
    EXPECT_EQ(transfer.done, kDoneClosed);
  }
  WriteFile("first.rm", first);
  const uint32_t highest = BeAt(first, 48, 4);
  const uint32_t dataStart = BeAt(first, 60, 4) + 18, indexOffset = BeAt(first, 56, 4);
  ASSERT_GT(highest, 0u);
  ASSERT_EQ(BeAt(first, 44, 4), half);
  ASSERT_GT(indexOffset, dataStart);

  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& c) {
    ServeRealNetworks(c, source, description, source.frames.size(), true, play, lock);
  }));
  THTTPClient client;
  testing::TTransfer transfer;
  const std::string second = CapturedFile(client, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/clip.rm",
                                          transfer, [&](std::string& name) { name = Path("first.rm"); });
  client.Abort("");
  server.Stop();
  EXPECT_EQ(transfer.done, kDoneComplete);

  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_NE(play.find("\r\nRange: npt=" + FormatNptRange(static_cast<long double>(highest) / 1000, 10) + "\r\n"),
              std::string::npos)
        << play;
  }
  ASSERT_GT(second.size(), indexOffset);
  EXPECT_EQ(second.compare(dataStart, indexOffset - dataStart, first, dataStart, indexOffset - dataStart), 0);
  uint32_t kept = 0;
  for (const std::string& frame : source.frames) kept += BeAt(frame, 8, 4) >= highest ? 1 : 0;
  EXPECT_EQ(BeAt(second, 44, 4), half + kept);
  WriteFile("second.rm", second);
  std::string probe;
  vt::testing::RunProgram({vt::testing::RequireProgram("ffprobe"), "-v", "error", "-show_entries",
                           "format=format_name:stream=codec_name", "-of", "default=nw=1", Path("second.rm")},
                          "", &probe);
  EXPECT_NE(probe.find("format_name=rm"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=rv10"), std::string::npos) << probe;
}

// An RDT packet of kind 0x40 in an interleaved frame.
std::string RdtFrame(uint16_t sequence, uint32_t timestamp, const std::string& payload) {
  const std::string rdt = std::string("\x40", 1) + Be(sequence, 2) + std::string(1, '\0') + Be(timestamp, 4) +
                          std::string(2, '\0') + payload;
  return std::string("$\0", 2) + Be(static_cast<uint32_t>(rdt.size()), 2) + rdt;
}

// Serves one session of a stream of type `mime` whose frames carry
// `payloads` (with `afterFirst` behind the first frame), then its end
// packet, and leaves the connection open.
void ServeRawSession(vt::testing::TScriptedConnection& c, const std::string& mime,
                     const std::vector<std::string>& payloads, const std::string& afterFirst = "") {
  const std::string description =
      "v=0\r\na=StreamCount:integer;1\r\na=range:npt=0-10\r\nm=video 0 RTP/AVP 101\r\n"
      "a=control:streamid=0\r\na=mimetype:string;\"" +
      mime + "\"\r\na=StreamName:string;\"pictures\"\r\n";
  c.ReadRequest();
  c.Send(Reply(1, "Server: RealServer Version 9.0.2.794\r\n"));
  c.ReadRequest();
  c.Send(Reply(2, "Content-Type: application/sdp\r\n", description));
  c.ReadRequest();
  c.Send(Reply(3, "Session: 77\r\n"));
  c.ReadRequest();
  c.Send(Reply(4));
  c.ReadRequest();
  std::string data = Reply(5);
  for (size_t i = 0; i < payloads.size(); ++i) {
    data += RdtFrame(static_cast<uint16_t>(i), static_cast<uint32_t>(i * 100), payloads[i]);
    if (i == 0) data += afterFirst;
  }
  c.Send(data + EndPacket().replace(2, 2, Be(11, 2)));
}

// One session as above, then the connection is waited on until it closes.
void ServeRawStream(vt::testing::TScriptedConnection& c, const std::string& mime,
                    const std::vector<std::string>& payloads, const std::string& afterFirst = "") {
  ServeRawSession(c, mime, payloads, afterFirst);
  c.WaitForClose();
}

// A raw single stream is delivered as bare payload: a picture stream from
// the JPEG start its first packet shows, a SMIL stream as the bare
// document; a packet shorter than the JPEG offset, and a SMIL packet too
// short for its own wrapping, are dropped with a log line.
TEST_F(RtspSessionTest, RawSingleStreamsDeliverTheBarePayload) {
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "picture";
  const std::string smil = "<smil><body><img src=\"a.rp\"/></body></smil>";
  std::string escaped = smil;
  for (size_t at = escaped.find('"'); at != std::string::npos; at = escaped.find('"', at + 2)) escaped.insert(at, "\\");
  struct Case {
    const char* name;
    const char* mime;
    std::vector<std::string> payloads;
    std::string delivered;
    const char* refusal;
  } cases[] = {
      {"jpeg",
       "image/vnd.rn-jpegstream",
       {std::string(40, 'h') + jpeg, std::string(40, 'h') + "more", "short"},
       jpeg + "more",
       "JPEG start lies beyond its frame"},
      {"smil",
       "application/smil",
       {"(smil-document (doc \"" + escaped + std::string("\")\0", 3), "(smil-document (doc \"x"},
       smil,
       "SMIL document is cut longer than its frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(
        server.Start([&](vt::testing::TScriptedConnection& conn) { ServeRawStream(conn, c.mime, c.payloads); }));
    THTTPClient client;
    const testing::TTransfer transfer =
        Capture(client, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/pictures");
    client.Abort("");
    server.Stop();
    EXPECT_EQ(transfer.done, kDoneComplete);
    EXPECT_EQ(transfer.bytes, c.delivered);
    EXPECT_TRUE(testing::Logged(transfer, c.refusal));
  }
}

// A capture that ends at its end packets keeps its control connection: the
// next start on the same server sends its OPTIONS over it (one accept for
// two sessions); left unused, the keep-alive timer closes it.
TEST_F(RtspSessionTest, KeptAliveControlConnectionServesTheNextStart) {
  std::atomic<int> sessions{0};
  std::atomic<bool> closed{false};
  std::mutex lock;
  std::vector<std::string> firstLines;
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& conn) {
    for (const char* payload : {"first", "second"}) {
      ServeRawSession(conn, "text/plain", {payload});
      ++sessions;
    }
    conn.WaitForClose();
    closed = true;
  }));
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/text";
  THTTPClient client;
  client.KeepAliveSeconds = 1;
  for (const char* payload : {"first", "second"}) {
    SCOPED_TRACE(payload);
    const testing::TTransfer transfer = Capture(client, url);
    EXPECT_EQ(transfer.done, kDoneComplete);
    EXPECT_EQ(transfer.bytes, payload);
    EXPECT_TRUE(client.RtspKeptAlive);
    EXPECT_GE(client.Socket, 0);
    EXPECT_EQ(server.Accepted(), 1);
    // The reused connection's OPTIONS is logged as sent, as after a connect.
    EXPECT_NE(std::find_if(transfer.log.begin(), transfer.log.end(),
                           [](const std::string& line) { return line.rfind("OPTIONS rtsp://", 0) == 0; }),
              transfer.log.end());
  }
  // Unused, the connection is closed by the keep-alive timer. The server
  // counts its second session only after sending it, so the count is read
  // once the connection has closed.
  testing::TTransfer idle;
  testing::Record(client, idle);
  ASSERT_TRUE(testing::PumpUntil([&] { return closed.load(); }));
  EXPECT_EQ(sessions, 2);
  EXPECT_FALSE(client.RtspKeptAlive);
  EXPECT_EQ(client.Socket, -1);
  EXPECT_FALSE(client.Active);
  EXPECT_EQ(idle.doneCalls, 0);
  server.Stop();
  EXPECT_EQ(server.Accepted(), 1);
}

// Bytes that are no frame are skipped up to the next frame start, and an
// RDT frame too short for its packet header is dropped with a log line;
// the frames around them arrive whole.
TEST_F(RtspSessionTest, JunkAndShortFramesAreSkipped) {
  const std::string junk = "junk$\x07" + std::string("\x01\x02", 2);
  const std::string shortFrame = std::string("$\0\0\x05\x40\0\x01\0\0", 9);
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& conn) {
    ServeRawStream(conn, "text/plain", {"first,", "second,", "third"}, junk + shortFrame);
  }));
  THTTPClient client;
  const testing::TTransfer transfer = Capture(client, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/text");
  client.Abort("");
  server.Stop();
  EXPECT_EQ(transfer.done, kDoneComplete);
  EXPECT_EQ(transfer.bytes, "first,second,third");
  EXPECT_TRUE(testing::Logged(transfer, "RDT packet of 5 bytes is too short; dropped."));
}

TEST(RtspRawPayload, JpegStartAndSmilDocument) {
  EXPECT_EQ(FindJpegStart(std::string(40, 'x') + "\xFF\xD8\xFF\xE0"), 40u);
  EXPECT_EQ(FindJpegStart("\xFF\xD8\xFF"), 0u);
  EXPECT_EQ(FindJpegStart("\xFF\xD8 no picture"), 0u);
  struct {
    std::string data;
    std::optional<std::string> document;
  } cases[] = {
      {std::string("(SMIL-DOCUMENT (doc \"<smil a=\\\"1\\\"/>\")") + std::string(1, '\0'), "<smil a=\"1\"/>"},
      {"not smil at all", "not smil at all"},
      {"(smil-document without a doc", "(smil-document without a doc"},
      {"(smil-document (doc \"ab", std::nullopt},
      {"(smil-document (doc \"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractSmilDocument(c.data), c.document) << c.data;
}

// A live stream's timestamps count from its first packet.
TEST_F(RtspSessionTest, LiveTimestampsCountFromTheFirstPacket) {
  TRealSource source = MakeRealSource(Path("source.rm"));
  ASSERT_GT(source.frames.size(), 4u);
  for (std::string& frame : source.frames) frame.replace(8, 4, Be(BeAt(frame, 8, 4) + 5000000, 4));
  const std::string description = source.description + "a=LiveStream:integer;1\r\n";
  std::mutex lock;
  std::string play;
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& c) {
    ServeRealNetworks(c, source, description, source.frames.size(), true, play, lock);
  }));
  THTTPClient client;
  testing::TTransfer transfer;
  const std::string file =
      CapturedFile(client, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/live.rm", transfer);
  client.Abort("");
  server.Stop();
  EXPECT_EQ(transfer.done, kDoneComplete);
  const size_t packets = BeAt(file, 60, 4) + 18;
  ASSERT_GT(file.size(), packets + 24);
  EXPECT_EQ(BeAt(file, packets + 6, 4), 0u);
  const size_t second = packets + BeAt(file, packets + 2, 2);
  EXPECT_EQ(BeAt(file, second + 6, 4), BeAt(source.frames[1], 8, 4) - BeAt(source.frames[0], 8, 4));
}

// A RealNetworks description of one MP3 stream hands the URL to the
// companion library (our stand-in captures the file the path names): the
// session stops after DESCRIBE and closes its connection, the owner sees
// the MP3 type, and the data comes from the library; without the library
// the transfer ends by its time-out with nothing delivered.
TEST_F(RtspSessionTest, Mp3StreamIsHandedToTheLibrary) {
  std::string song;
  for (int i = 0; i < 5500; ++i) song.push_back(static_cast<char>((i * 131) >> 2));
  WriteFile("song.mp3", song);
  struct Case {
    const char* name;
    std::string libraryFolder;  // empty: the program's own folder
    int32_t timeOut;
    int32_t done;
    std::string delivered;
  } cases[] = {
      {"library", "", 20000, kDoneComplete, song},
      {"no library", Path("empty"), 500, kDoneTimedOut, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnloadMp3Library();
    SetMp3LibraryFolder(c.libraryFolder);
    std::mutex lock;
    std::vector<std::string> methods;
    std::atomic<bool> closed{false};
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& conn) {
      const std::string description =
          "v=0\r\na=StreamCount:integer;1\r\nm=audio 0 RTP/AVP 101\r\na=control:streamid=0\r\n"
          "a=mimetype:string;\"audio/x-mp3\"\r\n";
      const std::vector<std::string> replies = {Reply(1, "Server: RealServer Version 9.0.2.794\r\n"),
                                                Reply(2, "Content-Type: application/sdp\r\n", description)};
      for (const std::string& reply : replies) {
        const std::string request = conn.ReadRequest();
        {
          std::lock_guard<std::mutex> guard(lock);
          methods.push_back(request.substr(0, request.find(' ')));
        }
        conn.Send(reply);
      }
      const std::string more = conn.ReadRequest();
      if (!more.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        methods.push_back(more.substr(0, more.find(' ')));
      }
      closed = true;
    }));
    THTTPClient client;
    testing::TTransfer transfer;
    testing::Record(client, transfer);
    client.TimeOut = c.timeOut;
    client.SetURL("rtsp://127.0.0.1:" + std::to_string(server.Port()) + Path("song.mp3"));
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(testing::PumpUntil([&] { return transfer.doneCalls > 0 && closed; }));
    SetMp3LibraryFolder("");
    server.Stop();
    EXPECT_EQ(transfer.done, c.done);
    EXPECT_EQ(transfer.doneCalls, 1);
    EXPECT_EQ(transfer.bytes, c.delivered);
    ASSERT_EQ(transfer.headers.size(), 1u);
    EXPECT_NE(transfer.headers[0].find("audio/x-mp3"), std::string::npos) << transfer.headers[0];
    EXPECT_FALSE(testing::Logged(transfer, "MP3 stream hand-off is not available."));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(methods, (std::vector<std::string>{"OPTIONS", "DESCRIBE"}));
  }
}

TEST_F(RtspSessionTest, GstreamerStreamIsNotKept) {
  // An H.264/AAC stream is neither ASF nor RealMedia: the session runs
  // through OPTIONS, DESCRIBE (the server refuses the Require line once
  // with 551) and SETUP by the description's control, which the server
  // refuses for its transport, and ends as a failure that names the kind,
  // with nothing delivered.
  vt::testing::TGstRtspServer server;
  ASSERT_TRUE(server.Start());
  THTTPClient client;
  const testing::TTransfer transfer = Capture(client, server.Url());
  server.Stop();
  std::string log;
  for (const std::string& line : transfer.log) log += line + "\n";
  EXPECT_EQ(transfer.done, kDoneNoConnection) << log;
  EXPECT_EQ(transfer.doneCalls, 1);
  EXPECT_TRUE(transfer.bytes.empty());
  EXPECT_FALSE(client.Completed);
  EXPECT_TRUE(testing::Logged(transfer, "is of a kind that is not kept")) << log;
  EXPECT_TRUE(testing::Logged(transfer, "RTSP/1.0 551 ")) << log;
  EXPECT_TRUE(testing::Logged(transfer, "Content-Type: application/sdp")) << log;
  EXPECT_TRUE(testing::Logged(transfer, "SETUP " + server.Url() + "/")) << log;
  EXPECT_TRUE(testing::Logged(transfer, "RTSP/1.0 461 ")) << log;
  EXPECT_FALSE(testing::Logged(transfer, "Stream SETUP error.")) << log;
}

TEST_F(RtspSessionTest, ReplyLongerThanTheStreamBufferFails) {
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& c) {
    c.ReadRequest();
    c.Send(Reply(1));
    c.ReadRequest();
    c.Send("RTSP/1.0 200 OK\r\nX-Filler: " + std::string(120000, 'x'));
    c.WaitForClose();
  }));
  THTTPClient client;
  const testing::TTransfer transfer = Capture(client, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/clip.rm");
  server.Stop();
  EXPECT_EQ(transfer.done, kDoneNoConnection);
  EXPECT_TRUE(testing::Logged(transfer, "Stream buffer is full"));
  EXPECT_TRUE(transfer.bytes.empty());
}

// The requests the sessions above do not show whole, built for one client
// and compared byte for byte.
TEST(RtspRequestGoldens, EveryVariantWhole) {
  constexpr char kRnLines[] =
      "Bandwidth: 1544000\r\nGUID: 00000000-0000-0000-0000-000000000000\r\nRegionData:\r\n"
      "ClientID: WinNT_5.0_6.0.10.505_RealPlayer_RN9GPD_en_686\r\nSupportsMaximumASMBandwidth: 1\r\n"
      "Language: en-US, en, *\r\n";
  constexpr char kSupported[] =
      "Supported: com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, com.microsoft.wm.eosmsg, "
      "com.microsoft.wm.predstrm\r\n";
  const std::string rm = "rtsp://media.example:554/clip.rm";
  struct Case {
    const char* name;
    std::string url;
    std::function<std::string(THTTPClient&, TRtspState&)> build;
    std::string expected;
  } cases[] = {
      {"RealNetworks DESCRIBE", "rtsp://media.example/clip.rm",
       [](THTTPClient& c, TRtspState& s) { return BuildRtspDescribe(c, s, false, "", "", false); },
       "DESCRIBE " + rm + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n" + kRnLines +
           "Require: com.real.retain-entity-for-setup\r\n\r\n"},
      {"retried DESCRIBE with session, date, cookie and user", "rtsp://ann:pw@media.example/clip.rm",
       [](THTTPClient& c, TRtspState& s) {
         s.DescribeRetried = true;
         s.Session = "77";
         c.IfModifiedSince = " Sat, 01 Jan 2000 00:00:00 GMT ";
         c.OnCookie = [](THTTPClient&, std::string& cookie) { cookie = "a=1"; };
         return BuildRtspDescribe(c, s, false, "", "", false);
       },
       "DESCRIBE " + rm +
           " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\nSession: 77\r\n"
           "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\nCookie: a=1\r\n" +
           kRnLines + "Authorization: Basic YW5uOnB3\r\n\r\n"},
      {"RN5 DESCRIBE", "rtsp://ann:pw@media.example/clip.rm",
       [](THTTPClient& c, TRtspState& s) { return BuildRtspDescribe(c, s, true, "4f2a", "Media", false); },
       "DESCRIBE " + rm + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n" + kRnLines +
           RtspRn5AuthorizationLine("ann", "pw", "4f2a", "Media") +
           "Require: com.real.retain-entity-for-setup\r\n\r\n"},
      {"DESCRIBE as GET", "rtsp://media.example/clip.wmv",
       [](THTTPClient& c, TRtspState& s) { return BuildRtspDescribe(c, s, false, "", "", true); },
       std::string("GET rtsp://media.example:554/clip.wmv HTTP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n") +
           kWmAgent + kSupported + "\r\n"},
      {"RealNetworks PLAY with start and end", "rtsp://media.example/clip.rm?start=1:30&end=2:00",
       [](THTTPClient& c, TRtspState& s) {
         s.Session = "9";
         s.Description = "v=0\r\na=range:npt=0-300\r\n";
         return BuildRtspPlay(c, s);
       },
       "PLAY rtsp://media.example:554/clip.rm?start=1:30&end=2:00 RTSP/1.0\r\nCSeq: 2\r\n"
       "User-Agent: RealMedia Player Version 6.0.8.1649 (win32)\r\nSession: 9\r\nRange: npt=90-120\r\n\r\n"},
      {"PLAY of a .wm path", "rtsp://media.example/live.wm",
       [](THTTPClient& c, TRtspState& s) {
         s.Session = "9";
         return BuildRtspPlay(c, s);
       },
       "PLAY rtsp://media.example:554/live.wm RTSP/1.0\r\nCSeq: 2\r\n"
       "User-Agent: RealMedia Player Version 6.0.8.1649 (win32)\r\nSession: 9\r\nRange: npt=0.000-\r\n\r\n"},
      {"Windows Media SETUP on a Helix server", "rtsp://media.example/clip.wmv?x=1",
       [](THTTPClient& c, TRtspState& s) {
         s.WindowsMedia = true;
         s.ServerText = "Helix Server Version 11";
         s.Session = "5";
         s.WmStreams.push_back({2, "video", "stream=2"});
         return BuildRtspSetup(c, s);
       },
       std::string("SETUP rtsp://media.example:554/clip.wmv/stream=2 RTSP/1.0\r\nCSeq: 2\r\n") + kWmAgent + kWmAccept +
           "If-match: 5\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=54f33838;mode=PLAY\r\n\r\n"},
      {"SETUP by the only control", "rtsp://media.example/clip.rm",
       [](THTTPClient& c, TRtspState& s) {
         s.Session = "e-1";
         return BuildRtspControlSetup(c, s, "trackID=1");
       },
       "SETUP " + rm +
           "/trackID=1 RTSP/1.0\r\nCSeq: 2\r\nIf-match: e-1\r\n"
           "Transport: x-pn-tng/tcp;mode=play,rtp/avp/tcp;unicast;mode=play\r\n\r\n"},
      {"answer to a server request", "rtsp://media.example/clip.rm",
       [](THTTPClient&, TRtspState&) { return BuildRtspNotUnderstood("7", 946684800); },
       "RTSP/1.0 451 Parameter Not Understood\r\nCSeq: 7\r\nDate: Sat, 01 Jan 2000 00:00:00 GMT\r\n\r\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    THTTPClient client;
    client.SetURL(c.url);
    TRtspState state;
    state.CommandSequence = 1;
    EXPECT_EQ(c.build(client, state), c.expected);
  }
}

// The PLAY request sets the total duration from the range's end; a raw
// single stream's length cannot be known, whatever its range says.
TEST(RtspPlayDuration, FromTheRangeEnd) {
  struct Case {
    const char* url;
    const char* description;
    bool rawSingle;
    uint32_t duration;
  } cases[] = {
      {"rtsp://media.example/clip.rm", "a=range:npt=0-300\r\n", false, 300000},
      {"rtsp://media.example/clip.rm?start=1:30&end=2:00", "a=range:npt=0-300\r\n", false, 120000},
      {"rtsp://media.example/live.rm", "a=range:npt=0-\r\n", false, 0},
      {"rtsp://media.example/pictures", "a=range:npt=0-10\r\n", true, kDurationUnknowable},
      {"rtsp://media.example/pictures", "a=range:npt=0-\r\n", true, kDurationUnknowable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + std::string(c.rawSingle ? " raw" : ""));
    THTTPClient client;
    client.SetURL(c.url);
    TRtspState state;
    state.Description = c.description;
    state.RawSingle = c.rawSingle;
    BuildRtspPlay(client, state);
    EXPECT_EQ(state.TotalDuration, c.duration);
  }
}

TEST(RtspReplyReader, HeadEndsAndFrames) {
  EXPECT_EQ(FindRtspHeadEnd("RTSP/1.0 200 OK\r\n\r\nrest"), 19u);
  EXPECT_EQ(FindRtspHeadEnd("a\n\nb\r\n\r\n"), 3u);
  EXPECT_EQ(FindRtspHeadEnd("RTSP/1.0 200 OK\r\n"), std::string_view::npos);
}

}  // namespace
}  // namespace vt::net
