/*
 * Checks the session and database components through their public calls: naming and property
 * rules, activation order, locking, temporary and shared databases, and the password, login and
 * trace callbacks. A test builds local sessions under names of its own, acts on them and compares
 * rule failures as message texts through ErrorOf. The session list, SessionLock, the prompt
 * service and the default session are process-wide, so a test has to put back what it changes
 * there. The fixture stops the engine after each test, and the database fixture adds a scratch
 * folder around that. The remote login test talks to a scripted server in the same process and
 * compares the requests it recorded.
 */
#include "tables/components/vtdb_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tables/components/engine_globals.h"
#include "tables/components/vtdb_database.h"
#include "tables/dataset/database_error.h"
#include "tables/session/remote_connection.h"
#include "tables/session/scripted_engine_server.h"
#include "tests/support/scripted_server.h"

namespace vt::tables::vtdb_session {
namespace {

// The message of the database error `action` raises; "" when none.
template <typename F>
std::string ErrorOf(F action) {
  // An exception of an unrelated type is not caught here: it leaves the helper and fails the test
  // instead of passing as "no error".
  try {
    action();
  } catch (const platform::EDatabaseError& e) {
    return e.what();
  }
  return "";
}

// Every test starts and ends with the engine stopped.
class SessionTest : public ::testing::Test {
 protected:
  // Runs after the test body's local sessions are destroyed. Deactivating the default session
  // stops the engine, so the next test starts without it; the default session component itself
  // lives on with its settings.
  void TearDown() override { DefaultSession().SetActive(false); }
};

TEST_F(SessionTest, PropertyRules) {
  TVTDBSession session(nullptr);
  session.SetSessionName("RulesA");
  // 150 is above the limit of 100 and is dropped without an error, so the initial 20 stays; 0 is
  // within the range and is stored.
  session.SetProgressSteps(150);
  EXPECT_EQ(session.ProgressSteps(), 20);
  session.SetProgressSteps(0);
  EXPECT_EQ(session.ProgressSteps(), 0);
  EXPECT_EQ(session.EngineVersion(), "3.26");
  EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(session.RemotePort(), 12005);

  TVTDBSession other(nullptr);
  // The clash with "RulesA" is found ignoring case, while the message quotes the name as it was
  // asked for. The refused name is not stored, which is why the activation on the next line finds
  // no name at all.
  EXPECT_EQ(ErrorOf([&] { other.SetSessionName("rulesa"); }), "Session name rulesa already exists.");
  EXPECT_EQ(ErrorOf([&] { other.SetActive(true); }), "Session name is missing.");

  // Settings made while inactive reach the engine session on activation: the 0 stored above is
  // what the new engine session reports.
  session.SetActive(true);
  EXPECT_EQ(session.EngineSession()->ProgressSteps(), 0);
  EXPECT_EQ(ErrorOf([&] { session.SetSessionName("Other"); }), "Cannot perform this operation on an active session.");
  EXPECT_EQ(ErrorOf([&] { session.SetSessionType(TSessionType::stRemote); }),
            "Cannot perform this operation on an active session.");
  // Each lambda has a type of its own; std::function gives them a common one so that one loop can
  // check them all.
  for (auto change : std::vector<std::function<void()>>{
           [&] { session.SetRemoteHost("db-server"); }, [&] { session.SetRemotePort(1); },
           [&] { session.SetRemoteType(TRemoteType::rtInternet); }, [&] { session.SetRemoteUser("alice"); }})
    EXPECT_EQ(ErrorOf(change), "Cannot perform this operation on an active session.");
  session.SetLockWaitTime(250);  // an active session hands it on at once
  EXPECT_EQ(session.EngineSession()->LockWaitTime(), 250);
  EXPECT_EQ(ErrorOf([] { Sessions().GetSession("Nobody"); }), "Session name Nobody is not valid.");
  // An empty name means the default session, not a failed look-up; an unknown name gives the error
  // above.
  EXPECT_EQ(Sessions().FindSession(""), &DefaultSession());
  EXPECT_EQ(DefaultSession().SessionName(), "Default");
}

TEST_F(SessionTest, ActivationOrderAndDefaultStopsTheOthersFirst) {
  auto first = std::make_unique<TVTDBSession>(nullptr);
  first->SetSessionName("OrderA");
  TVTDBSession second(nullptr);
  second.SetSessionName("OrderB");
  first->SetActive(true);  // the default session comes first
  EXPECT_TRUE(DefaultSession().Active());
  // Kept as an address to compare with later: if activating another session started the engine
  // again, the default engine session would be a different object.
  TDataSession* engine = &GetEngineSession();
  second.SetActive(true);
  EXPECT_EQ(&GetEngineSession(), engine) << "the engine started twice";
  // A session other than the default owns a separate engine session, and activating it also makes
  // that one current.
  EXPECT_NE(second.EngineSession(), engine);
  EXPECT_EQ(CurrentEngineSession(), second.EngineSession());

  first->SetActive(false);
  EXPECT_EQ(CurrentEngineSession(), engine) << "the default session is current again";

  // Stopping the engine while a session still works in it would leave that
  // session on freed state: it is closed first.
  DefaultSession().SetActive(false);
  // Nothing in the test closed this session; stopping the default one did.
  EXPECT_FALSE(second.Active());
  EXPECT_FALSE(EngineStarted());
  // This session is already inactive, so its destructor runs here with the engine stopped and must
  // cope with that.
  first.reset();
}

TEST_F(SessionTest, LockActivatesAndAFailureLeavesTheLockFree) {
  TVTDBSession session(nullptr);
  session.SetSessionName("LockA");
  // The first Lock finds the session inactive and activates it. Two levels need two Unlocks: with
  // one missing, this thread would still hold SessionLock and the try_lock at the end of the test
  // would fail.
  session.Lock();
  session.Lock();  // nested
  EXPECT_TRUE(session.Active());
  session.Unlock();
  session.Unlock();

  TVTDBSession failing(nullptr);
  failing.SetSessionName("LockB");
  // The exception comes out of the activation, at a point where Lock has already entered
  // SessionLock, so Lock has to leave it again before passing the exception on.
  failing.OnStartup = [](TVTDBSession&) { throw platform::EDatabaseError("startup refused"); };
  EXPECT_THROW(failing.Lock(), platform::EDatabaseError);
  bool free = false;
  // The attempt must come from a second thread: on the thread that might still hold the mutex,
  // try_lock succeeds for a recursive mutex and is undefined for a plain one. The result is read
  // after join, so the flag needs no synchronisation.
  std::thread other([&] {
    free = SessionLock().try_lock();
    if (free) SessionLock().unlock();
  });
  other.join();
  EXPECT_TRUE(free) << "a failed Lock kept SessionLock";
}

TEST_F(SessionTest, AutoSessionNamesFollowTheComponentName) {
  platform::TComponent form(nullptr);
  auto* session = new TVTDBSession(&form);
  session->SetName("S");
  session->SetAutoSessionName(true);
  int number = session->AutoSessionNumber();
  // The number counts from 0 and the name from 1, so number 0 gives "S_1".
  EXPECT_EQ(session->SessionName(), "S_" + std::to_string(number + 1));
  EXPECT_EQ(ErrorOf([&] { session->SetSessionName("X"); }),
            "Cannot perform this operation on the active auto-session.");
  // The form already has an auto-named session, so the constructor itself throws and no second
  // session comes into being.
  EXPECT_EQ(ErrorOf([&] { new TVTDBSession(&form); }), "This auto-session already exists.");
  // Renaming the component rebuilds the session name but keeps its number: "S_1" becomes "T_1".
  session->SetName("T");
  EXPECT_EQ(session->SessionName(), "T_" + std::to_string(number + 1));

  // A database joining the form goes to the auto-session.
  auto* database = new TVTDBDatabase(&form);
  // No session name was set on the database: it took the form's auto-session while it was
  // constructed.
  EXPECT_EQ(database->Session(), session);

  // Freeing keeps the number taken; only switching the name off frees it.
  delete session;
  platform::TComponent form2(nullptr);
  auto* next = new TVTDBSession(&form2);
  next->SetName("S");
  next->SetAutoSessionName(true);
  // The lowest free number is handed out. The deleted session's number is still taken, so with 0
  // held by it this one gets 1.
  EXPECT_EQ(next->AutoSessionNumber(), number + 1);
  next->SetAutoSessionName(false);
  // Constructing a second session works again because the first gave up its auto name, but
  // switching the auto name on is refused while the other session sits on the same form.
  auto* third = new TVTDBSession(&form2);
  EXPECT_EQ(ErrorOf([&] { third->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session.");
}

class DatabaseTest : public SessionTest {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    folder_ = std::filesystem::path(::testing::TempDir()) / ("vtdb_db_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // The engine is stopped before the folder goes, so no session is still working in files that
    // are being removed.
    SessionTest::TearDown();
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(DatabaseTest, NameRules) {
  TVTDBSession session(nullptr);
  session.SetSessionName("NamesA");
  TVTDBDatabase database(&session);
  struct TCase {
    const char* name;
    const char* error;
  };
  // Anything that looks like a path is refused as a database name. Backslashes are turned into
  // slashes before the check, so the second case reports "C:/data" although "C:\data" was given.
  // An empty error marks an accepted name.
  const TCase cases[] = {
      {"C:/data", "Database name C:/data is not valid."},
      {"C:\\data", "Database name C:/data is not valid."},
      {"a/b", "Database name a/b is not valid."},
      {"FileDB", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf([&] { database.SetDatabaseName(c.name); }), c.error) << c.name;
  // Relies on the last case of the table having stored "FileDB"; "filedb" then clashes ignoring
  // case. The twin stays nameless after the refusal, hence the missing name on Open.
  TVTDBDatabase twin(&session);
  EXPECT_EQ(ErrorOf([&] { twin.SetDatabaseName("filedb"); }), "Database name filedb already exists.");
  EXPECT_EQ(ErrorOf([&] { twin.Open(); }), "Database name is missing.");
  EXPECT_EQ(ErrorOf([&] { database.StartTransaction(); }), "Cannot perform this operation on a closed database.");
}

TEST_F(DatabaseTest, ConnectDisconnectAndTransactions) {
  TVTDBSession session(nullptr);
  session.SetSessionName("ConnA");
  TVTDBDatabase database(&session);
  database.SetDatabaseName("FileDB");
  database.SetDirectory(folder_.string());
  int connects = 0;
  // Counts real connection attempts, so the second Open can be shown to do nothing: the count
  // stays 1.
  database.BeforeConnect = [&](TVTDBDatabase&) { ++connects; };
  database.Open();
  database.Open();  // already connected: nothing
  EXPECT_EQ(connects, 1);
  // Opening the database activated its session; the test never did so itself.
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(ErrorOf([&] { database.SetDirectory("/elsewhere"); }),
            "Cannot perform this operation on an open database.");
  EXPECT_EQ(ErrorOf([&] { database.Commit(false); }), "Database FileDB has no active transaction.");
  // Transactions do not nest: a second start is refused and leaves the first one active, so one
  // Rollback is enough to end it.
  database.StartTransaction();
  EXPECT_EQ(ErrorOf([&] { database.StartTransaction(); }), "Database FileDB already has an active transaction.");
  database.Rollback();
  EXPECT_FALSE(database.InTransaction());

  database.SetKeepConnection(false);  // no dataset uses it: disconnects at once
  EXPECT_FALSE(database.Connected());
  database.Close();  // nothing
}

TEST_F(DatabaseTest, TemporaryDatabases) {
  TVTDBSession session(nullptr);
  session.SetSessionName("TempA");
  // A folder path is no valid component name, but OpenDatabase accepts it: the temporary database
  // takes the path as its directory.
  TVTDBDatabase& byFolder = session.OpenDatabase(folder_.string());
  EXPECT_TRUE(byFolder.Temporary());
  EXPECT_EQ(byFolder.Directory(), folder_.string());
  EXPECT_EQ(byFolder.RefCount(), 1);
  // The second open finds the same object and raises its count from 1 to 2. Nothing lowers it
  // again, so this database is still in use when the session is deactivated below.
  EXPECT_EQ(&session.OpenDatabase(folder_.string()), &byFolder);
  // A temporary database without a folder: its directory is empty and it still connects.
  TVTDBDatabase& memory = session.OpenDatabase("Memory");
  EXPECT_EQ(memory.Directory(), "");
  EXPECT_TRUE(memory.Connected());

  // In use, the temporary name is taken; unused, it is given up.
  TVTDBDatabase named(&session);
  named.SetHandleShared(false);
  EXPECT_EQ(ErrorOf([&] { named.SetSessionName("TempA"), named.AttachToSession(false); }), "");
  // The count falls from 1 to 0, but this database was made while the session kept connections, so
  // it stays, connected and unused.
  session.CloseDatabase(memory);
  // Affects temporary databases made from now on: "Scratch" is made without KeepConnection and
  // goes at count 0, while "Memory" keeps the setting it was made with. The reference to "Scratch"
  // is dead after the close, so the check looks it up by name.
  session.SetKeepConnections(false);
  TVTDBDatabase& scratch = session.OpenDatabase("Scratch");
  EXPECT_FALSE(scratch.KeepConnection());
  session.CloseDatabase(scratch);  // freed: unused without KeepConnection
  EXPECT_EQ(session.FindDatabase("Scratch"), nullptr);
  EXPECT_NE(session.FindDatabase("Memory"), nullptr);
  // Possible because the temporary "Memory" has count 0. It is destroyed here, so the earlier
  // reference to it must not be used below.
  named.SetDatabaseName("Memory");  // frees the unused temporary "Memory"
  EXPECT_EQ(session.FindDatabase("Memory"), &named);

  // Deactivation does not wait for the count: the folder database is freed although two opens were
  // never closed.
  session.SetActive(false);  // frees the remaining temporary database
  EXPECT_EQ(session.FindDatabase(folder_.string()), nullptr);
}

TEST_F(DatabaseTest, RemovedSessionMovesItsDatabaseToDefault) {
  // Held by pointer so that it can be destroyed in the middle of the test while the database,
  // which belongs to the form, lives on.
  auto session = std::make_unique<TVTDBSession>(nullptr);
  session->SetSessionName("GoneA");
  platform::TComponent form(nullptr);
  TVTDBDatabase database(&form);
  database.SetSessionName("GoneA");
  database.SetDatabaseName("CacheDB");
  database.SetDirectory(folder_.string());
  database.Open();
  EXPECT_EQ(database.Session(), session.get());
  // Destroys an active session with a connected database. The database is disconnected and handed
  // to the default session, so it keeps no pointer to the dead one; its session name is cleared,
  // and an empty name means the default session.
  session.reset();
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.Session(), &DefaultSession());
  EXPECT_EQ(database.SessionName(), "");
}

TEST_F(DatabaseTest, SharedHandleStaysOpenForItsOwner) {
  TVTDBSession session(nullptr);
  session.SetSessionName("SharedA");
  // Two owners, because both databases carry the name "CacheDB" in one session; NameRules shows
  // the same name refused for two databases of one owner.
  platform::TComponent ownerA(nullptr), ownerB(nullptr);
  auto* first = new TVTDBDatabase(&ownerA);
  auto* second = new TVTDBDatabase(&ownerB);
  for (TVTDBDatabase* database : {first, second}) {
    database->SetSessionName("SharedA");
    database->SetHandleShared(true);
    database->SetDatabaseName("CacheDB");
    database->SetDirectory(folder_.string());
    database->Open();
  }
  // The first database opened the engine directory and the second only borrows it, so the engine
  // session holds one directory for two connected components.
  EXPECT_EQ(second->EngineDirectory(), first->EngineDirectory());
  EXPECT_TRUE(second->SharesHandle());
  // Closing the borrower must not close the directory under its owner: the engine session still
  // lists 1. It is gone once the owner closes too.
  second->Close();
  EXPECT_TRUE(first->Connected());
  EXPECT_EQ(session.EngineSession()->Directories().size(), 1u);
  first->Close();
  EXPECT_TRUE(session.EngineSession()->Directories().empty());
}

}  // namespace
}  // namespace vt::tables::vtdb_session

namespace vt::tables::vtdb_session {
namespace {

// Parser threads each work in a session of their own while the main thread
// works in "Default" and in a session with two databases: every call passes
// the one process-wide lock, the engine starts once, and no thread waits
// forever.
TEST_F(SessionTest, ThreadSessionsBesideTheMainThread) {
  const std::string folder = ::testing::TempDir();
  // Started before the threads exist, so the address taken next is the one engine that must still
  // be there at the end.
  DefaultSession().SetActive(true);
  TDataSession* engine = &GetEngineSession();
  TVTDBSession fileSession(nullptr);
  fileSession.SetSessionName("FileSession");
  TVTDBDatabase fileDb(&fileSession), cacheDb(&fileSession);
  fileDb.SetDatabaseName("FileDB");
  cacheDb.SetDatabaseName("CacheDB");
  fileDb.SetDirectory(folder);
  cacheDb.SetDirectory(folder);

  // 8 threads with 20 rounds each make and destroy 160 sessions while the main thread opens and
  // closes databases.
  constexpr int kThreads = 8, kRounds = 20;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        TVTDBSession session(nullptr);
        // A thread uses the same name in each of its rounds. That works only because the previous
        // round's session left the list when it was destroyed; otherwise the name would be refused
        // and the exception would end the process.
        session.SetSessionName("TS_" + std::to_string(t));
        session.SetProgressSteps(0);
        session.SetActive(true);
        TVTDBDatabase& database = session.OpenDatabase("Memory");
        // The current engine session is process-wide and other threads switch it all the time, so
        // the comparison holds only between Lock and Unlock.
        session.Lock();
        EXPECT_EQ(CurrentEngineSession(), session.EngineSession());
        session.Unlock();
        // Only lowers the count to 0, since the session keeps connections by default; the
        // temporary database goes with the session at the end of the round.
        session.CloseDatabase(database);
      }
      ++done;
    });
  }
  int mainRounds = 0;
  // Runs until all threads are done and at least 20 rounds are made, so the main thread competes
  // for the lock for as long as any thread works.
  while (done.load() < kThreads || mainRounds < kRounds) {
    TVTDBDatabase& memory = DefaultSession().OpenDatabase("Memory");
    DefaultSession().CloseDatabase(memory);
    fileDb.Open();
    cacheDb.Open();
    cacheDb.Close();
    fileDb.Close();
    ++mainRounds;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(&GetEngineSession(), engine) << "the engine was started again";
  EXPECT_EQ(Sessions().FindSession("TS_0"), nullptr);
}

TEST_F(SessionTest, PasswordQuestionWithoutHandlerOrServiceIsNo) {
  struct TAnswer : TPromptService {
    bool AskPassword(TVTDBSession& session) override {
      session.AddPassword("secret");
      return true;
    }
    bool AskRemoteLogin(std::string&, std::string&) override { return false; }
  } service;
  TVTDBSession session(nullptr);
  session.SetSessionName("PasswordA");
  EXPECT_FALSE(session.PasswordCallback());
  // The service is only borrowed and lives on this stack frame. It has to be removed at the end of
  // the test, or later tests would call into a dead object.
  SetPromptService(&service);
  EXPECT_TRUE(session.PasswordCallback());
  // The session was never activated explicitly; answering the password question did it, otherwise
  // there would be no engine session to ask.
  EXPECT_TRUE(session.EngineSession()->HasPassword("secret"));
  // The answer starts as false, so a handler that does nothing means "no", even though the service
  // would have said yes.
  session.OnPassword = [](TVTDBSession&, bool& continueOpen) { EXPECT_FALSE(continueOpen); };
  EXPECT_FALSE(session.PasswordCallback()) << "the handler goes before the service";
  SetPromptService(nullptr);
}

TEST_F(SessionTest, RemoteSettingsStoredAndChecked) {
  TVTDBSession session(nullptr);
  session.SetSessionName("RemoteA");
  // This session stays inactive throughout, so the settings are stored and read back without a
  // connection being tried.
  session.SetSessionType(TSessionType::stRemote);
  session.SetRemoteType(TRemoteType::rtInternet);
  session.SetRemoteHost("db-server");
  session.SetRemoteAddress("10.0.0.2");
  session.SetRemotePort(12010);
  session.SetRemoteService("vtdb");
  session.SetRemoteUser("alice");
  session.SetRemotePassword("pw");
  session.SetRemoteTrace(true);
  EXPECT_EQ(session.SessionType(), TSessionType::stRemote);
  EXPECT_EQ(session.RemoteType(), TRemoteType::rtInternet);
  EXPECT_EQ(session.RemoteHost(), "db-server");
  EXPECT_EQ(session.RemoteAddress(), "10.0.0.2");
  EXPECT_EQ(session.RemotePort(), 12010);
  EXPECT_EQ(session.RemoteService(), "vtdb");
  EXPECT_EQ(session.RemoteUser(), "alice");
  EXPECT_EQ(session.RemotePassword(), "pw");
  EXPECT_TRUE(session.RemoteTrace());

  // While active only the trace switch may change.
  TVTDBSession local(nullptr);
  local.SetSessionName("RemoteB");
  local.SetActive(true);
  // The rule depends on being active, not on the session type: this session is local and still
  // refuses remote settings.
  for (auto change :
       std::vector<std::function<void()>>{[&] { local.SetRemoteAddress("x"); }, [&] { local.SetRemoteService("x"); },
                                          [&] { local.SetRemotePassword("x"); }})
    EXPECT_EQ(ErrorOf(change), "Cannot perform this operation on an active session.");
  local.SetRemoteTrace(true);
  EXPECT_TRUE(local.RemoteTrace());
  local.SetRemoteTrace(false);
  EXPECT_FALSE(local.RemoteTrace());
}

TEST_F(SessionTest, RemoteLoginAndTraceCallbacks) {
  struct TLogin : TPromptService {
    bool AskPassword(TVTDBSession&) override { return false; }
    bool AskRemoteLogin(std::string& user, std::string& password) override {
      user = "from-dialog";
      password = "dialog-secret";
      return true;
    }
  } service;
  TVTDBSession session(nullptr);
  session.SetSessionName("LoginA");
  std::string user, password;
  EXPECT_FALSE(session.RemoteLoginCallback(user, password, 255));  // no handler, no service: no
  SetPromptService(&service);
  // With a limit of 6, "from-dialog" becomes "from-d" and "dialog-secret" becomes "dialog".
  EXPECT_TRUE(session.RemoteLoginCallback(user, password, 6));
  EXPECT_EQ(user, "from-d");  // cut to the engine's length
  EXPECT_EQ(password, "dialog");
  // Unlike the password question, the login answer starts as true, so a handler has to decline
  // explicitly. What it wrote into the strings reaches the caller even then.
  session.OnRemoteLogin = [](TVTDBSession&, std::string& u, std::string& p, bool& go) {
    EXPECT_TRUE(go);
    u = "handler";
    p = "";
    go = false;
  };
  EXPECT_FALSE(session.RemoteLoginCallback(user, password, 255)) << "the handler goes before the service";
  EXPECT_EQ(user, "handler");
  SetPromptService(nullptr);

  std::vector<std::string> lines;
  EXPECT_TRUE(session.RemoteTraceCallback("no handler"));
  session.OnRemoteTrace = [&](TVTDBSession&, const std::string& line) { lines.push_back(line); };
  EXPECT_TRUE(session.RemoteTraceCallback("REQUEST_OPENDATADIR"));
  EXPECT_EQ(lines, (std::vector<std::string>{"REQUEST_OPENDATADIR"}));
}

// A remote session component connects and logs in when it activates, with
// the credentials OnRemoteLogin gives, traces through OnRemoteTrace and logs
// out when it deactivates; a declined login leaves it inactive.
TEST_F(SessionTest, RemoteSessionLogsInOnActivationAndOutOnDeactivation) {
  // Guards the request list, which the server's handler fills while this thread runs the session.
  // The checks below read the list without it, so they must stay after the server has stopped.
  std::mutex lock;
  std::vector<testing::TEngineRequest> requests;
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& connection) {
    testing::TEngineWire wire(connection);
    auto keep = [&](const testing::TEngineRequest& request) {
      std::lock_guard<std::mutex> guard(lock);
      // A closed connection is reported as a request with a flag; it is passed on to end the loop
      // but not recorded, so the codes hold real requests only.
      if (!request.closed) requests.push_back(request);
      return request;
    };
    if (keep(wire.Greet()).closed) return;
    for (;;) {
      const testing::TEngineRequest request = keep(wire.Read());
      // The logout is recorded before this test and gets no reply; the session must be able to
      // deactivate without one.
      if (request.closed || request.code == REQUEST_LOGOUT) return;
      wire.Reply(0);
    }
  }));
  DefaultSession().SetActive(true);
  TVTDBSession session(nullptr);
  session.SetSessionName("RemoteLogin");
  session.SetSessionType(TSessionType::stRemote);
  session.SetRemotePort(server.Port());
  session.SetRemoteTrace(true);
  std::vector<std::string> lines;
  session.OnRemoteTrace = [&](TVTDBSession&, const std::string& line) { lines.push_back(line); };
  session.OnRemoteLogin = [](TVTDBSession&, std::string& user, std::string& password, bool&) {
    user = "alice";
    password = "s3cret-pw";
  };
  session.SetActive(true);
  EXPECT_TRUE(session.EngineSession()->LoggedIn());
  // Has to come before the server stops, or the logout would be missing from the recorded codes.
  session.SetActive(false);
  server.Stop();
  std::vector<uint16_t> codes;
  for (const testing::TEngineRequest& request : requests) codes.push_back(request.code);
  EXPECT_EQ(codes,
            (std::vector<uint16_t>{REQUEST_CONNECTPARAMS, REQUEST_LOGIN, REQUEST_SESSIONPARAMS, REQUEST_LOGOUT}));
  // A fatal check, since indexing the second request, the login, would otherwise run past the end
  // of a short list.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[1].params, (std::vector<std::string>{"alice", "s3cret-pw"}));
  ASSERT_FALSE(lines.empty());
  // Searching backwards from position 0 can match only at 0, so this tests for a prefix.
  EXPECT_EQ(lines[0].rfind("Connection to port ", 0), 0u) << lines[0];
  // The password does travel in the login request, as checked above, but must not show up in any
  // trace line.
  for (const std::string& line : lines) EXPECT_EQ(line.find("s3cret-pw"), std::string::npos) << line;

  // Declined: no login request goes out and the session stays inactive.
  vt::testing::TScriptedServer declining;
  std::atomic<int> loginRequests{0};
  ASSERT_TRUE(declining.Start([&](vt::testing::TScriptedConnection& connection) {
    testing::TEngineWire wire(connection);
    if (wire.Greet().closed) return;
    for (;;) {
      const testing::TEngineRequest request = wire.Read();
      if (request.closed) return;
      if (request.code == REQUEST_LOGIN) ++loginRequests;
      // This server would accept a login as well, so the failed activation below can only come
      // from the handler's answer.
      wire.Reply(0);
    }
  }));
  TVTDBSession refused(nullptr);
  refused.SetSessionName("RemoteDeclined");
  refused.SetSessionType(TSessionType::stRemote);
  refused.SetRemotePort(declining.Port());
  refused.OnRemoteLogin = [](TVTDBSession&, std::string&, std::string&, bool& go) { go = false; };
  // Declining surfaces as EAbort out of the activation, and the half-started session is taken
  // back, so it counts as inactive.
  EXPECT_THROW(refused.SetActive(true), EAbort);
  EXPECT_FALSE(refused.Active());
  // Stopped before the counter is read, so a late login request would still be counted.
  declining.Stop();
  EXPECT_EQ(loginRequests, 0);
}

}  // namespace
}  // namespace vt::tables::vtdb_session
