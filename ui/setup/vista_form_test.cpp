// The hidden helper window: the text of a start request, who may ask, and
// when it ends (on a clock the test moves). Requests come from real
// processes: a small sender run directly (this helper's child), through
// setpriv as another user, and from a grandchild (a stranger).
#include "ui/setup/vista_form.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/process_alive.h"
#include "platform/process_start.h"
#include "tests/support/real_server.h"
#include "ui/setup/setup_fixture_test.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// Sends one copy-data request to the window at argv[1]: kind argv[2], the
// text argv[3] as UTF-16LE; with argv[4] "linger" it then waits to be killed.
constexpr char kSender[] = R"(import socket, struct, sys, time
text = sys.argv[3].encode('utf-16-le')
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(struct.pack('<IQI', 2, int(sys.argv[2]), len(text)) + text)
s.recv(9)
s.close()
if len(sys.argv) > 4:
    time.sleep(300)
)";

struct TStarted {
  std::string File, Parameters, Folder;
};

class VistaFormTest : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    WriteFile("sender.py", kSender);
    // The system's interpreter, which another user may run too (one of a
    // user's own installation may lie in a private home).
    python_ = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : vt::testing::RequireProgram("python3");
  }
  void TearDown() override {
    for (int32_t pid : senders_) kill(pid, SIGKILL);
    SetupFixture::TearDown();
  }
  std::unique_ptr<TVistaForm> MakeForm(platform::TClock* clock = nullptr) {
    auto form = std::make_unique<TVistaForm>(
        [this](const std::string& line) { log_.push_back(line); },
        [this](const std::string& file, const std::string& parameters, const std::string& folder) {
          started_.push_back({file, parameters, folder});
        },
        clock);
    EXPECT_NE(form->Handle(), platform::kNoWindow);
    return form;
  }
  // The announced socket of the form.
  std::string Address() const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(platform::RuntimeFolder() + "/windows", error)) {
      if (entry.path().extension() == ".sock") return entry.path().string();
    }
    return {};
  }
  // Starts the sender as `prefix` + python; its process id.
  int32_t Send(std::vector<std::string> prefix, int kind, const std::string& text, bool linger = false) {
    std::vector<std::string> command = {python_, Path("sender.py"), Address(), std::to_string(kind), text};
    if (linger) command.push_back("linger");
    prefix.insert(prefix.end(), command.begin(), command.end());
    const std::string program = prefix.front();
    const int64_t pid = platform::StartProgram(program, {prefix.begin() + 1, prefix.end()});
    EXPECT_GT(pid, 0);
    senders_.push_back(static_cast<int32_t>(pid));
    return static_cast<int32_t>(pid);
  }
  // Lets the window's timer look at the clock a few times.
  static void Pump() {
    WaitFor([] { return false; }, 400);
  }

  std::string python_;
  std::vector<std::string> log_;
  std::vector<TStarted> started_;
  std::vector<int32_t> senders_;
};

std::string Utf16(const std::u16string& text) {
  std::string bytes;
  for (const char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

TEST(StartRequestTest, FieldsEndAtCarriageReturnsAndAnUnendedFieldIsEmpty) {
  struct TCase {
    std::u16string Text;
    const char* File;
    const char* Parameters;
    const char* Folder;
  };
  const TCase cases[] = {
      {u"/usr/bin/tool\r-x y\r/home/u\r", "/usr/bin/tool", "-x y", "/home/u"},
      {u"/usr/bin/tool\r\r\r", "/usr/bin/tool", "", ""},
      {u"/usr/bin/tool\r-x y", "/usr/bin/tool", "", ""},
      {u"/usr/bin/tool\r-x\r/home/u", "/usr/bin/tool", "-x", ""},
      {u"/usr/bin/tool", "", "", ""},
      {u"", "", "", ""},
      {u"/opt/\u00e9t\u00e9/tool\r\r\r", "/opt/\xc3\xa9t\xc3\xa9/tool", "", ""},
  };
  for (const TCase& c : cases) {
    const TStartRequest request = ParseStartRequest(Utf16(c.Text));
    EXPECT_EQ(request.File, c.File);
    EXPECT_EQ(request.Parameters, c.Parameters);
    EXPECT_EQ(request.Folder, c.Folder);
  }
  // An odd last byte is no character.
  EXPECT_EQ(ParseStartRequest(Utf16(u"a\r\r\r") + "x").File, "a");
}

TEST(HelperChildTest, OnlyAChildOfTheHelperAsItsUserOrTheAdministrator) {
  const int64_t child = platform::StartProgram("sleep", {"300"});
  ASSERT_GT(child, 0);
  const pid_t me = getpid();
  const uid_t user = 1000;
  struct TCase {
    TRequestSender Sender;
    bool Allowed;
  };
  const TCase cases[] = {
      {{static_cast<pid_t>(child), user}, true},
      {{static_cast<pid_t>(child), 0}, true},      // elevated through pkexec
      {{static_cast<pid_t>(child), 1001}, false},  // another user
      {{static_cast<pid_t>(child), static_cast<uid_t>(-1)}, false},
      {{me, user}, false},         // the helper itself
      {{getppid(), user}, false},  // not started by it
      {{0, user}, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(IsHelperChild(c.Sender, me, user), c.Allowed) << c.Sender.Pid << " " << c.Sender.Uid;
  }
  kill(static_cast<pid_t>(child), SIGKILL);
}

TEST_F(VistaFormTest, AChildStartsAProgramThroughTheHelper) {
  auto form = MakeForm();
  Send({}, kStartRequest, "/usr/bin/tool\r--open \"a b\"\r/srv/data\r");
  ASSERT_TRUE(WaitFor([&] { return !started_.empty(); }));
  EXPECT_EQ(started_[0].File, "/usr/bin/tool");
  EXPECT_EQ(started_[0].Parameters, "--open \"a b\"");
  EXPECT_EQ(started_[0].Folder, "/srv/data");
  EXPECT_TRUE(log_.empty());
}

TEST_F(VistaFormTest, TheDefaultStartRunsTheFileWithItsParametersAndFolder) {
  TVistaForm form([this](const std::string& line) { log_.push_back(line); });
  RecordingProgram("tool");
  fs::create_directories(Path("work"));
  Send({}, kStartRequest, Path("bin/tool") + "\rone \"two words\"\r" + Path("work") + "\r");
  ASSERT_TRUE(WaitForRecord("tool"));
  EXPECT_EQ(Recorded("tool"), "one\ntwo words\n");
  EXPECT_EQ(ReadFile(Path("tool.folder")), Path("work") + "\n");
}

TEST_F(VistaFormTest, StrangersAndOtherUsersAreRefusedAndLogged) {
  auto form = MakeForm();
  // A grandchild: the helper did not start it.
  Send({"/bin/sh", "-c", "\"$0\" \"$@\" & wait"}, kStartRequest, "/usr/bin/tool\r\r\r");
  ASSERT_TRUE(WaitFor([&] { return log_.size() == 1; }));
  EXPECT_NE(log_[0].find("Refused a request of kind 2"), std::string::npos);
  if (geteuid() == 0) {
    // Another user may reach the socket only when its folders let it; the
    // helper still refuses it.
    const std::string setpriv = vt::testing::RequireProgram("setpriv");
    ASSERT_FALSE(setpriv.empty());
    for (fs::path folder = Address(); folder != fs::path(Home()).parent_path(); folder = folder.parent_path()) {
      chmod(folder.c_str(), 0777);
    }
    chmod(Path("sender.py").c_str(), 0644);
    Send({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"}, kStartRequest, "/usr/bin/tool\r\r\r");
    ASSERT_TRUE(WaitFor([&] { return log_.size() == 2; }));
    EXPECT_NE(log_[1].find("of user 65534"), std::string::npos);
  } else {
    std::cout << "Not root: setpriv cannot run a sender as another user here; the user check is shown by "
                 "HelperChildTest only.\n";
  }
  // A watch request from a stranger changes nothing either.
  Send({"/bin/sh", "-c", "\"$0\" \"$@\" & wait"}, kWatchRequest, "");
  ASSERT_TRUE(WaitFor([&] { return log_.back().find("kind 1") != std::string::npos; }));
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(form->WatchedProcess(), 0);
}

TEST_F(VistaFormTest, WithoutAWatchRequestTheHelperEndsAfter120Seconds) {
  platform::TManualClock clock;
  auto form = MakeForm(&clock);
  form->StartWaiting();
  clock.Advance(kIdleWaitMs - 1);
  Pump();
  EXPECT_FALSE(form->Closed());
  clock.Advance(1);
  EXPECT_TRUE(WaitFor([&] { return form->Closed(); }));
}

TEST_F(VistaFormTest, AWatchedProcessKeepsTheHelperUntilTwoSecondsAfterItsEnd) {
  platform::TManualClock clock;
  auto form = MakeForm(&clock);
  form->StartWaiting();
  const int32_t watched = Send({}, kWatchRequest, "", true);
  ASSERT_TRUE(WaitFor([&] { return form->WatchedProcess() == watched; }));
  // Long past the idle wait, while the watched process lives.
  for (int i = 0; i < 70; ++i) clock.Advance(kWatchWaitMs);
  Pump();
  EXPECT_FALSE(form->Closed());
  kill(watched, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return !platform::ProcessIsAlive(watched); }));
  clock.Advance(kWatchWaitMs - 1);
  Pump();
  EXPECT_FALSE(form->Closed());
  clock.Advance(1);
  EXPECT_TRUE(WaitFor([&] { return form->Closed(); }));
}

TEST_F(VistaFormTest, ARelaunchStartsPkexecWithTheHelpersHandleThenRunsTheHelper) {
  RecordingProgram("pkexec");
  WriteFile("prog/vistrel", "program");
  platform::TManualClock clock;
  platform::TClock* previous = platform::SetClock(&clock);
  // The helper's time runs fast until the relaunch returns.
  std::atomic<bool> done{false};
  std::thread mover([&] {
    while (!done) {
      clock.Advance(10000);
      usleep(10000);
    }
  });
  const bool started = RelaunchElevatedAndWait(Path("prog/vistrel"), "\"/opt/my apps/vistrel\" /S",
                                               [this](const std::string& line) { log_.push_back(line); });
  done = true;
  mover.join();
  platform::SetClock(previous);
  EXPECT_TRUE(started);
  ASSERT_TRUE(WaitForRecord("pkexec"));
  // The program, then the helper's handle, then the program's command line.
  const std::string recorded = Recorded("pkexec");
  const std::string head = Path("prog/vistrel") + "\n/hwnd=";
  const std::string tail = "\n/opt/my apps/vistrel\n/S\n";
  ASSERT_GT(recorded.size(), head.size() + tail.size()) << recorded;
  EXPECT_EQ(recorded.substr(0, head.size()), head);
  EXPECT_EQ(recorded.substr(recorded.size() - tail.size()), tail);
  const std::string handle = recorded.substr(head.size(), recorded.size() - head.size() - tail.size());
  EXPECT_EQ(handle.find_first_not_of("0123456789"), std::string::npos) << handle;
  EXPECT_NE(handle, "0");
  // The helper window is gone with it.
  EXPECT_TRUE(Address().empty());
}

TEST_F(VistaFormTest, AFailedRelaunchReturnsAtOnceWithoutTheHelper) {
  setenv("PATH", Path("bin").c_str(), 1);  // no pkexec; restored by the fixture
  WriteFile("prog/vistrel", "program");
  EXPECT_FALSE(RelaunchElevatedAndWait(Path("prog/vistrel"), "", [](const std::string&) {}));
  EXPECT_TRUE(Address().empty());
}

}  // namespace
}  // namespace vt::ui
