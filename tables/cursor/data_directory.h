// A database directory of one engine session: the folder (or, for "Memory"
// databases, the in-memory store) whose tables the session's cursors share.
//
// The session hands directories out by reference count; every table and
// query of one database in one session uses the same object. Used by one
// thread at a time, like its session.
#pragma once

#include <cstdint>
#include <string>

namespace vt::tables {

class TDataSession;

class TDataDirectory {
 public:
  explicit TDataDirectory(TDataSession& session) : session_(session) {}
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  TDataSession& Session() const { return session_; }
  const std::string& DatabaseName() const { return databaseName_; }
  // The folder with a trailing delimiter; empty for an in-memory database.
  const std::string& Path() const { return path_; }
  void SetNames(std::string databaseName, std::string path) {
    databaseName_ = std::move(databaseName);
    path_ = std::move(path);
  }
  int32_t ReferenceCount() const { return referenceCount_; }
  void SetReferenceCount(int32_t count) { referenceCount_ = count; }
  // The handle a database server gave this directory (remote sessions).
  int32_t ServerHandle() const { return serverHandle_; }
  // Reads the server handle from the session's current reply.
  void ReadServerHandle();

 private:
  TDataSession& session_;
  std::string databaseName_;
  std::string path_;
  int32_t referenceCount_ = 0;
  int32_t serverHandle_ = 0;
};

}  // namespace vt::tables
