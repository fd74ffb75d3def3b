// The torrent's disk work on its writer thread: no peer waits for the disk
// under the torrent lock, files stay open, and what cannot be read whole is
// never served.
#include "net/bittorrent/disk_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "net/bittorrent/torrent.h"
#include "tests/support/faulty_system_calls.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thread_count.h"

namespace vt::net {
namespace {

// The real calls, except that writes wait at a gate the test opens, and
// opens are counted.
class TGatedWrites final : public platform::TSystemCalls {
 public:
  TGatedWrites() { previous_ = platform::InstallSystemCalls(this); }
  ~TGatedWrites() override {
    Open();
    platform::InstallSystemCalls(previous_);
  }
  TGatedWrites(const TGatedWrites&) = delete;
  TGatedWrites& operator=(const TGatedWrites&) = delete;

  void Close() {
    std::lock_guard lock(lock_);
    closed_ = true;
  }
  void Open() {
    std::lock_guard lock(lock_);
    closed_ = false;
    changed_.notify_all();
  }
  // Waits until a write waits at the closed gate; false after a guard
  // against a write that never comes.
  bool WaitForWaitingWrite() {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ > 0; });
  }
  int Opens() {
    std::lock_guard lock(lock_);
    return opens_;
  }

  int Open(const char* path, int flags, mode_t mode) override {
    {
      std::lock_guard lock(lock_);
      ++opens_;
    }
    return platform::RealSystemCalls().Open(path, flags, mode);
  }
  ssize_t Read(int fd, void* buffer, size_t count, off_t offset) override {
    return platform::RealSystemCalls().Read(fd, buffer, count, offset);
  }
  ssize_t Write(int fd, const void* buffer, size_t count, off_t offset) override {
    {
      std::unique_lock lock(lock_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !closed_; });
      --waiting_;
    }
    return platform::RealSystemCalls().Write(fd, buffer, count, offset);
  }
  int Sync(int fd) override { return platform::RealSystemCalls().Sync(fd); }
  int Truncate(int fd, off_t length) override { return platform::RealSystemCalls().Truncate(fd, length); }
  ssize_t Receive(int socket, void* buffer, size_t count, int flags) override {
    return platform::RealSystemCalls().Receive(socket, buffer, count, flags);
  }
  ssize_t Send(int socket, const void* buffer, size_t count, int flags) override {
    return platform::RealSystemCalls().Send(socket, buffer, count, flags);
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool closed_ = false;
  int waiting_ = 0;
  int opens_ = 0;
  platform::TSystemCalls* previous_ = nullptr;
};

constexpr int kPieceLength = 16384;

// A one-file torrent of `pieces` pieces of kPieceLength bytes, each filled
// with the letter of its number, stored in `folder`.
TPeersPtr MakeTorrent(int pieces, const std::string& folder, std::string* content) {
  std::string hashes;
  content->clear();
  for (int piece = 0; piece < pieces; ++piece) {
    const std::string bytes(kPieceLength, static_cast<char>('a' + piece % 26));
    *content += bytes;
    hashes += HexToBinStr(Sha1Hex(bytes));
  }
  auto torrent = std::make_shared<TPeers>();
  EXPECT_TRUE(torrent->ParseMetainfo("d4:infod6:lengthi" + std::to_string(content->size()) +
                                     "e4:name8:data.bin12:piece lengthi" + std::to_string(kPieceLength) + "e6:pieces" +
                                     std::to_string(hashes.size()) + ":" + hashes + "ee"));
  torrent->Folder = folder + "/";
  return torrent;
}

class DiskWriterTest : public vt::testing::TempFolderTest {};

TEST_F(DiskWriterTest, APeerWaitingForTheDiskHoldsNoLockAndFilesStayOpen) {
  std::string content;
  const TPeersPtr torrent = MakeTorrent(64, Home(), &content);
  // A sanitizer's runtime may start a thread of its own with the first
  // thread a program makes: one made and joined first, so it is counted.
  std::thread([] {}).join();
  const int threadsBefore = vt::testing::ProcessThreadCount();
  TPeer peer;
  TGatedWrites gate;
  gate.Close();
  // A peer thread hands in piece 0 while the disk does not move.
  std::promise<void> handedIn;
  std::future<void> peerDone = handedIn.get_future();
  std::thread slowPeer([&] {
    {
      std::lock_guard lock(TorrentLock());
      torrent->WriteBlock(peer, content.data(), kPieceLength, 0, 0);
    }
    handedIn.set_value();
  });
  const bool reachedDisk = gate.WaitForWaitingWrite();
  // The peer's call comes back while the write still waits: it never waited
  // for the disk, so it held the torrent lock only to hand the block in.
  const bool peerReturned = reachedDisk && peerDone.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!peerReturned) {
    gate.Open();
    slowPeer.join();
  }
  ASSERT_TRUE(reachedDisk) << "no write reached the disk";
  ASSERT_TRUE(peerReturned) << "a write waits for the disk under the torrent lock";
  // The torrent lock is free meanwhile: the other pieces go in, counted.
  {
    std::unique_lock lock(TorrentLock(), std::try_to_lock);
    ASSERT_TRUE(lock.owns_lock()) << "a write waits for the disk under the torrent lock";
    for (int piece = 1; piece < 64; ++piece) {
      torrent->WriteBlock(peer, content.data() + piece * kPieceLength, kPieceLength, 0, piece);
    }
    EXPECT_EQ(torrent->TotalRead, 64 * kPieceLength);
  }
  slowPeer.join();
  gate.Open();
  torrent->WaitForDisk();
  EXPECT_TRUE(ReadFile(Path("data.bin")) == content);
  // One open for all 64 blocks: the file stays open between them.
  EXPECT_EQ(gate.Opens(), 1);
  // A stop writes what is queued and joins the writer's thread.
  torrent->Stop(false);
  EXPECT_EQ(vt::testing::ThreadCountOnceSettled(threadsBefore), threadsBefore);
}

TEST_F(DiskWriterTest, ABlockThatCannotBeReadWholeIsNotRead) {
  struct TCase {
    const char* name;
    int fileSize;  // bytes left in the file before the read (-1: as written)
    bool failRead;
    bool readable;
  };
  const TCase cases[] = {
      {"whole", -1, false, true},
      {"a read error", -1, true, false},
      {"the file cut short", kPieceLength + 100, false, false},
      {"the file gone", 0, false, false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::string content;
    const std::string folder = Path(test.name);
    const TPeersPtr torrent = MakeTorrent(2, folder, &content);
    TPeer peer;
    {
      std::lock_guard lock(TorrentLock());
      torrent->WriteBlock(peer, content.data(), kPieceLength, 0, 0);
      torrent->WriteBlock(peer, content.data() + kPieceLength, kPieceLength, 0, 1);
    }
    // The writer's files close, so that a file cut or removed now is opened
    // again for the read.
    torrent->Stop(false);
    const std::string file = folder + "/data.bin";
    if (test.fileSize > 0) {
      ASSERT_EQ(::truncate(file.c_str(), test.fileSize), 0);
    } else if (test.fileSize == 0) {
      ASSERT_EQ(::unlink(file.c_str()), 0);
    }
    vt::testing::TFaultySystemCalls faults;
    if (test.failRead) faults.FailNth(vt::testing::TFaultySystemCalls::TCall::kRead, 1, EIO);
    std::string back(kPieceLength, '\x7f');
    EXPECT_EQ(torrent->ReadBlock(back.data(), 1, true, kPieceLength, 0), test.readable);
    if (test.readable) {
      EXPECT_TRUE(back == content.substr(kPieceLength));
    }
    EXPECT_EQ(torrent->TotalUpl, test.readable ? kPieceLength : 0);
    // Reading never makes a file or its folders.
    if (test.fileSize == 0) {
      EXPECT_NE(::access(file.c_str(), F_OK), 0);
    }
    torrent->Stop(false);
  }
}

}  // namespace
}  // namespace vt::net
