// The database component: a folder of tables (or, for a remote session, a
// database on the server) inside one session, holding the engine's
// directory object while connected.
//
// Names given with "/" or "\" are stored with the native separator. A
// DatabaseName that looks like a path (ContainsPath) is refused for a
// database the program made; a temporary database, made by a session for a
// dataset that names a folder, carries the folder as its name. Rule
// failures are EDatabaseError; a failing directory open arrives as
// EVTDBEngineError and leaves the database disconnected.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tables/components/vtdb_session.h"
#include "tables/dataset/component.h"

namespace vt::tables {

class TDataDirectory;

class TVTDBDatabase : public platform::TComponent {
 public:
  using TNotifyEvent = std::function<void(TVTDBDatabase& sender)>;

  // The owner's session when the owner is a TVTDBSession, else "Default".
  explicit TVTDBDatabase(platform::TComponent* owner);
  ~TVTDBDatabase() override;

  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}

  bool Connected() const { return directory_ != nullptr; }
  void SetConnected(bool value) { value ? Open() : Close(); }
  // Nothing when connected / not connected.
  void Open();
  void Close();

  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  const std::string& Directory() const { return folder_; }
  void SetDirectory(const std::string& directory);
  const std::string& RemoteDatabase() const { return remoteDatabase_; }
  void SetRemoteDatabase(const std::string& name);
  bool HandleShared() const { return handleShared_; }
  void SetHandleShared(bool value) { handleShared_ = value; }
  bool KeepConnection() const { return keepConnection_; }
  // False while no dataset uses the database disconnects it.
  void SetKeepConnection(bool value);
  const std::string& SessionName() const { return sessionName_; }
  // Only while disconnected; moves the database to that session.
  void SetSessionName(const std::string& name);

  TNotifyEvent BeforeConnect;

  void StartTransaction();
  void Commit(bool flush);
  void Rollback();
  bool InTransaction() const;

  // Finds its session (GetSession when `activate`, else FindSession), moves
  // to it, checks its name there and with `activate` activates it.
  void AttachToSession(bool activate);

  bool Temporary() const { return temporary_; }
  int RefCount() const { return refCount_; }
  TVTDBSession* Session() const { return session_; }
  TDataDirectory* EngineDirectory() const { return directory_; }
  // True while the directory was taken over from another database.
  bool SharesHandle() const { return sharedHandle_; }

  // Datasets attach while open through this database.
  void AttachDataSet(TVTDBDataSetLink& dataSet);
  void DetachDataSet(TVTDBDataSetLink& dataSet);

 protected:
  void Notification(platform::TComponent* component, platform::TOperation operation) override;

 private:
  friend class TVTDBSession;
  void CheckDisconnected() const;
  void CheckConnected() const;
  void CheckDatabaseName(const std::string& name);
  void MoveToSession(TVTDBSession* session);
  // Its session is being freed: disconnects and, unless that was the
  // default session, moves to the default session.
  void SessionGone();
  // Runs `work` on the session's engine session under its Lock.
  void WithEngine(const std::function<void(TDataSession&)>& work);

  TVTDBSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<TVTDBDataSetLink*> dataSets_;
  bool temporary_ = false;
  bool sharedHandle_ = false;
  int refCount_ = 0;
  std::string databaseName_;
  std::string folder_;
  std::string remoteDatabase_;
  bool handleShared_ = false;
  bool keepConnection_ = true;
  std::string sessionName_;
};

}  // namespace vt::tables
