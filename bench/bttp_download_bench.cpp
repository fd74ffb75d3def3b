// Loopback BitTorrent downloads: a bttp client against aria2c downloading
// the same torrent from the same seeders, in the same run.
//
// BM_ClientThenAria2: a 200 MB torrent from one aria2c seeder found through
// opentracker.
// BM_EightDelayedPeers: a 64 MB torrent from eight aria2c seeders, each
// reached through a relay of ours that holds every chunk 20 ms in each
// direction, so that a client that asks one block at a time waits a round
// trip per block. A tracker of ours lists the relays (and nothing to the
// seeders, so that they do not dial each other).
//
// The two take turns, round after round, so that a change of load on the
// machine falls on both alike; each side's median over the rounds gives the
// figure, and the ratio of the medians is printed at the end. aria2c's time
// includes its process start, as curl's does in the HTTP benchmark.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "net/bittorrent/torrent.h"
#include "net/client/http_client.h"
#include "net/protocols.h"
#include "platform/message_loop.h"
#include "tests/support/real_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/torrent_servers.h"

namespace {

using vt::bench::Elapsed;
using vt::bench::Median;

constexpr int64_t kFileSize = int64_t{200} << 20;
constexpr int kRounds = 3;

struct TSetup {
  // Declared first, so removed last: the servers stop before their folder goes.
  vt::testing::TTempFolder folder;
  vt::testing::TOpentracker tracker;
  vt::testing::TAria2 seeder;
  std::string torrent;
  bool ready = false;
  TSetup() {
    std::mt19937 random(1);
    std::string bytes(static_cast<size_t>(kFileSize), '\0');
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(random());
    std::filesystem::create_directories(folder.Path("seed"));
    vt::testing::WriteTextFile(folder.Path("seed/big.bin"), bytes);
    const int port = vt::testing::FreeLoopbackPort();
    torrent = folder.Path("big.torrent");
    ready = vt::testing::MakeTorrent(folder.Path("seed/big.bin"),
                                     {"http://127.0.0.1:" + std::to_string(port) + "/announce"}, 20, torrent);
    const std::string hash = vt::testing::TransmissionInfoHash(torrent);
    ready = ready && tracker.Start({hash}, port) && seeder.StartSeeder(torrent, folder.Path("seed")) &&
            tracker.WaitForSeeders(hash, 1);
  }
};

std::unique_ptr<TSetup> setup;
std::vector<double> clientSeconds, aria2Seconds;

// Seconds of one download of `torrent` (`size` bytes, one file `name`)
// through a bttp client into `target`; negative when it failed.
double ClientDownload(const std::string& torrent, const std::string& name, int64_t size, const std::string& target) {
  vt::net::FreeTorrents();  // the registry would remember the pieces of the last round
  vt::net::THTTPClient client;
  int code = -1;
  client.OnDone = [&](vt::net::THTTPClient&, int32_t result, uint8_t) { code = result; };
  client.SetURL("bttp://" + torrent);
  client.TorrentFolder = target;
  const auto start = std::chrono::steady_clock::now();
  if (!client.Start()) return -1;
  while (code < 0 && Elapsed(start) < 600) vt::platform::TMessageLoop::Current().WaitAndDispatch(100);
  const double seconds = Elapsed(start);
  std::error_code ignored;
  const bool whole = std::filesystem::file_size(target + "/" + name, ignored) == static_cast<uintmax_t>(size);
  std::filesystem::remove_all(target, ignored);
  return code == vt::net::kDoneComplete && whole ? seconds : -1;
}

double Aria2Download(const std::string& torrent, const std::string& target) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = vt::testing::TAria2::Download(torrent, target);
  const double seconds = Elapsed(start);
  std::error_code ignored;
  std::filesystem::remove_all(target, ignored);
  return ok ? seconds : -1;
}

double ClientDownload(int round) {
  return ClientDownload(setup->torrent, "big.bin", kFileSize, setup->folder.Path("ours" + std::to_string(round)));
}

double Aria2Download(int round) {
  return Aria2Download(setup->torrent, setup->folder.Path("theirs" + std::to_string(round)));
}

// One round: the client, then aria2c. The iteration time is the client's.
void BM_ClientThenAria2(benchmark::State& state) {
  if (!setup) setup = std::make_unique<TSetup>();
  if (!setup->ready) {
    state.SkipWithError("the tracker or the seeder did not start");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    const double ours = ClientDownload(round);
    const double theirs = Aria2Download(round);
    ++round;
    if (ours < 0 || theirs < 0) {
      state.SkipWithError(ours < 0 ? "the client's download failed" : "aria2c failed");
      break;
    }
    state.SetIterationTime(ours);
    clientSeconds.push_back(ours);
    aria2Seconds.push_back(theirs);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(BM_ClientThenAria2)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- eight seeders behind 20 ms relays --------------------------------------------

constexpr int64_t kDelayedFileSize = int64_t{64} << 20;
constexpr int kDelayedSeeders = 8;
constexpr auto kRelayDelay = std::chrono::milliseconds(20);

// Carries the bytes from one socket to another, each chunk held back until
// kRelayDelay after it arrived. Its reader and sender threads are joined by
// Wait; the sender half-closes `to` once `from` has closed and all is sent.
class TDelayedPipe {
 public:
  TDelayedPipe(int from, int to) : from_(from), to_(to) {
    reader_ = std::thread([this] { Read(); });
    sender_ = std::thread([this] { Send(); });
  }
  ~TDelayedPipe() { Wait(); }
  TDelayedPipe(const TDelayedPipe&) = delete;
  TDelayedPipe& operator=(const TDelayedPipe&) = delete;
  void Wait() {
    if (reader_.joinable()) reader_.join();
    if (sender_.joinable()) sender_.join();
  }

 private:
  void Read() {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::recv(from_, buffer, sizeof buffer, 0);
      std::lock_guard lock(lock_);
      if (got <= 0) {
        ended_ = true;
        changed_.notify_one();
        return;
      }
      chunks_.emplace_back(std::chrono::steady_clock::now() + kRelayDelay, std::string(buffer, size_t(got)));
      changed_.notify_one();
    }
  }
  void Send() {
    for (;;) {
      std::unique_lock lock(lock_);
      changed_.wait(lock, [&] { return !chunks_.empty() || ended_; });
      if (chunks_.empty()) break;
      auto [due, bytes] = std::move(chunks_.front());
      chunks_.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(due);
      size_t sent = 0;
      while (sent < bytes.size()) {
        const ssize_t n = ::send(to_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
      if (sent < bytes.size()) break;
    }
    ::shutdown(to_, SHUT_WR);
    ::shutdown(from_, SHUT_RD);  // the far side is gone: stop reading too
  }

  int from_, to_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> chunks_;
  bool ended_ = false;
  std::thread reader_, sender_;
};

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// A relay to the seeder on `port`: every connection it accepts is carried
// both ways through delayed pipes.
void StartRelay(vt::testing::TScriptedServer& relay, std::shared_ptr<std::atomic<int>> port) {
  relay.Start([port](vt::testing::TScriptedConnection& connection) {
    const int one = 1;
    ::setsockopt(connection.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int upstream = ConnectLoopback(port->load());
    if (upstream < 0) return;
    {
      TDelayedPipe toSeeder(connection.Fd(), upstream);
      TDelayedPipe toClient(upstream, connection.Fd());
    }
    ::close(upstream);
  });
}

// A tracker that answers a downloader's announce (left above 0) with the
// relays as compact peers and a seeder's with no peers.
void StartRelayTracker(vt::testing::TScriptedServer& tracker, const std::vector<int>& relayPorts) {
  std::string compact;
  for (const int port : relayPorts) {
    compact += std::string("\x7f\x00\x00\x01", 4);
    compact.push_back(static_cast<char>(port >> 8));
    compact.push_back(static_cast<char>(port & 0xFF));
  }
  tracker.Start([compact](vt::testing::TScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.empty()) return;
    const bool seeder = request.find("&left=0&") != std::string::npos || request.find("?left=0&") != std::string::npos;
    const std::string peers = seeder ? "" : compact;
    const std::string body = "d8:intervali1800e5:peers" + std::to_string(peers.size()) + ":" + peers + "e";
    connection.Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
  });
}

struct TDelayedSetup {
  vt::testing::TTempFolder folder;
  vt::testing::TScriptedServer tracker;
  std::vector<std::unique_ptr<vt::testing::TScriptedServer>> relays;
  std::vector<std::unique_ptr<vt::testing::TAria2>> seeders;
  std::vector<std::shared_ptr<std::atomic<int>>> seederPorts;
  std::string torrent;
  bool ready = false;
  TDelayedSetup() {
    std::mt19937 random(2);
    std::string bytes(static_cast<size_t>(kDelayedFileSize), '\0');
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(random());
    std::filesystem::create_directories(folder.Path("seed"));
    vt::testing::WriteTextFile(folder.Path("seed/spread.bin"), bytes);
    // The relays first: the tracker lists their ports, and the torrent
    // names the tracker; each relay learns its seeder's port last.
    std::vector<int> relayPorts;
    for (int i = 0; i < kDelayedSeeders; ++i) {
      seederPorts.push_back(std::make_shared<std::atomic<int>>(0));
      relays.push_back(std::make_unique<vt::testing::TScriptedServer>());
      StartRelay(*relays.back(), seederPorts.back());
      relayPorts.push_back(relays.back()->Port());
    }
    StartRelayTracker(tracker, relayPorts);
    torrent = folder.Path("spread.torrent");
    ready = vt::testing::MakeTorrent(folder.Path("seed/spread.bin"), {tracker.Url("/announce")}, 20, torrent);
    for (int i = 0; i < kDelayedSeeders && ready; ++i) {
      seeders.push_back(std::make_unique<vt::testing::TAria2>());
      ready = seeders.back()->StartSeeder(torrent, folder.Path("seed"));
      seederPorts[size_t(i)]->store(seeders.back()->Port());
    }
  }
};

std::unique_ptr<TDelayedSetup> delayed;
double delayedClient = -1, delayedAria2 = -1;

// One run: the client, then aria2c, both through the relays.
void BM_EightDelayedPeers(benchmark::State& state) {
  if (!delayed) delayed = std::make_unique<TDelayedSetup>();
  if (!delayed->ready) {
    state.SkipWithError("the tracker, the relays or the seeders did not start");
    return;
  }
  for (auto _ : state) {
    const double ours = ClientDownload(delayed->torrent, "spread.bin", kDelayedFileSize, delayed->folder.Path("ours"));
    const double theirs = Aria2Download(delayed->torrent, delayed->folder.Path("theirs"));
    if (ours < 0 || theirs < 0) {
      state.SkipWithError(ours < 0 ? "the client's download failed" : "aria2c failed");
      break;
    }
    state.SetIterationTime(ours);
    delayedClient = ours;
    delayedAria2 = theirs;
  }
  state.SetBytesProcessed(state.iterations() * kDelayedFileSize);
}

BENCHMARK(BM_EightDelayedPeers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vt::net::InstallBuiltInProtocols();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vt::net::FreeTorrents();
  setup.reset();
  delayed.reset();
  const double ours = Median(clientSeconds), theirs = Median(aria2Seconds);
  if (ours > 0 && theirs > 0) {
    std::printf(
        "medians of %zu alternating rounds, %lld MB each: client %.0f MB/s, aria2c %.0f MB/s, client/aria2c "
        "time %.2f\n",
        clientSeconds.size(), static_cast<long long>(kFileSize >> 20), kFileSize / ours / 1e6, kFileSize / theirs / 1e6,
        ours / theirs);
  }
  if (delayedClient > 0 && delayedAria2 > 0) {
    std::printf("%d seeders, 20 ms each way, %lld MB: client %.1f s, aria2c %.1f s, client/aria2c time %.2f\n",
                kDelayedSeeders, static_cast<long long>(kDelayedFileSize >> 20), delayedClient, delayedAria2,
                delayedClient / delayedAria2);
  }
  return 0;
}
