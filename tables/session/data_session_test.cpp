/*
 * Checks local sessions directly and remote ones through TCannedExchange, which records the
 * requests and hands back queued replies, so no server is needed. The expected bytes spell out the
 * framing: a four-byte total length, a two-byte code, a four-byte length of the parameter area,
 * then each parameter behind its own four-byte length, low byte first. The ten bytes before the
 * area count towards the total. Replies have the same layout, with the error code in place of the
 * request code. Each exchange is borrowed by its session and has to be installed before anything
 * is sent.
 */
#include "tables/session/data_session.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tables/base/compression.h"
#include "tables/errors/engine_error.h"
#include "tables/errors/engine_error_test_support.h"
#include "tables/session/remote_test_support.h"

namespace vt::tables {
namespace {

using testing::Bytes;
using testing::ReplyOf;
using testing::TCannedExchange;

using testing::CodeOf;

TEST(DataSession, DirectoriesAreSharedByTrimmedPathAndReferenceCounted) {
  TDataSession session;
  TDataDirectory& first = session.OpenDataDirectory("One", "/data/base");
  TDataDirectory& second = session.OpenDataDirectory("Two", "  /data/base/ ");
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.ReferenceCount(), 2);
  EXPECT_EQ(first.Path(), "/data/base/");
  // Folders that differ only in case are two folders here.
  TDataDirectory& other = session.OpenDataDirectory("One", "/data/Base");
  EXPECT_NE(&other, &first);

  session.CloseDataDirectory(first);
  EXPECT_EQ(session.Directories().size(), 2u);
  // Two opens need two closes: the count goes from 2 to 1 to 0, and only at 0 does the entry
  // leave, with "/data/Base" remaining.
  session.CloseDataDirectory(first);
  EXPECT_EQ(session.Directories().size(), 1u);
  session.CloseDataDirectory(first);  // no longer listed: ignored
  EXPECT_EQ(session.Directories().size(), 1u);
}

TEST(DataSession, EmptyDirectoryMeansStartupFolderExceptForMemory) {
  TDataSession session;
  // The constant is spelled "Memory", so this also covers matching the name without regard to
  // case.
  EXPECT_EQ(session.OpenDataDirectory("MEMORY", "").Path(), "");
  EXPECT_EQ(session.OpenDataDirectory("Pictures", "").Path(), session.StartupDir());
  EXPECT_EQ(session.StartupDir().back(), '/');
}

TEST(DataSession, PasswordsAreKeptOnceAndMatchedWithCase) {
  TDataSession session;
  session.AddPassword("Secret");
  session.AddPassword("Secret");
  session.AddPassword("");
  // Three adds leave one entry: the repeat and the empty password are dropped.
  EXPECT_EQ(session.Passwords().size(), 1u);
  // Differs in case, so it matches nothing and the list stays as it is.
  session.DeletePassword("secret");
  EXPECT_TRUE(session.HasPassword("Secret"));
  EXPECT_FALSE(session.HasPassword("SECRET"));
  session.AddPassword("Other");
  session.DeletePassword("Secret");
  EXPECT_EQ(session.Passwords(), std::vector<std::string>{"Other"});
  session.DeleteAllPasswords();
  EXPECT_TRUE(session.Passwords().empty());
}

TEST(DataSession, PrivateDirectoryFallsBackToStartupFolder) {
  TDataSession session;
  // Our own subfolder of the temporary folder, never that folder itself.
  std::string initial = session.GetPrivateDir();
  EXPECT_NE(initial.find("/vistrel-"), std::string::npos) << initial;
  EXPECT_EQ(initial.back(), '/');
  session.SetPrivateDir(" /work/temp ");
  EXPECT_EQ(session.GetPrivateDir(), "/work/temp/");
  // Emptying it does not bring back the subfolder of the temporary folder; the start-up directory
  // takes over.
  session.SetPrivateDir("");
  EXPECT_EQ(session.GetPrivateDir(), session.StartupDir());
}

TEST(DataSession, ProgressPercent) {
  struct TCase {
    uint16_t steps;
    int percent;
  };
  // The zero case guards against a division by zero, and 3 steps show the rounding down from 33.3
  // to 33.
  for (TCase c : {TCase{20, 5}, TCase{0, 100}, TCase{3, 33}, TCase{1, 100}}) {
    TDataSession session;
    session.SetProgressSteps(c.steps);
    EXPECT_EQ(session.GetProgressPercent(), c.percent) << c.steps;
  }
}

TEST(DataSession, LocalSettingsOnlyStore) {
  TDataSession session;
  TCannedExchange exchange;
  // The exchange is ready to send, so the session's remote flag, still false, is all that holds
  // the requests back.
  exchange.loggedIn = true;
  session.SetExchange(&exchange);
  session.SetLockRetryCount(3);
  session.SetLockWaitTime(7);
  EXPECT_EQ(session.LockRetryCount(), 3);
  EXPECT_EQ(session.LockWaitTime(), 7);
  EXPECT_TRUE(exchange.requests.empty());
}

TEST(DataSession, HooksAreCalledWhenSetAndCutTo255) {
  TDataSession session(true);
  std::string directory = "kept";
  session.CallMemoryDirHook(directory);
  // No hook is set yet, so the text comes back untouched.
  EXPECT_EQ(directory, "kept");
  session.SetDatabaseDirHook([](const std::string& name, std::string& out) { out = name + std::string(300, 'x'); });
  // The hook builds 2 + 300 = 302 bytes, of which 255 are kept.
  session.CallDatabaseDirHook("db", directory);
  EXPECT_EQ(directory.size(), 255u);
  uint8_t flag = 0;
  session.SetDatabaseFlagHook([](const std::string&, uint8_t& out) { out = 4; });
  session.CallDatabaseFlagHook("db", flag);
  EXPECT_EQ(flag, 4);
}

// ---- remote sessions, through canned replies

TEST(RemoteSession, PasswordAndDirectoryRequestsAreFramedExactly) {
  TDataSession session;
  TCannedExchange exchange;
  session.SetExchange(&exchange);
  session.SetRemote(true);
  // Four replies for six calls: the second open finds the listed directory and the first close
  // only lowers its count, so neither sends anything. The bytes 2A 00 00 00 are the handle 42.
  exchange.replies = {ReplyOf(0, {}), ReplyOf(0, {std::string("\x2A\0\0\0", 4)}), ReplyOf(0, {}), ReplyOf(0, {})};

  session.AddPassword("abc");
  TDataDirectory& directory = session.OpenDataDirectory("Pics", "/ignored");
  EXPECT_EQ(directory.ServerHandle(), 42);
  EXPECT_EQ(&session.OpenDataDirectory("pics", ""), &directory);  // by name, no request
  session.CloseDataDirectory(directory);
  session.CloseDataDirectory(directory);
  session.DeleteAllPasswords();

  ASSERT_EQ(exchange.requests.size(), 4u);
  // 17 bytes in all: 10 of header and 7 of parameters, which are a length of 3 and the three
  // letters.
  EXPECT_EQ(exchange.requests[0], Bytes({17, 0, 0, 0, 7, 0, 7, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
  EXPECT_EQ(exchange.requests[1], Bytes({18, 0, 0, 0, 5, 0, 8, 0, 0, 0, 4, 0, 0, 0, 'P', 'i', 'c', 's'}));
  // The close names the directory by the handle from the open reply, not by its database name.
  EXPECT_EQ(exchange.requests[2], Bytes({18, 0, 0, 0, 6, 0, 8, 0, 0, 0, 4, 0, 0, 0, 0x2A, 0, 0, 0}));
  // No parameters, so the header stands alone with a total of 10 and an area length of 0.
  EXPECT_EQ(exchange.requests[3], Bytes({10, 0, 0, 0, 9, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(session.Directories().empty());
}

TEST(RemoteSession, ServerErrorCarriesItsSixTexts) {
  TDataSession session;
  TCannedExchange exchange;
  session.SetExchange(&exchange);
  session.SetRemote(true);
  session.SetRemoteHost("dbhost");
  exchange.replies = {ReplyOf(VTDB_INVALIDPASSWORD, {"user", "db", "table", "field", "index", "message"})};
  try {
    session.DeletePassword("x");
    FAIL() << "no error";
  } catch (const EVTDBEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), VTDB_INVALIDPASSWORD);
    // The server's name is not among the six texts; it comes from GetRemoteName, which prefers the
    // host to the address.
    EXPECT_EQ(error.ContextServer(), "dbhost");
    EXPECT_EQ(error.ContextUser(), "user");
  }
}

TEST(RemoteSession, ClosingADirectoryIgnoresEveryFailure) {
  TDataSession session;
  TCannedExchange exchange;
  session.SetExchange(&exchange);
  session.SetRemote(true);
  // With noRequest set the directory is listed without asking the server, so no reply has to be
  // queued.
  TDataDirectory& directory = session.OpenDataDirectory("Pics", "", true);
  EXPECT_TRUE(exchange.requests.empty());
  // No reply queued: the exchange fails.
  session.CloseDataDirectory(directory);
  EXPECT_TRUE(session.Directories().empty());
}

TEST(RemoteSession, MalformedRepliesRaise15002) {
  struct TCase {
    const char* what;
    std::vector<uint8_t> reply;
  };
  // The code field is 0 where there is one, so the framing alone must raise the error. The first
  // area has 2 bytes where a length needs 4, the second promises 5 bytes but holds 2, and the
  // third stops before the 10 bytes of a header.
  std::vector<TCase> cases = {
      {"ends inside a length", Bytes({12, 0, 0, 0, 0, 0, 2, 0, 0, 0, 5, 0})},
      {"ends inside the bytes", Bytes({16, 0, 0, 0, 0, 0, 6, 0, 0, 0, 5, 0, 0, 0, 'a', 'b'})},
      {"shorter than the header", Bytes({4, 0, 0, 0})},
  };
  for (const TCase& c : cases) {
    TDataSession session;
    TCannedExchange exchange;
    session.SetExchange(&exchange);
    session.SetRemote(true);
    exchange.replies = {c.reply};
    EXPECT_EQ(CodeOf([&] { session.OpenDataDirectory("Pics", ""); }), VTDB_UNCOMPRESS) << c.what;
  }
}

TEST(RemoteSession, SettingsGoToALoggedInServerAndTheLockProtocolOnlyToNewOnes) {
  struct TCase {
    TCurrency serverVersion;
    std::vector<uint8_t> request;
  };
  // A one-byte value takes 5 bytes with its length and a two-byte value 6. Three of the first and
  // two of the second make 27, or 37 with the header; the lock protocol adds 5, giving 32 and 42.
  std::vector<TCase> cases = {
      {30300, Bytes({37, 0, 0, 0, 3, 0, 27, 0, 0, 0, 1,   0, 0, 0, 0, 1, 0,  0, 0,
                     0,  1, 0, 0, 0, 9, 2,  0, 0, 0, 100, 0, 2, 0, 0, 0, 20, 0})},
      {30400, Bytes({42, 0, 0, 0, 3, 0, 32, 0, 0,   0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0,  1,
                     0,  0, 0, 9, 2, 0, 0,  0, 100, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 20, 0})},
  };
  for (const TCase& c : cases) {
    TDataSession session;
    TCannedExchange exchange;
    session.SetExchange(&exchange);
    session.SetRemote(true);
    session.SetServerVersion(c.serverVersion);
    exchange.loggedIn = true;
    exchange.replies = {ReplyOf(0, {})};
    // One changed setting sends them all: the 9 travels along with the unchanged wait time of 100
    // and the 20 progress steps.
    session.SetLockRetryCount(9);
    ASSERT_EQ(exchange.requests.size(), 1u);
    EXPECT_EQ(exchange.requests[0], c.request) << c.serverVersion;
    session.SetLockRetryCount(9);  // unchanged: nothing sent
    EXPECT_EQ(exchange.requests.size(), 1u);
  }
}

TEST(RemoteSession, InternetSessionsCompressBothWays) {
  TDataSession session;
  TCannedExchange exchange;
  session.SetExchange(&exchange);
  session.SetRemote(true);
  session.SetRemoteType(TRemoteType::rtInternet);
  // The parameter area before packing: a length of 4 and the handle 7.
  std::vector<uint8_t> area = Bytes({4, 0, 0, 0, 7, 0, 0, 0});
  std::vector<uint8_t> packed = CompressBuffer(area.data(), area.size());
  std::vector<uint8_t> reply = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  reply.insert(reply.end(), packed.begin(), packed.end());
  // Only the low byte of each length is filled in, which holds as long as both sizes stay below
  // 256.
  reply[0] = static_cast<uint8_t>(reply.size());
  reply[6] = static_cast<uint8_t>(packed.size());
  exchange.replies = {reply};
  EXPECT_EQ(session.OpenDataDirectory("Pics", "").ServerHandle(), 7);
  const std::vector<uint8_t>& sent = exchange.requests.at(0);
  // The ten header bytes travel unpacked, so inflating starts right behind them.
  std::vector<uint8_t> inflated = DecompressBuffer(sent.data() + 10, sent.size() - 10);
  EXPECT_EQ(inflated, Bytes({4, 0, 0, 0, 'P', 'i', 'c', 's'}));
  // The area length in the header counts the packed bytes, not the inflated ones.
  EXPECT_EQ(sent[6], sent.size() - 10);
}

TEST(RemoteSession, RemoteFlagAndTypeChangeOnlyWhileNotConnected) {
  TDataSession session;
  TCannedExchange exchange;
  // Set before the two setters run, so both calls are ignored and the session keeps its defaults,
  // local and LAN.
  exchange.connected = true;
  session.SetExchange(&exchange);
  session.SetRemote(true);
  session.SetRemoteType(TRemoteType::rtInternet);
  EXPECT_FALSE(session.Remote());
  EXPECT_EQ(session.RemoteType(), TRemoteType::rtLAN);
  // No host is set, so the default address serves as the name.
  EXPECT_EQ(session.GetRemoteName(), "127.0.0.1");
}

}  // namespace
}  // namespace vt::tables
