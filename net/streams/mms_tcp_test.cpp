// MMS over TCP against a scripted server that plays the server's side of
// the exchange: every command the client sends is compared byte for byte,
// server messages come split and coalesced, and the capture is read back by
// ffprobe.
#include "net/streams/mms_tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "net/client/client_test_support.h"
#include "net/protocols.h"
#include "net/streams/asf_test_fixtures.h"
#include "platform/byte_order.h"
#include "tests/support/real_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

using asf_fixtures::Le;

// A command as the layout draws it: head, payload, zeros to a multiple of 8.
std::string Command(uint32_t id, uint32_t sequence, const std::string& payload, uint32_t chunks = 0) {
  // Adding 7 before the division rounds up to the next multiple of 8. An 8-byte payload gives (40
  // + 8 + 7) / 8 * 8 = 48, so the message length is 32, the chunk count 4 and the chunk length 2.
  const size_t total = (40 + payload.size() + 7) / 8 * 8;
  const uint32_t length = static_cast<uint32_t>(total - 16);
  // A `chunks` of 0 means derive the count from the length; another value goes out as given, and
  // the chunk length follows it.
  if (chunks == 0) chunks = length / 8;
  // The explicit size 8 keeps the zero bytes of the version, where a plain C string would end
  // after the first byte. The fields up to the message id add up to the 40-byte head.
  std::string out = std::string("\x01\x00\x00\x00\xCE\xFA\x0B\xB0", 8) + Le(length, 4) + "MMS " + Le(chunks, 4) +
                    Le(sequence, 4) + Le(0, 8) + Le(chunks - 2, 4) + Le(id, 4) + payload;
  out.resize(total, '\0');
  return out;
}

// Adds no terminator: callers append two zero bytes where the command carries one, as the funnel
// name and the file path do.
std::string Wide(const std::string& text) {
  std::string out;
  for (char c : text) out += std::string(1, c) + '\0';
  return out;
}

std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t word : words) out += Le(word, 4);
  return out;
}

// A server report: message id `id`, with `result` at offset 92.
std::string Report(uint32_t id, uint32_t result = 1) {
  // Payload offset 52 is message offset 92, because the head takes 40 bytes. The whole report is
  // 96 bytes long, with message length 80.
  std::string payload(56, '\0');
  payload.replace(52, 4, Le(result, 4));
  return Command(0x00040000 | id, 0, payload);
}

// The length field counts the 8-byte header too and has two bytes, so a payload may have at most
// 65527 bytes.
std::string Packet(uint8_t kind, const std::string& payload) {
  return Le(0, 4) + std::string(1, static_cast<char>(kind)) + '\0' + Le(8 + payload.size(), 2) + payload;
}

// Exactly `count` bytes from `fd`, or fewer when it closes or stays silent for 10 s.
std::string Receive(int fd, size_t count) {
  std::string out;
  while (out.size() < count) {
    pollfd p{fd, POLLIN, 0};
    // The 10 s start anew with each wait, so a slow sender may take longer in total.
    if (poll(&p, 1, 10000) <= 0) break;
    char buffer[4096];
    // Asking for no more than what is missing leaves the bytes of a following command in the
    // socket for the next call.
    const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// The first 16 bytes hold the message length at offset 8, and that length counts what follows
// them, so it is exactly the size of the second read. A head cut short is returned as it is and
// then fails the comparison in the test.
std::string ReceiveCommand(int fd) {
  const std::string head = Receive(fd, 16);
  if (head.size() < 16) return head;
  return head + Receive(fd, platform::ReadLittleEndianAt(head, 8, 4));
}

// The ASF source cut the way a server sends it: the header (through the
// data object's head) and the fixed-size data packets.
struct TAsfSource {
  std::string header;
  std::vector<std::string> packets;
};

// Returns an empty source when the data object or the file properties are missing, which the
// caller notices by the packet count.
TAsfSource SplitAsf(const std::string& file) {
  TAsfSource source;
  const std::string dataId("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  const size_t data = file.find(dataId);
  // Serves only to receive MinPacketSize from ReadAsfFileProperties; the packets are cut at that
  // fixed size.
  TStreamState state;
  if (data == std::string::npos || ReadAsfFileProperties(state, file) != TAsfProperties::kRead) return source;
  // The data object's head takes 50 bytes: 16 for the id, 8 for the size, 16 for the file id, 8
  // for the packet count at offset 40 and 2 reserved. The first packet follows directly.
  source.header = file.substr(0, data + 50);
  const uint32_t count = platform::ReadLittleEndianAt(file, data + 40, 4);
  for (uint32_t i = 0; i < count; ++i)
    source.packets.push_back(file.substr(data + 50 + i * state.MinPacketSize, state.MinPacketSize));
  return source;
}

// The same packet without its trailing zeros (at most `most`): the client
// pads it back.
std::string Trimmed(std::string packet, size_t most) {
  // Stops at the first nonzero byte from the end, so a packet ending in 60 zeros loses 40 and one
  // ending in data stays whole.
  for (size_t i = 0; i < most && !packet.empty() && packet.back() == '\0'; ++i) packet.pop_back();
  return packet;
}

// Fixture for whole transfers: it makes a real ASF source in the temporary folder and runs the
// client against a scripted server.
class MmsTcpTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Registers the protocol handlers, which must happen before a client starts on an mmst URL.
    InstallBuiltInProtocols();
  }

  // Two seconds of test picture and tone, encoded with the two codecs that ffprobe must find again
  // in the capture.
  std::string MakeSource() {
    const std::string source = Path("source.wmv");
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
                                         source}));
    return ReadFile(source);
  }

  // Runs one capture of `url` against `server`.
  testing::TTransfer Capture(THTTPClient& client, const std::string& url) {
    testing::TTransfer transfer;
    // The recorder must be attached before Start, so that no early log line or header is missed.
    testing::Record(client, transfer);
    client.TimeOut = 20000;
    client.SetURL(url);
    EXPECT_TRUE(client.Start());
    // The client works through messages posted to its own thread, so the test has to pump them
    // here until the done event arrives.
    EXPECT_TRUE(testing::PumpUntil([&] { return transfer.doneCalls > 0; }));
    return transfer;
  }
};

// The chunk count agrees with the general formula: the payload is 12 + 2 * 61 = 134 bytes, the
// total rounds 174 up to 176, the length is 160, and 160 / 8 = 20 = 0x14. Less 2, that is 0x12.
TEST(MmsTcpCommandTest, FirstCommandLayout) {
  // The connect command keeps chunk count 0x14 and chunk length 0x12.
  THTTPClient client(true);
  const std::string first = StartMmsTcp(client);
  const std::string expected = Command(0x00030001, 0,
                                       Words({0xF0F0F0F0, 0x0004000B, 0x0003001C}) +
                                           Wide("NSPlayer/9.00.00.2980; {7E667F5D-A661-495E-A512-F55686DDA178}"),
                                       0x14);
  EXPECT_EQ(first, expected);
  EXPECT_EQ(first.size() % 8, 0u);
  EXPECT_EQ(platform::ReadLittleEndianAt(first, 16, 4), 0x14u);
  EXPECT_EQ(platform::ReadLittleEndianAt(first, 32, 4), 0x12u);
  EXPECT_EQ(MmsFunnelName(-1), "");
}

// Plays a whole session in lockstep: each take() blocks until the client's next command is in, and
// the report sent after it prompts the one that follows. The commands are compared only after the
// server has stopped.
TEST_F(MmsTcpTest, ExchangeAndCapture) {
  const TAsfSource source = SplitAsf(MakeSource());
  // Two packets go into the first burst; at least three more are needed so that both data kinds, 0
  // and 4, occur in the rest.
  ASSERT_GT(source.packets.size(), 4u);
  std::mutex lock;
  std::vector<std::string> received;
  int clientPort = 0;
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& c) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    // The peer's port is the client's local port, which the client puts into its funnel name; the
    // expected transport command is built from it.
    getpeername(c.Fd(), reinterpret_cast<sockaddr*>(&peer), &size);
    auto take = [&] {
      std::lock_guard<std::mutex> guard(lock);
      received.push_back(ReceiveCommand(c.Fd()));
      clientPort = ntohs(peer.sin_port);
    };
    take();
    // Both cuts fall inside the 40-byte head, so the client has to keep an incomplete head until
    // the rest comes.
    c.SendInPieces(Report(0x01), {3, 20});  // split over three reads
    take();
    c.Send(Report(0x15));
    take();
    c.Send(Report(0x02));
    take();
    // A nonzero result lets the exchange go on to the read-block command, while 0 ends it with a
    // 404. The 7 is not echoed: the next command's payload starts with 1.
    c.Send(Report(0x06, 7));
    take();
    c.Send(Report(0x11));
    take();
    // Streaming starts: the report, the header and the first packets in one send.
    std::string burst = Report(0x05) + Packet(2, source.header);
    for (size_t i = 0; i < 2; ++i) burst += Packet(0, Trimmed(source.packets[i], 40));
    c.Send(burst);
    c.Send(Report(0x1B));  // a ping between packets
    // Kind 7 is neither header nor data, so its payload must not turn up in the captured file.
    std::string rest = Packet(7, "dropped");
    for (size_t i = 2; i < source.packets.size(); ++i) rest += Packet(i % 2 ? 4 : 0, source.packets[i]);
    // The first cut falls inside the 8-byte packet header, so the length field at offset 6 is not
    // there yet when the first piece arrives.
    c.SendInPieces(rest, {5, 1000, 3});
    take();  // the pong
    // This report ends the stream. The server keeps the connection open afterwards, so the
    // completion comes from the report and not from a closed socket.
    c.Send(Report(0x1E));
    c.WaitForClose();
  }));

  THTTPClient client;
  const testing::TTransfer transfer =
      Capture(client, "mmst://127.0.0.1:" + std::to_string(server.Port()) + "/dir/clip.wmv");
  // Stopping the server first matters, because `received` and `clientPort` are read below without
  // the lock.
  server.Stop();

  EXPECT_EQ(transfer.done, kDoneComplete);
  EXPECT_TRUE(testing::Logged(transfer, "Adding MMS index."));
  // The binary first command is logged as the request line it stands for.
  EXPECT_NE(std::find(transfer.log.begin(), transfer.log.end(), "GET /dir/clip.wmv HTTP/1.0"), transfer.log.end());
  ASSERT_EQ(transfer.headers.size(), 1u);
  EXPECT_EQ(transfer.headers[0], "HTTP/1.0 200 OK\r\nContent-type: video/x-ms-wmv\r\n\r\n");

  const std::string funnel = "\\\\127.0.0.1\\TCP\\" + std::to_string(clientPort);
  // The sequence numbers run from 0 to 6 without a gap, the pong included. The file path goes out
  // without its leading slash.
  const std::vector<std::string> expected = {
      Command(0x00030001, 0,
              Words({0xF0F0F0F0, 0x0004000B, 0x0003001C}) +
                  Wide("NSPlayer/9.00.00.2980; {7E667F5D-A661-495E-A512-F55686DDA178}")),
      Command(0x00030018, 1, Words({0x00F0F0F0, 0x0004000B})),
      Command(0x00030002, 2, Words({0xF0F0F0F0, 0xFFFFFFFF, 0, 0x00A00000, 2}) + Wide(funnel) + std::string(2, '\0')),
      Command(0x00030005, 3, Words({1, 0xFFFFFFFF, 0, 0}) + Wide("dir/clip.wmv") + std::string(2, '\0')),
      Command(0x00030015, 4, Words({1, 0, 0, 0x00008000, 0xFFFFFFFF, 0x00790064, 0, 0, 0, 0x40AC2000, 2, 0})),
      Command(0x00030007, 5, Words({1, 0x0001FFFF, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0})),
      Command(0x0003001B, 6, Words({1, 0x0001FFFF})),
  };
  // Must be an ASSERT, since the loop below indexes `received` by the size of `expected`.
  ASSERT_EQ(received.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(received[i], expected[i]) << "command " << i;

  // The file is the source's header and packets (padding restored), then
  // the index: every packet is a key packet here unless its flags say not.
  std::string file = source.header;
  for (const std::string& packet : source.packets) file += packet;
  // Guards the substr below, which throws when its start lies past the end.
  ASSERT_GE(transfer.bytes.size(), file.size());
  EXPECT_TRUE(transfer.bytes.compare(0, file.size(), file) == 0);
  const std::string index = transfer.bytes.substr(file.size());
  // The index has a 56-byte head with the entry count at offset 52, and each entry takes 6 bytes:
  // 3 entries would make 74 bytes.
  ASSERT_GE(index.size(), 56u);
  EXPECT_EQ(platform::ReadLittleEndianAt(index, 48, 4), source.packets.size());
  EXPECT_EQ(56 + 6 * platform::ReadLittleEndianAt(index, 52, 4), index.size());
  // Position covers the header and the packets, not the index appended at the end.
  EXPECT_EQ(client.Position, static_cast<int64_t>(file.size()));

  const std::string capture = Path("capture.wmv");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // ffprobe opens it.
  std::ofstream(capture, std::ios::binary) << transfer.bytes;
  std::string probe;
  vt::testing::RunProgram({vt::testing::RequireProgram("ffprobe"), "-v", "error", "-show_entries",
                           "format=format_name:stream=codec_name", "-of", "default=nw=1", capture},
                          "", &probe);
  EXPECT_NE(probe.find("format_name=asf"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=wmv2"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=wmav2"), std::string::npos) << probe;
}

// Each report here is the direct answer to the connect command, so the client must act on it at
// any stage. An error status still counts as a completed transfer, with one synthesized header and
// no data.
TEST_F(MmsTcpTest, ServerReportsEndWithSynthesizedStatus) {
  struct TCase {
    uint32_t report, result;
    std::string header, line;
  } cases[] = {
      {0x06, 0, "HTTP/1.0 404 Not Found\r\n\r\n", "Read Transaction complete. Status: 404 Not Found."},
      {0x03, 0, "HTTP/1.0 500 Error\r\n\r\n", "Read Transaction complete. Status: 500"},
      {0x1A, 0, "HTTP/1.0 401 Unauthorized\r\n\r\n", "Read Transaction complete. Status: 401"},
  };
  for (const auto& test : cases) {
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& c) {
      ReceiveCommand(c.Fd());
      c.Send(Report(test.report, test.result));
      c.WaitForClose();
    }));
    THTTPClient client;
    const testing::TTransfer transfer = Capture(client, "mmst://127.0.0.1:" + std::to_string(server.Port()) + "/a.asf");
    EXPECT_EQ(transfer.done, kDoneComplete);
    EXPECT_EQ(transfer.doneCalls, 1);
    ASSERT_EQ(transfer.headers.size(), 1u);
    EXPECT_EQ(transfer.headers[0], test.header);
    EXPECT_TRUE(testing::Logged(transfer, test.line)) << test.line;
    EXPECT_TRUE(transfer.bytes.empty());
  }
}

// The first message claims 8 + 16 = 24 bytes, less than the 40-byte head. The second claims
// 0x7FFFFFFF, where adding 16 no longer fits a signed 32-bit number. The packet claims 3 bytes,
// less than its own 8-byte header.
TEST_F(MmsTcpTest, BadLengthsEndTheTransfer) {
  struct TCase {
    const char* name;
    std::string reply;
  } cases[] = {
      {"command shorter than its head",
       std::string("\x01\x00\x00\x00\xCE\xFA\x0B\xB0", 8) + Le(8, 4) + "MMS " + Le(0, 8)},
      {"command beyond the buffer", std::string("\x01\x00\x00\x00\xCE\xFA\x0B\xB0", 8) + Le(0x7FFFFFFF, 4) + "MMS "},
      {"packet shorter than its header", Le(0, 4) + std::string("\0\0", 2) + Le(3, 2)},
  };
  for (const auto& test : cases) {
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& c) {
      ReceiveCommand(c.Fd());
      c.Send(test.reply);
      c.WaitForClose();
    }));
    THTTPClient client;
    const testing::TTransfer transfer = Capture(client, "mmst://127.0.0.1:" + std::to_string(server.Port()) + "/a");
    // Broken framing ends differently from a full buffer, which reports kDoneClosed.
    EXPECT_EQ(transfer.done, kDoneNoConnection) << test.name;
    EXPECT_TRUE(testing::Logged(transfer, "Stream framing is broken.")) << test.name;
  }
}

TEST_F(MmsTcpTest, FullBufferEndsTheCaptureWithWhatWasWritten) {
  // A header packet without file properties is never delivered and stays in
  // the buffer; the bytes behind it fill the buffer, and the capture ends
  // as closed instead of writing past it.
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& c) {
    ReceiveCommand(c.Fd());
    // The start report comes first, which is why the log still ends with status 200. With their
    // headers, the six packets make 6 * 60008 = 360048 bytes.
    c.Send(Report(0x05) + Packet(2, std::string(60000, 'h')));
    for (int i = 0; i < 5; ++i) c.Send(Packet(0, std::string(60000, 'd')));
    c.WaitForClose();
  }));
  THTTPClient client;
  const testing::TTransfer transfer = Capture(client, "mmst://127.0.0.1:" + std::to_string(server.Port()) + "/a.asf");
  EXPECT_EQ(transfer.done, kDoneClosed);
  EXPECT_EQ(transfer.doneCalls, 1);
  EXPECT_TRUE(transfer.bytes.empty());
  EXPECT_TRUE(testing::Logged(transfer, "Download complete. Status: 200 OK."));
}

}  // namespace
}  // namespace vt::net
