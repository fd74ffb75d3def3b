// Loopback download throughput of one THTTPClient against nginx, beside curl
// fetching the same file in the same run.
//
// The two take turns, round after round, so that a change of load on the
// machine falls on both alike; each side's median over the rounds gives the
// figure, and the ratio of the medians is printed at the end. nginx and its
// folder are removed when the program ends.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "net/client/http_client.h"
#include "net/client/http_protocol.h"
#include "platform/message_loop.h"
#include "tests/support/nginx_server.h"
#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"

namespace {

using vt::bench::Elapsed;
using vt::bench::Median;

constexpr int64_t kFileSize = int64_t{200} << 20;
constexpr int kRounds = 15;

struct TSetup {
  // Declared first, so removed last: nginx stops before its folder goes.
  vt::testing::TTempFolder folder;
  vt::testing::TNginxServer nginx;
  std::string url;
  std::string curl;
  TSetup() {
    vt::net::InstallHttpProtocol();
    vt::testing::WriteTextFile(folder.Path("file.bin"), std::string(static_cast<size_t>(kFileSize), 'b'));
    nginx.Start(folder.Root());
    url = nginx.Url("/file.bin");
    curl = vt::testing::RequireProgram("curl");
  }
};

std::unique_ptr<TSetup> setup;
std::vector<double> clientSeconds, curlSeconds;

// Seconds of one download through the client; negative when it fell short.
double ClientDownload(vt::net::THTTPClient& client) {
  int64_t received = 0;
  bool done = false;
  client.OnData = [&](vt::net::THTTPClient&, const char*, bool&, int32_t count) { received += count; };
  client.OnDone = [&](vt::net::THTTPClient&, int32_t, uint8_t) { done = true; };
  const auto start = std::chrono::steady_clock::now();
  client.SetURL(setup->url);
  if (!client.Start()) return -1;
  while (!done) vt::platform::TMessageLoop::Current().WaitAndDispatch(100);
  const double seconds = Elapsed(start);
  return received == kFileSize ? seconds : -1;
}

// Seconds of one download by curl, process start included; negative on failure.
double CurlDownload() {
  const auto start = std::chrono::steady_clock::now();
  if (!vt::testing::RunProgram({setup->curl, "-s", "-o", "/dev/null", setup->url})) return -1;
  return Elapsed(start);
}

// One round: the client, then curl. The iteration time is the client's.
void BM_ClientThenCurl(benchmark::State& state) {
  vt::net::THTTPClient client;
  client.NoCompression = true;
  for (auto _ : state) {
    const double ours = ClientDownload(client);
    const double theirs = CurlDownload();
    if (ours < 0 || theirs < 0) {
      state.SkipWithError(ours < 0 ? "the client's download fell short" : "curl failed");
      break;
    }
    state.SetIterationTime(ours);
    clientSeconds.push_back(ours);
    curlSeconds.push_back(theirs);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(BM_ClientThenCurl)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setup = std::make_unique<TSetup>();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  setup.reset();
  const double ours = Median(clientSeconds), theirs = Median(curlSeconds);
  if (ours > 0 && theirs > 0) {
    std::printf("medians of %zu alternating rounds, %lld MB each: client %.0f MB/s, curl %.0f MB/s, client/curl %.2f\n",
                clientSeconds.size(), static_cast<long long>(kFileSize >> 20), kFileSize / ours / 1e6,
                kFileSize / theirs / 1e6, theirs / ours);
  }
  return 0;
}
