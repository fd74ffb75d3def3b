// The engine session: the settings the table layer reads, the table
// passwords entered during the session, and the session's database
// directories, handed out by reference count.
//
// A session is local (every table operation runs here) or remote (each one
// goes to a database server as a request through a TRequestExchange).
// A session has no lock of its own and serves one thread at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/base/lock_map.h"
#include "tables/base/value_text.h"
#include "tables/cursor/data_directory.h"
#include "tables/session/remote_connection.h"
#include "tables/session/remote_message.h"

namespace vt::tables {

enum class TRemoteType : uint8_t { rtLAN, rtInternet };
enum class TLockProtocol : uint8_t { lpPessimistic, lpOptimistic };

// The server hooks; only sessions inside a database server call them.
using TMemoryDirHook = std::function<void(std::string& directory)>;
using TDatabaseDirHook = std::function<void(const std::string& databaseName, std::string& directory)>;
using TDatabaseFlagHook = std::function<void(const std::string& databaseName, uint8_t& flag)>;
using TStatementHook = std::function<void(const std::string& statement, int kind)>;
// Asked for the user name and password of a remote login (each at most
// `maxLength` bytes); false gives up.
using TRemoteLoginCallback = std::function<bool(std::string& userName, std::string& password, size_t maxLength)>;
// One line of the remote trace.
using TRemoteTraceCallback = std::function<void(const std::string& line)>;

inline constexpr char kMemoryDatabaseName[] = "Memory";
inline constexpr uint16_t kDefaultProgressSteps = 20;
inline constexpr int32_t kDefaultRemotePort = 12005;
inline constexpr int32_t kDefaultReplyWaitTime = 300;
inline constexpr char kDefaultRemoteAddress[] = "127.0.0.1";
// Server version 3.04 (a currency value) is the first that takes the lock protocol.
inline constexpr TCurrency kLockProtocolServerVersion = 30400;
inline constexpr TCurrency kOldestServerVersion = 30300;
// Record, index and BLOB buffers of the table layer.
inline constexpr std::array<int32_t, 5> kDefaultBufferSizes = {16384, 8192, 16384, 32768, 8192};

// The folder for a session's temporary tables: a subfolder of our own in
// the temporary-files folder ($TMPDIR/vistrel-<uid>/), never that folder
// itself, so no other user or program shares our temporary names. Created
// on first use; "" when it cannot be made.
std::string DefaultPrivateDir();

class TDataSession {
 public:
  explicit TDataSession(bool serverSide = false);
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  bool ServerSide() const { return serverSide_; }
  const std::string& StartupDir() const { return startupDir_; }

  // The private directory, or the start-up directory when it is empty.
  std::string GetPrivateDir() const;
  // "" empties it; otherwise trimmed with a trailing delimiter.
  void SetPrivateDir(std::string_view directory);

  uint16_t ProgressSteps() const { return progressSteps_; }
  // 100 div the steps (100 for 0 steps).
  int GetProgressPercent() const;
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  // Each stores the value when it differs; a logged-in remote session then
  // sends its settings to the server again.
  void SetProgressSteps(uint16_t steps);
  void SetForceBufferFlush(bool value);
  void SetStrictChangeDetection(bool value);
  void SetLockRetryCount(uint8_t count);
  void SetLockWaitTime(uint16_t milliseconds);
  void SetLockProtocol(TLockProtocol protocol);

  const std::array<int32_t, 5>& BufferSizes() const { return bufferSizes_; }
  void SetBufferSizes(const std::array<int32_t, 5>& sizes) { bufferSizes_ = sizes; }

  // Local: the list kept here. Remote: requests to the server.
  void AddPassword(std::string_view password);
  void DeletePassword(std::string_view password);
  void DeleteAllPasswords();
  // Case-sensitive.
  bool HasPassword(std::string_view password) const;
  const std::vector<std::string>& Passwords() const { return passwords_; }

  // The directory of a database, shared by path within the session.
  TDataDirectory& OpenDataDirectory(std::string_view databaseName, std::string_view directory, bool noRequest = false);
  // Nothing when the directory is not listed or no longer referenced.
  void CloseDataDirectory(TDataDirectory& directory, bool noRequest = false);
  const std::vector<std::unique_ptr<TDataDirectory>>& Directories() const { return directories_; }

  // Remote settings; the flag and the type change only while not connected.
  bool Remote() const { return remote_; }
  void SetRemote(bool remote);
  TRemoteType RemoteType() const { return lanMode_ ? TRemoteType::rtLAN : TRemoteType::rtInternet; }
  void SetRemoteType(TRemoteType type);
  void SetRemoteHost(std::string host) { remoteHost_ = std::move(host); }
  void SetRemoteAddress(std::string address) { remoteAddress_ = std::move(address); }
  const std::string& RemoteHost() const { return remoteHost_; }
  const std::string& RemoteAddress() const { return remoteAddress_; }
  int32_t RemotePort() const { return remotePort_; }
  void SetRemotePort(int32_t port) { remotePort_ = port; }
  // A service name or port number; when set it wins over the port.
  const std::string& RemoteService() const { return remoteService_; }
  void SetRemoteService(std::string service) { remoteService_ = std::move(service); }
  // Short strings: cut to 255 bytes.
  const std::string& RemoteUser() const { return remoteUser_; }
  void SetRemoteUser(std::string_view userName);
  const std::string& RemotePassword() const { return remotePassword_; }
  void SetRemotePassword(std::string_view password);
  bool RemoteTrace() const { return remoteTrace_; }
  void SetRemoteTrace(bool trace) { remoteTrace_ = trace; }
  // Seconds a reply is waited for at a time; the wait goes on while the
  // connection stands.
  int32_t ReplyWaitTime() const { return replyWaitTime_; }
  void SetReplyWaitTime(int32_t seconds) { replyWaitTime_ = std::max<int32_t>(seconds, 1); }
  // The largest reply accepted, as sent and once inflated.
  size_t ReplySizeLimit() const { return replySizeLimit_; }
  void SetReplySizeLimit(size_t bytes) { replySizeLimit_ = bytes; }
  // Install, or remove with an empty function.
  void SetLoginCallback(TRemoteLoginCallback callback) { loginCallback_ = std::move(callback); }
  void SetTraceCallback(TRemoteTraceCallback callback) { traceCallback_ = std::move(callback); }
  // The login callback's answer; false without a callback.
  bool CallLoginCallback(std::string& userName, std::string& password, size_t maxLength);
  // Hands the line to the trace callback when the trace is on; whatever the
  // callback raises is swallowed.
  void Trace(const std::string& line) const;
  // The host when set, else the address.
  std::string GetRemoteName() const;
  TCurrency ServerVersion() const { return serverVersion_; }
  void SetServerVersion(TCurrency version) { serverVersion_ = version; }
  // The connection the remote requests go through (borrowed; null: none).
  // Connect installs the session's own connection.
  void SetExchange(TRequestExchange* exchange) { exchange_ = exchange; }
  TRequestExchange* Exchange() const { return exchange_; }
  bool Connected() const { return exchange_ != nullptr && exchange_->Connected(); }
  bool LoggedIn() const { return exchange_ != nullptr && exchange_->LoggedIn(); }

  // The remote connection's steps (see TRemoteConnection): Connect opens and
  // introduces the session to the server; Login logs in and then sends the
  // session's settings; Logout ends the server session; Reconnect re-opens a
  // lost connection to the same server session.
  void Connect();
  void Login();
  void Logout();
  void Disconnect();
  void Reconnect();
  // The session's own connection; null before the first Connect.
  TRemoteConnection* Connection() const { return connection_.get(); }

  // Request framing for every remote operation of the engine.
  TDataSession& SetRequestCode(uint16_t code);
  void BeginRequest() { message_.BeginRequest(); }
  void AddRequestParam(const void* bytes, size_t length) { message_.AddRequestParam(bytes, length); }
  void AddRequestParam(std::string_view text) { message_.AddRequestParam(text); }
  template <typename T>
  void AddRequestValue(T value) {
    message_.AddRequestValue(value);
  }
  void EndRequest() { message_.EndRequest(!lanMode_); }
  // Reconnects a remote session that lost its connection.
  void EnsureConnected() {
    if (exchange_ != nullptr) exchange_->EnsureConnected();
  }
  // Sends the finished request and takes the reply apart; raises
  // VTDB_REMOTECOMMLOST without an exchange.
  void SendAndReceive();
  // One direction each, without reconnection: for answering a server's
  // callback in the middle of an exchange.
  void SendRequest();
  void ReceiveReply();
  uint16_t GetReplyCode() const { return message_.ReplyCode(); }
  std::string ReadReplyParam() { return message_.ReadReplyParam(); }
  // Whether the last reply holds a further parameter.
  bool ReplyParamLeft() const { return message_.ReplyParamLeft(); }
  // Into a buffer of `capacity` bytes; a longer parameter raises 15002.
  size_t ReadReplyParam(void* buffer, size_t capacity) { return message_.ReadReplyParam(buffer, capacity); }
  template <typename T>
  T ReadReplyValue() {
    return message_.ReadReplyValue<T>();
  }
  // The server's texts never show the remote password.
  void CheckReplyError() { message_.CheckReplyError(GetRemoteName(), remotePassword_); }
  // EnsureConnected, the code, the parameters, the exchange and the error check.
  void SendSessionParams();

  void SetMemoryDirHook(TMemoryDirHook hook) { memoryDirHook_ = std::move(hook); }
  void SetDatabaseDirHook(TDatabaseDirHook hook) { databaseDirHook_ = std::move(hook); }
  void SetDatabaseFlagHook(TDatabaseFlagHook hook) { databaseFlagHook_ = std::move(hook); }
  void SetStatementHook(TStatementHook hook) { statementHook_ = std::move(hook); }
  // Each calls its hook when set; texts are cut to 255 bytes.
  void CallMemoryDirHook(std::string& directory) const;
  void CallDatabaseDirHook(const std::string& databaseName, std::string& directory) const;
  void CallDatabaseFlagHook(const std::string& databaseName, uint8_t& flag) const;
  void CallStatementHook(const std::string& statement, int kind) const;

 private:
  void SettingsChanged();
  void SendPasswordRequest(uint16_t code, std::string_view password);

  const bool serverSide_;
  std::vector<std::unique_ptr<TDataDirectory>> directories_;
  std::string startupDir_;
  std::string privateDir_;
  uint16_t progressSteps_ = kDefaultProgressSteps;
  std::vector<std::string> passwords_;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  uint8_t lockRetryCount_ = kDefaultLockRetryCount;
  uint16_t lockWaitTime_ = kDefaultLockWaitTime;
  TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
  bool remote_ = false;
  std::string remoteHost_;
  std::string remoteAddress_ = kDefaultRemoteAddress;
  int32_t remotePort_ = kDefaultRemotePort;
  std::string remoteService_;
  std::string remoteUser_;
  std::string remotePassword_;
  bool remoteTrace_ = false;
  bool lanMode_ = true;
  TCurrency serverVersion_ = kOldestServerVersion;
  int32_t replyWaitTime_ = kDefaultReplyWaitTime;
  size_t replySizeLimit_ = kDefaultReplySizeLimit;
  TRemoteLoginCallback loginCallback_;
  TRemoteTraceCallback traceCallback_;
  std::unique_ptr<TRemoteConnection> connection_;
  TRequestExchange* exchange_ = nullptr;
  TRemoteMessage message_;
  TMemoryDirHook memoryDirHook_;
  TDatabaseDirHook databaseDirHook_;
  TDatabaseFlagHook databaseFlagHook_;
  TStatementHook statementHook_;
  std::array<int32_t, 5> bufferSizes_ = kDefaultBufferSizes;
};

}  // namespace vt::tables
