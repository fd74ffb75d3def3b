// bttp downloads against real programs: mktorrent makes the torrent,
// opentracker tracks it and aria2c seeds it, all on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "net/bittorrent/torrent.h"
#include "net/client/http_client.h"
#include "net/protocols.h"
#include "platform/ascii.h"
#include "platform/message_loop.h"
#include "tests/support/faulty_system_calls.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thread_count.h"
#include "tests/support/torrent_servers.h"

namespace vt::net {
namespace {

struct TTorrentTransfer {
  std::vector<std::string> log;
  std::vector<std::string> filesCreated;
  int64_t dataCount = 0;
  int done = -1;
  int doneCalls = 0;
  bool allPiecesAtDone = false;
};

void Record(THTTPClient& client, TTorrentTransfer& transfer, const TPeersPtr* torrent = nullptr) {
  client.OnData = [&transfer](THTTPClient&, const char*, bool&, int32_t count) { transfer.dataCount += count; };
  client.OnDone = [&transfer, torrent](THTTPClient&, int32_t code, uint8_t) {
    transfer.done = code;
    ++transfer.doneCalls;
    if (torrent && *torrent) transfer.allPiecesAtDone = (*torrent)->PiecesLeft == 0;
  };
  client.OnLog = [&transfer](THTTPClient&, const std::string& text, int32_t, int32_t) { transfer.log.push_back(text); };
  client.OnFileComplete = [&transfer](THTTPClient&, const std::string& name) { transfer.filesCreated.push_back(name); };
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size() && i < 40; ++i) text += lines[i] + "\n";
  return text;
}

bool Logged(const TTorrentTransfer& transfer, const std::string& text) {
  for (const std::string& line : transfer.log) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The lines that end a transfer, from the torrent's first: the announce's
// own transfer logs "Download complete." before it (and the "stopped"
// announce after it).
std::vector<std::string> ResultLines(const TTorrentTransfer& transfer) {
  std::vector<std::string> lines;
  bool announced = false;
  for (const std::string& line : transfer.log) {
    if (line.rfind("Peers information received (", 0) == 0) announced = true;
    if (announced && (line == "Download complete." || line.rfind("Error writing torrent files: ", 0) == 0)) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Dispatches messages until `done` holds; the time is a guard against a hang.
bool PumpUntil(const std::function<bool()>& done, int guardSeconds = 180) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
  while (!done() && std::chrono::steady_clock::now() < end) platform::TMessageLoop::Current().WaitAndDispatch(20);
  return done();
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class BttpDownloadTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    InstallBuiltInProtocols();
  }
  void TearDown() override {
    FreeTorrents();
    TempFolderTest::TearDown();
  }
};

TEST_F(BttpDownloadTest, MultiFileTorrentFromAnAria2SeederFoundThroughOpentracker) {
  // 20 MB in three files of 256 KB pieces: the first file ends inside a piece.
  const std::vector<std::pair<std::string, size_t>> files = {
      {"one.bin", 7'000'000}, {"sub/two.bin", 5'000'123}, {"three.bin", 8'000'000}};
  for (size_t i = 0; i < files.size(); ++i) {
    WriteFile("seed/set/" + files[i].first, RandomBytes(files[i].second, static_cast<uint32_t>(i + 1)));
  }
  const int trackerPort = vt::testing::FreeLoopbackPort();
  const std::string torrentPath = Path("set.torrent");
  ASSERT_TRUE(vt::testing::MakeTorrent(
      Path("seed/set"), {"http://127.0.0.1:" + std::to_string(trackerPort) + "/announce"}, 18, torrentPath));
  const std::string hash = vt::testing::TransmissionInfoHash(torrentPath);
  vt::testing::TOpentracker tracker;
  ASSERT_TRUE(tracker.Start({hash}, trackerPort));
  vt::testing::TAria2 seeder;
  ASSERT_TRUE(seeder.StartSeeder(torrentPath, Path("seed")));
  ASSERT_TRUE(tracker.WaitForSeeders(hash, 1));

  THTTPClient client;
  TTorrentTransfer transfer;
  TPeersPtr torrent;
  Record(client, transfer, &torrent);
  client.SetURL("bttp://" + torrentPath);
  client.TorrentFolder = Path("down");
  torrent = FindOrCreateTorrent(torrentPath, true);
  ASSERT_TRUE(torrent);
  EXPECT_EQ(platform::LowerAscii(torrent->InfoHash), hash);
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(PumpUntil([&] { return transfer.doneCalls > 0; }))
      << "no end; last log: " << (transfer.log.empty() ? "" : transfer.log.back());
  EXPECT_EQ(transfer.done, kDoneComplete) << Joined(transfer.log);
  EXPECT_TRUE(transfer.allPiecesAtDone);
  EXPECT_TRUE(Logged(transfer, "Peers information received ("));
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(ReadFile(Path("down/" + files[i].first)) == ReadFile(Path("seed/set/" + files[i].first)))
        << files[i].first;
  }
  std::vector<std::string> expected;
  for (const auto& [name, size] : files) expected.push_back(Path("down/" + name));
  std::sort(expected.begin(), expected.end());
  std::sort(transfer.filesCreated.begin(), transfer.filesCreated.end());
  EXPECT_EQ(transfer.filesCreated, expected);
  EXPECT_EQ(transfer.dataCount, 20'000'123);
  PumpUntil([] { return false; }, 1);  // the stopped announce
  EXPECT_EQ(transfer.doneCalls, 1);
}

// A disk that refuses every block: the pieces arrive and verify, but the
// transfer ends as a failure that says why, never "Download complete.". The
// blocks stay kept, and the next start, with room on the disk again, writes
// them and completes.
TEST_F(BttpDownloadTest, CompletionWithUnwrittenBlocksFailsAndTheNextStartWritesThem) {
  const std::string data = RandomBytes(1'500'000, 5);
  WriteFile("seed/full.bin", data);
  const int trackerPort = vt::testing::FreeLoopbackPort();
  const std::string torrentPath = Path("full.torrent");
  ASSERT_TRUE(vt::testing::MakeTorrent(
      Path("seed/full.bin"), {"http://127.0.0.1:" + std::to_string(trackerPort) + "/announce"}, 18, torrentPath));
  const std::string hash = vt::testing::TransmissionInfoHash(torrentPath);
  vt::testing::TOpentracker tracker;
  ASSERT_TRUE(tracker.Start({hash}, trackerPort));
  vt::testing::TAria2 seeder;
  ASSERT_TRUE(seeder.StartSeeder(torrentPath, Path("seed")));
  ASSERT_TRUE(tracker.WaitForSeeders(hash, 1));

  THTTPClient client;
  TTorrentTransfer transfer;
  TPeersPtr torrent;
  Record(client, transfer, &torrent);
  client.TorrentFolder = Path("down");
  torrent = FindOrCreateTorrent(torrentPath, true);
  ASSERT_TRUE(torrent);
  {
    vt::testing::TFaultySystemCalls faults;
    faults.FailNth(vt::testing::TFaultySystemCalls::TCall::kWrite, 1, ENOSPC, true);
    client.SetURL("bttp://" + torrentPath);
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(PumpUntil([&] { return transfer.doneCalls > 0; }))
        << "no end; last log: " << (transfer.log.empty() ? "" : transfer.log.back());
  }
  EXPECT_EQ(transfer.done, kDoneAborted) << Joined(transfer.log);
  EXPECT_TRUE(transfer.allPiecesAtDone);
  ASSERT_FALSE(ResultLines(transfer).empty()) << Joined(transfer.log);
  EXPECT_EQ(ResultLines(transfer).front(),
            "Error writing torrent files: " + std::to_string(torrent->PendingWriteCount()) +
                " block writes failed (No space left on device).");
  EXPECT_GT(torrent->PendingWriteCount(), 0u);

  transfer = {};
  client.SetURL("bttp://" + torrentPath);
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(PumpUntil([&] { return transfer.doneCalls > 0; }))
      << "no end; last log: " << (transfer.log.empty() ? "" : transfer.log.back());
  EXPECT_EQ(transfer.done, kDoneComplete) << Joined(transfer.log);
  // Every piece is held already: the end may come before the tracker's first
  // answer, so the result line is looked for in the whole log.
  const auto said = [&](const std::string& prefix) {
    return std::any_of(transfer.log.begin(), transfer.log.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(said("Download complete.")) << Joined(transfer.log);
  EXPECT_FALSE(said("Error writing torrent files: ")) << Joined(transfer.log);
  EXPECT_EQ(torrent->PendingWriteCount(), 0u);
  EXPECT_TRUE(ReadFile(Path("down/full.bin")) == data);
}

// A download stopped at 100 random moments and started again each time:
// every stop joins every peer thread, the pieces verified so far are intact
// on disk after each stop, and the last run completes the file.
TEST_F(BttpDownloadTest, StopsAtRandomMomentsLeaveNoThreadAndKeepVerifiedPieces) {
  const std::string data = RandomBytes(12'000'000, 9);
  WriteFile("seed/data.bin", data);
  const std::string torrentPath = Path("data.torrent");
  ASSERT_TRUE(vt::testing::MakeTorrent(Path("seed/data.bin"), {"http://127.0.0.1:1/announce"}, 15, torrentPath));
  vt::testing::TAria2 seeder;
  ASSERT_TRUE(seeder.StartSeeder(torrentPath, Path("seed")));
  auto torrent = std::make_shared<TPeers>();
  ASSERT_TRUE(torrent->LoadTorrentFile(torrentPath));
  torrent->Folder = Path("down") + "/";
  const int threadsBefore = vt::testing::ProcessThreadCount();

  auto verifiedPiecesIntact = [&] {
    const std::string stored = ReadFile(Path("down/data.bin"));
    for (int32_t piece = 0; piece < torrent->PieceCount; ++piece) {
      if (!torrent->HasPiece(piece)) continue;
      const size_t at = size_t{static_cast<uint32_t>(piece)} * static_cast<uint32_t>(torrent->PieceLength);
      const size_t length = static_cast<size_t>(torrent->PieceLengthOf(piece));
      if (stored.size() < at + length || stored.compare(at, length, data, at, length) != 0) return false;
    }
    return true;
  };
  std::mt19937 random(11);
  int stops = 0;
  for (; stops < 100 && torrent->PiecesLeft > 0; ++stops) {
    torrent->AddPeer("127.0.0.1", seeder.Port(), -1);  // a stop empties the peer list
    torrent->StartPeers();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60'000));
    torrent->Stop(false);
    ASSERT_EQ(vt::testing::ThreadCountOnceSettled(threadsBefore), threadsBefore) << "stop " << stops;
    ASSERT_TRUE(verifiedPiecesIntact()) << "stop " << stops;
  }
  // The stops above come before any piece is verified. These come while
  // pieces arrive, each once the download has verified one more: what was
  // verified is whole on the disk after the stop. Each run has a seeder of
  // its own: one dropped many times sends nothing on a new connection for
  // about half a minute (its own choking rounds), a wait that tells nothing
  // about us.
  seeder.Stop();
  int32_t verifiedAtAStop = 0;
  for (int round = 0; round < 4 && torrent->PiecesLeft > 0; ++round) {
    vt::testing::TAria2 fresh;
    ASSERT_TRUE(fresh.StartSeeder(torrentPath, Path("seed")));
    const int32_t left = torrent->PiecesLeft;
    torrent->AddPeer("127.0.0.1", fresh.Port(), -1);
    torrent->StartPeers();
    ASSERT_TRUE(PumpUntil([&] {
      std::lock_guard lock(TorrentLock());
      return torrent->PiecesLeft < left;
    })) << "round "
        << round;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60'000));
    torrent->Stop(false);
    ASSERT_EQ(vt::testing::ThreadCountOnceSettled(threadsBefore), threadsBefore) << "round " << round;
    verifiedAtAStop = std::max(verifiedAtAStop, torrent->PieceCount - torrent->PiecesLeft);
    ASSERT_TRUE(verifiedPiecesIntact()) << "round " << round;
  }
  EXPECT_GT(verifiedAtAStop, 0) << "no stop came after a verified piece";
  // The rest from one more seeder.
  vt::testing::TAria2 fresh;
  ASSERT_TRUE(fresh.StartSeeder(torrentPath, Path("seed")));
  torrent->AddPeer("127.0.0.1", fresh.Port(), -1);
  torrent->StartPeers();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(TorrentLock());
    return torrent->PiecesLeft == 0;
  })) << stops
      << " stops";
  torrent->Stop(false);
  EXPECT_EQ(vt::testing::ThreadCountOnceSettled(threadsBefore), threadsBefore);
  EXPECT_TRUE(ReadFile(Path("down/data.bin")) == data);
}

}  // namespace
}  // namespace vt::net
