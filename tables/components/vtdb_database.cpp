/*
 * Ties a database component to a session and keeps the engine's directory object for as long as
 * the component is connected. Open finds the session by name, checks the database name there, then
 * takes over a shared directory or opens its own under the session's lock. Close shuts the
 * attached datasets first and gives up the directory last. Transactions run on that directory, so
 * they need a connected database. The constructor, MoveToSession and the destructor keep the
 * session's list of databases in step with session_.
 */
#include "tables/components/vtdb_database.h"

#include <algorithm>

#include "tables/base/path_helpers.h"
#include "tables/components/engine_globals.h"
#include "tables/cursor/data_directory.h"
#include "tables/dataset/database_error.h"

namespace vt::tables {
namespace {

constexpr size_t kShortStringMax = 255;

constexpr char kDatabaseNameMissing[] = "Database name is missing.";
constexpr char kDatabaseOpen[] = "Cannot perform this operation on an open database.";
constexpr char kDatabaseClosed[] = "Cannot perform this operation on a closed database.";
constexpr char kDatabaseNameInvalid[] = "Database name %s is not valid.";
constexpr char kDatabaseNameExists[] = "Database name %s already exists.";
constexpr char kTransactionActive[] = "Database %s already has an active transaction.";
constexpr char kNoTransaction[] = "Database %s has no active transaction.";

std::string Short(const std::string& text) {
  return text.substr(0, kShortStringMax);
}

// Only the first "%s" is replaced and the value goes in as it is, so a percent sign inside a path
// does no harm.
std::string Format(const char* pattern, const std::string& value) {
  std::string text = pattern;
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// Tried in order: the owner itself, the session AutoSessionOf finds for it, the default session. A
// null owner fails the first cast and moves on to the second step.
TVTDBSession& SessionFor(platform::TComponent* owner) {
  if (auto* session = dynamic_cast<TVTDBSession*>(owner); session != nullptr) return *session;
  if (TVTDBSession* session = AutoSessionOf(owner); session != nullptr) return *session;
  return DefaultSession();
}

}  // namespace

TVTDBDatabase::TVTDBDatabase(platform::TComponent* owner) : TComponent(owner) {
  TVTDBSession& session = SessionFor(owner);
  session_ = &session;
  sessionName_ = session.SessionName();
  // An owning session is left out here, and MoveToSession makes the matching exception when it
  // takes the notification back.
  if (&session != owner) FreeNotification(&session);
  session.AddDatabase(*this);
}

TVTDBDatabase::~TVTDBDatabase() {
  BeginDestroy();
  // Close still needs session_ for its hook and for the engine lock, so the database leaves the
  // session's list only afterwards.
  Close();
  dataSets_.clear();
  if (session_ != nullptr) session_->RemoveDatabase(*this);
}

std::string TVTDBDatabase::EngineVersion() const {
  return std::string(kEngineVersion);
}

void TVTDBDatabase::CheckDisconnected() const {
  if (Connected()) platform::DatabaseError(kDatabaseOpen);
}

void TVTDBDatabase::CheckConnected() const {
  if (!Connected()) platform::DatabaseError(kDatabaseClosed);
}

// The lock is released on both ways out, and an exception from `work` reaches the caller
// unchanged. session_ must be set.
void TVTDBDatabase::WithEngine(const std::function<void(TDataSession&)>& work) {
  session_->Lock();
  try {
    work(*session_->EngineSession());
  } catch (...) {
    session_->Unlock();
    throw;
  }
  session_->Unlock();
}

void TVTDBDatabase::SetDatabaseName(const std::string& name) {
  std::string native = NormalizePathDelimiters(name);
  // Compared after normalizing, so the same name written with the other slash is no change and is
  // accepted even while connected.
  if (native == databaseName_) return;
  CheckDisconnected();
  if (!native.empty() && !temporary_ && ContainsPath(native))
    platform::DatabaseError(Format(kDatabaseNameInvalid, native));
  // Checked before it is stored: a refused name leaves the old one in place.
  CheckDatabaseName(native);
  databaseName_ = native;
}

void TVTDBDatabase::SetDirectory(const std::string& directory) {
  std::string native = NormalizePathDelimiters(directory);
  if (native == folder_) return;
  CheckDisconnected();
  folder_ = native;
}

void TVTDBDatabase::SetRemoteDatabase(const std::string& name) {
  std::string native = TrimBackslashes(NormalizePathDelimiters(name));
  if (native == remoteDatabase_) return;
  CheckDisconnected();
  remoteDatabase_ = native;
}

void TVTDBDatabase::SetKeepConnection(bool value) {
  if (value == keepConnection_) return;
  keepConnection_ = value;
  if (!value && refCount_ == 0) Close();
}

void TVTDBDatabase::SetSessionName(const std::string& name) {
  CheckDisconnected();
  if (name == sessionName_) return;
  sessionName_ = name;
  // A name that no session has yet is only remembered; Open asks GetSession for it later.
  if (TVTDBSession* session = Sessions().FindSession(name); session != nullptr) MoveToSession(session);
}

void TVTDBDatabase::CheckDatabaseName(const std::string& name) {
  if (name.empty() || session_ == nullptr) return;
  // Walks a copy of the list, because deleting a database below makes its destructor remove it
  // from the session's own list.
  for (TVTDBDatabase* other : std::vector<TVTDBDatabase*>(session_->Databases())) {
    if (other == this || !SameName(other->DatabaseName(), name)) continue;
    if (other->DatabaseName().empty() && !other->Temporary()) continue;
    // Databases may bear the same name when both share their handle: Open lets the later one take
    // over the directory.
    if (handleShared_ && other->HandleShared()) continue;
    if (!other->Temporary() || other->RefCount() > 0) platform::DatabaseError(Format(kDatabaseNameExists, name));
    // An unused temporary database gives its name up.
    delete other;
  }
}

void TVTDBDatabase::MoveToSession(TVTDBSession* session) {
  if (session == session_) return;
  if (session_ != nullptr) {
    session_->RemoveDatabase(*this);
    if (session_ != Owner()) RemoveFreeNotification(session_);
  }
  session_ = session;
  FreeNotification(session);
  session->AddDatabase(*this);
}

void TVTDBDatabase::AttachToSession(bool activate) {
  TVTDBSession* session = activate ? &Sessions().GetSession(sessionName_) : Sessions().FindSession(sessionName_);
  if (session != nullptr) MoveToSession(session);
  try {
    CheckDatabaseName(databaseName_);
  } catch (...) {
    // By now the database is already in the session's list. Keeping the clashing name would leave
    // two entries that answer to it.
    databaseName_.clear();
    throw;
  }
  if (activate && session != nullptr) session->SetActive(true);
}

void TVTDBDatabase::SessionGone() {
  TVTDBSession* old = session_;
  Close();
  RemoveFreeNotification(old);
  // Null before attaching again, so that MoveToSession does not call back into the session that is
  // going away.
  session_ = nullptr;
  if (old->IsDefault()) return;
  sessionName_.clear();
  try {
    AttachToSession(false);
  } catch (const platform::EDatabaseError&) {
    // The name was taken in the default session: the database keeps going
    // without one, as a name clash on attaching leaves it.
  }
}

void TVTDBDatabase::Open() {
  if (Connected()) return;
  // Runs before the name check and the session lookup, so a handler can still supply either.
  if (BeforeConnect) BeforeConnect(*this);
  if (databaseName_.empty() && !temporary_) platform::DatabaseError(kDatabaseNameMissing);
  AttachToSession(true);
  if (handleShared_) {
    if (TDataDirectory* shared = session_->FindSharedDirectory(databaseName_); shared != nullptr) {
      directory_ = shared;
      // Tells Close that the directory belongs to another database and must only be dropped, not
      // closed in the engine.
      sharedHandle_ = true;
      return;
    }
  }
  WithEngine([&](TDataSession& engine) {
    // A name that is really a path goes to the engine as an empty name, and folder_ alone says
    // where the tables are.
    std::string name = ContainsPath(databaseName_) ? std::string() : databaseName_;
    if (engine.Remote())
      directory_ = &engine.OpenDataDirectory(Short(remoteDatabase_), "");
    else
      directory_ = &engine.OpenDataDirectory(Short(name), Short(folder_));
  });
  if (session_->DatabaseHook) session_->DatabaseHook(kDatabaseConnected, *this);
}

void TVTDBDatabase::Close() {
  if (!Connected()) return;
  if (session_->DatabaseHook) session_->DatabaseHook(kDatabaseDisconnecting, *this);
  // Closing a dataset may shorten the list, so each round looks at the last entry afresh instead
  // of using an iterator.
  while (!dataSets_.empty()) {
    TVTDBDataSetLink* dataSet = dataSets_.back();
    dataSet->CloseDataSet();
    // A dataset that did not detach itself is let go all the same.
    if (!dataSets_.empty() && dataSets_.back() == dataSet) dataSets_.pop_back();
  }
  if (sharedHandle_) {
    sharedHandle_ = false;
  } else {
    TDataDirectory* directory = directory_;
    WithEngine([&](TDataSession& engine) { engine.CloseDataDirectory(*directory); });
  }
  directory_ = nullptr;
  refCount_ = 0;
}

void TVTDBDatabase::AttachDataSet(TVTDBDataSetLink& dataSet) {
  // A dataset is listed once however often it attaches.
  if (std::find(dataSets_.begin(), dataSets_.end(), &dataSet) == dataSets_.end()) dataSets_.push_back(&dataSet);
}

void TVTDBDatabase::DetachDataSet(TVTDBDataSetLink& dataSet) {
  dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), &dataSet), dataSets_.end());
}

void TVTDBDatabase::Notification(platform::TComponent* component, platform::TOperation operation) {
  TComponent::Notification(component, operation);
  // The session tells its databases itself (SessionGone) before it goes;
  // this only guards against a pointer left behind.
  if (operation == platform::TOperation::opRemove && component == session_) {
    directory_ = nullptr;
    session_ = nullptr;
  }
}

void TVTDBDatabase::StartTransaction() {
  CheckConnected();
  if (directory_->InTransaction()) platform::DatabaseError(Format(kTransactionActive, databaseName_));
  WithEngine([&](TDataSession&) { directory_->StartTransaction(false); });
}

void TVTDBDatabase::Commit(bool flush) {
  CheckConnected();
  if (!directory_->InTransaction()) platform::DatabaseError(Format(kNoTransaction, databaseName_));
  WithEngine([&](TDataSession&) { directory_->Commit(true, flush, false); });
}

void TVTDBDatabase::Rollback() {
  CheckConnected();
  if (!directory_->InTransaction()) platform::DatabaseError(Format(kNoTransaction, databaseName_));
  WithEngine([&](TDataSession&) { directory_->Rollback(false); });
}

// Answers false while disconnected, where the transaction methods above raise an error.
bool TVTDBDatabase::InTransaction() const {
  return directory_ != nullptr && directory_->InTransaction();
}

}  // namespace vt::tables
