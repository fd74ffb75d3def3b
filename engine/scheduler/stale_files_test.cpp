// Stale-file clean-up: ages of swap files, download temporaries of any age,
// the live files of another running process, folders.
#include "engine/scheduler/stale_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/model/params.h"
#include "foundation/files/data_folder.h"
#include "tests/support/temp_folder.h"

// POSIX leaves this declaration to the program. It stands outside the namespaces because inside
// them it would name a different variable.
extern char** environ;

namespace vt::engine {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// A process of our own making that runs until the test ends it.
class TChildProcess {
 public:
  explicit TChildProcess(const char* seconds) {
    char sleepPath[] = "/bin/sleep";
    char* argv[] = {sleepPath, const_cast<char*>(seconds), nullptr};
    // A failed spawn may leave the id unspecified, so -1 marks it for the destructor and for the
    // test's own check.
    if (posix_spawn(&pid_, sleepPath, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~TChildProcess() {
    // kill with -1 would signal every process the user may signal, and with 0 the whole process
    // group, so a failed spawn must stop here.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and wait for the same id twice, by which time the system may have given it
  // to another process.
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The id of a process that has ended (and been waited for).
pid_t EndedProcessId() {
  char truePath[] = "/bin/true";
  char* argv[] = {truePath, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, truePath, nullptr, nullptr, argv, environ) != 0) return -1;
  // Until it is waited for, an ended child lingers as a zombie whose id still exists and could
  // pass for a running process.
  waitpid(pid, nullptr, 0);
  return pid;
}

class StaleFilesTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    InitParams();
    Params().TempDir = Path("temp") + "/";
    queue_ = foundation::DataFolder() + "/Queue";
    fs::create_directories(queue_);
    fs::create_directories(Path("temp"));
  }
  // A file in `folder` last written `age` ago.
  static std::string Touch(const std::string& folder, const std::string& name, hours age) {
    const std::string path = folder + "/" + name;
    std::ofstream(path) << "x";
    // The time is set last: the temporary stream above closes at the end of its statement, so no
    // later write can refresh it.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  }
  std::string queue_;
};

TEST_F(StaleFilesTest, SwapFilesGoByAgeTemporariesWhateverTheirAge) {
  const std::string me = std::to_string(getpid());
  const std::string ended = std::to_string(EndedProcessId());
  struct TCase {
    bool inQueue;
    std::string name;
    hours age;
    bool kept;
  };
  // The limit is two days: 72 hours is past it, 24 and 30 are not. An ended owner gives no
  // protection, yet its one-hour-old swap file stays because age still decides. In the temp folder
  // even age zero goes. Each folder has its own prefixes, so "htt1.tmp" survives in the queue
  // folder and "que1.tmp" in the temp folder.
  const TCase cases[] = {
      {true, "que1a2b.tmp", hours(24), true},
      {true, "que1a2c.tmp", hours(72), false},
      {true, "PQU77.TMP", hours(72), false},
      {true, "pqu78.tmp", hours(30), true},
      {true, "que" + me + "-1f.tmp", hours(72), false},  // this process's own: by age
      {true, "que" + ended + "-2f.tmp", hours(72), false},
      {true, "que" + ended + "-3f.tmp", hours(1), true},
      {true, "que9.txt", hours(72), true},
      {true, "htt1.tmp", hours(72), true},  // not a swap file name
      {false, "htt1.tmp", hours(0), false},
      {false, "HTTabc.TMP", hours(1), false},
      {false, "htt" + me + "-4f.tmp", hours(0), false},
      {false, "que1.tmp", hours(72), true},  // not a download temporary
      {false, "htt1.txt", hours(0), true},
  };
  std::vector<std::string> paths;
  for (const TCase& c : cases) paths.push_back(Touch(c.inQueue ? queue_ : Path("temp"), c.name, c.age));
  RemoveStaleFiles();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(fs::exists(paths[i]), cases[i].kept) << paths[i];
}

TEST_F(StaleFilesTest, FilesOfAnotherRunningProcessStay) {
  TChildProcess other("600");
  ASSERT_GT(other.Pid(), 0);
  const std::string pid = std::to_string(other.Pid());
  // At 96 hours both swap files are past the limit, and the download temporary would go at any
  // age, so only the running owner's id in the names keeps all three.
  const std::string swap = Touch(queue_, "que" + pid + "-1a.tmp", hours(96));
  const std::string parse = Touch(queue_, "pqu" + pid + "-1b.tmp", hours(96));
  const std::string body = Touch(Path("temp"), "htt" + pid + "-1c.tmp", hours(0));
  RemoveStaleFiles();
  EXPECT_TRUE(fs::exists(swap));
  EXPECT_TRUE(fs::exists(parse));
  EXPECT_TRUE(fs::exists(body));
}

TEST_F(StaleFilesTest, FoldersAreNeverDeleted) {
  const std::string folders[] = {queue_ + "/que1.tmp", Path("temp/htt1.tmp")};
  for (const std::string& folder : folders) {
    fs::create_directory(folder);
    // Name and age both match what the clean-up deletes, which leaves the directory attribute as
    // the only reason these entries stay.
    fs::last_write_time(folder, fs::file_time_type::clock::now() - hours(96));
  }
  RemoveStaleFiles();
  for (const std::string& folder : folders) EXPECT_TRUE(fs::is_directory(folder)) << folder;
  EXPECT_TRUE(fs::is_directory(queue_));
}

}  // namespace
}  // namespace vt::engine
