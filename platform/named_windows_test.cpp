/*
 * Drives named windows through real sockets, files, threads and, in one test, a second process.
 * The tests create windows, search for them or send to them, and check both the caller's answer
 * and what the handler saw. Handlers run on the thread that created the window, so a test that
 * expects a message has to run its message loop while the sender waits. Each test ends by
 * destroying its windows and checking that nothing is found or delivered afterwards.
 */
#include "platform/named_windows.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/message_loop.h"
#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

constexpr std::uintptr_t kExchangeGuardTimer = 99;

class NamedWindowsTest : public vt::testing::TempFolderTest {};

// A length of 70000 needs more than 16 bits, so the third byte of the count matters. The i / 256
// term shifts each run of 256 bytes by one: byte 0 is 0 and byte 256 is 1, so a lost or repeated
// run shows up.
std::string TestBlock() {
  std::string block(70000, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31 + i / 256) & 0xFF);
  return block;
}

// Exit codes of the child say which step failed.
[[noreturn]] void RunChild(int goPipe, const std::string& caption) {
  char go;
  // Blocks until the parent has announced its window; end of file instead of a byte means the
  // parent gave up.
  if (read(goPipe, &go, 1) != 1) _exit(10);
  if (FindNamedWindow("TMainForm", std::string_view("another caption"))) _exit(11);
  const std::optional<TFoundWindow> found = FindNamedWindow("tmainform", std::string_view(caption));
  if (!found) _exit(12);
  if (found->Pid != getppid() || found->Caption != caption) _exit(13);
  if (SendCopyData(*found, 2, TestBlock()) != std::optional<TLResult>(77)) _exit(14);
  if (!BringNamedWindowToFront(*found)) _exit(15);
  _exit(0);
}

TEST_F(NamedWindowsTest, ChildFindsParentWindowAndDeliversCopyData) {
  const std::string caption = "Vistrel Downloads \xC3\xA4";
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Forked before this process starts any thread, so the child is a clean copy.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // While the child held its own copy of the write end, its read could never see end of file.
    close(pipeFds[1]);
    RunChild(pipeFds[0], caption);
  }
  close(pipeFds[0]);

  std::string received;
  std::uintptr_t receivedData = 0;
  pid_t senderPid = 0;
  uid_t senderUid = static_cast<uid_t>(-1);
  bool activated = false;
  bool hung = false;
  const TWindowHandle window = CreateNamedWindow("TMainForm", caption, [&](TMessage& message) {
    if (message.Msg == WM_COPYDATA) {
      const auto* block = reinterpret_cast<const TCopyData*>(message.LParam);
      receivedData = block->Data;
      senderPid = block->SenderPid;
      senderUid = block->SenderUid;
      received.assign(static_cast<const char*>(block->Buffer), block->Size);
      message.Result = 77;
    } else if (message.Msg == WM_ACTIVATE) {
      activated = message.WParam == WA_ACTIVE;
      // The child asks for activation last, after its block was answered, so the loop may end
      // here.
      PostQuitMessage(0);
    } else if (message.Msg == WM_TIMER) {
      hung = true;
      PostQuitMessage(1);
    }
  });
  ASSERT_NE(window, kNoWindow);
  // Without a timer, a child that failed early would leave Run waiting for ever; after 120 seconds
  // this one ends it with `hung` set.
  SetTimer(window, kExchangeGuardTimer, 120000);  // only a broken exchange gets here
  ASSERT_EQ(write(pipeFds[1], "g", 1), 1);
  close(pipeFds[1]);
  TMessageLoop::Current().Run();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(hung);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(receivedData, 2u);
  EXPECT_TRUE(received == TestBlock());
  // The window learns who sent it, from the system rather than the request.
  EXPECT_EQ(senderPid, child);
  EXPECT_EQ(senderUid, getuid());
  EXPECT_TRUE(activated);
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(FindNamedWindow("TMainForm"));
}

TEST_F(NamedWindowsTest, CaptionChangesAndDeadAnnouncementsAreSkipped) {
  // An announcement whose process died: its socket file exists, nobody listens.
  const std::string folder = RuntimeFolder() + "/windows";
  ASSERT_TRUE(EnsureFolder(folder));
  // The explicit length keeps the NULs, which a plain literal would lose from the first one on: 9
  // + 1 + 3 + 1 = 14.
  WriteFile("run/windows/w999999-1.info", std::string("TMainForm\0Old\0", 14));
  {
    const int dead = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/w999999-1.sock";
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing a bound Unix socket leaves its file behind, and connecting to it then gives
    // ECONNREFUSED.
    close(dead);
  }
  EXPECT_FALSE(FindNamedWindow("TMainForm", std::string_view("Old")));
  EXPECT_EQ(access((folder + "/w999999-1.info").c_str(), F_OK), -1);  // removed by the search

  // Written by the handler on this same thread, so the loop below can read it without a lock.
  std::string copied;
  const TWindowHandle window = CreateNamedWindow("TMainForm", "First", [&](TMessage& message) {
    if (message.Msg == WM_COPYDATA) {
      const auto* block = reinterpret_cast<const TCopyData*>(message.LParam);
      copied.assign(static_cast<const char*>(block->Buffer), block->Size);
      message.Result = 5;
    }
  });
  ASSERT_NE(window, kNoWindow);
  ASSERT_TRUE(SetNamedWindowCaption(window, "Second"));
  EXPECT_FALSE(FindNamedWindow("TMainForm", std::string_view("First")));
  // The search needs no message loop here: its probe is a mere connection, which never reaches the
  // window.
  const std::optional<TFoundWindow> found = FindNamedWindow("TMainForm", std::string_view("SECOND"));
  ASSERT_TRUE(found);
  // From this very process: the listener thread sends to the window on this
  // thread, which handles the send while it waits in its own loop.
  std::optional<TLResult> result;
  std::thread sender([&] { result = SendCopyData(*found, 1, "key=value\r\n"); });
  while (copied.empty()) TMessageLoop::Current().WaitAndDispatch(100);
  // `result` belongs to the sender thread until this join.
  sender.join();
  EXPECT_EQ(result, std::optional<TLResult>(5));
  EXPECT_EQ(copied, "key=value\r\n");

  DestroyWindow(window);
  // `found` still names the old socket, whose file is gone, so the connection fails.
  EXPECT_FALSE(SendCopyData(*found, 1, "late"));
  EXPECT_FALSE(SetNamedWindowCaption(window, "Third"));
}

TEST_F(NamedWindowsTest, EveryWindowOfAClassIsListedUpToTheLimit) {
  const TWindowHandle first = CreateNamedWindow("TMainForm", "Ours", [](TMessage&) {});
  const TWindowHandle second = CreateNamedWindow("TMainForm", "Theirs", [](TMessage&) {});
  const TWindowHandle other = CreateNamedWindow("TOtherForm", "Ours", [](TMessage&) {});
  ASSERT_NE(first, kNoWindow);
  ASSERT_NE(second, kNoWindow);
  const std::vector<TFoundWindow> all = FindNamedWindows("tmainform");
  ASSERT_EQ(all.size(), 2u);
  std::vector<std::string> captions = {all[0].Caption, all[1].Caption};
  // Sorted because the list follows the text of the file names, not the order of creation.
  std::sort(captions.begin(), captions.end());
  EXPECT_EQ(captions, (std::vector<std::string>{"Ours", "Theirs"}));
  for (const TFoundWindow& window : all) EXPECT_EQ(window.Pid, getpid());
  // The first of the list is the window FindNamedWindow finds.
  EXPECT_EQ(FindNamedWindow("TMainForm")->Address, all[0].Address);
  EXPECT_EQ(FindNamedWindows("TMainForm", std::nullopt, 1).size(), 1u);
  EXPECT_EQ(FindNamedWindows("TMainForm", std::string_view("theirs")).size(), 1u);
  DestroyWindow(first);
  DestroyWindow(second);
  DestroyWindow(other);
  EXPECT_TRUE(FindNamedWindows("TMainForm").empty());
}

}  // namespace
}  // namespace vt::platform
