/*
 * Checks named mutexes between handles, between threads and between processes, with real lock
 * files. Most checks read the last error right after the call that set it, since a later call may
 * replace it. Ownership belongs to a thread, so the tests try a second owner through
 * OnOtherThread, and a child process stands in for another program.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/last_error.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

constexpr char kInstanceName[] = "OneCopyMutex";

class NamedMutexTest : public vt::testing::TempFolderTest {};

// Runs `body` on another thread and returns its result.
template <typename TBody>
auto OnOtherThread(TBody body) {
  decltype(body()) result{};
  // The join comes before result is read, so body has finished, and its thread is gone, when the
  // caller goes on.
  std::thread([&] { result = body(); }).join();
  return result;
}

TEST_F(NamedMutexTest, CreateReportsExistenceAndOwnershipIsPerThreadAndRecursive) {
  EXPECT_EQ(TNamedMutex::Open(kInstanceName), nullptr);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  auto first = TNamedMutex::Create(kInstanceName, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  auto second = TNamedMutex::Create(kInstanceName, true);  // exists: no initial ownership
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  // The temporary handle is closed at the end of this statement; first and second still keep the
  // mutex in existence.
  EXPECT_NE(TNamedMutex::Open(kInstanceName), nullptr);

  EXPECT_EQ(OnOtherThread([&] { return first->Wait(0); }), TMutexWait::kAcquired);
  // That thread has ended still owning it, so nobody else gets it.
  EXPECT_EQ(second->Wait(0), TMutexWait::kTimeout);

  // Both handles must go: closing the last one closes the lock file and with it drops the ended
  // thread's ownership, so the next Create finds no mutex and may own it.
  first.reset();
  second.reset();
  auto fresh = TNamedMutex::Create(kInstanceName, true);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  EXPECT_EQ(fresh->Wait(0), TMutexWait::kAcquired);  // recursive on top of the initial ownership
  EXPECT_EQ(OnOtherThread([&] { return fresh->Wait(20); }), TMutexWait::kTimeout);
  EXPECT_FALSE(OnOtherThread([&] { return fresh->Release(); }));
  // Depth goes from 2 to 1 here, so the other thread still times out; the second release reaches 0
  // and frees the mutex, and a third is refused.
  EXPECT_TRUE(fresh->Release());
  EXPECT_EQ(OnOtherThread([&] { return fresh->Wait(0); }), TMutexWait::kTimeout);
  EXPECT_TRUE(fresh->Release());
  EXPECT_FALSE(fresh->Release());
  EXPECT_EQ(GetLastError(), kErrorNotOwner);
  EXPECT_EQ(OnOtherThread([&] {
              const TMutexWait got = fresh->Wait(0);
              // Released on the thread that acquired it, as no other thread could.
              fresh->Release();
              return got;
            }),
            TMutexWait::kAcquired);
}

TEST_F(NamedMutexTest, AWaitingThreadGetsTheMutexWhenReleased) {
  auto mutex = TNamedMutex::Create("Waited", true);
  ASSERT_NE(mutex, nullptr);
  std::atomic<bool> started{false};
  TMutexWait got = TMutexWait::kFailed;
  std::thread waiter([&] {
    started = true;
    got = mutex->Wait(kInfiniteWait);
    mutex->Release();
  });
  while (!started) std::this_thread::yield();
  // started only tells that the thread runs, not that it is blocked yet. Either order passes: a
  // late Wait finds the mutex free, an early one is woken by Release.
  EXPECT_TRUE(mutex->Release());
  waiter.join();
  EXPECT_EQ(got, TMutexWait::kAcquired);
}

TEST_F(NamedMutexTest, NamesBecomeSingleFilesInTheRuntimeFolder) {
  const std::string global = "Global\\BC7BBDBB-ECE3-4B7D-960E-7F119CF34A84-VT";
  auto mutex = TNamedMutex::Create(global, false);
  ASSERT_NE(mutex, nullptr);
  const std::string path = NamedMutexPath(global);
  EXPECT_EQ(path.rfind(RuntimeFolder() + "/", 0), 0u);
  EXPECT_EQ(path.find('/', RuntimeFolder().size() + 1), std::string::npos);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  // The slash is escaped, so "../x" becomes the file mutex-..%2Fx and cannot lead out of the
  // folder.
  EXPECT_NE(NamedMutexPath("../x"), NamedMutexPath("x"));
  EXPECT_EQ(NamedMutexPath("../x").find("/../"), std::string::npos);

  EXPECT_EQ(TNamedMutex::Create("", false), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidName);
  // With the 6 characters of the prefix this makes 306, over the limit of 240.
  EXPECT_EQ(TNamedMutex::Create(std::string(300, 'x'), false), nullptr);
  EXPECT_EQ(GetLastError(), kErrorFilenameExcedRange);
}

TEST_F(NamedMutexTest, HeldByAChildUntilTheChildIsKilled) {
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([](vt::testing::TChildProcess& self) {
    auto mutex = TNamedMutex::Create(kInstanceName, false);
    if (!mutex || mutex->Wait(0) != TMutexWait::kAcquired) return 1;
    self.Send('h');
    // Never returns, so the child keeps its handle and its ownership until it is killed.
    for (;;) pause();
  }));
  ASSERT_EQ(child.Receive(), 'h');

  auto mine = TNamedMutex::Create(kInstanceName, false);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  EXPECT_EQ(mine->Wait(0), TMutexWait::kTimeout);
  // Unlike the single try above, this retries the system lock every 5 ms until 30 ms have passed.
  EXPECT_EQ(mine->Wait(30), TMutexWait::kTimeout);

  child.Kill(SIGKILL);
  // Waiting for the child's end comes first, as its locks are dropped when it ends; then a single
  // try must succeed.
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);
  EXPECT_EQ(mine->Wait(0), TMutexWait::kAcquired);
  EXPECT_TRUE(mine->Release());

  // Once every handle is gone the name no longer exists anywhere.
  mine.reset();
  EXPECT_EQ(TNamedMutex::Open(kInstanceName), nullptr);
}

}  // namespace
}  // namespace vt::platform
