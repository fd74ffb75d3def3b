// Loopback BitTorrent download of a 200 MB torrent: a bttp client against
// aria2c downloading the same torrent, both from one aria2c seeder found
// through opentracker, in the same run.
//
// The two take turns, round after round, so that a change of load on the
// machine falls on both alike; each side's median over the rounds gives the
// figure, and the ratio of the medians is printed at the end. aria2c's time
// includes its process start, as curl's does in the HTTP benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "net/bittorrent/torrent.h"
#include "net/client/http_client.h"
#include "net/protocols.h"
#include "platform/message_loop.h"
#include "tests/support/real_server.h"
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
    vt::net::InstallBuiltInProtocols();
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

// Seconds of one download through a bttp client; negative when it failed.
double ClientDownload(int round) {
  vt::net::FreeTorrents();  // the registry would remember the pieces of the last round
  const std::string target = setup->folder.Path("ours" + std::to_string(round));
  vt::net::THTTPClient client;
  int code = -1;
  client.OnDone = [&](vt::net::THTTPClient&, int32_t result, uint8_t) { code = result; };
  client.SetURL("bttp://" + setup->torrent);
  client.TorrentFolder = target;
  const auto start = std::chrono::steady_clock::now();
  if (!client.Start()) return -1;
  while (code < 0 && Elapsed(start) < 600) vt::platform::TMessageLoop::Current().WaitAndDispatch(100);
  const double seconds = Elapsed(start);
  std::error_code ignored;
  const bool whole = std::filesystem::file_size(target + "/big.bin", ignored) == static_cast<uintmax_t>(kFileSize);
  std::filesystem::remove_all(target, ignored);
  return code == vt::net::kDoneComplete && whole ? seconds : -1;
}

double Aria2Download(int round) {
  const std::string target = setup->folder.Path("theirs" + std::to_string(round));
  const auto start = std::chrono::steady_clock::now();
  const bool ok = vt::testing::TAria2::Download(setup->torrent, target);
  const double seconds = Elapsed(start);
  std::error_code ignored;
  std::filesystem::remove_all(target, ignored);
  return ok ? seconds : -1;
}

// One round: the client, then aria2c. The iteration time is the client's.
void BM_ClientThenAria2(benchmark::State& state) {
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setup = std::make_unique<TSetup>();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vt::net::FreeTorrents();
  setup.reset();
  const double ours = Median(clientSeconds), theirs = Median(aria2Seconds);
  if (ours > 0 && theirs > 0) {
    std::printf(
        "medians of %zu alternating rounds, %lld MB each: client %.0f MB/s, aria2c %.0f MB/s, client/aria2c "
        "time %.2f\n",
        clientSeconds.size(), static_cast<long long>(kFileSize >> 20), kFileSize / ours / 1e6, kFileSize / theirs / 1e6,
        ours / theirs);
  }
  return 0;
}
