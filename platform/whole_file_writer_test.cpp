#include "platform/whole_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

// The failures a writer tells, kept for the test; the writer's thread can be
// held inside the call until the test lets it go.
class TFailures {
 public:
  TWholeFileWriter::TFailure Hook() {
    return [this](const std::string& path, const std::string& reason) {
      std::unique_lock guard(lock_);
      told_.push_back(path + ": " + reason);
      changed_.notify_all();
      changed_.wait(guard, [this] { return !holding_; });
    };
  }
  void Hold() {
    std::lock_guard guard(lock_);
    holding_ = true;
  }
  void Release() {
    {
      std::lock_guard guard(lock_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  void WaitForCount(size_t count) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return told_.size() >= count; });
  }
  std::vector<std::string> Told() {
    std::lock_guard guard(lock_);
    return told_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> told_;
  bool holding_ = false;
};

class WholeFileWriterTest : public vt::testing::TempFolderTest {
 protected:
  // Version `n` of file `name`: big enough for a write to take a while, and
  // whole only when it ends with its own trailer.
  static std::string Version(const std::string& name, int n) {
    const std::string mark = name + "#" + std::to_string(n) + ";";
    return mark + std::string(96 * 1024, static_cast<char>('a' + n % 26)) + mark;
  }
  // True when `bytes` is one whole version of `name`.
  static bool IsWholeVersion(const std::string& name, const std::string& bytes) {
    const size_t end = bytes.find(';');
    if (end == std::string::npos || bytes.compare(0, name.size() + 1, name + "#") != 0) return false;
    return bytes == Version(name, std::stoi(bytes.substr(name.size() + 1, end - name.size() - 1)));
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Home())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(WholeFileWriterTest, EachFileIsAlwaysWholeAndEndsWithTheLatestBytesAskedFor) {
  const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.htm"};
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // Another reader looks at the files all the while.
  std::thread reader([&] {
    while (!done) {
      for (const std::string& name : names) {
        const std::string bytes = ReadFile(Path(name));
        if (!bytes.empty() && !IsWholeVersion(name, bytes)) ++torn;
      }
    }
  });
  TWholeFileWriter writer;
  constexpr int kVersions = 30;
  for (int n = 0; n < kVersions; ++n) {
    for (const std::string& name : names) writer.Write(Path(name), Version(name, n));
  }
  writer.Settle();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(writer.Pending(Path(name)));
    EXPECT_TRUE(ReadFile(Path(name)) == Version(name, kVersions - 1));
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.htm"}));
}

TEST_F(WholeFileWriterTest, AWaitingWriteIsReplacedByANewerOneOfItsPath) {
  TFailures failures;
  TWholeFileWriter writer(failures.Hook());
  // The thread is held in the failure of a first write while the rest queues.
  failures.Hold();
  writer.Write(Path("missing/first.jpg"), "x");
  failures.WaitForCount(1);
  EXPECT_TRUE(writer.Pending(Path("missing/first.jpg")));
  for (int n = 0; n < 3; ++n) {
    writer.Write(Path("missing/later.jpg"), Version("later", n));
    writer.Write(Path("kept.jpg"), Version("kept", n));
  }
  EXPECT_TRUE(writer.Pending(Path("missing/later.jpg")));
  EXPECT_TRUE(writer.Pending(Path("kept.jpg")));
  EXPECT_FALSE(writer.Pending(Path("other.jpg")));
  failures.Release();
  writer.Settle();
  EXPECT_FALSE(writer.Pending(Path("missing/first.jpg")));
  EXPECT_FALSE(writer.Pending(Path("kept.jpg")));
  EXPECT_TRUE(ReadFile(Path("kept.jpg")) == Version("kept", 2));
  // Three writes of the missing folder's file, one attempt; each failure
  // names its file and the reason.
  const std::vector<std::string> told = failures.Told();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].rfind(Path("missing/first.jpg") + ": ", 0), 0u) << told[0];
  EXPECT_EQ(told[1].rfind(Path("missing/later.jpg") + ": ", 0), 0u) << told[1];
  EXPECT_NE(told[1].find("No such file or directory"), std::string::npos) << told[1];
}

TEST_F(WholeFileWriterTest, WhatIsQueuedIsWrittenBeforeTheWriterEnds) {
  {
    TWholeFileWriter idle;  // never asked to write: no thread to end
  }
  {
    TWholeFileWriter writer;
    for (int n = 0; n < 20; ++n) writer.Write(Path("page" + std::to_string(n % 4) + ".htm"), Version("page", n));
  }
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(ReadFile(Path("page" + std::to_string(k) + ".htm")) == Version("page", 16 + k));
  }
}

TEST_F(WholeFileWriterTest, ThreadsSharingAWriterEachSeeTheirOwnWritesSettled) {
  TWholeFileWriter writer;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "t" + std::to_string(t) + ".jpg";
      for (int n = 0; n < 10; ++n) {
        writer.Write(Path(name), Version(name, n));
        if (n % 3 == 2) {
          writer.Settle();
          if (writer.Pending(Path(name)) || ReadFile(Path(name)) != Version(name, n)) ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  writer.Settle();
  EXPECT_EQ(wrong, 0);
  for (int t = 0; t < 3; ++t) {
    const std::string name = "t" + std::to_string(t) + ".jpg";
    EXPECT_TRUE(ReadFile(Path(name)) == Version(name, 9)) << name;
  }
}

}  // namespace
}  // namespace vt::platform
