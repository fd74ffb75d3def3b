/*
 * Wraps command-line BitTorrent tools. The free functions and TAria2::Download run a program to
 * its end and judge its result, while TOpentracker and TAria2::StartSeeder leave a server running.
 * A typical order is to choose a tracker port, make a torrent naming it, read its info hash, start
 * the tracker with that hash, then start a seeder and wait until the tracker counts it.
 */
#include "tests/support/torrent_servers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/loopback_client.h"

namespace vt::testing {
namespace {

// Options shared by seeding and downloading. With the other ways of finding peers off, peers meet
// through the tracker the torrent names.
std::vector<std::string> Aria2Options(const std::string& folder) {
  return {"--enable-dht=false",           "--enable-dht6=false",     "--bt-enable-lpd=false",
          "--enable-peer-exchange=false", "--check-integrity=false", "--console-log-level=warn",
          "--summary-interval=0",         "--file-allocation=none",  "--dir=" + folder};
}

}  // namespace

bool MakeTorrent(const std::string& source, const std::vector<std::string>& announce, int pieceExponent,
                 const std::string& output) {
  const std::string program = RequireProgram("mktorrent");
  if (program.empty()) return false;
  // The exponent goes to mktorrent as it is: 18 gives pieces of 2^18 = 262144 bytes.
  std::vector<std::string> argv = {program, "-l", std::to_string(pieceExponent), "-o", output};
  for (const std::string& url : announce) {
    argv.push_back("-a");
    argv.push_back(url);
  }
  argv.push_back(source);
  if (!RunProgram(argv)) {
    ADD_FAILURE() << "mktorrent failed for " << source;
    return false;
  }
  return true;
}

std::string TransmissionInfoHash(const std::string& torrent) {
  const std::string program = RequireProgram("transmission-show");
  if (program.empty()) return "";
  std::string output;
  if (!RunProgram({program, torrent}, "", &output)) {
    ADD_FAILURE() << "transmission-show failed for " << torrent;
    return "";
  }
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("Hash");
    if (at == std::string::npos || line.find(':') == std::string::npos) continue;
    // Takes the last word of the line and accepts it only at 40 characters. For "  Hash: "
    // followed by the digits, the last space is at 7, start is 8 and 48 - 8 = 40. Other lines that
    // mention a hash are passed over.
    const size_t start = line.rfind(' ') + 1;
    if (line.size() - start == 40) return line.substr(start);
  }
  ADD_FAILURE() << "no info hash in transmission-show's output:\n" << output;
  return "";
}

bool TOpentracker::Start(const std::vector<std::string>& infoHashes, int port) {
  const std::string program = RequireProgram("opentracker");
  if (program.empty()) return false;
  std::string whitelist;
  for (const std::string& hash : infoHashes) whitelist += hash + "\n";
  if (!WriteTextFile(work_.Path("whitelist"), whitelist)) return false;
  // Started as root it gives up its rights before it reads the whitelist.
  ::chmod(work_.Root().c_str(), 0755);
  ::chmod(work_.Path("whitelist").c_str(), 0644);
  // The whitelist is named relative to -d.
  const auto launch = [&] {
    // The same number serves TCP (-p) and UDP (-P).
    return server_.Start({program, "-i", "127.0.0.1", "-p", std::to_string(port_), "-P", std::to_string(port_), "-d",
                          work_.Root(), "-w", "whitelist"},
                         work_.Path("opentracker.log"), port_);
  };
  // A given port is tried once and never swapped for another, because torrents may already name
  // it. launch reads port_, so port_ is set first.
  if (port == 0) return StartOnFreePort(launch);
  port_ = port;
  return launch();
}

bool TOpentracker::WaitForSeeders(const std::string& infoHash, int seeders) const {
  std::string escaped;
  // The scrape wants the raw hash bytes, percent-encoded: "0aff" becomes "%0a%ff".
  for (size_t i = 0; i + 1 < infoHash.size(); i += 2) escaped += "%" + infoHash.substr(i, 2);
  // 150 rounds with a 200 ms pause make the 30 s; time spent on the requests comes on top. A
  // failed connection just uses up a round, so a tracker that is slow to answer is no error.
  for (int step = 0; step < 150; ++step) {
    TLoopbackClient client;
    if (client.Connect(port_) &&
        client.Send("GET /scrape?info_hash=" + escaped + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")) {
      const std::string body = HttpBodyOf(client.ReadAll());
      const size_t at = body.find("8:completei");
      // The reply is bencoded: in "8:completei3e" the number starts 11 characters after the match,
      // and atoi stops at the "e", giving 3.
      if (at != std::string::npos && std::atoi(body.c_str() + at + 11) >= seeders) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ADD_FAILURE() << "the tracker never counted " << seeders << " seeders";
  return false;
}

std::string TOpentracker::AnnounceUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/announce";
}

bool TAria2::StartSeeder(const std::string& torrent, const std::string& folder) {
  const std::string program = RequireProgram("aria2c");
  if (program.empty()) return false;
  return StartOnFreePort([&] {
    std::vector<std::string> argv = {program};
    for (std::string& option : Aria2Options(folder)) argv.push_back(std::move(option));
    // A ratio of 0.0 means seeding without an upload limit, so the seeder does not quit partway
    // through a test. The other option lets it offer the data without hashing it first.
    for (const char* option : {"--seed-ratio=0.0", "--bt-seed-unverified=true"}) argv.push_back(option);
    argv.push_back("--listen-port=" + std::to_string(port_));
    argv.push_back(torrent);
    return server_.Start(argv, work_.Path("aria2c.log"), port_, 60000);
  });
}

bool TAria2::Download(const std::string& torrent, const std::string& folder) {
  const std::string program = RequireProgram("aria2c");
  if (program.empty()) return false;
  std::vector<std::string> argv = {program};
  for (std::string& option : Aria2Options(folder)) argv.push_back(std::move(option));
  // Without this aria2c would go on seeding after the download, and RunProgram would wait for it.
  argv.push_back("--seed-time=0");
  // A port of its own lets the download run beside a seeder.
  argv.push_back("--listen-port=" + std::to_string(FreeLoopbackPort()));
  argv.push_back(torrent);
  return RunProgram(argv);
}

}  // namespace vt::testing
