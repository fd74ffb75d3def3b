/*
 * Runs one operation for each kind of call that TFaultySystemCalls can fail, on a real file and
 * socket pair. Each gets a fault planned for its second call, then one from the first call on, and
 * is finally repeated with no double installed. The cases share the file and the sockets, so their
 * order matters: the write leaves the bytes that the read needs, and the send those that the
 * receive needs.
 */
#include "tests/support/faulty_system_calls.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/socket_notices.h"
#include "tests/support/temp_folder.h"

namespace vt::testing {
namespace {

using platform::TFile;
using TCall = TFaultySystemCalls::TCall;

TEST(FaultySystemCallsTest, FailsTheNamedCallAndNothingElse) {
  TTempFolder folder;
  auto file = TFile::Open(folder.Path("data"), platform::kGenericRead | platform::kGenericWrite, 0,
                          platform::TCreation::kCreateAlways);
  ASSERT_NE(file, nullptr);
  // An open of an existing file is one call.
  ASSERT_NE(TFile::Open(folder.Path("other"), platform::kGenericWrite, 0, platform::TCreation::kCreateNew), nullptr);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  char byte = 0;
  const struct {
    TCall call;
    int error;
    std::function<bool()> run;  // true when the operation succeeded
  } cases[] = {
      {TCall::kWrite, ENOSPC, [&] { return file->Write("abc", 3) == 3; }},
      {TCall::kRead, EIO,
       [&] { return file->Seek(0, platform::TSeekOrigin::kBegin) == 0 && file->Read(&byte, 1) == 1; }},
      {TCall::kSync, EIO, [&] { return file->Flush(); }},
      {TCall::kTruncate, EIO, [&] { return file->SetEnd(); }},
      {TCall::kOpen, EMFILE,
       [&] {
         return TFile::Open(folder.Path("other"), platform::kGenericRead, platform::kFileShareRead,
                            platform::TCreation::kOpenExisting) != nullptr;
       }},
      {TCall::kSend, ECONNRESET, [&] { return platform::SocketSend(sockets[0], "x", 1) == 1; }},
      {TCall::kReceive, ECONNRESET, [&] { return platform::SocketReceive(sockets[1], &byte, 1) == 1; }},
  };
  // The send case succeeds three times (first run, third run and the one after the double), which
  // leaves exactly the three bytes that the successful receives take.
  for (const auto& c : cases) {
    const int which = static_cast<int>(c.call);
    {
      TFaultySystemCalls faults;
      faults.FailNth(c.call, 2, c.error);
      EXPECT_TRUE(c.run()) << which;
      EXPECT_FALSE(c.run()) << which;
      // File operations report the errno as the last error; sockets leave it in errno.
      const bool asErrno = c.call == TCall::kSend || c.call == TCall::kReceive;
      // Checked before the next run, which may overwrite either error value.
      EXPECT_EQ(asErrno ? static_cast<uint32_t>(errno) : platform::GetLastError(),
                asErrno ? static_cast<uint32_t>(c.error) : platform::ErrorFromErrno(c.error))
          << which;
      EXPECT_TRUE(c.run()) << which;
      // A failed call counts too: passed, failed, passed makes 3.
      EXPECT_EQ(faults.Calls(c.call), 3) << which;

      // Failing from the n-th call on.
      faults.FailNth(c.call, 1, c.error, true);
      // The new plan restarted the count, so this is call 1; the next is call 2 and fails only
      // through andLater.
      EXPECT_FALSE(c.run()) << which;
      EXPECT_FALSE(c.run()) << which;
    }
    // Gone with the double.
    EXPECT_TRUE(c.run()) << which;
  }
  close(sockets[0]);
  close(sockets[1]);
}

}  // namespace
}  // namespace vt::testing
