/*
 * Runs file operations on real files below the fixture's folder and checks what they leave: the
 * bytes at the destination, the names beside it, the status, and whether the tag is still listed.
 * Most tests queue work for the workers and call Wait before they read results or let go of locals
 * that an installed mover or callback refers to; the later ones use RunFileOperation, so that
 * their hooks run on the test's own thread. Failures and timing are forced through three seams: a
 * replaced mover, replaced system calls, and a plain file standing where a folder is needed. Gates
 * built from a mutex and a condition variable hold the only worker at a known point, so that queue
 * order and burst limits do not depend on luck.
 */
#include "engine/fetch/file_operations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/fetch/file_operations_test_support.h"
#include "engine/project/engine_threads.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/system_calls.h"
#include "platform/url_cache.h"
#include "tests/support/child_process.h"
#include "tests/support/faulty_system_calls.h"

namespace vt::engine {
namespace {

using testing::Gzip;
using vt::testing::TFaultySystemCalls;

// A file time counts steps of 100 nanoseconds: 86,400 seconds times 10,000,000 steps gives
// 864,000,000,000 for a day.
constexpr platform::TFileTime kDay = 864000000000ULL;

// Copies by length, because gzip data contains zero bytes. The array has one byte more than the
// text, zeroed by make_unique; callers pass text.size() as the length, so that byte is not part of
// the body.
std::unique_ptr<char[]> BodyOf(const std::string& text) {
  auto body = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(body.get(), text.data(), text.size());
  return body;
}

// The i / 13 term shifts the letters every 13 characters, so the text repeats after 169 characters
// instead of 26: index 0 gives 'a', 1 gives 'h', and 13 gives (91 + 1) % 26 = 14, 'o'. A shorter
// pattern is a prefix of a longer one, so tests that must tell files apart give them different
// sizes.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return text;
}

class FileOperationTest : public testing::FileOperationFixture {
 protected:
  // Names in a folder (empty when it cannot be listed).
  std::vector<std::string> Names(const std::string& relative) const {
    std::vector<platform::TFileInfo> entries;
    // The result is ignored, so a folder that does not exist looks like an empty one. A check that
    // a listing is empty therefore passes in both cases. The order of the names is whatever the
    // listing gives; tests that expect several names sort them first.
    platform::ListFolder(Path(relative), &entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }

  bool Exists(const std::string& relative) const {
    return platform::GetFileAttributes(Path(relative)) != platform::kInvalidFileAttributes;
  }

  // An empty source makes the operation take its data from memory. The length is that of the bytes
  // handed over, so for a gzip body it is the packed size. The operation is only queued on return:
  // call Wait before looking at the destination.
  std::shared_ptr<TDFileOperation> StartBody(const std::string& body, const std::string& destination, bool unpack,
                                             bool urlCache = false, const std::string& header = "",
                                             const std::string& url = "http://example.test/file", int32_t tag = 1) {
    return StartFileOperation("", Path(destination), false, static_cast<int32_t>(body.size()), BodyOf(body), tag,
                              unpack, urlCache, header, url);
  }
};

TEST_F(FileOperationTest, GzipBodyInMemoryIsUnpackedThroughATemporaryHttFile) {
  const std::string plain = Pattern(300000);
  // The temporary file goes to the destination folder only by unpacking; a
  // failed unpack would move it, and this records what would be moved.
  std::vector<std::string> moved;
  // The worker fills `moved` without a lock. That works because the test reads it only after Wait,
  // which returns through the operation's mutex once the worker has finished.
  SetFileOperationMover([&moved](const std::string& from, const std::string& to) {
    moved.push_back(from);
    return platform::MoveFile(from, to, true);
  });
  auto operation = StartBody(Gzip(plain), "site/a/page.html", true);
  EXPECT_EQ(operation->Wait(), TFileOperationStatus::kPlaced);
  EXPECT_EQ(ReadFile(Path("site/a/page.html")), plain);
  // An empty list means the unpacked data reached its final name without the mover, which would
  // only have been called to place the packed file as it arrived.
  EXPECT_TRUE(moved.empty());
  EXPECT_TRUE(Names("tmp").empty());
  // Comparing the whole listing also shows that no "%&" file stayed beside the page.
  EXPECT_EQ(Names("site/a"), std::vector<std::string>{"page.html"});
  EXPECT_FALSE(FileOperationsRunning(1));
}

TEST_F(FileOperationTest, CorruptGzipIsPlacedAsReceived) {
  std::string damaged = Gzip(Pattern(5000));
  // The two flips hit different parts of the stream: the middle lies in the compressed data, while
  // size - 6 lies in the trailer. The trailer's last 8 bytes are the CRC-32 (size - 8 to size - 5)
  // and then the length, so this is the third CRC byte.
  damaged[damaged.size() / 2] ^= 0x55;
  damaged[damaged.size() - 6] ^= 0x55;  // the CRC-32 as well
  // Forty bytes keep the gzip signature and the start of the data but lose the trailer, so the
  // body is recognised as gzip and fails only while it is unpacked.
  const std::string truncated = Gzip(Pattern(5000)).substr(0, 40);
  struct TCase {
    const char* name;
    std::string body;
    bool fromFile;
    TFileOperationStatus status;
  };
  // Data without the gzip signature is no gzip body: it is copied as it is.
  const std::vector<TCase> cases = {
      {"damaged in memory", damaged, false, TFileOperationStatus::kPlacedRaw},
      {"truncated in memory", truncated, false, TFileOperationStatus::kPlacedRaw},
      {"damaged in a file", damaged, true, TFileOperationStatus::kPlacedRaw},
      {"not gzip at all", "plain text, no signature", false, TFileOperationStatus::kPlaced},
  };
  std::vector<std::string> moved;
  SetFileOperationMover([&moved](const std::string& from, const std::string& to) {
    moved.push_back(from);
    return platform::MoveFile(from, to, true);
  });
  int n = 0;
  for (const TCase& c : cases) {
    const std::string destination = "out/" + std::to_string(++n) + ".txt";
    // The previous pass has waited for its operation, so no worker is still adding to the list
    // here.
    moved.clear();
    std::shared_ptr<TDFileOperation> operation;
    if (c.fromFile) {
      WriteFile("in/body.gz", c.body);
      operation = StartFileOperation(Path("in/body.gz"), Path(destination), true, 0, nullptr, 1, true, false, "",
                                     "http://example.test/");
    } else {
      operation = StartBody(c.body, destination, true);
    }
    const TFileOperationStatus status = operation->Wait();
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(ReadFile(Path(destination)), c.body) << c.name;
    EXPECT_TRUE(Names("tmp").empty()) << c.name;
    // The operation was a move, and placing the data raw counts as placing it, so the source must
    // be gone although unpacking failed.
    if (c.fromFile) {
      EXPECT_FALSE(Exists("in/body.gz")) << c.name;
    }
    // Only a body from memory that fails to unpack has to show the "htt" file. The file case has a
    // source on disk already, and the case without a signature ends as kPlaced.
    if (status == TFileOperationStatus::kPlacedRaw && !c.fromFile) {
      // The body went through a temporary "htt" file of the engine.
      ASSERT_EQ(moved.size(), 1u) << c.name;
      // rfind with position 0 can match only at the start, so this compares a prefix; the rest of
      // the temporary name varies.
      EXPECT_EQ(moved[0].rfind(Path("tmp/htt"), 0), 0u) << c.name;
    }
  }
  EXPECT_EQ(Names("out").size(), cases.size());  // no "%&" file left beside them
}

TEST_F(FileOperationTest, CacheCommitKeepsACopyUnderTheUrlFor100Days) {
  // The lower-case name, the double space before the value and the blank after it are deliberate:
  // the cache header must come out as "Content-Type: image/png", without the Content-Length line.
  const std::string pngHeader = "HTTP/1.1 200 OK\r\ncontent-type:  image/png \r\nContent-Length: 9\r\n\r\n";
  struct TCase {
    const char* name;
    std::string destination;
    bool unpack;
    bool fromFile;
    std::string header;
    std::string cacheHeader;
    std::string ext;
  };
  const std::vector<TCase> cases = {
      {"memory body", "cache1/new/pic.png", false, false, pngHeader,
       "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n", ".png"},
      {"unpacked memory body", "cache2/deep/er/page.html.primary", true, false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", ".html"},
      {"copied file, no type", "cache3/missing/folder/data", false, true, "HTTP/1.1 200 OK\r\n\r\n",
       "HTTP/1.0 200 OK\r\n\r\n", ""},
  };
  int n = 0;
  for (const TCase& c : cases) {
    const std::string url = "http://example.test/" + std::to_string(++n);
    const std::string plain = "content " + std::to_string(n);
    // Taken before the operation starts, so that the entry's time can be bounded from both sides
    // without knowing exactly when the worker made it.
    const platform::TFileTime before = platform::GetSystemTimeAsFileTime();
    std::shared_ptr<TDFileOperation> operation;
    if (c.fromFile) {
      WriteFile("in/source", plain);
      operation =
          StartFileOperation(Path("in/source"), Path(c.destination), false, 0, nullptr, 1, false, true, c.header, url);
    } else {
      operation = StartBody(c.unpack ? Gzip(plain) : plain, c.destination, c.unpack, true, c.header, url);
    }
    ASSERT_EQ(operation->Wait(), TFileOperationStatus::kPlaced) << c.name;
    EXPECT_EQ(ReadFile(Path(c.destination)), plain) << c.name;

    platform::TUrlCacheEntryInfo info;
    ASSERT_TRUE(platform::GetUrlCacheEntryInfo(UrlCacheFolder(), url, info)) << c.name;
    EXPECT_EQ(UrlCacheFolder(), Home() + "/data/UrlCache");
    EXPECT_NE(info.localFile, Path(c.destination)) << c.name;
    EXPECT_EQ(ReadFile(info.localFile), plain) << c.name;
    EXPECT_EQ(info.header, c.cacheHeader) << c.name;
    EXPECT_EQ(info.entryType, 5u) << c.name;
    // Both times come from the same entry, so the difference must be exact: 100 times
    // 864,000,000,000 steps, however long the operation took.
    EXPECT_EQ(info.expire - info.lastModified, 100 * kDay) << c.name;
    EXPECT_GE(info.lastModified, before) << c.name;
    EXPECT_LE(info.lastModified, platform::GetSystemTimeAsFileTime()) << c.name;
    const std::string name = info.localFile.substr(info.localFile.rfind('/') + 1);
    // The copy's name has 16 characters before the extension. A name of exactly 16 gives an empty
    // string, as the case without a type expects; a shorter one would make substr throw and fail
    // the test.
    EXPECT_EQ(name.substr(16), c.ext) << c.name;
  }
}

TEST_F(FileOperationTest, CacheCommitNeedsAnExistingFile) {
  EXPECT_FALSE(CommitToUrlCache("http://example.test/", Path("nothing.html"), ""));
  platform::CreateDirectory(Path("folder"));
  EXPECT_FALSE(CommitToUrlCache("http://example.test/", Path("folder"), ""));
  platform::TUrlCacheEntryInfo info;
  // Both attempts above used this URL, so one lookup shows that neither the missing file nor the
  // folder left an entry behind.
  EXPECT_FALSE(platform::GetUrlCacheEntryInfo(UrlCacheFolder(), "http://example.test/", info));
}

TEST_F(FileOperationTest, MoveAndCopyPlaceTheFileInNewFolders) {
  struct TCase {
    const char* name;
    bool move;
    bool moverFails;
    bool destinationExists;
  };
  const std::vector<TCase> cases = {
      {"move", true, false, false},
      {"move over an older file", true, false, true},
      {"failed move falls back to a copy", true, true, false},
      {"copy", false, false, true},
  };
  int n = 0;
  for (const TCase& c : cases) {
    const std::string source = "in" + std::to_string(++n) + "/file.bin";
    const std::string destination = "out" + std::to_string(n) + "/a/b/file.bin";
    // The size differs by one byte per case, so a file mixed up with that of another case does not
    // compare equal.
    const std::string content = Pattern(200000 + n);
    WriteFile(source, content);
    if (c.destinationExists) WriteFile(destination, "older");
    int moverCalls = 0;
    // Installed anew for each case because it refers to this pass's counter and row. Returning
    // false without touching the files imitates a rename that the system refuses.
    SetFileOperationMover([&](const std::string& from, const std::string& to) {
      ++moverCalls;
      return !c.moverFails && platform::MoveFile(from, to, true);
    });
    auto operation = StartFileOperation(Path(source), Path(destination), c.move, 0, nullptr, 2, false, false, "",
                                        "http://example.test/");
    EXPECT_EQ(operation->Wait(), TFileOperationStatus::kPlaced) << c.name;
    EXPECT_EQ(ReadFile(Path(destination)), content) << c.name;
    // The source must vanish in the fallback case too: after the copy has replaced the failed
    // move, the operation still has to remove the source itself.
    EXPECT_EQ(Exists(source), !c.move) << c.name;
    // A failed move is tried once and then copied, so the count stays 1; a plain copy does not go
    // through the mover at all.
    EXPECT_EQ(moverCalls, c.move ? 1 : 0) << c.name;
    EXPECT_EQ(Names("out" + std::to_string(n) + "/a/b"), std::vector<std::string>{"file.bin"}) << c.name;
  }
}

// Source and destination are one file here, so removing the source after placing it, as a move by
// copy does, would delete the only copy.
TEST_F(FileOperationTest, FileMovedOntoItselfStaysInPlace) {
  WriteFile("same/file.txt", "kept");
  auto operation = StartFileOperation(Path("same/file.txt"), Path("same/file.txt"), true, 0, nullptr, 1, false, false,
                                      "", "http://example.test/");
  EXPECT_EQ(operation->Wait(), TFileOperationStatus::kPlaced);
  EXPECT_EQ(ReadFile(Path("same/file.txt")), "kept");
}

TEST_F(FileOperationTest, FailedWriteLeavesNoPartialFileAndKeepsTheSource) {
  // The size matters: the fault below strikes the second write, so the body must need at least
  // two. By then part of the data is already on disk and has to be cleaned up.
  const std::string content = Pattern(300000);  // several writes
  struct TCase {
    const char* name;
    bool memoryBody;
    bool move;
  };
  const std::vector<TCase> cases = {
      {"memory body", true, false},
      {"copy", false, false},
      {"move that falls back to a copy", false, true},
  };
  // Matters only for the third case, which must reach the copying code; the other two do not move
  // anything.
  SetFileOperationMover([](const std::string&, const std::string&) { return false; });
  int n = 0;
  for (const TCase& c : cases) {
    const std::string source = "in/" + std::to_string(++n);
    const std::string destination = "out" + std::to_string(n) + "/file.bin";
    if (!c.memoryBody) WriteFile(source, content);
    WriteFile(destination, "older");
    std::shared_ptr<TDFileOperation> operation;
    {
      // The faults are installed after the files above are written, so those writes are not
      // counted, and they stay until Wait returns, because the worker does the writing. The checks
      // after this block run with normal system calls again.
      TFaultySystemCalls faults;
      faults.FailNth(TFaultySystemCalls::TCall::kWrite, 2);
      operation = c.memoryBody ? StartBody(content, destination, false)
                               : StartFileOperation(Path(source), Path(destination), c.move, 0, nullptr, 3, false,
                                                    false, "", "http://example.test/");
      EXPECT_EQ(operation->Wait(), TFileOperationStatus::kFailed) << c.name;
      EXPECT_EQ(operation->Error(), platform::kErrorDiskFull) << c.name;
    }
    // The older content must survive whole, which is possible only because new data goes to
    // another file first and replaces the target once complete.
    EXPECT_EQ(ReadFile(Path(destination)), "older") << c.name;
    EXPECT_EQ(Names("out" + std::to_string(n)), std::vector<std::string>{"file.bin"}) << c.name;
    if (!c.memoryBody) {
      EXPECT_EQ(ReadFile(Path(source)), content) << c.name;
    }
  }
  EXPECT_FALSE(FileOperationsRunning(3));
}

TEST_F(FileOperationTest, FailedUnpackWriteLeavesNoTemporaryFile) {
  std::shared_ptr<TDFileOperation> operation;
  {
    TFaultySystemCalls faults;
    // Here the body is sound and the disk fails, so the outcome must be kFailed and not
    // kPlacedRaw: nothing was placed, neither unpacked nor as it arrived.
    faults.FailNth(TFaultySystemCalls::TCall::kWrite, 1, ENOSPC, true);
    operation = StartBody(Gzip(Pattern(1000)), "out/page.html", true);
    EXPECT_EQ(operation->Wait(), TFileOperationStatus::kFailed);
  }
  EXPECT_TRUE(Names("tmp").empty());
  EXPECT_FALSE(Exists("out/page.html"));
}

TEST_F(FileOperationTest, TeardownWaitsForQueuedOperations) {
  SetFileOperationWorkerLimit(1);
  // The first operation's move waits until the test lets it go, so the
  // others stay queued behind it.
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool released = false;
  // The gate uses one condition variable for two signals: `holding` tells the test that the worker
  // is inside the move, `released` lets the worker go on. The wait gives up the mutex, so the test
  // can take it meanwhile.
  SetFileOperationMover([&](const std::string& from, const std::string& to) {
    std::unique_lock lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return platform::MoveFile(from, to, true);
  });
  constexpr int kCount = 8;
  std::vector<std::shared_ptr<TDFileOperation>> operations;
  WriteFile("in/first", "first");
  operations.push_back(StartFileOperation(Path("in/first"), Path("out/first"), true, 0, nullptr, 5, false, false, "",
                                          "http://example.test/"));
  {
    // Without this wait the worker might not have reached the first operation yet, and the
    // operations below would not be certain to queue behind a busy worker.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return holding; });
  }
  for (int i = 1; i < kCount; ++i) {
    operations.push_back(StartBody("body " + std::to_string(i), "out/" + std::to_string(i), false, false, "",
                                   "http://example.test/", 6));
  }
  EXPECT_TRUE(FileOperationsRunning(5));
  EXPECT_TRUE(FileOperationsRunning(6));  // queued, not started
  // One operation running plus seven queued: the count covers both, over the two tags.
  EXPECT_EQ(FileOperationCount(), kCount);
  EXPECT_FALSE(Exists("out/1"));

  std::atomic<bool> ended{false};
  std::thread teardown([&] {
    EndAllEngineThreads();
    ended = true;
  });
  // Gives the teardown time to return too early. If the thread starts late the check below still
  // passes, so a slow machine cannot make this test fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(ended);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  teardown.join();

  EXPECT_EQ(FileOperationCount(), 0);
  EXPECT_FALSE(FileOperationsRunning(5));
  EXPECT_FALSE(FileOperationsRunning(6));
  EXPECT_EQ(EngineThreads(TEngineThreadKind::kFileOperation).Count(), 0u);
  EXPECT_EQ(ReadFile(Path("out/first")), "first");
  // Status is read without Wait, because the return of the teardown alone must guarantee that the
  // queue was carried out. Index 0 is the held move, checked above.
  for (int i = 1; i < kCount; ++i) {
    EXPECT_EQ(operations[i]->Status(), TFileOperationStatus::kPlaced);
    EXPECT_EQ(ReadFile(Path("out/" + std::to_string(i))), "body " + std::to_string(i));
  }
}

// The work after placing runs once the file is there under its final name
// and before anyone can see the operation end: the operation is still
// listed, and WhenDone comes after it. A failed placement skips it.
TEST_F(FileOperationTest, WorkAfterPlacingSeesTheFileBeforeTheOperationEnds) {
  // A plain file named "blocked" makes it impossible to create a folder of that name, so any
  // destination below it fails without a fault in the system calls.
  WriteFile("blocked", "a file where a folder should be");
  WriteFile("src/moved.bin", "moved body");
  struct TCase {
    const char* name;
    std::string source;  // empty: a memory body
    const char* destination;
    bool placed;
  };
  const TCase cases[] = {
      {"memory body", "", "out/a.bin", true},
      {"moved file", Path("src/moved.bin"), "out/b.bin", true},
      {"gzip body unpacked", "", "out/c.bin", true},
      {"placement fails", "", "blocked/d.bin", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The first word of the case's name decides whether the body is packed, so renaming that row
    // would silently turn it into a plain memory body.
    const bool gzip = std::string(c.name).starts_with("gzip");
    const std::string plain = c.source.empty() ? Pattern(2000) : "moved body";
    const std::string body = gzip ? Gzip(plain) : plain;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> steps;
    // The steps are recorded on the worker while the test thread may be waiting on them, hence the
    // lock and the notification.
    auto step = [&](std::string text) {
      std::lock_guard lock(mutex);
      steps.push_back(std::move(text));
      changed.notify_all();
    };
    const std::string destination = Path(c.destination);
    // Reads the destination by its final name and asks for the tag at that moment, so one string
    // records both that the file was whole and that the operation had not ended yet.
    auto afterPlaced = [&] {
      step(std::string("after placing: ") + (ReadFile(destination) == plain ? "file whole" : "file not there") +
           (FileOperationsRunning(21) ? ", listed" : ", ended"));
    };
    const bool memory = c.source.empty();
    auto operation = StartFileOperation(
        c.source, destination, !memory, memory ? static_cast<int32_t>(body.size()) : 0, memory ? BodyOf(body) : nullptr,
        21, gzip, false, "", "", [&] { step("done"); }, afterPlaced);
    EXPECT_EQ(operation->Wait() != TFileOperationStatus::kFailed, c.placed);
    // WhenDone runs after the status is set: its step is waited for too.
    std::unique_lock lock(mutex);
    // The callbacks refer to locals of this pass, so the wait also keeps those alive until the
    // last step has been recorded. The limit of a minute turns a lost callback into a failed check
    // instead of a hang.
    changed.wait_for(lock, std::chrono::minutes(1), [&] { return !steps.empty() && steps.back() == "done"; });
    if (c.placed) {
      EXPECT_EQ(steps, (std::vector<std::string>{"after placing: file whole, listed", "done"}));
    } else {
      EXPECT_EQ(steps, std::vector<std::string>{"done"});
    }
  }
}

// Operations queued while the worker is busy are taken together and
// answered once: the worker drains the queue and announces the burst after
// its last operation, when every file of it is on disk, its status final and
// its tag gone. Operations queued without a wake while the worker waits are
// carried out once it is woken; a failed placement is answered like the
// others. Nothing is announced twice while an announcement is outstanding.
TEST_F(FileOperationTest, BurstsAreTakenWholeAndAnsweredOnce) {
  // With several workers each would take a share of the queue, and the six operations below could
  // end in more than one burst.
  SetFileOperationWorkerLimit(1);
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false, released = false;
  SetFileOperationMover([&](const std::string& from, const std::string& to) {
    std::unique_lock lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return platform::MoveFile(from, to, true);
  });
  std::vector<std::shared_ptr<TDFileOperation>> operations;
  std::vector<std::vector<uint64_t>> bursts;  // as each announcement found them
  std::vector<std::string> faults;            // an operation announced before it had ended
  std::shared_ptr<TFileOperationReplies> replies;
  // The pointer is declared first and captured by reference, because the callback calls Take on
  // the very object it is passed to. Calling Take here ends the outstanding announcement, so the
  // next burst is announced again.
  replies = std::make_shared<TFileOperationReplies>([&] {
    std::lock_guard lock(mutex);
    bursts.push_back(replies->Take());
    for (const uint64_t number : bursts.back()) {
      // The reply number is the operation's index in the vector. The mutex is held here because
      // `queue` may be appending, which can move the elements.
      const TDFileOperation& operation = *operations[number];
      const bool placed = operation.Status() == TFileOperationStatus::kPlaced;
      if (operation.Status() == TFileOperationStatus::kPending || FileOperationsRunning(operation.Tag) ||
          (placed && platform::GetFileAttributes(operation.Destination) == platform::kInvalidFileAttributes)) {
        faults.push_back(std::to_string(number));
      }
    }
    changed.notify_all();
    return true;
  });
  // The operation gets its number and is stored before it is queued: a worker may finish and
  // announce it at once, and the announcement looks it up by that number.
  const auto queue = [&](std::shared_ptr<TDFileOperation> operation, bool wake) {
    operation->Replies = replies;
    {
      std::lock_guard lock(mutex);
      operation->ReplyNumber = operations.size();
      operations.push_back(operation);
    }
    QueueFileOperation(std::move(operation), wake);
  };
  const auto waitForBursts = [&](size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] { return bursts.size() >= count; });
  };

  WriteFile("in/first", "first");
  queue(NewFileOperation(Path("in/first"), Path("out/first"), true, 0, nullptr, 31, false, false, "", ""), true);
  {
    // Once the move is held, the worker has taken a queue containing only operation 0. The later
    // ones therefore cannot join its burst, which is what makes the first burst exactly {0}.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(1), [&] { return holding; }));
  }
  // Queued behind the held move; one of them cannot be placed.
  WriteFile("blocked", "a file where a folder should be");
  for (int i = 1; i <= 6; ++i) {
    const std::string body = "body " + std::to_string(i);
    // The fourth operation goes below the plain file and fails. Its number must still appear in
    // the burst, since a reply tells that an operation ended, not that it succeeded.
    const std::string destination = i == 4 ? "blocked/4" : "out/" + std::to_string(i);
    queue(NewFileOperation("", Path(destination), false, static_cast<int32_t>(body.size()), BodyOf(body), 32 + i % 2,
                           false, false, "", ""),
          false);
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(waitForBursts(2));
  {
    std::lock_guard lock(mutex);
    // Six operations queued with `wake` false give one announcement in queue order: the worker
    // finds them by itself when it looks again after operation 0.
    EXPECT_EQ(bursts, (std::vector<std::vector<uint64_t>>{{0}, {1, 2, 3, 4, 5, 6}}));
  }
  EXPECT_EQ(operations[4]->Status(), TFileOperationStatus::kFailed);
  EXPECT_EQ(ReadFile(Path("out/6")), "body 6");

  // The worker waits now: queued without a wake, an operation is carried out
  // once the wake comes (or the worker looks again by itself).
  queue(NewFileOperation("", Path("out/7"), false, 6, BodyOf("body 7"), 31, false, false, "", ""), false);
  WakeFileOperationWorkers();
  ASSERT_TRUE(waitForBursts(3));
  std::lock_guard lock(mutex);
  EXPECT_EQ(bursts.back(), std::vector<uint64_t>{7});
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  EXPECT_EQ(ReadFile(Path("out/7")), "body 7");
}

TEST_F(FileOperationTest, ManyOperationsCompleteWithinTheWorkerBound) {
  constexpr int32_t kLimit = 3;
  SetFileOperationWorkerLimit(kLimit);
  // Clears the peak left by earlier tests, which may have run under another limit.
  ResetFileOperationWorkersPeak();
  constexpr int kCount = 60;
  std::vector<std::shared_ptr<TDFileOperation>> operations;
  for (int i = 0; i < kCount; ++i) {
    const std::string content = Pattern(1000 + i);
    const std::string destination = "many/" + std::to_string(i % 5) + "/" + std::to_string(i);
    // The kind follows i % 3 and the folder i % 5. As 3 and 5 share no factor, each of the five
    // folders receives four operations of each kind, so workers placing different kinds can meet
    // in one folder.
    switch (i % 3) {
      case 0:
        operations.push_back(StartBody(content, destination, false, false, "", "http://example.test/", 10 + i % 2));
        break;
      case 1:
        operations.push_back(StartBody(Gzip(content), destination, true, false, "", "http://example.test/", 10));
        break;
      default:
        WriteFile("src/" + std::to_string(i), content);
        operations.push_back(StartFileOperation(Path("src/" + std::to_string(i)), Path(destination), true, 0, nullptr,
                                                11, false, false, "", "http://example.test/"));
    }
  }
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(operations[i]->Wait(), TFileOperationStatus::kPlaced) << i;
    // The size 1000 + i identifies the file, so data written under the wrong name is noticed.
    EXPECT_EQ(ReadFile(Path("many/" + std::to_string(i % 5) + "/" + std::to_string(i))), Pattern(1000 + i)) << i;
  }
  EXPECT_EQ(FileOperationCount(), 0);
  EXPECT_FALSE(FileOperationsRunning(10));
  EXPECT_FALSE(FileOperationsRunning(11));
  EXPECT_GE(FileOperationWorkersPeak(), 1);
  EXPECT_LE(FileOperationWorkersPeak(), kLimit);
  EXPECT_TRUE(Names("tmp").empty());
  EXPECT_TRUE(Names("src").empty());
}

TEST_F(FileOperationTest, ABodyRunHereIsPlacedWholeBeforeTheCallReturns) {
  // The caller's thread does the work: no worker starts, and the file is
  // there, renamed from a complete temporary file, when the call returns.
  ResetFileOperationWorkersPeak();
  const int32_t peakBefore = FileOperationWorkersPeak();
  WriteFile("site/old.jpg", "the earlier file");
  const std::string body = Pattern(70000);
  auto operation = RunFileOperation("", Path("site/old.jpg"), false, static_cast<int32_t>(body.size()), BodyOf(body), 7,
                                    false, false, "", "http://example.test/old.jpg");
  EXPECT_EQ(operation->Status(), TFileOperationStatus::kPlaced);
  EXPECT_EQ(ReadFile(Path("site/old.jpg")), body);
  EXPECT_EQ(Names("site"), std::vector<std::string>{"old.jpg"});
  // Two readings are compared rather than one with zero, so the check holds whatever value the
  // reset leaves.
  EXPECT_EQ(FileOperationWorkersPeak(), peakBefore);
  EXPECT_FALSE(FileOperationsRunning(7));

  // A failed placement reports it and leaves nothing behind.
  WriteFile("blocked", "a file where a folder should be");
  auto failed = RunFileOperation("", Path("blocked/x.jpg"), false, 3, BodyOf("abc"), 7, false, false, "", "");
  EXPECT_EQ(failed->Status(), TFileOperationStatus::kFailed);
  EXPECT_NE(failed->Error(), 0u);
  EXPECT_EQ(ReadFile(Path("blocked")), "a file where a folder should be");
}

TEST_F(FileOperationTest, PlacingFilesOfKilledRunsGoAtTheFirstPlacementInTheirFolder) {
  // No process has this id; process 1 always runs.
  const std::string dead = "%&2000000000-0badf00d1.tmp";
  const std::string live = "%&1-0badf00d2.tmp";
  const std::string fresh = "%&2000000000-0badf00d3.tmp";  // a page's temporary file may look alike
  for (const std::string& name : {dead, live}) {
    WriteFile("site/" + name, "left by a killed run");
    // Dates the file back an hour, so that its age does not protect it; `fresh` below keeps its
    // current time.
    std::filesystem::last_write_time(Path("site/" + name),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  WriteFile("site/" + fresh, "written by this process");
  WriteFile("site/%&ovrl.tmp", "not a placing file");
  const std::string body = Pattern(1000);
  auto operation = RunFileOperation("", Path("site/new.jpg"), false, static_cast<int32_t>(body.size()), BodyOf(body), 7,
                                    false, false, "", "http://example.test/new.jpg");
  EXPECT_EQ(operation->Status(), TFileOperationStatus::kPlaced);
  std::vector<std::string> names = Names("site");
  // The expected list is in byte order: '%' sorts before 'n', and after "%&" come '1', '2' and
  // then 'o'.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{live, fresh, "%&ovrl.tmp", "new.jpg"}));
}

// The system calls behind a placement, with what a test asks changed: opens
// of unnamed files refused with `refusal` (as a file system without them
// refuses), `onWrite` run before each write, and in a child process the first
// write cut at half, told to the parent and never finished.
class TPlacementCalls final : public platform::TSystemCalls {
 public:
  explicit TPlacementCalls(int refusal, std::function<void()> onWrite = {},
                           vt::testing::TChildProcess* stallIn = nullptr)
      : refusal_(refusal), onWrite_(std::move(onWrite)), stallIn_(stallIn) {
    // Takes effect at once and is undone by the destructor, so an object of this class must live
    // in a block around the operation it is meant to disturb.
    previous_ = platform::InstallSystemCalls(this);
  }
  ~TPlacementCalls() override { platform::InstallSystemCalls(previous_); }

  int Open(const char* path, int flags, mode_t mode) override {
    // On Linux O_TMPFILE includes the bit of O_DIRECTORY, so all its bits must be compared;
    // testing for a nonzero overlap would also refuse an ordinary open of a folder.
    if (refusal_ != 0 && (flags & O_TMPFILE) == O_TMPFILE) {
      errno = refusal_;
      return -1;
    }
    return Real().Open(path, flags, mode);
  }
  ssize_t Write(int fd, const void* buffer, size_t count, off_t offset) override {
    if (onWrite_) onWrite_();
    if (stallIn_ != nullptr) {
      // Half of the data is really written before the parent is told, so the kill finds a partial
      // file. The loop is needed because pause returns after a handled signal.
      Real().Write(fd, buffer, count / 2, offset);
      stallIn_->Send('w');
      for (;;) pause();
    }
    return Real().Write(fd, buffer, count, offset);
  }
  ssize_t Read(int fd, void* buffer, size_t count, off_t offset) override {
    return Real().Read(fd, buffer, count, offset);
  }
  int Sync(int fd) override { return Real().Sync(fd); }
  int Truncate(int fd, off_t length) override { return Real().Truncate(fd, length); }
  ssize_t Receive(int socket, void* buffer, size_t count, int flags) override {
    return Real().Receive(socket, buffer, count, flags);
  }
  ssize_t Send(int socket, const void* buffer, size_t count, int flags) override {
    return Real().Send(socket, buffer, count, flags);
  }

 private:
  // Calls go straight to the real implementation and not to `previous_`, so another replacement
  // installed earlier has no effect while this one is active.
  static platform::TSystemCalls& Real() { return platform::RealSystemCalls(); }

  const int refusal_;
  const std::function<void()> onWrite_;
  vt::testing::TChildProcess* const stallIn_;
  platform::TSystemCalls* previous_ = nullptr;
};

// Whether the test folder's file system makes unnamed files.
bool HasUnnamedFiles(const std::string& folder) {
  // Opens directly and not through the replaceable system calls, so it reports what the file
  // system can do. The path names the folder; the unnamed file vanishes when its descriptor is
  // closed.
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A body for a new name is written without a name and linked whole: while it
// is written its folder shows nothing. Where the file system refuses unnamed
// files, and where the name is taken, it goes the named way (a "%&" file
// beside the target, renamed over it); either way the target ends whole and
// nothing is left beside it.
TEST_F(FileOperationTest, BodyForANewNameIsLinkedWholeElseGoesThroughAPlacingFile) {
  using TListings = std::vector<std::vector<std::string>>;
  struct TCase {
    const char* name;
    int refusal;       // errno of the unnamed open, 0: the system's own answer
    bool taken;        // the target holds an older file
    TListings during;  // the folder at each write ("%&" for a placing file)
  };
  // Each inner list is one write, and the 3000 bytes fit in one. {{}} thus means one write during
  // which the folder was empty. A taken name needs two: the body is first written unnamed, cannot
  // be linked over "a.bin", and is then written again to a "%&" file that is renamed over it.
  const std::vector<TCase> cases = {
      {"new name", 0, false, {{}}},
      {"no unnamed files (EOPNOTSUPP)", EOPNOTSUPP, false, {{"%&"}}},
      {"no unnamed files (EISDIR)", EISDIR, false, {{"%&"}}},
      {"no unnamed files (EINVAL)", EINVAL, false, {{"%&"}}},
      {"name taken", 0, true, {{"a.bin"}, {"%&", "a.bin"}}},
  };
  platform::CreateDirectory(Path("probe"));
  const bool unnamedFiles = HasUnnamedFiles(Path("probe"));
  const std::string body = Pattern(3000);
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refusal == 0 && !unnamedFiles) continue;  // the system refuses them all
    const std::string folder = "site" + std::to_string(++n);
    if (c.taken) WriteFile(folder + "/a.bin", "older");
    platform::CreateDirectory(Path(folder));
    TListings during;
    {
      // RunFileOperation makes its writes on this thread, so the hook can fill `during` without a
      // lock.
      TPlacementCalls calls(c.refusal, [&] {
        std::vector<std::string> names = Names(folder);
        for (std::string& name : names) {
          // The rest of a placing file's name changes from run to run, so it is cut down to its
          // prefix for the comparison.
          if (name.rfind("%&", 0) == 0) name = "%&";
        }
        std::sort(names.begin(), names.end());
        during.push_back(names);
      });
      auto operation = RunFileOperation("", Path(folder + "/a.bin"), false, static_cast<int32_t>(body.size()),
                                        BodyOf(body), 7, false, false, "", "");
      EXPECT_EQ(operation->Status(), TFileOperationStatus::kPlaced);
    }
    EXPECT_EQ(during, c.during);
    EXPECT_EQ(ReadFile(Path(folder + "/a.bin")), body);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"a.bin"});
  }
}

// A process killed while a body is half written leaves nothing under the
// target's name: the unnamed file leaves nothing at all, the named way only
// its placing file (which a later run removes).
TEST_F(FileOperationTest, KillMidBodyLeavesNoPartOfTheFileUnderItsName) {
  const struct {
    const char* name;
    int refusal;
    const char* left;  // what the folder holds afterwards ("%&" for a placing file)
  } cases[] = {{"unnamed file", 0, nullptr}, {"placing file", EOPNOTSUPP, "%&"}};
  platform::CreateDirectory(Path("probe"));
  const bool unnamedFiles = HasUnnamedFiles(Path("probe"));
  const std::string body = Pattern(200000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refusal == 0 && !unnamedFiles) continue;
    const std::string target = Path(std::string("killed-") + c.name + "/k.bin");
    vt::testing::TChildProcess child;
    // The replaced system calls are installed inside the child, so the parent's own file checks
    // are not affected.
    ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
      TPlacementCalls calls(c.refusal, {}, &self);
      RunFileOperation("", target, false, static_cast<int32_t>(body.size()), BodyOf(body), 7, false, false, "", "");
      return 1;  // the write never ends: reaching here is a fault
    }));
    // Blocks until the child has written half of its first write, so the kill cannot come before
    // any data is there.
    ASSERT_EQ(child.Receive(), 'w');
    child.Kill(SIGKILL);
    // 128 + 9 = 137 stands for an end by SIGKILL; a child that got past the write would have ended
    // with 1 instead.
    EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    EXPECT_FALSE(Exists(std::string("killed-") + c.name + "/k.bin"));
    std::vector<std::string> left = Names(std::string("killed-") + c.name);
    for (std::string& name : left) {
      if (name.rfind("%&", 0) == 0) name = "%&";
    }
    EXPECT_EQ(left, c.left == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.left});
  }
}

}  // namespace
}  // namespace vt::engine
