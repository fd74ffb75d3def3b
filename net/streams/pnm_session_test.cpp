// PNM captures: the hello, the challenge answer, the header gathered over
// reads cut at every byte, the packet reader's refusals, the synthesized
// 400, and whole captures from a scripted server of ours that ffprobe reads,
// with the time-out fallbacks to the second hello and to RTSP.
#include "net/streams/pnm_session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "net/client/client_test_support.h"
#include "net/client/protocol_table.h"
#include "net/protocols.h"
#include "net/streams/pnm_header.h"
#include "net/streams/stream_state.h"
#include "tests/support/pnm_server.h"
#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

using vt::testing::PnmChunk;
using vt::testing::PnmHeaderRead;
using vt::testing::PnmPacket;
using vt::testing::TRealMediaParts;

const std::string kGreeting("PNA\0\0\0\0\0\x0A", 9);

uint32_t BeAt(std::string_view s, size_t at, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width && at + i < s.size(); ++i) value = (value << 8) | static_cast<uint8_t>(s[at + i]);
  return value;
}

// A RealVideo 1 + RealAudio 14.4 file by ffmpeg, taken apart once.
const TRealMediaParts& Source() {
  static TRealMediaParts parts;
  if (parts.Packets.empty()) {
    vt::testing::TTempFolder folder;
    const std::string path = folder.Path("source.rm");
    EXPECT_TRUE(vt::testing::MakeRealMediaSource(path));
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(vt::testing::SplitRealMedia(file, parts));
  }
  return parts;
}

std::vector<std::string> SourcePackets() {
  std::vector<std::string> packets;
  for (size_t i = 0; i < Source().Packets.size(); ++i)
    packets.push_back(PnmPacket(Source().Packets[i], static_cast<uint16_t>(i)));
  return packets;
}

std::string Challenge() {
  std::string challenge;
  for (int i = 0; i < 64; ++i) challenge.push_back(static_cast<char>(i));
  return challenge;
}

// What the owner's file holds: the bytes delivered, the rewritten header
// laid over their start.
struct TOwnerFile {
  testing::TTransfer transfer;
  std::string header;
  std::string File() const {
    std::string file = transfer.bytes;
    if (header.size() <= file.size()) file.replace(0, header.size(), header);
    return file;
  }
  void Attach(THTTPClient& client) {
    testing::Record(client, transfer);
    client.OnWriteHeader = [this](THTTPClient&, const char* bytes, int32_t&, int32_t size) {
      header.assign(bytes, static_cast<size_t>(size));
    };
  }
};

// A client whose control socket is one end of a socket pair: reads are fed
// by hand, and what it sends is read from the other end.
struct TPnmHarness {
  THTTPClient client{true};
  TOwnerFile owner;
  int peer = -1;

  explicit TPnmHarness(const std::string& url = "pnm://127.0.0.1/clip.rm") {
    client.SetURL(url);
    owner.Attach(client);
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client.Socket = fds[0];
    peer = fds[1];
    client.Active = client.Connected = true;
    StartPnm(client);
  }
  ~TPnmHarness() { close(peer); }

  bool Feed(const std::string& bytes) { return PnmRead(client, bytes.data(), static_cast<int32_t>(bytes.size())); }
  // A tick of timer 1, as when no read came for a while.
  void Tick() {
    InstallPnmProtocol();
    ProtocolHandler(kProtocolPnm).Timer(client);
  }
  std::string Sent() {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) out.append(buffer, n);
    return out;
  }
};

std::string Response() {
  return std::string("#\0 ", 3) + PnmChallengeResponse(Challenge());
}

// The header read with challenge record and first packet, as one read.
std::string FullHeaderRead() {
  return PnmHeaderRead(Source()) + vt::testing::PnmChallengeRecord(Challenge()) + SourcePackets().front();
}

// The source's media packets, which the capture must hold unchanged.
std::string ExpectedData() {
  std::string data;
  for (const std::string& packet : Source().Packets) data += packet;
  return data;
}

TEST(PnmHelloTest, TemplatesAndDatePatch) {
  for (const bool second : {false, true}) {
    const std::string& tpl = PnmHelloTemplate(second);
    ASSERT_EQ(tpl.size(), kPnmHelloTemplateSize);
    EXPECT_EQ(tpl.compare(0, 4, std::string("PNA\0", 4)), 0);
    // Tagged chunks tile the template exactly.
    size_t at = 4;
    while (at + 4 <= tpl.size()) at += 4 + BeAt(tpl, at + 2, 2);
    EXPECT_EQ(at, tpl.size());
    EXPECT_EQ(tpl[kPnmHelloTimestampAt], '[');
    EXPECT_EQ(tpl[kPnmHelloTimestampAt + 26], ']');

    const std::string hello = BuildPnmHello("/clips/a b.rm", second, "07032031");
    ASSERT_EQ(hello.size(), 384u + 2 + 12 + 1);
    EXPECT_EQ(hello.substr(kPnmHelloTimestampAt, 12), "[07/03/2031:");
    EXPECT_EQ(hello.substr(kPnmHelloTimestampAt + 12),
              tpl.substr(kPnmHelloTimestampAt + 12, 384 - 211) + std::string("\0\x0C", 2) + "clips/a b.rmy");
  }
  EXPECT_NE(PnmHelloTemplate(false), PnmHelloTemplate(true));
  EXPECT_EQ(PnmClientKey().size(), 64u);
  // Today's date goes in when none is given.
  THTTPClient client(true);
  client.SetURL("pnm://h/x");
  const std::string hello = StartPnm(client);
  EXPECT_EQ(hello[kPnmHelloTimestampAt + 3], '/');
  EXPECT_EQ(hello[kPnmHelloTimestampAt + 6], '/');
  EXPECT_GE(std::stoi(hello.substr(kPnmHelloTimestampAt + 7, 4)), 2026);
  ASSERT_NE(FindPnmState(client), nullptr);
}

TEST(PnmHelloTest, ChallengeResponse) {
  // Worked out apart from the code from our words, key and this challenge.
  EXPECT_EQ(PnmChallengeResponse(Challenge()), "ca495900332a1196ebf3307bb5202b09");
  // Only the second half of the challenge counts.
  std::string other = Challenge();
  other[0] = 'x';
  EXPECT_EQ(PnmChallengeResponse(other), PnmChallengeResponse(Challenge()));
  other[40] = 'x';
  EXPECT_NE(PnmChallengeResponse(other), PnmChallengeResponse(Challenge()));
}

TEST(PnmReadTest, HeaderSplitAtAnyByteIsGatheredIntoTheSameCapture) {
  const std::string read = FullHeaderRead();
  TPnmHarness whole;
  ASSERT_TRUE(whole.Feed(kGreeting));
  ASSERT_TRUE(whole.Feed(read));
  ASSERT_EQ(whole.Sent(), Response());
  ASSERT_FALSE(whole.owner.transfer.bytes.empty());
  // Cut right behind the challenge record, the header read looks as if it
  // carried no packet: the client then also asks for the packets with "B".
  const size_t packetAt = read.size() - SourcePackets().front().size();
  for (size_t cut = 1; cut < read.size(); ++cut) {
    TPnmHarness split;
    ASSERT_TRUE(split.Feed(kGreeting));
    ASSERT_TRUE(split.Feed(read.substr(0, cut)));
    ASSERT_TRUE(split.Feed(read.substr(cut)));
    ASSERT_EQ(split.owner.transfer.bytes, whole.owner.transfer.bytes) << "cut at " << cut;
    ASSERT_EQ(split.owner.transfer.headers, whole.owner.transfer.headers) << "cut at " << cut;
    ASSERT_EQ(split.Sent(), cut == packetAt ? Response() + "B" : Response()) << "cut at " << cut;
  }
  // The greeting and the header in one read lose nothing either.
  TPnmHarness joined;
  ASSERT_TRUE(joined.Feed(kGreeting + read));
  EXPECT_EQ(joined.owner.transfer.bytes, whole.owner.transfer.bytes);
}

TEST(PnmReadTest, HeaderShapes) {
  const TRealMediaParts& source = Source();
  // The owner sees the header bytes, then the 200 reply with the first
  // stream's type; the challenge is answered and the first packet delivered.
  {
    TPnmHarness h;
    ASSERT_TRUE(h.Feed(kGreeting));
    ASSERT_TRUE(h.Feed(FullHeaderRead()));
    // The source's own header has the data chunk where ours is, so the
    // bytes match it whole, its data offset included.
    const std::string header = source.FileHeader + source.Prop + source.Cont + source.Mdprs[0] + source.Mdprs[1];
    EXPECT_EQ(h.owner.transfer.bytes.substr(0, header.size() + 18), header + source.Data);
    EXPECT_EQ(h.owner.transfer.bytes.substr(header.size() + 18), source.Packets[0]);
    ASSERT_EQ(h.owner.transfer.headers.size(), 1u);
    const std::string type = h.owner.transfer.headers[0];
    EXPECT_EQ(type.rfind("HTTP/1.0 200 OK\r\nContent-type: ", 0), 0u) << type;
    EXPECT_EQ(h.client.StatusCode, 200);
    EXPECT_EQ(h.Sent(), Response());  // and no "B"
  }
  // Without ".RMF" and "DATA" our own 18-byte chunks stand in; nothing came
  // after the header, so "B" goes out. Such a header might still go on with
  // a further chunk: it is taken when no read followed it.
  {
    TPnmHarness h;
    ASSERT_TRUE(h.Feed(kGreeting));
    ASSERT_TRUE(h.Feed(PnmHeaderRead(source, false, false)));
    EXPECT_TRUE(h.owner.transfer.bytes.empty());
    h.Tick();
    const std::string& bytes = h.owner.transfer.bytes;
    EXPECT_EQ(bytes.substr(0, 18), std::string(".RMF\0\0\0\x12\0\0\0\0\0\0\0\0\0\x05", 18));
    const size_t dataAt = bytes.size() - 18;
    EXPECT_EQ(bytes.substr(dataAt), std::string("DATA\0\0\0\x12", 8) + std::string(10, '\0'));
    EXPECT_EQ(BeAt(bytes, 60, 4), dataAt);
    EXPECT_EQ(h.Sent(), "B");
    EXPECT_TRUE(FindPnmState(h.client)->BeginSent);
  }
  // Continuing a file: the header is not delivered, the packets are.
  {
    TPnmHarness h;
    h.client.RangeStart = 5000;
    ASSERT_TRUE(h.Feed(kGreeting));
    ASSERT_TRUE(h.Feed(FullHeaderRead()));
    EXPECT_EQ(h.owner.transfer.bytes, source.Packets[0]);
  }
  // A nameless first stream is named after its type.
  for (const auto& [mime, name] : std::vector<std::pair<std::string, std::string>>{
           {"audio/x-pn-realaudio", "audio"}, {"video/x-pn-realvideo", "video"}, {"logical-fileinfo", "other"}}) {
    std::string mdpr = std::string("MDPR") + std::string(36, '\0') + '\0' + static_cast<char>(mime.size()) + mime +
                       std::string(4, '\0');
    mdpr.replace(4, 4, std::string("\0\0\0", 3) + static_cast<char>(mdpr.size()));
    TPnmHeader header;
    ASSERT_EQ(ReadPnmHeaderChunks(PnmChunk(source.Prop) + PnmChunk(source.Cont) + PnmChunk(mdpr), header),
              TPnmHeaderResult::kComplete);
    TPnmHarness h;
    ASSERT_TRUE(h.Feed(kGreeting));
    ASSERT_TRUE(h.Feed(PnmChunk(source.Prop) + PnmChunk(source.Cont) + PnmChunk(mdpr)));
    h.Tick();
    TPnmState* state = FindPnmState(h.client);
    ASSERT_TRUE(state && state->RealMedia);
    EXPECT_EQ(state->RealMedia->Streams[0]->Name, name);
  }
}

TEST(PnmReadTest, PacketsByStreamPlaceShortOnesAndNoise) {
  const TRealMediaParts& source = Source();
  TPnmHarness h;
  ASSERT_TRUE(h.Feed(kGreeting));
  ASSERT_TRUE(h.Feed(PnmHeaderRead(source)));
  h.Tick();
  const size_t headerSize = h.owner.transfer.bytes.size();
  std::string audio = source.Packets[0];
  audio[5] = 1;  // the second stream
  std::string far = source.Packets[0];
  far[5] = 9;  // beyond the list: the first stream
  const std::string tooShort = std::string("Z\0\x0B", 3) + std::string(11, 'z');
  // One packet over two reads, noise between packets, a short packet.
  const std::string packets = PnmPacket(audio, 1) + "noise" + tooShort + PnmPacket(far, 2) + PnmPacket(audio, 3);
  ASSERT_TRUE(h.Feed(packets.substr(0, 20)));
  ASSERT_TRUE(h.Feed(packets.substr(20)));
  std::string expected = audio + far + audio;
  expected[4 + audio.size()] = expected[5 + audio.size()] = 0;  // filed under the first stream's place
  EXPECT_EQ(h.owner.transfer.bytes.substr(headerSize), expected);
  EXPECT_TRUE(testing::Logged(h.owner.transfer, "PNM packet of 11 bytes is too short; dropped."));
  const TRealMediaCapture& capture = *FindPnmState(h.client)->RealMedia;
  EXPECT_EQ(capture.PacketsWritten, 3u);
  EXPECT_EQ(capture.Streams[0]->PacketCount, 1);
  EXPECT_EQ(capture.Streams[1]->PacketCount, 2);

  // "E" ends the capture once; a second "E" finds it ended.
  ASSERT_FALSE(h.Feed("E"));
  EXPECT_EQ(h.owner.transfer.done, kDoneComplete);
  EXPECT_TRUE(testing::Logged(h.owner.transfer, "Download complete."));
  EXPECT_EQ(BeAt(h.owner.header, 44, 4), 3u);  // packets in the rewritten header
  EXPECT_TRUE(h.Feed("E"));
  EXPECT_EQ(h.owner.transfer.doneCalls, 1);
}

TEST(PnmReadTest, AReadLargerThanTheStreamBufferIsTakenInPieces) {
  TPnmHarness h;
  ASSERT_TRUE(h.Feed(kGreeting));
  ASSERT_TRUE(h.Feed(PnmHeaderRead(Source())));
  h.Tick();
  const size_t headerSize = h.owner.transfer.bytes.size();
  // 50 packets of 3,000 bytes: half as much again as the buffer holds.
  std::string media = Source().Packets[0].substr(0, 12) + std::string(2988, 'm');
  media[2] = static_cast<char>(3000 >> 8);
  media[3] = static_cast<char>(3000 & 0xFF);
  std::string read, expected;
  for (uint16_t i = 0; i < 50; ++i) {
    read += PnmPacket(media, i);
    expected += media;
  }
  ASSERT_GT(read.size(), kPnmBufferSize);
  ASSERT_TRUE(h.Feed(read));
  EXPECT_EQ(h.owner.transfer.bytes.substr(headerSize), expected);
}

TEST(PnmReadTest, ABrokenHeaderEndsWithTheSynthesized400) {
  const TRealMediaParts& source = Source();
  const std::string junk = "junk-in-place";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no PROP", PnmChunk(source.FileHeader) + junk + PnmChunk(source.Cont) + PnmChunk(source.Mdprs[0])},
      {"no CONT", PnmChunk(source.Prop) + junk + PnmChunk(source.Mdprs[0])},
      {"no MDPR", PnmChunk(source.Prop) + PnmChunk(source.Cont) + junk},
      {"short PROP", PnmChunk(source.Prop.substr(0, 30)) + PnmChunk(source.Cont) + PnmChunk(source.Mdprs[0])},
  };
  for (const auto& [name, read] : cases) {
    TPnmHarness h;
    ASSERT_TRUE(h.Feed(kGreeting));
    EXPECT_FALSE(h.Feed(read)) << name;
    EXPECT_EQ(h.owner.transfer.headers, std::vector<std::string>{"HTTP/1.0 400 Error\r\n\r\n"}) << name;
    EXPECT_TRUE(testing::Logged(h.owner.transfer, "PNM protocol error.")) << name;
    EXPECT_EQ(h.owner.transfer.done, kDoneClosed) << name;
    EXPECT_EQ(h.client.StatusCode, 400) << name;
    EXPECT_TRUE(h.owner.transfer.bytes.empty()) << name;
  }
}

class PnmServerTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    InstallBuiltInProtocols();
  }

  // ffprobe's format, codecs and duration of a capture.
  std::string Probe(const std::string& file) {
    WriteFile("capture.rm", file);
    std::string probe;
    vt::testing::RunProgram(
        {vt::testing::RequireProgram("ffprobe"), "-v", "error", "-show_entries",
         "format=format_name,duration:stream=codec_name", "-of", "default=nw=1", Path("capture.rm")},
        "", &probe);
    return probe;
  }

  void Run(THTTPClient& client, TOwnerFile& owner, int port) {
    client.SetURL("pnm://127.0.0.1:" + std::to_string(port) + "/clips/clip.rm");
    client.TimeOut = 20000;
    owner.Attach(client);
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(testing::PumpUntil([&] { return owner.transfer.done != -1; }));
  }
};

TEST_F(PnmServerTest, CaptureThatFfprobeReads) {
  vt::testing::TPnmScript script;
  script.Header = PnmHeaderRead(Source());
  script.Challenge = Challenge();
  script.FirstPacketWithHeader = true;
  script.Packets = SourcePackets();
  vt::testing::TPnmServer server({script}, "clips/clip.rm");
  ASSERT_TRUE(server.Start());
  THTTPClient client;
  TOwnerFile owner;
  Run(client, owner, server.Port());
  EXPECT_EQ(owner.transfer.done, kDoneComplete);
  // The binary hello is logged as the request line it stands for, and only so.
  const std::vector<std::string>& log = owner.transfer.log;
  EXPECT_NE(std::find(log.begin(), log.end(), "GET /clips/clip.rm HTTP/1.0"), log.end());
  EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& line) { return line.find("PNA") == 0; }));
  const auto seen = server.Seen();
  ASSERT_EQ(seen.Hellos.size(), 1u);
  EXPECT_EQ(seen.Hellos[0].substr(0, 199), PnmHelloTemplate(false).substr(0, 199));
  EXPECT_EQ(seen.Hellos[0].substr(384), std::string("\0\x0D", 2) + "clips/clip.rmy");
  EXPECT_EQ(seen.Responses, std::vector<std::string>{Response()});
  EXPECT_EQ(seen.BeginBytes, 0);

  const std::string file = owner.File();
  const TRealMediaParts& source = Source();
  const std::string header = source.FileHeader + source.Prop + source.Cont + source.Mdprs[0] + source.Mdprs[1];
  EXPECT_EQ(file.substr(header.size() + 18, ExpectedData().size()), ExpectedData()) << "the source's packets";
  EXPECT_EQ(file.find("INDX"), header.size() + 18 + ExpectedData().size());
  EXPECT_EQ(BeAt(file, 44, 4), Source().Packets.size());
  const std::string probe = Probe(file);
  EXPECT_NE(probe.find("format_name=rm"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=rv10"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=ra_144"), std::string::npos) << probe;
  const size_t at = probe.find("duration=");
  ASSERT_NE(at, std::string::npos) << probe;
  EXPECT_NEAR(std::atof(probe.c_str() + at + 9), 2.0, 0.3) << probe;
}

TEST_F(PnmServerTest, SplitHeaderWithoutChallengeAndAClose) {
  vt::testing::TPnmScript script;
  script.Header = PnmHeaderRead(Source());
  // Inside "CONT", inside the second "MDPR" identifier, and at a chunk's end.
  const size_t cont = script.Header.find("CONT"), mdpr = script.Header.rfind("MDPR");
  script.HeaderPieces = {cont + 3, mdpr + 2 - (cont + 3), 5};
  std::vector<std::string> packets = SourcePackets();
  packets.insert(packets.begin() + 3, std::string("Z\0\x04", 3) + "shrt");
  script.Packets = packets;
  script.EndPacket = false;
  vt::testing::TPnmServer server({script}, "clips/clip.rm");
  ASSERT_TRUE(server.Start());
  THTTPClient client;
  TOwnerFile owner;
  Run(client, owner, server.Port());
  EXPECT_EQ(owner.transfer.done, kDoneClosed);
  EXPECT_TRUE(testing::Logged(owner.transfer, "Download complete. Status: 200 OK."));
  EXPECT_TRUE(testing::Logged(owner.transfer, "PNM packet of 4 bytes is too short; dropped."));
  EXPECT_EQ(server.Seen().BeginBytes, 1);
  const std::string file = owner.File();
  EXPECT_NE(file.find(ExpectedData()), std::string::npos);
  const std::string probe = Probe(file);
  EXPECT_NE(probe.find("codec_name=rv10"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=ra_144"), std::string::npos) << probe;
}

TEST_F(PnmServerTest, BrokenHeaderFromTheServer) {
  vt::testing::TPnmScript script;
  script.Header = PnmChunk(Source().Prop) + PnmChunk(Source().Cont) + "no stream chunk here";
  script.SilentAfterHeader = true;
  vt::testing::TPnmServer server({script}, "clips/clip.rm");
  ASSERT_TRUE(server.Start());
  THTTPClient client;
  TOwnerFile owner;
  Run(client, owner, server.Port());
  EXPECT_EQ(owner.transfer.done, kDoneClosed);
  EXPECT_EQ(client.StatusCode, 400);
  EXPECT_TRUE(testing::Logged(owner.transfer, "PNM protocol error."));
}

TEST_F(PnmServerTest, SilentAfterHeaderFallsBackToTheSecondHelloThenRtsp) {
  const uint32_t saved = PnmBeginWaitMs();
  PnmBeginWaitMs() = 300;
  vt::testing::TPnmScript silent;
  silent.Header = PnmHeaderRead(Source());
  silent.SilentAfterHeader = true;
  vt::testing::TPnmServer server({silent, silent}, "clips/clip.rm");
  ASSERT_TRUE(server.Start());
  // RTSP that gets no reply would go on as plain HTTP on another port; here
  // it stays on the server's own port, so the RTSP attempt is the last one.
  const int32_t savedHttpPort = StreamSettings().HttpPort;
  StreamSettings().HttpPort = server.Port();
  THTTPClient client;
  TOwnerFile owner;
  Run(client, owner, server.Port());
  PnmBeginWaitMs() = saved;
  StreamSettings().HttpPort = savedHttpPort;
  const auto seen = server.Seen();
  ASSERT_EQ(seen.Hellos.size(), 2u);
  EXPECT_EQ(seen.Hellos[0].substr(0, 199), PnmHelloTemplate(false).substr(0, 199));
  EXPECT_EQ(seen.Hellos[1].substr(0, 199), PnmHelloTemplate(true).substr(0, 199));
  EXPECT_EQ(seen.BeginBytes, 2);
  ASSERT_EQ(seen.OtherRequests.size(), 1u);
  EXPECT_EQ(seen.OtherRequests[0].rfind("OPTIONS rtsp://127.0.0.1:" + std::to_string(server.Port()), 0), 0u)
      << seen.OtherRequests[0];
  EXPECT_EQ(client.Protocol(), kProtocolRtsp);
  EXPECT_EQ(owner.transfer.doneCalls, 1);
}

}  // namespace
}  // namespace vt::net
