/*
 * Drives THTTPClient through its public fields and callbacks while the platform message loop
 * delivers its socket notices, lookup answers and timers. The HTTPClientTest cases put a small raw
 * protocol into the HTTP entry of the protocol table and fetch two files from a local nginx, to
 * check how a transfer ends when it closes, is aborted, is restarted or loses its client inside a
 * callback. The HTTPClientModuleTest cases need no server: they use stub handlers or call the
 * client directly. The protocol table and the host resolver are shared by the whole process, so a
 * test that replaces an entry puts the old one back at its end.
 */
#include "net/client/http_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "net/bittorrent/torrent_messages.h"
#include "net/client/host_lookup.h"
#include "net/client/protocol_table.h"
#include "net/client/util_window.h"
#include "platform/message_loop.h"
#include "platform/socket_notices.h"
#include "tests/support/nginx_server.h"
#include "tests/support/suite_shared.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

// A raw protocol standing in for the HTTP code in protocol 0's entry: sends a
// fixed request once connected, hands every block it reads to OnData and ends
// with OnDone(1) when the server has closed.
struct TRawProtocol {
  // Filled in by the fixture's SetUp before a client starts. Start connects to this port on the
  // loopback address and does not look at the host or port of the client's URL.
  static inline int port = 0;

  // An HTTP/1.0 request without keep-alive makes the server close after the response. That close
  // is the sole end mark here, since no header or length is parsed.
  static std::string Request(const THTTPClient& client) {
    return "GET " + client.Path() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  }

  static bool Start(THTTPClient& client, bool) {
    client.Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client.Socket < 0) return false;
    const int events = platform::FD_READ | platform::FD_CONNECT | platform::FD_CLOSE;
    // The notices are requested before the connect, so that its outcome reaches the client's
    // window as FD_CONNECT and cannot slip by unseen.
    if (platform::AsyncSelect(client.Socket, client.Window(), kMsgSocket, events) != 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Phase stays 3 until the connect notice arrives, where SocketEvent sets it back to 0 whether
    // the connect worked or not.
    client.Phase = 3;
    return platform::SocketConnect(client.Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  // The result tells the caller whether a block was read, nothing was read, or the client is gone.
  // Whenever a callback may have freed the client, the helper that raised it returns false; this
  // becomes kGone, and from then on the client must not be touched.
  static TReadResult SocketEvent(THTTPClient& client, int socket, int event, int error) {
    // A notice can still be queued when its socket has been closed or replaced by that of a next
    // transfer. The second test covers a client without a socket, where both numbers could be -1.
    if (socket != client.Socket || client.Socket < 0) return TReadResult::kNoData;
    if (event == platform::FD_CONNECT) {
      client.Phase = 0;
      if (error != 0) return client.FailTransfer("Socket Error.") ? TReadResult::kNoData : TReadResult::kGone;
      client.Connected = true;
      const std::string request = Request(client);
      platform::SocketSend(socket, request.data(), request.size());
      return TReadResult::kNoData;
    }
    if (event == platform::FD_READ) {
      const ssize_t count = platform::SocketReceive(socket, client.ReceiveBuffer.get(), client.ReceiveCapacity());
      // Zero and negative counts are treated alike: the end of the stream is not acted on here but
      // left to the close notice, so OnDone has one place to come from.
      if (count <= 0) return TReadResult::kNoData;
      // Position moves on before the handler runs, because afterwards the client may be freed or
      // busy with another transfer.
      client.Position += count;
      bool stop = false;
      if (!client.RaiseData(client.ReceiveBuffer.get(), stop, static_cast<int32_t>(count))) return TReadResult::kGone;
      return TReadResult::kReadData;
    }
    // A close: only a socket that has really reached its end counts.
    char probe;
    // Peeking leaves the byte in the queue. A result of 1 means data still waits and -1 that there
    // is none yet or an error; just 0, the orderly end, goes on. The Active test keeps a transfer
    // that has already ended from raising a second OnDone.
    if (recv(socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT) != 0 || !client.Active) return TReadResult::kNoData;
    // The state is settled before Log and RaiseDone, since either handler may delete the client or
    // start its next transfer, which later writes would spoil.
    client.CloseTransfer();
    client.Completed = true;
    if (!client.Log("Download complete .", kLogResult)) return TReadResult::kGone;
    return client.RaiseDone(kDoneClosed) ? TReadResult::kNoData : TReadResult::kGone;
  }
};

// What one transfer delivered.
struct TTransfer {
  // Holds the raw response, headers included; Body cuts them off before a comparison with the
  // served file.
  std::string bytes;
  // Stays -1 until OnDone has been called, then holds the code of the latest call.
  int done = -1;
  int doneCalls = 0;
  bool dataAfterDone = false;
};

class HTTPClientTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // One read-only site and its server for the whole suite.
    site_ = shared_.Get([](TSite& fresh) {
      return fresh.www.WriteFile("big.bin", Pattern(1 << 20, 'a')) &&
             fresh.www.WriteFile("small.txt", Pattern(70000, 'k')) && fresh.nginx.Start(fresh.www.Root());
    });
    ASSERT_NE(site_, nullptr);
    TRawProtocol::port = site_->nginx.Port();
    TProtocolHandler raw;
    raw.Start = TRawProtocol::Start;
    raw.SocketEvent = TRawProtocol::SocketEvent;
    // The previous entry is kept so that TearDown can put it back; otherwise later tests would run
    // on the raw protocol.
    saved_ = SetProtocolHandler(kProtocolHttp, raw);
  }
  void TearDown() override {
    SetProtocolHandler(kProtocolHttp, saved_);
    TempFolderTest::TearDown();
  }
  static void TearDownTestSuite() { shared_.Reset(); }
  std::string Url(const std::string& path) const { return site_->nginx.Url(path); }
  std::string Served(const std::string& name) const { return ReadFile(site_->www.Path(name)); }

  // Repeats every 23 bytes: from 'a' the codes run 97 to 119 and start again. As 23 shares no
  // factor with a power of two, neighbouring blocks of 4096 bytes begin at different points of the
  // pattern (4096 % 23 is 2), so swapped blocks show up in a comparison.
  static std::string Pattern(size_t size, char first) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 23);
    return text;
  }
  // The body of a raw HTTP/1.0 response.
  static std::string Body(const std::string& response) {
    // The first blank line ends the headers. A response without one gives an empty body, which
    // then fails against the non-empty served file.
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
  }
  // Gives up after 4000 passes, so a transfer that never ends fails the test instead of hanging
  // it. The condition is asked once more at the end, so the last pass counts too.
  static bool PumpUntil(const std::function<bool()>& done) {
    for (int pass = 0; pass < 4000 && !done(); ++pass) platform::TMessageLoop::Current().WaitAndDispatch(50);
    return done();
  }
  // Records the transfer into `transfer`.
  static void Record(THTTPClient& client, TTransfer& transfer) {
    // Both handlers hold `transfer` by reference, so it has to exist for as long as the client may
    // raise events. Calling Record again with another transfer redirects the client to it.
    client.OnData = [&transfer](THTTPClient&, const char* buffer, bool&, int32_t count) {
      if (transfer.doneCalls > 0) transfer.dataAfterDone = true;
      transfer.bytes.append(buffer, count);
    };
    client.OnDone = [&transfer](THTTPClient&, int32_t code, uint8_t) {
      transfer.done = code;
      ++transfer.doneCalls;
    };
  }

  // Members are destroyed in reverse order, so the server goes before the folder it serves.
  struct TSite {
    vt::testing::TTempFolder www;
    vt::testing::TNginxServer nginx;
  };
  static inline vt::testing::TSuiteShared<TSite> shared_;
  TSite* site_ = nullptr;
  TProtocolHandler saved_;
};

// The system may report the close while data still waits in the socket (as
// the first notice after a block here): the client must read it all first.
void PostEarlyClose(THTTPClient& client) {
  // Posted rather than sent, so the close is handled after the running OnData has returned, and it
  // carries the socket the client has at this moment.
  platform::PostMessage(client.Window(), kMsgSocket, static_cast<platform::TWParam>(client.Socket),
                        platform::MakeSelectReply(platform::FD_CLOSE, 0));
}

TEST_F(HTTPClientTest, EveryByteArrivesBeforeTheCloseIsHandled) {
  THTTPClient client;
  TTransfer transfer;
  Record(client, transfer);
  const auto record = client.OnData;
  client.OnData = [&, record](THTTPClient& c, const char* buffer, bool& stop, int32_t count) {
    // The recorded bytes are empty just for the first block, so one early close is queued while
    // most of the 1048576 bytes are still to be read.
    if (transfer.bytes.empty()) PostEarlyClose(c);
    record(c, buffer, stop, count);
  };
  std::vector<std::pair<std::string, int32_t>> results;
  client.OnLog = [&](THTTPClient&, const std::string& text, int32_t, int32_t kind) {
    if (kind == kLogResult) results.emplace_back(text, kind);
  };
  client.SetURL(Url("/big.bin"));
  ASSERT_TRUE(client.Start());
  EXPECT_TRUE(client.Active);
  ASSERT_TRUE(PumpUntil([&] { return transfer.doneCalls > 0; }));
  // Works off what is still queued, such as the real close notice after the early one. A second
  // OnDone or late data would show in the checks below.
  platform::ProcessMessages();
  EXPECT_EQ(transfer.doneCalls, 1);
  EXPECT_EQ(transfer.done, kDoneClosed);
  EXPECT_FALSE(transfer.dataAfterDone);
  EXPECT_EQ(Body(transfer.bytes), Served("big.bin"));
  EXPECT_EQ(results.size(), 1u);
  EXPECT_FALSE(client.Active);
}

TEST_F(HTTPClientTest, AbortOnAnIdleClientRaisesNoDone) {
  THTTPClient client;
  TTransfer transfer;
  Record(client, transfer);
  int logs = 0;
  client.OnLog = [&](THTTPClient&, const std::string&, int32_t, int32_t) { ++logs; };
  client.Abort("owner");
  client.Finalize();
  platform::ProcessMessages();
  EXPECT_EQ(transfer.doneCalls, 0);
  EXPECT_EQ(logs, 0);
}

TEST_F(HTTPClientTest, AbortOfARunningTransferEndsItOnce) {
  THTTPClient client;
  TTransfer transfer;
  Record(client, transfer);
  std::string result;
  client.OnLog = [&](THTTPClient&, const std::string& text, int32_t, int32_t kind) {
    if (kind == kLogResult) result = text;
  };
  client.SetURL(Url("/big.bin"));
  ASSERT_TRUE(client.Start());
  // Replaced after Start but before the loop runs again, so the first block already meets this
  // handler and the abort comes from inside a read.
  client.OnData = [&](THTTPClient& c, const char*, bool&, int32_t) { c.Abort("by owner"); };
  ASSERT_TRUE(PumpUntil([&] { return transfer.doneCalls > 0; }));
  platform::ProcessMessages();
  EXPECT_EQ(transfer.doneCalls, 1);
  EXPECT_EQ(transfer.done, kDoneAborted);
  EXPECT_EQ(result, "Aborted. by owner");
  EXPECT_EQ(client.Socket, -1);
}

TEST_F(HTTPClientTest, ClientFreedInsideItsOwnDoneIsNotTouched) {
  auto* client = new THTTPClient;
  int doneCalls = 0;
  client->OnDone = [&](THTTPClient& sender, int32_t, uint8_t) {
    // Counted before the delete, because the handler belongs to the client and its captures may go
    // with it.
    ++doneCalls;
    delete &sender;  // ASan reports any later use of the client
  };
  client->SetURL(Url("/small.txt"));
  ASSERT_TRUE(client->Start());
  ASSERT_TRUE(PumpUntil([&] { return doneCalls > 0; }));
  platform::ProcessMessages();
  EXPECT_EQ(doneCalls, 1);
}

TEST_F(HTTPClientTest, ClientFreedInsideOnDataWhileDrainingIsNotTouched) {
  auto* client = new THTTPClient;
  size_t received = 0;
  bool freed = false;
  client->OnData = [&](THTTPClient& sender, const char*, bool&, int32_t count) {
    if (received == 0) PostEarlyClose(sender);
    received += count;
    // Well short of the 1048576 bytes served, so the client disappears while the early close is
    // still draining the socket and the drain loop has to notice it.
    if (received > 300000) {
      freed = true;
      delete &sender;
    }
  };
  client->SetURL(Url("/big.bin"));
  ASSERT_TRUE(client->Start());
  ASSERT_TRUE(PumpUntil([&] { return freed; }));
  platform::ProcessMessages();
}

// The owner may start the next transfer from inside an event: after a close
// (OnDone) or while data still flows (OnData aborts, OnDone starts). The first
// transfer ends exactly once and the second runs whole.
TEST_F(HTTPClientTest, OwnerStartsTheNextTransferInsideAnEvent) {
  for (const bool fromData : {false, true}) {
    SCOPED_TRACE(fromData ? "from OnData" : "from OnDone");
    THTTPClient client;
    TTransfer first, second;
    Record(client, first);
    client.OnDone = [&](THTTPClient& sender, int32_t code, uint8_t) {
      first.done = code;
      ++first.doneCalls;
      // The handlers are switched before Start, so the bytes and the end of the second transfer
      // land in `second` and cannot add to the counts of the first.
      Record(sender, second);
      sender.SetURL(Url("/small.txt"));
      EXPECT_TRUE(sender.Start());
    };
    if (fromData) {
      client.OnData = [&](THTTPClient& sender, const char* buffer, bool&, int32_t count) {
        first.bytes.append(buffer, count);
        // Abort raises OnDone before it returns, so the second transfer is started while this
        // OnData call of the first is still running.
        sender.Abort("next");
      };
    }
    client.SetURL(Url("/big.bin"));
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(PumpUntil([&] { return second.doneCalls > 0; }));
    platform::ProcessMessages();
    EXPECT_EQ(first.doneCalls, 1);
    EXPECT_EQ(first.done, fromData ? kDoneAborted : kDoneClosed);
    // With fromData the first transfer stops at its first block, so there is no whole body to
    // compare.
    if (!fromData) {
      EXPECT_EQ(Body(first.bytes), Served("big.bin"));
    }
    EXPECT_EQ(second.doneCalls, 1);
    EXPECT_EQ(second.done, kDoneClosed);
    EXPECT_EQ(Body(second.bytes), Served("small.txt"));
  }
}

// Resolves "<a>.<b>.<c>.<d>.test" to that address.
class TNameIsAddressResolver final : public THostResolver {
 public:
  uint32_t Resolve(const std::string& host) override {
    in_addr address{};
    return inet_pton(AF_INET, host.substr(0, host.size() - 5).c_str(), &address) == 1 ? address.s_addr : kNoAddress;
  }
};

TEST(HTTPClientModuleTest, LateLookupAnswerNeverReachesTheNextRequest) {
  SetHostResolver(std::make_shared<TNameIsAddressResolver>());
  std::vector<uint32_t> answers;
  TProtocolHandler recorder;
  recorder.LookupAnswer = [&](THTTPClient&, uint32_t, uint32_t address) { answers.push_back(address); };
  const TProtocolHandler saved = SetProtocolHandler(kProtocolHttp, recorder);
  THTTPClient client;
  client.RequestLookup(kMsgHostFound, "10.9.0.1.test");
  for (int pass = 0; pass < 400 && answers.empty(); ++pass) platform::TMessageLoop::Current().WaitAndDispatch(50);
  ASSERT_EQ(answers.size(), 1u);

  // Now cached: the answer is posted at once, then given up before it is handled.
  client.RequestLookup(kMsgHostFound, "10.9.0.1.test");
  client.ForgetLookups();
  client.RequestLookup(kMsgHostFound, "10.9.0.2.test");
  for (int pass = 0; pass < 400 && answers.size() < 2; ++pass) platform::TMessageLoop::Current().WaitAndDispatch(50);
  platform::ProcessMessages();
  in_addr second{};
  inet_pton(AF_INET, "10.9.0.2", &second);
  // The first element is compared with itself, so what counts is that there are two answers and
  // that the second belongs to 10.9.0.2. A late answer to the forgotten request would take that
  // place or add a third.
  EXPECT_EQ(answers, (std::vector<uint32_t>{answers[0], second.s_addr}));
  SetProtocolHandler(kProtocolHttp, saved);
  SetHostResolver(nullptr);
}

TEST(HTTPClientModuleTest, BuiltInProtocolsAreInstalledWithoutBeingAsked) {
  for (int32_t protocol : {kProtocolHttp, kProtocolFtp, kProtocolFile}) {
    EXPECT_TRUE(ProtocolHandler(protocol).Start) << protocol;
  }
}

TEST(HTTPClientModuleTest, UnavailableProtocolStartsNothing) {
  THTTPClient client;
  int doneCalls = 0;
  client.OnDone = [&](THTTPClient&, int32_t, uint8_t) { ++doneCalls; };
  // Protocols whose modules are not built in leave their entries empty.
  for (const char* url : {"bttp:///tmp/a.torrent"}) {
    client.SetURL(url);
    // A refused start is reported by the return value alone. No OnDone follows, so an owner that
    // waits for one must check the result of Start.
    EXPECT_FALSE(client.Start()) << url;
    EXPECT_FALSE(client.Active) << url;
  }
  platform::ProcessMessages();
  EXPECT_EQ(doneCalls, 0);
}

// A protocol whose start always succeeds and does nothing else.
TProtocolHandler AcceptingProtocol() {
  TProtocolHandler accept;
  accept.Start = [](THTTPClient&, bool) { return true; };
  return accept;
}

TEST(HTTPClientModuleTest, ProxyKindsForOtherProtocolsAreDroppedForHttp) {
  const TProtocolHandler saved = SetProtocolHandler(kProtocolHttp, AcceptingProtocol());
  THTTPClient client(true);
  client.SetURL("http://h/");
  client.ProxyKind = kProxyHttpStreams;
  EXPECT_TRUE(client.Start());
  EXPECT_EQ(client.ProxyKind, kProxyNone);
  EXPECT_EQ(client.LastError, -1);
  EXPECT_EQ(client.StatusCode, 0);
  SetProtocolHandler(kProtocolHttp, saved);
}

TEST(HTTPClientModuleTest, OnlyRunTimeFailuresEndTheDrainingOfAClose) {
  // A reader whose reads throw: a run-time failure ends the draining and the
  // close still comes; out of memory and faults of the code go on up.
  int closes = 0;
  std::function<void()> fail;
  TProtocolHandler throwing;
  throwing.Start = [](THTTPClient&, bool) { return true; };
  throwing.SocketEvent = [&](THTTPClient&, int, int event, int) {
    // Each `fail` set below throws, so a read never reaches the counter and `closes` counts close
    // events alone.
    if (event == platform::FD_READ) fail();
    ++closes;
    return TReadResult::kNoData;
  };
  const TProtocolHandler saved = SetProtocolHandler(kProtocolHttp, throwing);
  THTTPClient client;
  client.SetURL("http://h/");
  ASSERT_TRUE(client.Start());
  // Handed straight to WndProc, so an exception that passes through it reaches the test. The stub
  // ignores the socket number, so no open socket is needed behind the 7.
  platform::TMessage close{kMsgSocket, 7, platform::MakeSelectReply(platform::FD_CLOSE, 0)};

  // std::system_error derives from std::runtime_error. std::bad_alloc and std::out_of_range, used
  // below, do not, and that is the line drawn between ending the drain and letting the exception
  // through.
  fail = [] { throw std::system_error(ECONNRESET, std::generic_category()); };
  client.WndProc(close);
  platform::ProcessMessages();
  EXPECT_EQ(closes, 1);

  fail = [] { throw std::bad_alloc(); };
  EXPECT_THROW(client.WndProc(close), std::bad_alloc);
  fail = [] { throw std::out_of_range("index"); };
  EXPECT_THROW(client.WndProc(close), std::out_of_range);
  platform::ProcessMessages();
  // Still 1: neither exception that went up was followed by a close, at once or through the queue.
  EXPECT_EQ(closes, 1);
  SetProtocolHandler(kProtocolHttp, saved);
}

TEST(HTTPClientModuleTest, AbortTellsACompleteTransferFromABrokenOne) {
  struct TCase {
    int64_t bytesLeft;
    int32_t knownSize;
    std::string ifModifiedSince;
    std::string result;
  };
  // With bytes left the result is "Aborted." and the reason given. With none left the transfer
  // counts as complete, and the ending changes from " ." to ".." when a known size or an
  // If-Modified-Since date was set.
  const TCase cases[] = {
      {100, 0, "", "Aborted. user"},
      {0, 0, "", "Download complete ."},
      {0, 512, "", "Download complete.."},
      {0, 0, "Sat, 01 Jan 2000 00:00:00 GMT", "Download complete.."},
  };
  const TProtocolHandler saved = SetProtocolHandler(kProtocolHttp, AcceptingProtocol());
  for (const auto& c : cases) {
    THTTPClient client(true);
    std::string result;
    int32_t done = -1;
    client.OnLog = [&](THTTPClient&, const std::string& text, int32_t, int32_t kind) {
      if (kind == kLogResult) result = text;
    };
    client.OnDone = [&](THTTPClient&, int32_t code, uint8_t) { done = code; };
    client.SetURL("http://h/");
    client.KnownSize = c.knownSize;
    client.IfModifiedSince = c.ifModifiedSince;
    client.PostData = "a=1";
    ASSERT_TRUE(client.Start());
    // Set after Start, so that nothing Start does to the counter can undo the case. The accepting
    // protocol moves no data that would change it.
    client.BytesLeft = c.bytesLeft;
    client.Abort("user");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(done, kDoneAborted);  // code 3 even when complete
    EXPECT_EQ(client.Completed, c.bytesLeft == 0);
    EXPECT_FALSE(client.Active);
    EXPECT_TRUE(client.PostData.empty());
  }
  SetProtocolHandler(kProtocolHttp, saved);
}

TEST(HTTPClientModuleTest, HiddenWindowMessages) {
  THTTPClient client;
  std::vector<std::pair<std::string, int32_t>> logs;
  std::vector<std::string> files;
  client.OnLog = [&](THTTPClient&, const std::string& text, int32_t, int32_t kind) { logs.emplace_back(text, kind); };
  client.OnFileComplete = [&](THTTPClient&, const std::string& name) { files.push_back(name); };

  // Timer 2 closes a kept-alive control connection.
  client.FtpKeptAlive = client.RtspKeptAlive = client.Active = true;
  platform::PostMessage(client.Window(), platform::WM_TIMER, kTimerKeepAlive, 0);
  // Heap texts of the torrent code: a created file, a progress line, a protocol line.
  platform::PostMessage(client.Window(), kMsgTorrentLog, static_cast<platform::TWParam>(kTorrentLogFileComplete),
                        HeapText("/t/a.bin"));
  platform::PostMessage(client.Window(), kMsgTorrentLog, static_cast<platform::TWParam>(kTorrentLogProgress),
                        HeapText("50%"));
  platform::PostMessage(client.Window(), kMsgTorrentLog, 0, HeapText("peer\tinfo"));
  platform::ProcessMessages();

  EXPECT_FALSE(client.FtpKeptAlive);
  EXPECT_FALSE(client.RtspKeptAlive);
  EXPECT_FALSE(client.Active);
  EXPECT_EQ(files, std::vector<std::string>{"/t/a.bin"});
  // The texts appear in the order their messages were posted. The created file's name goes to
  // OnFileComplete and not into a log text, and the tab in the protocol line is kept.
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"", kLogResult}, {"50%", kLogProgress}, {"peer\tinfo", kLogProtocol}};
  EXPECT_EQ(logs, expected);
}

TEST(HTTPClientModuleTest, ProtocolLogIsSplitIntoLines) {
  THTTPClient client(true);
  std::vector<std::pair<std::string, int32_t>> lines;
  client.OnLog = [&](THTTPClient&, const std::string& text, int32_t flags, int32_t) {
    lines.emplace_back(text, flags);
  };
  client.Log("GET / HTTP/1.0\r\nHost: h\r\n", kLogProtocol, kLogSent);
  client.Log("HTTP/1.0 200 OK\r\nServer: x", kLogProtocol, kLogReceived);
  client.Log("a\r\nRealChallenge2: 1\r\nb\r\n", kLogProtocol, kLogReceived);
  // The first line of a text carries the direction, 1 for sent and 2 for received. A last line
  // closed by a line break has 0x8000 added, as in 0x8001 for "Host: h", while one left open,
  // "Server: x", gets 0. The RealChallenge2 line is left out.
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"GET / HTTP/1.0", 1}, {"Host: h", 0x8001}, {"HTTP/1.0 200 OK", 2}, {"Server: x", 0}, {"a", 2}, {"b", 0x8002},
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(client.StatusText, "");  // protocol texts are not status texts
  client.Log("Connecting...", kLogInfo, 5);
  // The 5 passed to Log does not reach the handler, which gets 0 for an information text. Unlike
  // the protocol texts above, this one also becomes StatusText.
  EXPECT_EQ(lines.back(), std::make_pair(std::string("Connecting..."), 0));
  EXPECT_EQ(client.StatusText, "Connecting...");
}

TEST(HTTPClientModuleTest, MemoryBodyGrowsAndStaysTerminated) {
  THTTPClient client(true);
  const std::string small(100, 's');
  const std::string large(30000, 'L');
  client.AppendMemoryBody(small.data(), 100);
  EXPECT_EQ(client.MemoryCapacity, 10240);
  // Brings the total to 103 pieces of 100 bytes. The first 10200 bytes fit into 10240, and the
  // last piece forces the buffer to grow by 10240 + 10.
  for (int i = 0; i < 102; ++i) client.AppendMemoryBody(small.data(), 100);
  EXPECT_EQ(client.MemoryLength, 10300);
  EXPECT_EQ(client.MemoryCapacity, 10240 + 10240 + 10);
  client.AppendMemoryBody(large.data(), 30000);
  EXPECT_EQ(client.MemoryLength, 40300);
  // A large piece grows the buffer by twice its own size plus 10 instead of the usual step: 20490
  // + 60010 gives 80500, for 40300 bytes held.
  EXPECT_EQ(client.MemoryCapacity, 20490 + 60000 + 10);
  EXPECT_EQ(client.MemoryBuffer[client.MemoryLength], '\0');
  // Built from the bare pointer, so it ends at the first zero byte. Equality shows that the
  // terminator is in place and that growing kept the earlier bytes.
  EXPECT_EQ(std::string(client.MemoryBuffer.get()), std::string(10300, 's') + large);

  // Moving the buffer out leaves a null pointer but does not touch MemoryLength, which is still
  // 40300. The next append must notice the missing buffer and start again from 0, hence the length
  // of 10.
  auto taken = std::move(client.MemoryBuffer);  // the owner takes it
  client.AppendMemoryBody(small.data(), 10);
  EXPECT_EQ(client.MemoryLength, 10);
  EXPECT_EQ(std::string(client.MemoryBuffer.get()), std::string(10, 's'));
}

}  // namespace
}  // namespace vt::net
