/*
 * Checks how a queued record becomes a network request, or is refused or finished before one is
 * sent: proxy choice, limits and disk space, files already on disk, and the headers that reach a
 * server. Most tests queue a record, fetch it on the manager's single connection, and then read
 * the client's settings, the codes and texts gathered by callbacks, or the raw request recorded by
 * the server. A dry fetch stops short of the network, while a wire fetch pumps messages until the
 * transfer ends. Client settings, engine parameters and the disk probe are shared beyond one test,
 * so the fixtures reset or restore those they change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/fetch/fetch.h"
#include "engine/model/engine_test_support.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/project/project_test_support.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/storage/description_files.h"
#include "net/client/http_client.h"
#include "net/protocols.h"
#include "platform/file_system.h"
#include "platform/internet.h"
#include "platform/message_loop.h"
#include "tests/support/scripted_server.h"

namespace vt::engine {
namespace {

using testing::PumpUntil;

// 2^40 bytes, far above the 5242880-byte minimum the disk tests expect, so the space check stays
// out of the way unless a test installs its own probe.
constexpr int64_t kPlentyOfSpace = int64_t{1} << 40;
// Content-Length matches the two-byte body "ok", which lets the client see where the answer ends.
constexpr char kOkAnswer[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";

// A project in its own download folder, a queue manager with one real
// connection, and a loopback server that records each request it gets.
class FetchRecordTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Read before the assignment below, so that TearDown can put the earlier value back.
    savedNtlm_ = net::ClientSettings().UseNTLM;
    // The request text is built by the client's own socket path.
    net::ClientSettings().UseNTLM = false;
    net::InstallBuiltInProtocols();
    // The cookie store lives as long as the process: a cookie another test
    // sent to 127.0.0.1 would come back in these requests, and a test that
    // applied the options may have left the store shared.
    platform::ClearInternetCookies();
    savedSharedCookies_ = net::ClientSettings().UseWinInetCookies;
    net::ClientSettings().UseWinInetCookies = false;
    folder_ = &AddRootFolder({1});
    project_ = &ProjectAt(*folder_, 0);
    project_->Dir = Path("dl") + "/";
    project_->Caption = "Pictures";
    // A fixed answer keeps the results independent of the machine's real disk. TearDown passes
    // nullptr to drop it.
    SetFreeDiskSpaceProbe([](const std::string&) { return kPlentyOfSpace; });
    // One connection is enough, and Connection() relies on it by taking index 0.
    manager_ = std::make_unique<TQueueManager>(1);
    QueueManager = manager_.get();
    // A dry fetch that passes its checks leaves two codes here, -1 and then 0. An empty list
    // therefore shows that a record was refused or held back.
    manager_->OnFetchDone = [this](TGetRec&, int32_t code) { fetchDone_.push_back(code); };
    manager_->OnStatus = [this](void* sender, const std::string& text, int32_t, int32_t kind) {
      // Keeps stop messages sent by the manager itself; other senders and other status kinds are
      // dropped, so tests can compare the whole list.
      if (sender == manager_.get() && kind == kStatusStop) stops_.push_back(text);
    };
  }
  void TearDown() override {
    // The server goes first because its handler writes to requests_ and mutex_ through this
    // fixture. Messages still waiting are pumped after the manager is gone and before the settings
    // change back.
    server_.Stop();
    manager_.reset();
    platform::ProcessMessages();
    SetFreeDiskSpaceProbe(nullptr);
    net::ClientSettings().UseNTLM = savedNtlm_;
    net::ClientSettings().UseWinInetCookies = savedSharedCookies_;
    EngineTest::TearDown();
  }

  // Serves every connection with `answer` after recording its request (and a
  // body ending in "end" when the request announces one).
  void Serve(std::string answer = kOkAnswer) {
    // The handler runs after Serve has returned, so it holds its own copy of the answer.
    ASSERT_TRUE(server_.Start([this, answer](vt::testing::TScriptedConnection& c) {
      std::string request = c.ReadRequest();
      // The body is read up to its marker, not by the announced length, so a test that posts data
      // must end it with "end", as "a=1&end" does.
      if (request.find("Content-Length:") != std::string::npos) request += c.ReadUntil("end");
      {
        // The request is recorded before the answer is sent, so a client that has received its
        // answer can rely on the entry being there. The inner block releases the lock before
        // sending.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      c.Send(answer);
    }));
    // Makes the server's host the project's own start host, which the credentials test depends on.
    project_->URL = server_.Url("/");
  }
  size_t RequestCount() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  TConnection& Connection() { return *manager_->Connections[0]; }
  // Successive fetches reuse this client, so a setting left by one record would show up in the
  // next. Several tests fetch twice to check that it is reset.
  net::THTTPClient& Client() { return *Connection().Http(); }

  // A record queued in the project with its local name in the download folder.
  TGetRec* Queue(const std::string& url, const std::string& local = "site/file.bin") {
    // The raw pointer is taken before AddToQueue, which may move the record out of the unique_ptr.
    // It stays usable just as long as the record lives, so tests ask Queued() before reading a
    // record that may have finished.
    auto record = std::make_unique<TGetRec>();
    record->Project = project_;
    record->URL = url;
    record->FName = Path("dl/" + local);
    // Splits at the last slash: a name ending in "dl/site/file.bin" gives a Path ending in
    // "dl/site" and the RFile "file.bin".
    record->Path = record->FName.substr(0, record->FName.rfind('/'));
    record->RFile = record->FName.substr(record->FName.rfind('/') + 1);
    TGetRec* raw = record.get();
    manager_->AddToQueue(record, false, false, false);
    return raw;
  }
  // Compares addresses without reading the record, so it can also be asked about one that has been
  // freed. A project with no queue counts as not holding it.
  bool Queued(const TGetRec* record) const {
    if (project_->Queue == nullptr) return false;
    const auto& records = project_->Queue->Records;
    return std::any_of(records.begin(), records.end(), [record](const auto& r) { return r.get() == record; });
  }
  // Fetches the record on the real connection and returns the request the
  // server got for it, once the transfer is over.
  std::string FetchOverWire(TGetRec& record) {
    // Requests pile up during a test, so the count before the fetch tells a new one from the old.
    // Waiting for the request first matters: a connection that has not become active yet would
    // pass the second wait at once.
    const size_t before = RequestCount();
    FetchRecord(record, Connection());
    EXPECT_TRUE(PumpUntil([&] { return RequestCount() > before; }));
    EXPECT_TRUE(PumpUntil([&] { return !Connection().Active(); }));
    std::lock_guard lock(mutex_);
    return requests_.empty() ? std::string() : requests_.back();
  }
  // Fetches in mode 7, which prepares the request and starts nothing.
  void FetchDry(TGetRec& record) {
    // The mode stays set on the project afterwards, so a test that goes on to a real fetch must
    // choose its mode again.
    project_->RunMode = 7;
    FetchRecord(record, Connection());
  }
  static std::string HeaderLine(const std::string& request, const std::string& name) {
    // The leading line break ties the match to the start of a header line, so the name cannot
    // match inside another value. For "\r\nCookie: sid=42\r\n" the result is "Cookie: sid=42",
    // without either break; a header that is absent gives an empty string. The name is
    // case-sensitive.
    const size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const size_t end = request.find("\r\n", at + 2);
    return request.substr(at + 2, end - at - 2);
  }
  void PlaceFile(const std::string& local, const std::string& content, const std::string& mime,
                 const std::string& modified) {
    WriteFile("dl/" + local, content);
    // The name must contain a folder, because the description is written to the folder part while
    // its FileName holds just the last part.
    const size_t cut = local.rfind('/');
    TDescr3Rec description;
    description.FileName = local.substr(cut + 1);
    description.MIMEType = mime;
    description.Modf = modified;
    description.OLen = static_cast<int32_t>(content.size());
    WriteDescription(Path("dl/" + local.substr(0, cut)), description);
  }

  TDContainer* folder_ = nullptr;
  TDClass* project_ = nullptr;
  std::unique_ptr<TQueueManager> manager_;
  vt::testing::TScriptedServer server_;
  // Guards requests_, which the server's handler fills while the test reads it.
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int32_t> fetchDone_;
  std::vector<std::string> stops_;
  bool savedNtlm_ = false;
  bool savedSharedCookies_ = false;
};

// --- proxy entries -----------------------------------------------------------

TEST(FetchProxyEntryTest, EntriesParseIntoKindHostPortAndCredentials) {
  struct TCase {
    std::string entry;
    bool proxy;
    int32_t kind;
    std::string host;
    int32_t port;
    std::string user, password;
  };
  const TCase cases[] = {
      {"proxy.test:8080", true, 1, "proxy.test", 8080, "", ""},
      {"2,socks.test:1080", true, 2, "socks.test", 1080, "", ""},
      {"4,ann:secret@s5.test:1081", true, 4, "s5.test", 1081, "ann", "secret"},
      {"bob@cache.test:3128", true, 1, "cache.test", 3128, "bob", ""},
      {"a:b:c@x@cache.test:81", true, 1, "cache.test", 81, "a", "b:c@x"},
      {"7, odd.test :99", true, 7, "odd.test", 99, "", ""},
      {"cache.test:port", true, 1, "cache.test", 80, "", ""},
      {"cache.test", true, 1, "cache.test", 80, "", ""},
      // Not a proxy: a URL, a colon before the kind's comma, no host.
      {"http://cache.test:8080", false, 0, "keep", 5, "keep", "keep"},
      {"1,http://cache.test/", false, 0, "keep", 5, "keep", "keep"},
      {"host:1,2", false, 0, "keep", 5, "keep", "keep"},
      {":8080", false, 0, "keep", 5, "keep", "keep"},
      {"3,u:p@:80", false, 0, "keep", 5, "keep", "keep"},
      {"", false, 0, "keep", 5, "keep", "keep"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.entry);
    // The starting values show what a rejected entry may touch: kind must go from -1 to 0, while
    // host, port and credentials keep what the caller had.
    int32_t kind = -1, port = 5;
    std::string host = "keep", user = "keep", password = "keep";
    EXPECT_EQ(ParseProxyEntry(c.entry, kind, host, port, user, password), c.proxy);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
  }
}

TEST(FetchProxyEntryTest, AnEntryThatIsNoProxyOnlyMakesTheConnectionDirect) {
  net::THTTPClient client(true);
  ApplyProxyEntry(client, "4,ann:secret@s5.test:1081");
  EXPECT_EQ(client.ProxyKind, net::kProxySocks5);
  EXPECT_EQ(client.ProxyHost, "s5.test");
  EXPECT_EQ(client.ProxyPort, 1081);
  EXPECT_EQ(client.ProxyUser, "ann");
  EXPECT_EQ(client.ProxyPassword, "secret");
  ApplyProxyEntry(client, "http://elsewhere.test/");
  EXPECT_EQ(client.ProxyKind, net::kProxyNone);
  // The old host stays behind when the connection becomes direct, so ProxyKind, not ProxyHost,
  // tells whether a proxy is in use.
  EXPECT_EQ(client.ProxyHost, "s5.test");
}

class FetchGlobalProxyTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    InitParams();
  }
  void TearDown() override {
    // The parameters outlive the test, so the list and its position are emptied for whichever test
    // runs next.
    Params().Proxies.clear();
    Params().ProxyIndex = 0;
    TempFolderTest::TearDown();
  }
  static std::vector<std::string> Picks(int32_t protocol, int n) {
    std::vector<std::string> picks;
    // NextGlobalProxy moves ProxyIndex on, so repeated calls walk through the list.
    for (int i = 0; i < n; ++i) picks.push_back(NextGlobalProxy(protocol));
    return picks;
  }
};

TEST_F(FetchGlobalProxyTest, RotationSkipsSwitchedOffEntriesAndKindsTheProtocolCannotUse) {
  Params().Proxies = {"3,ftp-only.test:21", "-1,off.test:1",   "", "1,a.test:1", "5,streams.test:2",
                      "c.test:3",           "6,connect.test:4"};
  struct TCase {
    int32_t protocol;
    std::vector<std::string> picks;
  };
  // For HTTP the walk passes over the kind 3, switched-off and empty entries, picks a.test, passes
  // over kind 5, picks c.test, passes over kind 6 and wraps round to a.test. FTP also accepts kind
  // 3, RTSP accepts kind 5, and the kBttp protocol takes every entry that is switched on.
  const TCase cases[] = {
      {net::kProtocolHttp, {"1,a.test:1", "c.test:3", "1,a.test:1"}},
      {net::kProtocolHttps, {"1,a.test:1", "c.test:3", "1,a.test:1"}},
      {net::kProtocolFtp, {"3,ftp-only.test:21", "1,a.test:1", "c.test:3", "3,ftp-only.test:21"}},
      {net::kProtocolRtsp, {"1,a.test:1", "5,streams.test:2", "c.test:3", "1,a.test:1"}},
      {net::kProtocolBttp, {"3,ftp-only.test:21", "1,a.test:1", "5,streams.test:2", "c.test:3", "6,connect.test:4"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.protocol);
    // Without this a row would start wherever the previous one stopped.
    Params().ProxyIndex = 0;
    EXPECT_EQ(Picks(c.protocol, static_cast<int>(c.picks.size())), c.picks);
  }
}

TEST_F(FetchGlobalProxyTest, NoUsableEntryGivesNoneAndAnIndexOutOfRangeStartsOver) {
  EXPECT_EQ(NextGlobalProxy(net::kProtocolHttp), "");
  Params().Proxies = {"-h.test:1", "3,f.test:2"};
  // A leading minus switches off the first entry and HTTP cannot use kind 3, so a full round finds
  // nothing. The index must then stay at 1.
  Params().ProxyIndex = 1;
  EXPECT_EQ(NextGlobalProxy(net::kProtocolHttp), "");
  EXPECT_EQ(Params().ProxyIndex, 1);
  Params().Proxies = {"a.test:1", "b.test:2"};
  // Index 9 lies outside a list of two, so the search starts at entry 0 and leaves the index at 1
  // for the next call.
  Params().ProxyIndex = 9;
  EXPECT_EQ(NextGlobalProxy(net::kProtocolHttp), "a.test:1");
  EXPECT_EQ(Params().ProxyIndex, 1);
}

TEST_F(FetchRecordTest, ProjectProxiesRotatePerRecordAndTheGlobalListServesTheRest) {
  project_->Proxies = {"1,p1.test:81", "2,p2.test:82"};
  // Position 5 is beyond the two entries, so the first record gets p1, the second p2, and the
  // third p1 again.
  project_->ProxyPtr = 5;
  std::vector<std::string> hosts;
  for (int i = 0; i < 3; ++i) {
    FetchDry(*Queue("http://site.test/" + std::to_string(i)));
    hosts.push_back(Client().ProxyHost + ":" + std::to_string(Client().ProxyKind));
  }
  EXPECT_EQ(hosts, (std::vector<std::string>{"p1.test:1", "p2.test:2", "p1.test:1"}));
  project_->Proxies.clear();
  // With the project's own list empty the global one is used under the same rules: an HTTP record
  // passes over the kind 3 entry, and the entry without a kind is taken as an HTTP proxy.
  Params().Proxies = {"3,ftp-only.test:21", "9.9.9.9:3128"};
  FetchDry(*Queue("http://site.test/global"));
  EXPECT_EQ(Client().ProxyHost, "9.9.9.9");
  EXPECT_EQ(Client().ProxyKind, net::kProxyHttp);
  // With both lists empty the client must go back to a direct connection, even though the previous
  // record left a proxy on it.
  Params().Proxies.clear();
  FetchDry(*Queue("http://site.test/direct"));
  EXPECT_EQ(Client().ProxyKind, net::kProxyNone);
}

// --- limits and disk space --------------------------------------------------

TEST_F(FetchRecordTest, ProjectLimitsStopOrSuspendAtTheirBoundary) {
  struct TCase {
    const char* name;
    bool search;
    int32_t limNumber;
    int64_t size;
    const char* additional;
    bool started;
    bool suspended;
  };
  // The two limits behave differently at equality. A LimTSize of 100 allows 100 * 1024 = 102400
  // bytes and refuses 102401, whereas one found file already stops a search whose LimNumber is 1
  // and passes when it is 2.
  const TCase cases[] = {
      {"size at the limit", false, 0, 100 * 1024, "", true, false},
      {"one byte over", false, 0, 100 * 1024 + 1, "", false, false},
      {"one byte over, suspending", false, 0, 100 * 1024 + 1, "x;SuspendToFileOnLimit=held", false, true},
      {"search files below the limit", true, 2, 0, "", true, false},
      {"search files over the limit", true, 1, 0, "", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fetchDone_.clear();
    services_.suspendedTo.clear();
    project_->LimBTSize = true;
    project_->LimTSize = 100;
    project_->LSize = c.size;
    project_->Search = c.search;
    project_->LimBNumber = c.search;
    project_->LimNumber = c.limNumber;
    project_->LFiles = 1;
    // The suspend option is found behind another part separated by a semicolon, and its value
    // "held" becomes the file name "held.qnq".
    project_->Additional = c.additional;
    TGetRec* record = Queue("http://site.test/a.bin");
    FetchDry(*record);
    EXPECT_EQ(fetchDone_.size() == 2, c.started);
    EXPECT_EQ(services_.suspendedTo, c.suspended ? std::vector<std::string>{"held.qnq"} : std::vector<std::string>{});
    // A record that was not suspended must be gone from the queue, whether it ran or was refused.
    // Its fields are read only in the suspended branch, where the record is known to be still
    // there.
    EXPECT_FALSE(Queued(record) && !c.suspended);
    if (c.suspended) {
      EXPECT_TRUE(Queued(record));
      EXPECT_FALSE(record->InProgress);
      // Keeps the held record from staying in the queue for a later row.
      manager_->RemoveRecord(*record);
    }
  }
}

TEST_F(FetchRecordTest, FreeSpaceAtTheMinimumPassesAndOneByteLessStopsEverything) {
  const int64_t minimum = 5 * 1048576;
  std::string asked;
  int64_t free = minimum;
  // The lambda refers to the local variables, so assigning to free later changes the next answer
  // without a new probe.
  SetFreeDiskSpaceProbe([&](const std::string& path) {
    asked = path;
    return free;
  });
  TGetRec* record = Queue("http://site.test/a.bin");
  // Copied now because the record may be freed once its fetch completes. The second record uses
  // the same default local name, so the copy serves both halves.
  const std::string name = record->FName;
  FetchDry(*record);
  EXPECT_EQ(asked, name);
  EXPECT_EQ(fetchDone_, (std::vector<int32_t>{-1, 0}));
  EXPECT_TRUE(stops_.empty());

  // 5242879 bytes against a minimum of 5242880: equality passes and one byte less stops.
  free = minimum - 1;
  fetchDone_.clear();
  record = Queue("http://site.test/a.bin");
  FetchDry(*record);
  EXPECT_TRUE(fetchDone_.empty());
  EXPECT_FALSE(Queued(record));
  EXPECT_EQ(stops_, std::vector<std::string>{"Not enough disk space(5242879 free, min 5242880 required): " + name});
  EXPECT_EQ(LowDiskMessage(),
            "Low disk space. Project \"Pictures\" stopped. Please use the Clean feature in Options dialog | "
            "Directories to remove unused files and Web sites.");
  EXPECT_EQ(LowDiskPath(), name);
  EXPECT_EQ(project_->Queue, nullptr);  // every download stopped
}

// With a wide margin above the minimum the disk is not asked for every file;
// near the minimum it is, and the stop comes at the first file short of it.
TEST_F(FetchRecordTest, FreeSpaceIsAskedLessOftenOnlyFarAboveTheMinimum) {
  const int64_t minimum = 5 * 1048576;
  int asked = 0;
  // 2 GiB above the minimum counts as a wide margin, while the 512 MiB used further down does not,
  // so the switch to asking for every file lies between the two.
  int64_t free = minimum + (int64_t{2} << 30);
  SetFreeDiskSpaceProbe([&](const std::string&) {
    ++asked;
    return free;
  });
  for (int i = 0; i < 10; ++i) FetchDry(*Queue("http://site.test/a" + std::to_string(i) + ".bin"));
  EXPECT_GE(asked, 1);
  EXPECT_LT(asked, 10);  // ten files within a second share one answer
  EXPECT_TRUE(stops_.empty());

  // Close to the minimum: every file asks, and the one short of it stops all.
  free = minimum + (int64_t{512} << 20);
  SetFreeDiskSpaceProbe([&](const std::string&) {
    ++asked;
    return free;
  });
  asked = 0;
  for (int i = 0; i < 5; ++i) FetchDry(*Queue("http://site.test/b" + std::to_string(i) + ".bin"));
  // Even the first of these files must ask, so an answer obtained under the wide margin may not be
  // carried over to it.
  EXPECT_EQ(asked, 5);
  EXPECT_TRUE(stops_.empty());
  free = minimum - 1;
  TGetRec* record = Queue("http://site.test/c.bin");
  FetchDry(*record);
  EXPECT_EQ(asked, 6);
  EXPECT_EQ(stops_.size(), 1u);
  EXPECT_FALSE(Queued(record));
}

TEST_F(FetchRecordTest, LowDiskSpaceSuspendsWhenTheProjectAsksForIt) {
  SetFreeDiskSpaceProbe([](const std::string&) { return int64_t{0}; });
  // Written in lower case here and in mixed case in the limits test, so the option name is matched
  // without regard to case.
  project_->Additional = "suspendtofileonlimit=low";
  TGetRec* record = Queue("http://site.test/b.bin");
  FetchDry(*record);
  EXPECT_EQ(services_.suspendedTo, std::vector<std::string>{"low.qnq"});
  EXPECT_EQ(stops_, std::vector<std::string>{"Not enough disk space(0 free, min 5242880 required): " + record->FName});
  EXPECT_EQ(LowDiskMessage(),
            "Low disk space. Project \"Pictures\" suspended to a file. Please use the Clean feature in Options "
            "dialog | Directories to remove unused files and Web sites.");
  // Suspending keeps the record queued, unlike a plain stop, which drops the project's queue. That
  // is also why record->FName can still be read above.
  EXPECT_TRUE(Queued(record));
  EXPECT_TRUE(fetchDone_.empty());
}

TEST_F(FetchRecordTest, UnknownFreeSpaceNeverStops) {
  // A negative answer means the free space is unknown, which must not be treated as zero: a probe
  // returning 0 does stop the project.
  SetFreeDiskSpaceProbe([](const std::string&) { return int64_t{-1}; });
  FetchDry(*Queue("http://site.test/a.bin"));
  TGetRec* network = Queue("http://site.test/c.bin");
  // Changed after queueing, so the fetch itself meets a name on a network share. Both records must
  // still run, giving the pair -1, 0 twice.
  network->FName = "\\\\server\\share\\c.bin";
  FetchDry(*network);
  EXPECT_EQ(fetchDone_, (std::vector<int32_t>{-1, 0, -1, 0}));
  EXPECT_TRUE(stops_.empty());
}

// --- existing files -----------------------------------------------------------

TEST_F(FetchRecordTest, ModeZeroAsksAgainWithTheDescribedDate) {
  Serve();
  PlaceFile("site/pic.gif", "GIF89a-picture", "image/gif", "Wed, 01 Jan 2020 00:00:00 GMT");
  project_->RunMode = 0;
  const std::string request = FetchOverWire(*Queue(server_.Url("/pic.gif"), "site/pic.gif"));
  // The date comes from the stored description and is sent word for word.
  EXPECT_EQ(HeaderLine(request, "If-Modified-Since"), "If-Modified-Since: Wed, 01 Jan 2020 00:00:00 GMT");
}

TEST_F(FetchRecordTest, ModeTwoFetchesAKeptPageWithoutItsPrimaryCopyAgain) {
  Serve();
  PlaceFile("site/page.htm", "<html></html>", "text/html", "Wed, 01 Jan 2020 00:00:00 GMT");
  project_->RunMode = 2;
  const std::string request = FetchOverWire(*Queue(server_.Url("/page.htm"), "site/page.htm"));
  EXPECT_EQ(request.rfind("GET /page.htm ", 0), 0u) << request;
  // Without a date the server cannot answer "not modified", so the page arrives in full.
  EXPECT_EQ(HeaderLine(request, "If-Modified-Since"), "");
}

TEST_F(FetchRecordTest, ModeTwoCompletesAPageWithItsPrimaryCopyAsNotModified) {
  Serve();
  PlaceFile("site/page.htm", "<html></html>", "text/html", "Wed, 01 Jan 2020 00:00:00 GMT");
  WriteFile("dl/site/page.htm.primary", "<html></html>");
  project_->RunMode = 2;
  // Calls FetchRecord directly, because FetchOverWire would wait for a request that is not sent.
  // The kept ".primary" copy lets the fetch finish locally with status 304.
  FetchRecord(*Queue(server_.Url("/page.htm"), "site/page.htm"), Connection());
  platform::ProcessMessages();
  EXPECT_EQ(Client().StatusCode, 304);
  EXPECT_FALSE(Connection().Active());
  EXPECT_EQ(std::count(fetchDone_.begin(), fetchDone_.end(), -1), 0);
  EXPECT_EQ(server_.Accepted(), 0);
}

TEST_F(FetchRecordTest, AStartRecordFindsItsFileInAnOverflowFolder) {
  // The wanted file sits in the second overflow folder and the first holds a different one, so the
  // search has to go past a folder without a match. The record's FName must already point to the
  // found file when OnFindExisting runs.
  WriteFile("dl/site/%&Ovrl.tmp", "1000");
  WriteFile("dl/site/%&ovr0/other.gif", "GIF89a");
  WriteFile("dl/site/%&ovr1/pic.gif", "GIF89a");
  std::string seen;
  project_->OnFindExisting = [&](TGetRec& record, TDescr3Rec&) {
    seen = record.FName + (record.RFileExists ? " exists" : " missing");
  };
  TGetRec* record = Queue("http://site.test/pic.gif", "site/pic.gif");
  record->StartingURL = true;
  FetchDry(*record);
  EXPECT_EQ(seen, Path("dl/site/%&ovr1/pic.gif") + " exists");
}

TEST_F(FetchRecordTest, AFileInTheOtherDownloadFolderCountsAsExisting) {
  Serve();
  WriteFile("old/site/pic.gif", "GIF89a");
  // The file is looked up under the same relative path, "site/pic.gif", in the other folder. Being
  // no page, it needs no ".primary" copy to count as complete in mode 2.
  project_->OtherDownloadDir = Path("old");
  project_->RunMode = 2;
  FetchRecord(*Queue(server_.Url("/pic.gif"), "site/pic.gif"), Connection());
  platform::ProcessMessages();
  EXPECT_EQ(Client().StatusCode, 304);
  EXPECT_EQ(server_.Accepted(), 0);
  // Nothing exists under this folder, so the same URL now has to reach the server.
  project_->OtherDownloadDir = Path("elsewhere");
  FetchOverWire(*Queue(server_.Url("/pic.gif"), "site/pic.gif"));
  EXPECT_EQ(server_.Accepted(), 1);
}

TEST_F(FetchRecordTest, AFolderWhereTheFileWouldGoQueuesTheURLAsAFolder) {
  project_->URL = "http://site.test/";
  project_->RunMode = 2;
  ASSERT_TRUE(platform::CreateDirectory(Path("dl")));
  ASSERT_TRUE(platform::CreateDirectory(Path("dl/site")));
  ASSERT_TRUE(platform::CreateDirectory(Path("dl/site/gallery")));
  std::vector<std::pair<std::string, int32_t>> changes;
  manager_->OnQueueChange = [&](void*, TGetRec* record, int32_t, const std::string& text, int32_t kind) {
    if (record != nullptr) changes.emplace_back(text + " -> " + record->URL, kind);
  };
  // The local name is already taken by a directory, so no file can be written there. The same
  // record stays queued with a slash added to its URL, which is why QueueCount remains 1 and no
  // completion is reported.
  TGetRec* record = Queue("http://site.test/gallery", "site/gallery");
  FetchRecord(*record, Connection());
  ASSERT_TRUE(Queued(record));
  EXPECT_EQ(record->URL, "http://site.test/gallery/");
  EXPECT_FALSE(record->InProgress);
  EXPECT_EQ(changes, (std::vector<std::pair<std::string, int32_t>>{
                         {"http://site.test/gallery -> http://site.test/gallery/", kQueueChangeURL}}));
  EXPECT_TRUE(fetchDone_.empty());
  EXPECT_EQ(project_->QueueCount, 1);
}

// --- the request ---------------------------------------------------------------

TEST_F(FetchRecordTest, CredentialsGoOnlyWhereTheyBelong) {
  Serve();
  project_->User = "pu";
  project_->Psw = "pp";
  struct TCase {
    const char* name;
    std::string host;  // of the fetched URL
    std::string urlPsw;
    bool foreign;
    int32_t pswMethod;
    std::string authorization;
  };
  const std::string start = "127.0.0.1";
  // "localhost" leads to the same server, yet gets no project credentials, so the host's text
  // decides and not its address. Credentials on the record replace the project's. Basic
  // authorization joins user and password with a colon before base64, so a missing half still
  // produces a header.
  const TCase cases[] = {
      {"project credentials at a start host", start, "", false, 0, "Authorization: Basic cHU6cHA="},
      {"another host", "localhost", "", false, 0, ""},
      {"a foreign-server record", start, "", true, 0, ""},
      {"asked-for credentials only", start, "", false, 2, ""},
      {"a password without a user", start, ":pw", false, 0, "Authorization: Basic OnB3"},
      {"a user without a password", start, "u", false, 0, "Authorization: Basic dTo="},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    project_->pswMethod = c.pswMethod;
    project_->FreeCompiledFilters();
    TGetRec* record = Queue("http://" + c.host + ":" + std::to_string(server_.Port()) + "/x.bin");
    record->URLPsw = c.urlPsw;
    record->ForeignServer = c.foreign;
    const std::string request = FetchOverWire(*record);
    EXPECT_EQ(HeaderLine(request, "Authorization"), c.authorization) << request;
    if (c.urlPsw == ":pw") {
      // The client holds this marker as the user name when there is just a password, but the
      // header expected above still encodes an empty user.
      EXPECT_EQ(Client().User(), "\x01");
    }
  }
}

TEST_F(FetchRecordTest, AnNtlmUserNameSwitchesTheConnectionToNtlm) {
  TGetRec* record = Queue("http://site.test/x.bin");
  // The escaped text reads \\ntlm\DOMAIN\ann:pw. The prefix is cut off, and the rest splits at the
  // colon into the user DOMAIN\ann and the password pw.
  record->URLPsw = "\\\\ntlm\\DOMAIN\\ann:pw";
  FetchDry(*record);
  EXPECT_EQ(Client().User(), "DOMAIN\\ann");
  EXPECT_EQ(Client().Password(), "pw");
  EXPECT_TRUE(Client().UseWinInet);
  // A record without such a name must turn the switch off again on the same client.
  FetchDry(*Queue("http://site.test/y.bin"));
  EXPECT_FALSE(Client().UseWinInet);
}

TEST_F(FetchRecordTest, RefererCookieAgentAndPostBodyReachTheServer) {
  Serve();
  struct TCase {
    const char* name;
    std::string globalReferer, referer, cookie, post;
    std::string refererLine, cookieLine, typeLine;
  };
  const TCase cases[] = {
      {"the record's referer", "", "http://ref.test/page", "", "", "Referer: http://ref.test/page", "", ""},
      {"the project's referer wins", "http://global.test/", "http://ref.test/", "", "", "Referer: http://global.test/",
       "", ""},
      {"\"none\" sends none", "NONE", "http://ref.test/", "", "", "", "", ""},
      {"a local referer is not sent", "", "FILE:///home/page.htm", "", "", "", "", ""},
      {"the record's cookie", "", "", "sid=42", "", "", "Cookie: sid=42", ""},
      {"a form body", "", "", "", "a=1&end", "", "", "Content-Type: application/x-www-form-urlencoded"},
      {"a text body", "", "", "", "line\r\nend", "", "", "Content-Type: text/plain; charset=UTF-8"},
  };
  project_->UserAgent = "Fetcher/2.0";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    project_->GlobalReferer = c.globalReferer;
    TGetRec* record = Queue(server_.Url("/x.bin"));
    record->Referer = c.referer;
    record->Cookie = c.cookie;
    record->PostData = c.post;
    const std::string request = FetchOverWire(*record);
    EXPECT_EQ(HeaderLine(request, "Referer"), c.refererLine);
    EXPECT_EQ(HeaderLine(request, "Cookie"), c.cookieLine);
    EXPECT_EQ(HeaderLine(request, "Content-Type"), c.typeLine);
    EXPECT_EQ(HeaderLine(request, "User-Agent"), "User-Agent: Fetcher/2.0");
  }
}

TEST_F(FetchRecordTest, TheRecordsCookieAlsoReachesTheServerThroughTheInternetLibrary) {
  // The engine's options send HTTP through the internet library, which
  // takes the cookie text as it stands instead of asking the handler.
  net::ClientSettings().UseNTLM = true;
  Serve();
  TGetRec* record = Queue(server_.Url("/x.bin"));
  record->Cookie = "sid=42";
  record->Referer = "http://ref.test/page";
  const std::string request = FetchOverWire(*record);
  // An exact match, so a cookie left in the shared store would break it; SetUp clears the store
  // for that reason.
  EXPECT_EQ(HeaderLine(request, "Cookie"), "Cookie: sid=42") << request;
  EXPECT_EQ(HeaderLine(request, "Referer"), "Referer: http://ref.test/page");
}

TEST_F(FetchRecordTest, ConnectionSettingsComeFromTheProjectAndTheOptions) {
  project_->Timeout = 7;
  project_->ReuseFtp = true;
  project_->IgnoreErrors = true;
  project_->ModifiedSince = "Mon, 02 Mar 2020 10:00:00 GMT";
  project_->IID = 1;
  // The ".TORRENT" ending selects the protocol, in capitals and despite the file scheme.
  FetchDry(*Queue("file:///home/user/Linux.TORRENT"));
  net::THTTPClient& client = Client();
  EXPECT_EQ(client.Protocol(), net::kProtocolBttp);
  // The project's timeout is multiplied by 1000, whereas the general one, used when the project
  // has 0, is taken over unchanged.
  EXPECT_EQ(client.TimeOut, 7000);
  EXPECT_TRUE(client.KeepFTPAlive);
  EXPECT_TRUE(client.ReadErrorBodies);
  EXPECT_EQ(client.IfModifiedSince, "Mon, 02 Mar 2020 10:00:00 GMT");
  EXPECT_EQ(client.OwnerTag, 1);
  EXPECT_EQ(client.TorrentFolder, Path("dl") + "/BitTorrent/");
  EXPECT_EQ(client.TunnelPort, 80);
  project_->Timeout = 0;
  FetchDry(*Queue("http://site.test/a"));
  EXPECT_EQ(client.TimeOut, Params().Timeout);
}

// --- handlers and wiring ---------------------------------------------------------

TEST_F(FetchRecordTest, SiteCookiesLocalFilesAndTorrentFilesReachTheRecord) {
  // This record is not queued; the handlers are called directly, as the client would call them
  // during a transfer.
  TGetRec record;
  record.Project = project_;
  std::string cookie;
  record.URL = "http://www.gallery-site.invalid/set/1";
  SupplyCookie(record, Client(), cookie);
  EXPECT_EQ(cookie, "adult_ok=1");
  // The record's own cookie replaces the one supplied for the site and is not appended to it.
  record.Cookie = "own=1";
  SupplyCookie(record, Client(), cookie);
  EXPECT_EQ(cookie, "own=1");

  record.FName = Path("capture.asf");
  // While the file is missing the output must keep its old value; it is filled once the file
  // exists.
  std::string local = "unchanged";
  GetExistingFile(record, Client(), local);
  EXPECT_EQ(local, "unchanged");
  WriteFile("capture.asf", "ASF");
  GetExistingFile(record, Client(), local);
  EXPECT_EQ(local, record.FName);

  std::vector<std::string> done;
  manager_->OnFileDone = [&](TGetRec& r, int64_t size) { done.push_back(r.FName + "#" + std::to_string(size)); };
  ReportTorrentFile(record, Client(), "/dl/BitTorrent/part1.iso");
  EXPECT_EQ(done, std::vector<std::string>{"/dl/BitTorrent/part1.iso#0"});
  // The callback saw the torrent's file as FName, but the record must have its own name back
  // afterwards.
  EXPECT_EQ(record.FName, Path("capture.asf"));
}

TEST_F(FetchRecordTest, TheManagerFetchesOnItsRealConnections) {
  Serve();
  TGetRec* record = Queue(server_.Url("/wired.bin"));
  // Here the manager chooses the record and the connection itself, which checks the wiring that
  // the other tests bypass by calling FetchRecord.
  manager_->StartNext(false);
  ASSERT_TRUE(PumpUntil([&] { return RequestCount() == 1; }));
  // The completion may have freed the record already: ask the queue first.
  EXPECT_TRUE(!Queued(record) || record->InProgress);
  // Held to the end of the test body and released before TearDown stops the server.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(requests_[0].rfind("GET /wired.bin ", 0), 0u);
}

}  // namespace
}  // namespace vt::engine
