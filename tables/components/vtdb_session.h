// The session component: the gate through which a program thread reaches
// the table engine.
//
// A TVTDBSession owns one engine session while active, keeps the database
// components that belong to it, makes temporary databases for datasets that
// name a folder instead of a database, and serialises every component-level
// engine call of the process through SessionLock (Lock / Unlock). The
// session named "Default" exists from the first use of Sessions(); its
// activation starts the engine and it is activated before any other
// session. A session component is used by one thread at a time.
//
// Rule failures are EDatabaseError with the texts below; engine failures
// arrive as EVTDBEngineError.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tables/dataset/component.h"
#include "tables/session/data_session.h"

namespace vt::tables {

class TVTDBDatabase;
class TVTDBSession;

enum class TSessionType { stLocal, stRemote };

// What the session and database components need of a dataset (tables and
// queries): its session name, stored without the checks of its property,
// and its close.
class TVTDBDataSetLink {
 public:
  virtual ~TVTDBDataSetLink() = default;
  virtual const std::string& DataSetSessionName() const = 0;
  virtual void StoreSessionName(const std::string& name) = 0;
  virtual void CloseDataSet() = 0;
};

// Asks the user for a table password or a remote login. Without a handler
// on the session and without a service every question is answered "no".
class TPromptService {
 public:
  virtual ~TPromptService() = default;
  // True when the user entered a password (added to the session) and wants
  // to go on.
  virtual bool AskPassword(TVTDBSession& session) = 0;
  virtual bool AskRemoteLogin(std::string& userName, std::string& password) = 0;
};
// Borrowed; null removes it.
void SetPromptService(TPromptService* service);

// Kinds of the database notification hook.
enum TDatabaseEvent { kDatabaseConnected = 0, kDatabaseDisconnecting = 1, kDatabaseAdded = 2, kDatabaseRemoved = 3 };

class TVTDBSession : public platform::TComponent {
 public:
  using TPasswordEvent = std::function<void(TVTDBSession& sender, bool& continueOpen)>;
  using TNotifyEvent = std::function<void(TVTDBSession& sender)>;
  using TDatabaseHook = std::function<void(TDatabaseEvent kind, TVTDBDatabase& database)>;
  using TLoginEvent =
      std::function<void(TVTDBSession& sender, std::string& userName, std::string& password, bool& continueLogin)>;
  using TTraceEvent = std::function<void(TVTDBSession& sender, const std::string& traceMessage)>;

  // Fails with "This auto-session already exists." when another session of
  // the same owner is auto-named.
  explicit TVTDBSession(platform::TComponent* owner);
  ~TVTDBSession() override;

  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}

  bool Active() const { return engine_ != nullptr; }
  void SetActive(bool value);
  void Close() { SetActive(false); }

  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  void SetName(const std::string& name) override;

  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool value) { keepConnections_ = value; }
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value);
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t value);
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t value);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol value);
  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(const std::string& value);
  // Above 100 is ignored (the previous value stays).
  uint16_t ProgressSteps() const { return progressSteps_; }
  void SetProgressSteps(uint16_t value);

  // Only while inactive.
  TSessionType SessionType() const { return sessionType_; }
  void SetSessionType(TSessionType value);

  // The remote settings, each only while inactive ("Cannot perform this
  // operation on an active session.").
  TRemoteType RemoteType() const { return remoteType_; }
  void SetRemoteType(TRemoteType value) { SetInactiveOnly(remoteType_, value); }
  const std::string& RemoteHost() const { return remoteHost_; }
  void SetRemoteHost(const std::string& value) { SetInactiveOnly(remoteHost_, value); }
  const std::string& RemoteAddress() const { return remoteAddress_; }
  void SetRemoteAddress(const std::string& value) { SetInactiveOnly(remoteAddress_, value); }
  int32_t RemotePort() const { return remotePort_; }
  void SetRemotePort(int32_t value) { SetInactiveOnly(remotePort_, value); }
  const std::string& RemoteService() const { return remoteService_; }
  void SetRemoteService(const std::string& value) { SetInactiveOnly(remoteService_, value); }
  const std::string& RemoteUser() const { return remoteUser_; }
  void SetRemoteUser(const std::string& value) { SetInactiveOnly(remoteUser_, value); }
  const std::string& RemotePassword() const { return remotePassword_; }
  void SetRemotePassword(const std::string& value) { SetInactiveOnly(remotePassword_, value); }
  // Also while active: then stored under Lock, for the connection's next
  // trace decision.
  bool RemoteTrace() const { return remoteTrace_; }
  void SetRemoteTrace(bool value);

  // A remote login without user name or password asks OnRemoteLogin
  // (continueLogin starts true), else the prompt service; with neither the
  // answer is "no". The answers are cut to `maxLength` characters.
  bool RemoteLoginCallback(std::string& userName, std::string& password, size_t maxLength);
  // Hands a trace line of the connection to OnRemoteTrace; always "go on".
  bool RemoteTraceCallback(const std::string& traceMessage);
  TLoginEvent OnRemoteLogin;
  TTraceEvent OnRemoteTrace;

  TPasswordEvent OnPassword;
  TNotifyEvent OnStartup;
  TDatabaseHook DatabaseHook;

  // Re-entrant. The first level enters SessionLock and makes this session
  // current, activating it when inactive; when that fails the lock is left
  // again and the exception propagates.
  void Lock();
  void Unlock();

  // The database of that name, connected, its reference count raised; a
  // name without a database component gets a temporary one.
  TVTDBDatabase& OpenDatabase(const std::string& name, platform::TComponent* owner = nullptr);
  // Lowers the reference count; at 0 without KeepConnection a temporary
  // database is freed and any other disconnected.
  void CloseDatabase(TVTDBDatabase& database);
  TVTDBDatabase* FindDatabase(const std::string& name) const;
  TVTDBDatabase* FindDatabaseForOwner(const std::string& name, platform::TComponent* owner) const;
  TDataDirectory* FindSharedDirectory(const std::string& name) const;
  const std::vector<TVTDBDatabase*>& Databases() const { return databases_; }
  void AddDatabase(TVTDBDatabase& database);
  void RemoveDatabase(TVTDBDatabase& database);

  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();
  // Asked when an encrypted table needs a password the session lacks.
  bool PasswordCallback();

  bool IsDefault() const { return isDefault_; }
  // The engine session while active; null otherwise.
  TDataSession* EngineSession() const { return engine_; }
  int AutoSessionNumber() const { return autoNumber_; }

 private:
  friend class TVTDBSessionList;
  void CheckInactive() const;
  template <typename T>
  void SetInactiveOnly(T& field, const T& value) {
    CheckInactive();
    field = value;
  }
  void Activate();
  void Deactivate();
  void NameAutoSession();
  void PropagateName();
  // Runs `change` on the engine session under Lock when active.
  void ApplySetting(const std::function<void(TDataSession&)>& change);

  TDataSession* engine_ = nullptr;
  std::unique_ptr<TDataSession> ownEngine_;  // every session but the default
  std::vector<TVTDBDatabase*> databases_;
  bool isDefault_ = false;
  bool autoSessionName_ = false;
  bool namingItself_ = false;
  int autoNumber_ = -1;
  int lockCount_ = 0;
  std::string sessionName_;
  bool keepConnections_ = true;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  uint8_t lockRetryCount_ = 15;
  uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
  std::string privateDir_;
  uint16_t progressSteps_ = 20;
  TSessionType sessionType_ = TSessionType::stLocal;
  TRemoteType remoteType_ = TRemoteType::rtLAN;
  std::string remoteHost_;
  std::string remoteAddress_ = kDefaultRemoteAddress;
  int32_t remotePort_ = kDefaultRemotePort;
  std::string remoteService_;
  std::string remoteUser_;
  std::string remotePassword_;
  bool remoteTrace_ = false;
  std::array<int32_t, 5> bufferSizes_ = {16384, 8192, 16384, 32768, 8192};
};

// The process-wide registry of session components. Thread-safe.
class TVTDBSessionList {
 public:
  TVTDBSessionList() = default;
  TVTDBSessionList(const TVTDBSessionList&) = delete;
  TVTDBSessionList& operator=(const TVTDBSessionList&) = delete;

  // The first session ever added becomes the default one.
  void AddSession(TVTDBSession& session);
  void RemoveSession(TVTDBSession& session);
  // Null or empty: the default session; otherwise the first session of that
  // name ignoring case, or null.
  TVTDBSession* FindSession(const std::string& name) const;
  // Names the session unless another already has the name (false then); the
  // check and the change are one step under the list's lock, which every
  // look-up by name reads under.
  bool NameSession(TVTDBSession& session, const std::string& name);
  // As FindSession; "Session name %s is not valid." when missing.
  TVTDBSession& GetSession(const std::string& name) const;
  std::vector<TVTDBSession*> List() const;
  // Frees every session, last first.
  void ClearSessions();

  // The lowest free auto-session number, now taken; released only on
  // request. Caller holds SessionLock.
  int TakeAutoNumber();
  void ReleaseAutoNumber(int number);

 private:
  mutable std::mutex mutex_;
  std::vector<TVTDBSession*> sessions_;
  std::vector<bool> autoNumbers_;
  bool hadSession_ = false;
};

// The registry, with its "Default" session made on first use.
TVTDBSessionList& Sessions();
TVTDBSession& DefaultSession();

// The auto-named session among the owner's components, or null. A dataset or
// database joining an owner takes that session from its own constructor: the
// owner's insertion notice reaches it before it is fully built.
TVTDBSession* AutoSessionOf(const platform::TComponent* owner);

// Case-insensitive name comparison of sessions and databases.
bool SameName(const std::string& a, const std::string& b);

}  // namespace vt::tables
