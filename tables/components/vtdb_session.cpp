/*
 * Keeps the process-wide list of sessions and drives each one's life: stored settings, engine
 * session, remote login, open databases and passwords. The first session registered becomes the
 * default; it starts and stops the engine, so other sessions activate it before themselves and are
 * closed before it stops. Settings live in members and are replayed into the engine session on
 * activation, or pushed at once when the session is active. The recursive SessionLock covers
 * engine work, while the list has a plain mutex of its own that must not be held when calling back
 * into the list. Databases are found or made by name and counted, so that each open needs its
 * close.
 */
#include "tables/components/vtdb_session.h"

#include <algorithm>
#include <cctype>

#include "tables/components/engine_globals.h"
#include "tables/components/vtdb_database.h"
#include "tables/dataset/database_error.h"

namespace vt::tables {
namespace {

constexpr char kDefaultSessionName[] = "Default";
constexpr char kMemoryDatabase[] = "Memory";
constexpr size_t kShortStringMax = 255;
constexpr uint16_t kMaxProgressSteps = 100;

constexpr char kSessionNameMissing[] = "Session name is missing.";
constexpr char kSessionActive[] = "Cannot perform this operation on an active session.";
constexpr char kAutoSessionActive[] = "Cannot perform this operation on the active auto-session.";
constexpr char kSessionNameExists[] = "Session name %s already exists.";
constexpr char kOnlyAutoSession[] = "The active auto-session can be the only active session.";
constexpr char kAutoSessionExists[] = "This auto-session already exists.";
constexpr char kSessionNameInvalid[] = "Session name %s is not valid.";

// Borrowed, not owned: whoever registers a service must keep it alive or set null before freeing
// it.
TPromptService* gPromptService = nullptr;

std::string Short(const std::string& text) {
  // Cuts by bytes, so a 300-byte text goes on as its first 255. Members such as privateDir_ keep
  // the full text; the cut applies to what the engine gets.
  return text.substr(0, kShortStringMax);
}

// The message with its one "%s" filled.
std::string Format(const char* pattern, const std::string& value) {
  std::string text = pattern;
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// Every other session component of the same owner.
std::vector<TVTDBSession*> SiblingSessions(const platform::TComponent* self, platform::TComponent* owner) {
  std::vector<TVTDBSession*> found;
  // Without an owner there are no siblings, so the rules about auto-sessions do not touch such a
  // session.
  if (owner == nullptr) return found;
  for (int i = 0; i < owner->ComponentCount(); ++i)
    if (auto* session = dynamic_cast<TVTDBSession*>(owner->Components(i)); session != nullptr && session != self)
      found.push_back(session);
  return found;
}

// Checked before the component joins its owner, so a refused session is
// never registered anywhere.
platform::TComponent* CheckNoAutoSession(platform::TComponent* owner) {
  // Null for self leaves nobody out, since the session being made is not yet among the owner's
  // components.
  for (TVTDBSession* session : SiblingSessions(nullptr, owner))
    if (session->AutoSessionName()) platform::DatabaseError(kAutoSessionExists);
  return owner;
}

}  // namespace

void SetPromptService(TPromptService* service) {
  gPromptService = service;
}

// Compares byte by byte without regard to case, and the lengths must match too. The unsigned
// parameters matter because tolower is undefined for negative values.
bool SameName(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// ---- TVTDBSessionList ----

void TVTDBSessionList::AddSession(TVTDBSession& session) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The flag stays set when the first session leaves the list, so a session made later does not
  // become the default in its place.
  if (!hadSession_) {
    session.isDefault_ = true;
    session.sessionName_ = kDefaultSessionName;
  }
  hadSession_ = true;
  sessions_.push_back(&session);
}

void TVTDBSessionList::RemoveSession(TVTDBSession& session) {
  std::lock_guard<std::mutex> guard(mutex_);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), &session), sessions_.end());
}

// An empty name asks for the default session, not for a session without a name. The mutex is
// released on return, so the pointer is not protected against another thread freeing the session.
TVTDBSession* TVTDBSessionList::FindSession(const std::string& name) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (TVTDBSession* session : sessions_) {
    if (name.empty() ? session->IsDefault() : SameName(session->SessionName(), name)) return session;
  }
  return nullptr;
}

// Checks and stores under one lock, so two threads cannot both take the same name. An empty name
// skips the check, and several sessions may be unnamed, but Activate refuses to start one. On
// false the old name stays.
bool TVTDBSessionList::NameSession(TVTDBSession& session, const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!name.empty()) {
    for (const TVTDBSession* other : sessions_) {
      if (other != &session && SameName(other->sessionName_, name)) return false;
    }
  }
  session.sessionName_ = name;
  return true;
}

TVTDBSession& TVTDBSessionList::GetSession(const std::string& name) const {
  TVTDBSession* session = FindSession(name);
  // The dereference below relies on this call raising and not returning.
  if (session == nullptr) platform::DatabaseError(Format(kSessionNameInvalid, name));
  return *session;
}

// Hands out a copy, so callers can walk it while sessions come and go.
std::vector<TVTDBSession*> TVTDBSessionList::List() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sessions_;
}

// Frees the newest session first, which leaves the default for last. The mutex is not held during
// the delete because the destructor takes it again to unregister, and a fresh copy is fetched
// after each one.
void TVTDBSessionList::ClearSessions() {
  for (;;) {
    std::vector<TVTDBSession*> sessions = List();
    if (sessions.empty()) return;
    delete sessions.back();
  }
}

// Gives out the lowest free number: with 0 and 2 taken it answers 1, with 0 and 1 taken it answers
// 2 and extends the table. The list's mutex is not used here, so the caller holds SessionLock.
int TVTDBSessionList::TakeAutoNumber() {
  auto clear = std::find(autoNumbers_.begin(), autoNumbers_.end(), false);
  // Worked out before push_back, which may invalidate the iterators.
  int number = static_cast<int>(clear - autoNumbers_.begin());
  if (clear == autoNumbers_.end())
    autoNumbers_.push_back(true);
  else
    *clear = true;
  return number;
}

void TVTDBSessionList::ReleaseAutoNumber(int number) {
  // A number of -1, meaning none was taken, is ignored.
  if (number >= 0 && static_cast<size_t>(number) < autoNumbers_.size())
    autoNumbers_[static_cast<size_t>(number)] = false;
}

namespace {

TVTDBSessionList* gSessionList = nullptr;

// The list a new session registers with. While Sessions() makes the default
// session the list exists already and must not be asked for again.
TVTDBSessionList& ListForNewSession() {
  return gSessionList != nullptr ? *gSessionList : Sessions();
}

}  // namespace

TVTDBSessionList& Sessions() {
  // Never freed: sessions freed while the program ends still unregister.
  static TVTDBSessionList* list = [] {
    // Set before the session below is made, because its constructor asks for the list and entering
    // this static initializer a second time would be undefined.
    gSessionList = new TVTDBSessionList;
    new TVTDBSession(nullptr);  // registered first: the default session
    return gSessionList;
  }();
  return *list;
}

TVTDBSession& DefaultSession() {
  // Raises an error if the default session has been freed, since none takes its place.
  return Sessions().GetSession("");
}

// ---- TVTDBSession ----

TVTDBSession::TVTDBSession(platform::TComponent* owner) : TComponent(CheckNoAutoSession(owner)) {
  ListForNewSession().AddSession(*this);
}

TVTDBSession::~TVTDBSession() {
  BeginDestroy();
  // Closes the databases and logs out while the session is still registered; for the default
  // session this also closes the others through the list.
  SetActive(false);
  while (!databases_.empty()) {
    TVTDBDatabase* database = databases_.back();
    // Taken off the list before it is freed or told, so the loop ends whatever the database does
    // to the list in return.
    databases_.pop_back();
    // Temporary databases belong to the session; others move on.
    if (database->Temporary() && database->Owner() == this)
      delete database;
    else
      database->SessionGone();
  }
  Sessions().RemoveSession(*this);
}

std::string TVTDBSession::EngineVersion() const {
  return std::string(kEngineVersion);
}

void TVTDBSession::CheckInactive() const {
  if (Active()) platform::DatabaseError(kSessionActive);
}

void TVTDBSession::SetActive(bool value) {
  // Other threads activate the default session through theirs.
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  if (value == Active()) return;
  if (value)
    Activate();
  else
    Deactivate();
}

// Brings up an engine session and replays the stored settings into it, then connects and logs in
// when remote. Any failure after the engine session exists goes through Deactivate before the
// error is passed on.
void TVTDBSession::Activate() {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  if (Active()) return;
  // Runs while the session is still inactive and before the name is checked, so a handler can
  // still supply the name or other settings.
  if (OnStartup) OnStartup(*this);
  if (sessionName_.empty()) platform::DatabaseError(kSessionNameMissing);
  // The default session runs StartEngine, which the other sessions depend on, so it must be up
  // first.
  if (!isDefault_) DefaultSession().SetActive(true);
  if (isDefault_) {
    StartEngine();
    // The default session borrows the engine's own session object; the others own theirs and free
    // it on deactivation.
    engine_ = &GetEngineSession();
  } else {
    ownEngine_ = NewEngineSession();
    engine_ = ownEngine_.get();
  }
  try {
    engine_->SetPrivateDir(Short(privateDir_));
    engine_->SetStrictChangeDetection(strictChangeDetection_);
    engine_->SetForceBufferFlush(forceBufferFlush_);
    engine_->SetLockRetryCount(lockRetryCount_);
    engine_->SetLockWaitTime(lockWaitTime_);
    engine_->SetLockProtocol(lockProtocol_);
    engine_->SetProgressSteps(progressSteps_);
    engine_->SetBufferSizes(bufferSizes_);
    // The remote settings must be in place before Connect; a local session leaves them alone.
    if (sessionType_ == TSessionType::stRemote) {
      engine_->SetRemoteType(remoteType_);
      engine_->SetRemoteHost(Short(remoteHost_));
      engine_->SetRemoteAddress(Short(remoteAddress_));
      engine_->SetRemotePort(remotePort_);
      engine_->SetRemoteService(Short(remoteService_));
      engine_->SetRemoteTrace(remoteTrace_);
      engine_->SetRemoteUser(remoteUser_);
      engine_->SetRemotePassword(remotePassword_);
    }
    engine_->SetRemote(sessionType_ == TSessionType::stRemote);
    // Later engine calls work on the current session, so this one is made current before the
    // connection is opened.
    SetCurrentEngineSession(engine_);
    if (sessionType_ == TSessionType::stRemote) {
      // The trace callback stays for the session's life, so the connection's
      // own lines are traced too; the login callback serves only the login
      // and the settings sent with it.
      engine_->SetTraceCallback([this](const std::string& line) { RemoteTraceCallback(line); });
      engine_->Connect();
      engine_->SetLoginCallback([this](std::string& userName, std::string& password, size_t maxLength) {
        return RemoteLoginCallback(userName, password, maxLength);
      });
      try {
        engine_->Login();
      } catch (...) {
        engine_->SetLoginCallback({});
        throw;
      }
      engine_->SetLoginCallback({});
    }
  } catch (...) {
    Deactivate();
    throw;
  }
}

// Undoes Activate in reverse: databases, then the connection, then the engine session. It also
// cleans up after a failed activation, so it has to cope with a connection that was never made.
void TVTDBSession::Deactivate() {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  if (!Active()) return;
  SetCurrentEngineSession(engine_);
  // Walks backwards because deleting a temporary database shortens the list under the loop.
  for (size_t i = databases_.size(); i-- > 0;) {
    if (i >= databases_.size()) continue;  // a freed database may have taken others along
    TVTDBDatabase* database = databases_[i];
    if (database->Temporary())
      delete database;
    else
      database->Close();
  }
  if (engine_->Remote()) {
    // The server frees what the session left behind once it logs out; a
    // connection that is gone already ends the session all the same.
    try {
      // Engine errors from the logout are dropped; exceptions of other types still leave this
      // method.
      if (engine_->Connected()) engine_->Logout();
    } catch (const EVTDBEngineError&) {
    }
    engine_->Disconnect();
    // Cleared after the disconnect, so that its trace lines are still delivered.
    engine_->SetTraceCallback({});
  }
  if (isDefault_) {
    // Every other session works on engine state that StopEngine frees:
    // they are closed first, the newest first.
    std::vector<TVTDBSession*> sessions = Sessions().List();
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it)
      if (*it != this) (*it)->SetActive(false);
    // Cleared after the loop, because each closing session makes the default's engine session
    // current again through this member.
    engine_ = nullptr;
    StopEngine();
  } else {
    engine_ = nullptr;
    FreeEngineSession(ownEngine_);
    // FindSession answers null when the default is gone, where DefaultSession would raise.
    // Switching the current session keeps it from pointing at the one just freed.
    TVTDBSession* defaultSession = Sessions().FindSession("");
    SetCurrentEngineSession(defaultSession != nullptr ? defaultSession->engine_ : nullptr);
  }
}

// The outermost call takes SessionLock and then either makes this session current or activates it;
// nested calls only raise the count. Three calls need three Unlocks, and the last frees the lock.
// When activation fails the count is taken back, so a Lock that raised needs no Unlock.
void TVTDBSession::Lock() {
  if (lockCount_ > 0) {
    ++lockCount_;
    return;
  }
  SessionLock().lock();
  lockCount_ = 1;
  try {
    if (Active())
      SetCurrentEngineSession(engine_);
    else
      SetActive(true);
  } catch (...) {
    if (--lockCount_ == 0) SessionLock().unlock();
    throw;
  }
}

void TVTDBSession::Unlock() {
  if (lockCount_ <= 0) return;
  if (--lockCount_ == 0) SessionLock().unlock();
}

// Pushes a changed setting into the running engine session. An inactive session returns early,
// since Activate will replay the member and Lock would otherwise activate the session merely to
// store a value.
void TVTDBSession::ApplySetting(const std::function<void(TDataSession&)>& change) {
  if (!Active()) return;
  Lock();
  try {
    change(*engine_);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void TVTDBSession::SetForceBufferFlush(bool value) {
  if (value == forceBufferFlush_) return;
  // Stored before it is applied, as in the setters below, so the new value stays in the member
  // even if the engine raises.
  forceBufferFlush_ = value;
  ApplySetting([&](TDataSession& engine) { engine.SetForceBufferFlush(value); });
}

void TVTDBSession::SetStrictChangeDetection(bool value) {
  if (value == strictChangeDetection_) return;
  strictChangeDetection_ = value;
  ApplySetting([&](TDataSession& engine) { engine.SetStrictChangeDetection(value); });
}

void TVTDBSession::SetLockRetryCount(uint8_t value) {
  if (value == lockRetryCount_) return;
  lockRetryCount_ = value;
  ApplySetting([&](TDataSession& engine) { engine.SetLockRetryCount(value); });
}

void TVTDBSession::SetLockWaitTime(uint16_t value) {
  if (value == lockWaitTime_) return;
  lockWaitTime_ = value;
  ApplySetting([&](TDataSession& engine) { engine.SetLockWaitTime(value); });
}

void TVTDBSession::SetLockProtocol(TLockProtocol value) {
  if (value == lockProtocol_) return;
  lockProtocol_ = value;
  ApplySetting([&](TDataSession& engine) { engine.SetLockProtocol(value); });
}

void TVTDBSession::SetPrivateDir(const std::string& value) {
  if (value == privateDir_) return;
  privateDir_ = value;
  ApplySetting([&](TDataSession& engine) { engine.SetPrivateDir(Short(value)); });
}

void TVTDBSession::SetProgressSteps(uint16_t value) {
  // A value above 100 is ignored without an error and the old one stays; 100 itself is accepted.
  if (value > kMaxProgressSteps || value == progressSteps_) return;
  progressSteps_ = value;
  ApplySetting([&](TDataSession& engine) { engine.SetProgressSteps(value); });
}

void TVTDBSession::SetSessionType(TSessionType value) {
  // The type decides whether Activate connects to a server and Deactivate logs out, so it must not
  // change in between.
  CheckInactive();
  sessionType_ = value;
}

void TVTDBSession::SetSessionName(const std::string& name) {
  // While the auto name is on, the flag lets NameAutoSession through and refuses callers from
  // outside.
  if (autoSessionName_ && !namingItself_) platform::DatabaseError(kAutoSessionActive);
  CheckInactive();
  if (!Sessions().NameSession(*this, name)) platform::DatabaseError(Format(kSessionNameExists, name));
}

void TVTDBSession::SetAutoSessionName(bool value) {
  if (value == autoSessionName_) return;
  if (value) {
    CheckInactive();
    // An auto-session gives its name to the data sets and databases beside it, so it must be the
    // one session of its owner. CheckNoAutoSession guards the same rule from the other side.
    if (!SiblingSessions(this, Owner()).empty()) platform::DatabaseError(kOnlyAutoSession);
    {
      std::lock_guard<std::recursive_mutex> guard(SessionLock());
      autoNumber_ = Sessions().TakeAutoNumber();
    }
    autoSessionName_ = true;
    NameAutoSession();
  } else {
    std::lock_guard<std::recursive_mutex> guard(SessionLock());
    // The number becomes free for the next auto-session. The session keeps the name it had.
    Sessions().ReleaseAutoNumber(autoNumber_);
    autoNumber_ = -1;
    autoSessionName_ = false;
  }
}

void TVTDBSession::SetName(const std::string& name) {
  TComponent::SetName(name);
  // The session name is built from the component name, so a rename has to be carried through.
  if (autoSessionName_) NameAutoSession();
}

// Makes the name from the component name and the number counted from 1: "Main" with number 0
// becomes "Main_1". The flag is cleared on both ways out, or later callers could rename an
// auto-session freely.
void TVTDBSession::NameAutoSession() {
  namingItself_ = true;
  try {
    SetSessionName(Name() + "_" + std::to_string(autoNumber_ + 1));
  } catch (...) {
    namingItself_ = false;
    throw;
  }
  namingItself_ = false;
  PropagateName();
}

void TVTDBSession::PropagateName() {
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    platform::TComponent* component = Owner()->Components(i);
    if (auto* dataSet = dynamic_cast<TVTDBDataSetLink*>(component); dataSet != nullptr) {
      // Components that already carry the name, in whatever case, are left alone, so they are not
      // changed without need.
      if (!SameName(dataSet->DataSetSessionName(), sessionName_)) dataSet->StoreSessionName(sessionName_);
    } else if (auto* database = dynamic_cast<TVTDBDatabase*>(component); database != nullptr) {
      if (!SameName(database->SessionName(), sessionName_)) database->SetSessionName(sessionName_);
    }
  }
}

TVTDBSession* AutoSessionOf(const platform::TComponent* owner) {
  // The cast satisfies the helper's signature; the owner is only read. A null owner gives null.
  for (TVTDBSession* session : SiblingSessions(nullptr, const_cast<platform::TComponent*>(owner)))
    if (session->AutoSessionName()) return session;
  return nullptr;
}

// ---- databases ----

TVTDBDatabase* TVTDBSession::FindDatabase(const std::string& name) const {
  for (TVTDBDatabase* database : databases_) {
    // A database without a name is skipped unless it is temporary, so searching for an empty name
    // does not pick up one that has simply not been named yet.
    if ((!database->DatabaseName().empty() || database->Temporary()) && SameName(database->DatabaseName(), name))
      return database;
  }
  return nullptr;
}

// Prefers a shared database of the asking owner and falls back to the first one in the session
// with that name, shared or not.
TVTDBDatabase* TVTDBSession::FindDatabaseForOwner(const std::string& name, platform::TComponent* owner) const {
  for (TVTDBDatabase* database : databases_) {
    if (database->Owner() == owner && database->HandleShared() && SameName(database->DatabaseName(), name))
      return database;
  }
  return FindDatabase(name);
}

// Lets a database use a directory that is already open: it must be connected, shared and of the
// same name, otherwise the answer is null.
TDataDirectory* TVTDBSession::FindSharedDirectory(const std::string& name) const {
  for (TVTDBDatabase* database : databases_) {
    if (database->Connected() && database->HandleShared() && SameName(database->DatabaseName(), name))
      return database->EngineDirectory();
  }
  return nullptr;
}

void TVTDBSession::AddDatabase(TVTDBDatabase& database) {
  databases_.push_back(&database);
  // Called after the list has changed, so a handler finds the database in it; on removal it no
  // longer does.
  if (DatabaseHook) DatabaseHook(kDatabaseAdded, database);
}

void TVTDBSession::RemoveDatabase(TVTDBDatabase& database) {
  databases_.erase(std::remove(databases_.begin(), databases_.end(), &database), databases_.end());
  if (DatabaseHook) DatabaseHook(kDatabaseRemoved, database);
}

// Finds the database or makes a temporary one owned by this session, then opens it. Lock activates
// the session if needed. Each successful call must be matched by one CloseDatabase.
TVTDBDatabase& TVTDBSession::OpenDatabase(const std::string& name, platform::TComponent* owner) {
  Lock();
  TVTDBDatabase* database = nullptr;
  TVTDBDatabase* made = nullptr;
  try {
    database = FindDatabaseForOwner(name, owner);
    if (database == nullptr) {
      made = new TVTDBDatabase(this);
      made->temporary_ = true;
      made->SetDatabaseName(name);
      // In a local session the name doubles as the directory, except for "Memory" in any case,
      // which gets none. In a remote session it names the server's database.
      bool memory = SameName(name, kMemoryDatabase);
      if (sessionType_ == TSessionType::stRemote)
        made->SetRemoteDatabase(name);
      else if (!memory)
        made->SetDirectory(name);
      made->SetKeepConnection(keepConnections_);
      database = made;
    }
    database->Open();
  } catch (...) {
    // Frees a database made by this call; made is null when an existing one was found, and that
    // one stays.
    delete made;
    Unlock();
    throw;
  }
  // Counted after Open has succeeded, so a failed call leaves nothing to close.
  ++database->refCount_;
  Unlock();
  return *database;
}

// Drops one reference and closes at zero: after two opens the first call only lowers the count to
// 1. A temporary database is deleted here, so the caller must not use the reference afterwards.
void TVTDBSession::CloseDatabase(TVTDBDatabase& database) {
  if (database.refCount_ > 0) --database.refCount_;
  // KeepConnection leaves the database open at zero, ready for the next OpenDatabase with the same
  // name.
  if (database.refCount_ != 0 || database.KeepConnection()) return;
  if (database.Temporary()) {
    // A database already being destroyed may get here from its own clean-up, and a second delete
    // must not follow.
    if (!database.Destroying()) delete &database;
  } else {
    database.Close();
  }
}

// ---- passwords ----

void TVTDBSession::AddPassword(const std::string& password) {
  // Lock also activates the session, so engine_ is set when it is used below. The same holds for
  // the two methods that follow.
  Lock();
  try {
    engine_->AddPassword(Short(password));
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void TVTDBSession::RemovePassword(const std::string& password) {
  Lock();
  try {
    // Cut to the same length as in AddPassword, so that a longer password still matches the stored
    // one.
    engine_->DeletePassword(Short(password));
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void TVTDBSession::RemoveAllPasswords() {
  Lock();
  try {
    engine_->DeleteAllPasswords();
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void TVTDBSession::SetRemoteTrace(bool value) {
  // An inactive session keeps the value for Activate to send; taking the lock here would start the
  // session.
  if (!Active()) {
    remoteTrace_ = value;
    return;
  }
  Lock();
  if (value != remoteTrace_) {
    remoteTrace_ = value;
    engine_->SetRemoteTrace(value);
  }
  Unlock();
}

// Gets the credentials from the handler or else from the prompt service; with neither the login is
// refused. The flag starts true, so a handler that leaves it alone goes on with the login.
bool TVTDBSession::RemoteLoginCallback(std::string& userName, std::string& password, size_t maxLength) {
  bool continueLogin = true;
  if (OnRemoteLogin)
    OnRemoteLogin(*this, userName, password, continueLogin);
  else
    continueLogin = gPromptService != nullptr && gPromptService->AskRemoteLogin(userName, password);
  // Applied after either source has answered, so neither text exceeds the limit the engine gave.
  if (userName.size() > maxLength) userName.resize(maxLength);
  if (password.size() > maxLength) password.resize(maxLength);
  return continueLogin;
}

bool TVTDBSession::RemoteTraceCallback(const std::string& traceMessage) {
  if (OnRemoteTrace) OnRemoteTrace(*this, traceMessage);
  // Answers true whether or not a handler took the line.
  return true;
}

bool TVTDBSession::PasswordCallback() {
  if (OnPassword) {
    // Starts false, unlike the login above: a handler must say explicitly that opening is to go
    // on.
    bool continueOpen = false;
    OnPassword(*this, continueOpen);
    return continueOpen;
  }
  // Without a handler the prompt service decides, and without a service the answer is no.
  return gPromptService != nullptr && gPromptService->AskPassword(*this);
}

}  // namespace vt::tables
