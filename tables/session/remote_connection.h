// The connection of a remote engine session to its database server: the
// handshake, login and logout, the moving of whole messages over a blocking
// socket, the one reconnection of an exchange, and the trace lines.
//
//   not connected --Connect (REQUEST_CONNECTPARAMS)--> connected
//   connected --Login (REQUEST_LOGIN)--> logged in
//   a lost connection --Reconnect (REQUEST_RECONNECT, same server session)--> connected again
//   Logout (REQUEST_LOGOUT) / Disconnect --> not connected
//
// Everything a server sends is untrusted: a reply whose size is below its
// header or above the session's reply size limit is refused with
// VTDB_UNCOMPRESS before any memory is taken for it, and the buffer of a
// reply grows only as its bytes arrive.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "tables/session/remote_message.h"
#include "tables/session/remote_socket.h"

namespace vt::tables {

class TDataSession;

// The silent abort: a login that nobody would give credentials for ends the
// operation without a message.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// Reads the session's remote settings and callbacks as it goes. Serves one
// thread at a time, like its session.
class TRemoteConnection : public TRequestExchange {
 public:
  explicit TRemoteConnection(TDataSession& session) : session_(session) {}
  ~TRemoteConnection() override { Disconnect(); }
  TRemoteConnection(const TRemoteConnection&) = delete;
  TRemoteConnection& operator=(const TRemoteConnection&) = delete;

  bool Connected() const override { return connected_; }
  bool LoggedIn() const override { return loggedIn_; }
  void EnsureConnected() override;
  // Failures disconnect and raise VTDB_REMOTECOMMLOST with the remote name;
  // a reply of an impossible size raises VTDB_UNCOMPRESS instead.
  void SendRequest(const std::vector<uint8_t>& request) override;
  std::vector<uint8_t> ReceiveReply() override;
  // Send and receive; a lost connection is re-established once and the same
  // request sent again. Other failures are raised at once.
  std::vector<uint8_t> SendAndReceive(const std::vector<uint8_t>& request) override;

  // Opens the connection (VTDB_REMOTECONNECT when it cannot) and introduces
  // the client; the server's refusal is raised with its code. Nothing when
  // connected.
  void Connect();
  // Opens a new connection to the same server session; the request being
  // exchanged is untouched, so it can be sent again.
  void Reconnect();
  // Logs in with the session's user name and password, or those the login
  // callback gives: three refusals raise VTDB_REMOTEINVLOGIN; without
  // credentials from either, EAbort. Disconnects before raising.
  void Login();
  // Tells the server the session ends, without waiting for an answer; a
  // failed send is tried once more on a new connection.
  void Logout();
  void Disconnect();

  int32_t ServerSessionId() const { return serverSessionId_; }
  // The largest buffer a reply has taken so far.
  size_t LargestReplyBuffer() const { return largestReplyBuffer_; }

 private:
  // Opens the socket; VTDB_REMOTECONNECT with the remote name when it cannot.
  void Open(bool reconnecting);
  // One exchange of message_ without reconnection; its reply in message_.
  void Exchange(bool compressed);
  // Disconnects and raises VTDB_REMOTECOMMLOST.
  [[noreturn]] void Lost();
  // Disconnects and raises `code` with the remote name.
  [[noreturn]] void Refused(uint16_t code, std::string_view userName = {});
  bool ReadExactly(uint8_t* buffer, size_t length, size_t& done);

  TDataSession& session_;
  TRemoteSocket socket_;
  // The connection's own requests, so that a reconnection in the middle of
  // the session's exchange leaves the session's request as it was.
  TRemoteMessage message_;
  bool connected_ = false;
  bool loggedIn_ = false;
  int32_t serverSessionId_ = 0;
  size_t largestReplyBuffer_ = 0;
};

}  // namespace vt::tables
