// Loopback download throughput of one THTTPClient against nginx, beside curl
// fetching the same file in the same run; the ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "net/client/http_client.h"
#include "net/client/http_protocol.h"
#include "platform/message_loop.h"
#include "tests/support/nginx_server.h"
#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int64_t kFileSize = 64 << 20;

struct TSetup {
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

TSetup& Setup() {
  static auto* setup = new TSetup;
  return *setup;
}

// Seconds per download of each side, for the ratio.
double clientSeconds = 0, curlSeconds = 0;

double Elapsed(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_ClientDownload(benchmark::State& state) {
  TSetup& setup = Setup();
  vt::net::THTTPClient client;
  client.NoCompression = true;
  int64_t received = 0;
  bool done = false;
  client.OnData = [&](vt::net::THTTPClient&, const char*, bool&, int32_t count) { received += count; };
  client.OnDone = [&](vt::net::THTTPClient&, int32_t, uint8_t) { done = true; };
  double total = 0;
  for (auto _ : state) {
    received = 0;
    done = false;
    const auto start = std::chrono::steady_clock::now();
    client.SetURL(setup.url);
    if (!client.Start()) state.SkipWithError("the client did not start");
    while (!done) vt::platform::TMessageLoop::Current().WaitAndDispatch(100);
    total += Elapsed(start);
    if (received != kFileSize) state.SkipWithError("short download");
  }
  clientSeconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_CurlDownload(benchmark::State& state) {
  TSetup& setup = Setup();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!vt::testing::RunProgram({setup.curl, "-s", "-o", "/dev/null", setup.url})) state.SkipWithError("curl failed");
    total += Elapsed(start);
  }
  curlSeconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(BM_ClientDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (clientSeconds > 0 && curlSeconds > 0) {
    std::printf("client/curl throughput ratio: %.2f (client %.1f MB/s, curl %.1f MB/s)\n", curlSeconds / clientSeconds,
                kFileSize / clientSeconds / 1e6, kFileSize / curlSeconds / 1e6);
  }
  return 0;
}
