/*
 * Feeds framed packets and whole replies to the MMS-over-HTTP code and compares what reaches the
 * owner: bytes, log lines, done code and stream state. Most tests go through TStream, which sets
 * up a 200 reply and then plays the part of the message loop by repeating parse steps while they
 * return kMore. Others call the header, send-time and request builders directly, without a
 * connection. The reply test alone runs a real transfer, against a scripted local server. Tests
 * that look up a protocol's handler or start a transfer first install the built-in protocols, as
 * the handlers come from that table.
 */
#include "net/streams/mms_http.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/client/client_test_support.h"
#include "net/client/http_request.h"
#include "net/client/http_transfer.h"
#include "net/client/protocol_table.h"
#include "net/protocols.h"
#include "net/streams/asf_test_fixtures.h"
#include "tests/support/scripted_server.h"

namespace vt::net {
namespace {

using testing::Logged;
using namespace asf_fixtures;

// The order in the constructor matters: BeginMmsHttpStream does nothing unless StatusCode is
// already 200, and it reads the reply header for the content type. DescribePass is set after it on
// the state it left behind, and Active last, so that the parse steps see a running transfer.
struct TStream {
  THTTPClient client{true};
  testing::TTransfer transfer;
  explicit TStream(const std::string& url = "mms://127.0.0.1:8080/clip.wmv", bool describe = false) {
    client.SetURL(url);
    testing::Record(client, transfer);
    client.StatusCode = 200;
    client.ResponseHeader = "HTTP/1.0 200 OK\r\nContent-Type: application/x-mms-framed\r\n\r\n";
    BeginMmsHttpStream(client);
    StreamStateOf(client).DescribePass = describe;
    client.Active = true;
  }
  // Feeds `bytes` in pieces of `piece` bytes, each followed by the continue
  // steps it asks for; returns the last step.
  TStreamStep Feed(const std::string& bytes, size_t piece) {
    // Empty input takes no step at all and returns kWait.
    TStreamStep step = TStreamStep::kWait;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const std::string chunk = bytes.substr(at, piece);
      step = MmsHttpParseStep(client, chunk.data(), static_cast<int32_t>(chunk.size()));
      // The null, zero-count step does what the posted continue message does in a running client.
      // The guard turns a parser that never gets past a packet into a failed expectation instead
      // of a hang.
      for (int guard = 0; step == TStreamStep::kMore && guard < 1000; ++guard)
        step = MmsHttpParseStep(client, nullptr, 0);
      // After these two results the transfer is over or the client gone, so the remaining pieces
      // must not be fed.
      if (step == TStreamStep::kStopped || step == TStreamStep::kGone) break;
    }
    return step;
  }
  TStreamState& State() { return StreamStateOf(client); }
};

// One body is cut in four ways, so that packet heads and payloads are split at many places: whole,
// byte by byte, in sevens and in pieces that can hold the end of one packet and the start of the
// next. The result has to be the same each time.
TEST(MmsHttpTest, FramedPacketsBecomeAnAsfFile) {
  const std::string header = AsfHeader(/*durationMs=*/300000, /*preroll=*/0, /*packetSize=*/400);
  const std::string key = DataPacket(0x01, 12500, 300);
  const std::string other = DataPacket(0x48, 13000, 400);
  // The last data packet uses the second $D type. Its two characters are separate literals because
  // D is a hex digit and would otherwise be taken into the \xA4 escape.
  const std::string body = Framed("$H", header) + Framed("$D", key) + Framed("$M", "meta") +
                           Framed("$C", "stream change") +
                           Framed(
                               "\xA4"
                               "D",
                               other) +
                           "$E" + std::string(10, '\0');
  // The header gives a packet size of 400, so the 300-byte packet is filled up with 100 zero bytes
  // while the 400-byte one passes unchanged. The $M and $C packets leave no bytes here.
  const std::string expected = header + key + std::string(100, '\0') + other;
  for (size_t piece : {body.size(), size_t{1}, size_t{7}, size_t{500}}) {
    TStream s;
    EXPECT_EQ(s.Feed(body, piece), TStreamStep::kStopped) << piece;
    EXPECT_EQ(s.transfer.bytes, expected) << piece;
    EXPECT_EQ(s.transfer.done, kDoneComplete);
    EXPECT_TRUE(Logged(s.transfer, "Download complete."));
    EXPECT_TRUE(Logged(s.transfer, "13 seconds of 300 of mms://127.0.0.1:8080/clip.wmv."));
    EXPECT_EQ(s.State().PacketCounter, 2u);
    ASSERT_TRUE(s.State().KeyPackets);
    // Only the first packet, number 0, is noted as a key packet; the second counts in
    // PacketCounter but not here.
    EXPECT_EQ(*s.State().KeyPackets, std::vector<uint32_t>{0});
  }
}

// In the describe pass the header sets the duration and DescribeClosing, but neither it nor the
// data packet after it reaches the owner.
TEST(MmsHttpTest, DescribePassReadsTheHeaderOnly) {
  TStream s("mms://127.0.0.1:8080/clip.wmv", /*describe=*/true);
  s.Feed(Framed("$H", AsfHeader(10000, 0, 400)) + Framed("$D", DataPacket(0, 0, 400)), 64);
  EXPECT_TRUE(s.transfer.bytes.empty());
  EXPECT_TRUE(s.State().HeaderSeen);
  EXPECT_TRUE(s.State().DescribeClosing);
  EXPECT_EQ(s.State().TotalDuration, 10000u);

  // The play pass: the header is delivered, not read again, and the packet
  // counter starts anew.
  s.State().DescribePass = false;
  // A count left over from before, so that the 0 expected below shows a reset and not merely an
  // untouched field.
  s.State().PacketCounter = 5;
  BeginMmsHttpStream(s.client);
  // This header says 99000 ms on purpose: TotalDuration staying at 10000 shows that the values of
  // the describe pass are kept.
  const std::string other = AsfHeader(99000, 0, 400);
  s.Feed(Framed("$H", other), 64);
  EXPECT_EQ(s.transfer.bytes, other);
  EXPECT_EQ(s.State().TotalDuration, 10000u);
  EXPECT_EQ(s.State().PacketCounter, 0u);
}

// The offset starts at 5 and grows with the flag bits: 0x08 adds 1, 0x10 and 0x40 add 2 each, and
// 0x01 adds nothing. So 0x48 gives 5 + 1 + 2 = 8 and 0x50 gives 5 + 2 + 2 = 9. Flags that the
// reader does not accept give -1.
TEST(MmsHttpTest, SendTimes) {
  struct TCase {
    uint8_t flags;
    int32_t offset;
  } cases[] = {{0x00, 5}, {0x01, 5}, {0x08, 6}, {0x09, 6}, {0x10, 7},  {0x11, 7},
               {0x40, 7}, {0x41, 7}, {0x48, 8}, {0x50, 9}, {0x02, -1}, {0xFF, -1}};
  for (const auto& test : cases) {
    EXPECT_EQ(AsfSendTimeOffset(DataPacket(test.flags, 0, 40)), test.offset) << int(test.flags);
  }
  // Too short to hold a send time. The length is given because the text consists of zero bytes and
  // would otherwise count as empty.
  EXPECT_EQ(AsfSendTimeOffset(std::string_view("\0\0", 2)), -1);

  // A packet without send time leaves the stream time; a live stream counts
  // from its first packet and shows no total.
  TStream live;
  // The first packet, at 70000, becomes the zero point. The second has flags without a readable
  // send time, so its 99999 is ignored, and the third gives 73000 - 70000 = 3000.
  live.Feed(Framed("$H", AsfHeader(0, 0, 100)) + Framed("$D", DataPacket(0x01, 70000, 100)) +
                Framed("$D", DataPacket(0x02, 99999, 100)) + Framed("$D", DataPacket(0x48, 73000, 100)),
            1000);
  EXPECT_EQ(live.State().StreamTime, 3000);
  EXPECT_TRUE(Logged(live.transfer, "0 seconds of mms://127.0.0.1:8080/clip.wmv."));
  EXPECT_TRUE(Logged(live.transfer, "3 seconds of mms://127.0.0.1:8080/clip.wmv."));

  // Send times are unsigned 32-bit: one above 2^31 counts on from there, and
  // a packet sent before the first shows 0 (the difference is never taken in
  // signed 32-bit numbers, where it overflowed).
  TStream high;
  high.Feed(Framed("$H", AsfHeader(0, 0, 100)) + Framed("$D", DataPacket(0x01, 0x80000000u, 100)) +
                Framed("$D", DataPacket(0x01, 0x7FFFFFFFu, 100)),
            1000);
  EXPECT_EQ(high.State().StreamTime, 0);
  // The zero point is still the very first packet: had the earlier one at 0x7FFFFFFF replaced it,
  // this would give 5001.
  high.Feed(Framed("$D", DataPacket(0x01, 0x80000000u + 5000, 100)), 1000);
  EXPECT_EQ(high.State().StreamTime, 5000);
}

// A .wmv path gets an index even without a key packet or without any packet, then with the single
// entry 0; a query after the name does not change that. An .asf path gets one only if key packets
// were seen, with their packet numbers as entries: keys at the first and third packet give 0 and
// 2.
TEST(MmsHttpTest, IndexAtTheEnd) {
  struct TCase {
    std::string url;
    std::vector<bool> keys;  // one packet each
    bool indexed;
    std::vector<uint32_t> entries;
  } cases[] = {
      {"mms://h/clip.wmv", {}, true, {0}},
      {"mms://h/clip.wmv?x=1", {false, false}, true, {0}},
      {"mms://h/clip.asf", {}, false, {}},
      {"mms://h/clip.asf", {true, false, true}, true, {0, 2}},
  };
  for (const auto& test : cases) {
    TStream s(test.url);
    std::string body = Framed("$H", AsfHeader(1000, 0, 50));
    for (bool key : test.keys) body += Framed("$D", DataPacket(key ? 0x01 : 0x41, 10, 50));
    s.Feed(body, 100);
    // The index arrives through the same data event as the packets, so whatever follows this size
    // is the index alone.
    const size_t before = s.transfer.bytes.size();
    ASSERT_TRUE(CompleteStreamAtClose(s.client));
    EXPECT_EQ(s.transfer.done, kDoneClosed);
    EXPECT_EQ(Logged(s.transfer, "Adding MMS index."), test.indexed) << test.url;
    EXPECT_TRUE(Logged(s.transfer, "Download complete. Status: 200 OK."));
    const std::string index = s.transfer.bytes.substr(before);
    if (!test.indexed) {
      EXPECT_TRUE(index.empty());
      continue;
    }
    EXPECT_EQ(index, SimpleIndex(static_cast<uint32_t>(test.keys.size()), test.entries)) << test.url;
  }
}

// The framing length counts 8 bytes ahead of the payload, so 4 is impossible and fails the
// transfer. A length of 0xFFFF is possible, so the parser just waits and done keeps its -1. The
// end marker works with its two bytes alone, and text that is no framed packet is passed on as it
// came.
TEST(MmsHttpTest, BrokenAndBoundedInput) {
  struct TCase {
    const char* name;
    std::string body;
    int done;
    bool completed;
    std::string delivered;
  } cases[] = {
      {"framing length below 8", std::string("$D\x04\0", 4) + std::string(8, '\0'), kDoneNoConnection, false, ""},
      {"payload still on its way", std::string("$D\xFF\xFF", 4) + std::string(8, '\0'), -1, false, ""},
      {"end marker alone", "$E", kDoneComplete, true, ""},
      {"metafile", "<ASX version=\"3\">", -1, false, "<ASX version=\"3\">"},
  };
  for (const auto& test : cases) {
    TStream s;
    s.Feed(test.body, test.body.size());
    EXPECT_EQ(s.transfer.done, test.done) << test.name;
    EXPECT_EQ(s.client.Completed, test.completed) << test.name;
    EXPECT_EQ(s.transfer.bytes, test.delivered) << test.name;
  }
  // A header without file properties stays pending while bytes pile up:
  // the cap ends the capture as complete, and no read passes the buffer.
  TStream capped;
  capped.Feed(Framed("$H", "no properties"), 100);
  // Two pieces make 131072 bytes, still below kMmsHttpBufferCap of 150000; three make 196608,
  // above the cap but inside the 200000-byte buffer. The loop allows a fourth, so the test does
  // not fix the step at which the capture ends.
  for (int i = 0; i < 4 && !capped.client.Completed; ++i) capped.Feed(std::string(65536, 'x'), 65536);
  EXPECT_TRUE(capped.client.Completed);
  EXPECT_LE(capped.State().Buffer.Fill(), kStreamBufferSize);
}

// The mode follows from the content type and the features, the corrected type from the path's
// ending, in any case and without its query. With no known ending an on-demand stream keeps the
// server's type, while the broadcast becomes audio/x-ms-wma.
TEST(MmsHttpTest, StreamSetUp) {
  struct TCase {
    std::string contentType, features, path;
    int32_t mode;
    std::string correctedType;
  } cases[] = {
      {"application/x-mms-framed", "", "/a.wmv", kStreamOnDemand, "video/x-ms-wmv"},
      {"application/octet-stream", "\"broadcast,playlist\"", "/live", kStreamBroadcast, "audio/x-ms-wma"},
      {"application/vnd.ms.wms-hdr.asfv1", "seekable", "/A.WMA", kStreamOnDemand, "audio/x-ms-wma"},
      {"application/x-mms-framed", "", "/a.asf", kStreamOnDemand, "video/x-ms-asf"},
      {"application/x-mms-framed", "", "/a.wmv?x", kStreamOnDemand, "video/x-ms-wmv"},
      {"application/x-mms-framed", "", "/other", kStreamOnDemand, "application/x-mms-framed"},
      {"video/x-ms-asf", "", "/a", kStreamWindowsMedia, "video/x-ms-asf"},
      {"text/html", "", "/a", kStreamPlain, "text/html"},
  };
  for (const auto& test : cases) {
    THTTPClient client(true);
    client.SetURL("mms://h" + test.path);
    client.StatusCode = 200;
    client.ResponseHeader = "HTTP/1.0 200 OK\r\nContent-Type: " + test.contentType +
                            "\r\nPragma: no-cache\r\nPragma: features=" + test.features + "\r\n\r\n";
    BeginMmsHttpStream(client);
    EXPECT_EQ(StreamStateOf(client).Mode, test.mode) << test.contentType << test.path;
    // Only a broadcast is live; the window shows it so.
    EXPECT_EQ(IsLiveStream(client), test.mode == kStreamBroadcast) << test.path;
    EXPECT_NE(client.ResponseHeader.find("Content-Type: " + test.correctedType + "\r\n"), std::string::npos)
        << client.ResponseHeader;
    EXPECT_EQ(StreamStateOf(client).Buffer.Capacity(), kStreamBufferSize);
  }
  // Another status must not even create a stream state, and without one the duration reads as -1.
  THTTPClient failed(true);
  failed.StatusCode = 404;
  BeginMmsHttpStream(failed);
  EXPECT_EQ(FindStreamState(failed), nullptr);
  EXPECT_EQ(StreamDurationOf(failed), -1);
  // Either sign is enough for a stream: the second reply has no content type at all, only the
  // features.
  EXPECT_EQ(ClassifyMmsReply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"), TMmsReplyKind::kPlainHttp);
  EXPECT_EQ(ClassifyMmsReply("HTTP/1.0 200 OK\r\nPragma: features=\"seekable\"\r\n\r\n"), TMmsReplyKind::kStream);
}

TEST(MmsHttpTest, FileProperties) {
  TStreamState state;
  EXPECT_EQ(ReadAsfFileProperties(state, "no properties here"), TAsfProperties::kNotFound);
  const std::string header = AsfHeader(5000, 1500, 400);
  // With its last 30 bytes missing the header counts as not found, the same as no header, so the
  // caller can wait for more and try again.
  EXPECT_EQ(ReadAsfFileProperties(state, header.substr(0, header.size() - 30)), TAsfProperties::kNotFound);
  EXPECT_EQ(ReadAsfFileProperties(state, header), TAsfProperties::kRead);
  EXPECT_EQ(state.TotalDuration, 5000u);  // the duration field holds preroll + 5000 ms
  THTTPClient client(true);
  StreamStateOf(client).TotalDuration = 5000;
  EXPECT_EQ(StreamDurationOf(client), 5000);
  // An unknowable length is reported like a missing stream state, as -1, and not as a huge number.
  StreamStateOf(client).TotalDuration = kDurationUnknowable;
  EXPECT_EQ(StreamDurationOf(client), -1);
  // The two last arguments differ here, which is what makes the packet size variable; with 70000
  // for both, the header below is read, so the size itself is no obstacle.
  EXPECT_EQ(ReadAsfFileProperties(state, AsfHeader(5000, 0, 70000, 80000)), TAsfProperties::kVariablePacketSize);
  EXPECT_EQ(state.Mode, kStreamPlain);
  EXPECT_EQ(ReadAsfFileProperties(state, AsfHeader(5000, 0, 70000, 70000)), TAsfProperties::kRead);
}

// The stream is 10000 ms long. At 8500 only 1500 ms are missing, which is within the 2 s allowed,
// so silence counts as the end; at 5000 half is missing and it is a time-out. Both protocols are
// run because they share the timer code.
TEST(MmsHttpTest, SilenceNearTheEndCompletes) {
  InstallBuiltInProtocols();
  struct TCase {
    int32_t streamTime;
    int done;
    const char* line;
  } cases[] = {{8500, kDoneClosed, "Download complete. Status: 200 OK."},
               {5000, kDoneTimedOut, "Connection Timed out."}};
  for (const auto& test : cases) {
    for (int32_t protocol : {kProtocolMms, kProtocolMmst}) {
      TStream s;
      s.Feed(Framed("$H", AsfHeader(10000, 0, 100)), 1000);
      s.State().StreamTime = test.streamTime;
      ProtocolHandler(protocol).Timer(s.client);
      EXPECT_EQ(s.transfer.done, test.done) << test.streamTime;
      EXPECT_TRUE(Logged(s.transfer, test.line)) << test.streamTime;
    }
  }
}

TEST(MmsHttpReplyTest, UnknownArgumentsAndPlainRepliesAreFetchedAgain) {
  // A 404 for "clip.wmv;x" asks again without the arguments; a reply with
  // neither a Windows Media type nor stream features is fetched as http.
  InstallBuiltInProtocols();
  // The server's handler adds to this list under the lock; the test reads it without the lock, but
  // only after server.Stop().
  std::vector<std::string> requests;
  std::mutex lock;
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& c) {
    const std::string request = c.ReadRequest();
    {
      std::lock_guard<std::mutex> guard(lock);
      requests.push_back(request.substr(0, request.find("\r\n")));
    }
    if (request.find(";x") != std::string::npos) {
      c.Send("HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n");
    } else {
      // Both requests without ";x" get this same reply, so the third request is the client's own
      // decision on seeing text/plain without stream features.
      c.Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nplain");
    }
  }));
  THTTPClient client;
  testing::TTransfer transfer;
  testing::Record(client, transfer);
  client.SetURL("mms://127.0.0.1:" + std::to_string(server.Port()) + "/clip.wmv;x");
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(testing::PumpUntil([&] { return transfer.doneCalls > 0; }));
  server.Stop();
  EXPECT_EQ(transfer.bytes, "plain");
  EXPECT_EQ(transfer.done, kDoneComplete);
  // In order: the path as given, the path without its arguments, and the same path once more as
  // plain http. The second and third look alike here, so the protocol checked at the end tells the
  // switch.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], "GET /clip.wmv;x HTTP/1.0");
  EXPECT_EQ(requests[1], "GET /clip.wmv HTTP/1.0");
  EXPECT_EQ(requests[2], "GET /clip.wmv HTTP/1.0");
  EXPECT_EQ(client.Protocol(), kProtocolHttp);
}

// The play request of an on-demand stream starts at the path's "start="
// time, in whole seconds; a time that is no number, or too large, is 0.
TEST(MmsHttpReplyTest, PlayRequestStartsAtTheStartTimeOfThePath) {
  // Parts are read as hours, minutes and seconds and rounded to a whole second: 1:05.6 is 65.6 s,
  // which becomes 66000 ms. The name matches in any case and need not be the first argument.
  struct {
    const char* path;
    int64_t ms;
  } cases[] = {
      {"/clip.wmv", 0},
      {"/clip.wmv?start=90", 90000},
      {"/clip.wmv?a=1&START=1:05.6", 66000},
      {"/clip.wmv?start=1:00:00", 3600000},
      {"/clip.wmv?start=x", 0},
      {"/clip.wmv?start=99999999999999999999999", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    THTTPClient client(true);
    client.SetURL(std::string("mms://127.0.0.1") + c.path);
    // A continued start together with the on-demand mode is what makes this a play request; no
    // connection is needed to build its text.
    client.Continuing = true;
    StreamStateOf(client).Mode = kStreamOnDemand;
    const THttpRequestFields fields = RequestFieldsOf(client);
    EXPECT_EQ(fields.MmsStartTimeMs, c.ms);
    // The text after the number is part of the search, so an expected 0 cannot match the start of
    // a longer number.
    EXPECT_NE(BuildRequestText(fields).find(",stream-time=" + std::to_string(c.ms) + ",stream-offset="),
              std::string::npos);
  }
}

}  // namespace
}  // namespace vt::net
