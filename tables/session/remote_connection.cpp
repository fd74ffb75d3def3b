/*
 * Moves whole request and reply messages between a session and its server over one blocking
 * socket. Connect, Reconnect and Login build their own requests in message_ and pass them to
 * Exchange, which raises on a loss, while SendAndReceive takes the caller's request and recovers
 * from one loss. A failed send or receive closes the socket before it raises, so connected_ is
 * already false when the caller sees the error. Connect must have succeeded before Reconnect is
 * useful, because Reconnect presents the server session id that Connect stored.
 */
#include "tables/session/remote_connection.h"

#include <unistd.h>

#include <algorithm>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "tables/base/os_files.h"
#include "tables/session/data_session.h"

namespace vt::tables {

namespace {

constexpr int kMaxLoginAttempts = 3;
constexpr size_t kCredentialMax = 255;

std::string ElapsedText(uint64_t start) {
  return std::to_string(platform::GetTickCount64() - start);
}

// The code follows the four-byte size, low byte first: bytes 0x17, 0x2C give 0x2C17, which is
// 11287. A message too short to hold a code gives 0.
uint16_t MessageCode(const std::vector<uint8_t>& message) {
  return message.size() < 6 ? 0 : static_cast<uint16_t>(message[4] | message[5] << 8);
}

}  // namespace

void TRemoteConnection::Open(bool reconnecting) {
  const uint64_t start = platform::GetTickCount64();
  Disconnect();
  // The product is formed in 64 bits and capped, since it can pass the int range: 3,000,000
  // seconds would be 3,000,000,000 ms and becomes 2,147,483,647.
  const int waitMs = static_cast<int>(std::min<int64_t>(int64_t{session_.ReplyWaitTime()} * 1000, INT32_MAX));
  if (!socket_.Open(session_.RemoteHost(), session_.RemoteAddress(), session_.RemotePort(), session_.RemoteService(),
                    waitMs)) {
    Disconnect();
    RaiseEngineError(VTDB_REMOTECONNECT, session_.GetRemoteName());
  }
  connected_ = true;
  const std::string host = session_.RemoteHost().empty() ? session_.RemoteAddress() : session_.RemoteHost();
  std::string line = reconnecting ? "Re-connection to " : "Connection to ";
  if (!session_.RemoteService().empty())
    line += "service " + session_.RemoteService();
  else
    line += "port " + std::to_string(session_.RemotePort());
  session_.Trace(line + " at host " + host + " completed in " + ElapsedText(start) + " msecs");
}

void TRemoteConnection::Lost() {
  Disconnect();
  RaiseEngineError(VTDB_REMOTECOMMLOST, session_.GetRemoteName());
}

void TRemoteConnection::Refused(uint16_t code, std::string_view userName) {
  Disconnect();
  RaiseEngineError(code, session_.GetRemoteName(), userName);
}

void TRemoteConnection::SendRequest(const std::vector<uint8_t>& request) {
  const uint64_t start = platform::GetTickCount64();
  // A partial write counts as a loss, because the server would take the next request for the rest
  // of this one. Lost does not return, so a request is traced only once it is fully written.
  if (!connected_ || socket_.Write(request.data(), request.size()) < request.size()) Lost();
  session_.Trace("Send request - Code: " + GetRemoteRequestName(MessageCode(request)) +
                 " Size: " + std::to_string(request.size()) + " Total Time: " + ElapsedText(start) + " msecs");
}

// Reads until `length` bytes are in, waiting for each piece as long as the
// connection stands; false when it ends first.
bool TRemoteConnection::ReadExactly(uint8_t* buffer, size_t length, size_t& done) {
  const int waitMs = static_cast<int>(std::min<int64_t>(int64_t{session_.ReplyWaitTime()} * 1000, INT32_MAX));
  // done counts from the start of buffer and keeps its value between calls, so ReceiveReply can go
  // on filling the same message after the bytes it already has.
  while (done < length) {
    // No data within the wait time is no failure while the connection stands.
    while (socket_.Connected() && !socket_.WaitForData(waitMs)) {
    }
    const size_t got = socket_.Read(buffer + done, length - done);
    if (got == 0) return false;
    done += got;
  }
  return true;
}

std::vector<uint8_t> TRemoteConnection::ReceiveReply() {
  const uint64_t start = platform::GetTickCount64();
  if (!connected_) Lost();
  uint8_t head[4];
  size_t done = 0;
  if (!ReadExactly(head, sizeof head, done)) Lost();
  const size_t total = platform::ReadLittleEndian32(head);
  if (total < kMessageHeaderSize || total > session_.ReplySizeLimit()) {
    // The rest of such a reply cannot be skipped: the connection goes.
    Disconnect();
    RaiseEngineError(VTDB_UNCOMPRESS);
  }
  // The buffer follows the bytes that came, not the size announced.
  std::vector<uint8_t> reply(head, head + sizeof head);
  // The announced size counts its own four bytes, so done starts at 4 here. Each pass extends the
  // reply by at most one chunk and fills it before the next.
  while (done < total) {
    const size_t upTo = std::min(total, done + kRemoteChunkSize);
    reply.resize(upTo);
    // Capacity is measured, not size, because a growing vector may reserve more than it was asked
    // for.
    largestReplyBuffer_ = std::max(largestReplyBuffer_, reply.capacity());
    if (!ReadExactly(reply.data(), upTo, done)) Lost();
  }
  const uint16_t code = MessageCode(reply);
  session_.Trace("Receive reply - Code: " + (code == 0 ? std::string() : GetEngineErrorName(code)) +
                 " Size: " + std::to_string(total) + " Total Time: " + ElapsedText(start) + " msecs");
  return reply;
}

// The request must not be the one in message_, which Reconnect overwrites. A call made while
// disconnected also ends up in Reconnect, since SendRequest reports that state as a loss; a loss
// in the second attempt goes to the caller.
std::vector<uint8_t> TRemoteConnection::SendAndReceive(const std::vector<uint8_t>& request) {
  try {
    SendRequest(request);
    return ReceiveReply();
  } catch (const EVTDBEngineError& error) {
    if (error.ErrorCode() != VTDB_REMOTECOMMLOST) throw;
  }
  Reconnect();
  SendRequest(request);
  return ReceiveReply();
}

void TRemoteConnection::Exchange(bool compressed) {
  std::vector<uint8_t> reply;
  SendRequest(message_.Request());
  reply = ReceiveReply();
  try {
    message_.SetReply(std::move(reply), compressed, session_.ReplySizeLimit());
  } catch (...) {
    // A reply that cannot be unpacked ends the connection, so a half-finished handshake or login
    // does not leave connected_ true.
    Disconnect();
    throw;
  }
}

void TRemoteConnection::Connect() {
  if (connected_) return;
  Open(false);
  // The introduction always goes uncompressed, whatever the session's mode.
  message_.SetRequestCode(REQUEST_CONNECTPARAMS);
  message_.BeginRequest();
  message_.AddRequestValue<int64_t>(kRemoteClientVersion);
  message_.AddRequestValue<uint8_t>(session_.RemoteType() == TRemoteType::rtLAN);
  message_.AddRequestParam(GetMachineName() + std::to_string(getpid()));
  message_.EndRequest(false);
  Exchange(false);
  if (message_.ReplyCode() != VTDB_NONE) Refused(message_.ReplyCode());
  try {
    serverSessionId_ = message_.ReadReplyValue<int32_t>();
    // The version is optional and comes after the session id, so the id has to be read first.
    session_.SetServerVersion(message_.ReplyParamLeft() ? message_.ReadReplyValue<int64_t>() : kOldestServerVersion);
  } catch (...) {
    Disconnect();
    throw;
  }
}

// loggedIn_ is left alone and no login is sent, because the server session named by
// serverSessionId_ carries on.
void TRemoteConnection::Reconnect() {
  Open(true);
  message_.SetRequestCode(REQUEST_RECONNECT);
  message_.BeginRequest();
  message_.AddRequestValue<int64_t>(kRemoteClientVersion);
  message_.AddRequestValue<int32_t>(serverSessionId_);
  message_.AddRequestValue<uint8_t>(session_.RemoteType() == TRemoteType::rtLAN);
  message_.EndRequest(false);
  Exchange(false);
  if (message_.ReplyCode() != VTDB_NONE) Refused(message_.ReplyCode());
}

void TRemoteConnection::EnsureConnected() {
  if (!connected_) Reconnect();
}

void TRemoteConnection::Login() {
  const bool compressed = session_.RemoteType() == TRemoteType::rtInternet;
  // The loop ends only by return or exception. Stored credentials count as the first attempt, so
  // when they are rejected the callback is asked at most twice more.
  for (int failed = 0;;) {
    std::string userName = session_.RemoteUser();
    std::string password = session_.RemotePassword();
    if (userName.empty() || password.empty()) {
      if (!session_.CallLoginCallback(userName, password, kCredentialMax)) {
        Disconnect();
        throw EAbort();
      }
      userName.resize(std::min(userName.size(), kCredentialMax));
      password.resize(std::min(password.size(), kCredentialMax));
      session_.SetRemoteUser(userName);
      session_.SetRemotePassword(password);
    }
    message_.SetRequestCode(REQUEST_LOGIN);
    message_.BeginRequest();
    message_.AddRequestParam(userName);
    message_.AddRequestParam(password);
    message_.EndRequest(compressed);
    Exchange(compressed);
    const uint16_t code = message_.ReplyCode();
    if (code == VTDB_NONE) {
      loggedIn_ = true;
      return;
    }
    if (code != VTDB_REMOTEINVLOGIN) Refused(code, userName);
    // Emptying both values makes the next pass ask the callback instead of sending the rejected
    // pair again.
    session_.SetRemoteUser({});
    session_.SetRemotePassword({});
    if (++failed == kMaxLoginAttempts) Refused(VTDB_REMOTEINVLOGIN);
  }
}

void TRemoteConnection::Logout() {
  if (!connected_) return;
  message_.SetRequestCode(REQUEST_LOGOUT);
  message_.BeginRequest();
  message_.EndRequest(false);
  // The reconnection's own request takes message_ over.
  const std::vector<uint8_t> logout = message_.Request();
  try {
    SendRequest(logout);
  } catch (const EVTDBEngineError& error) {
    if (error.ErrorCode() != VTDB_REMOTECOMMLOST) throw;
    Reconnect();
    SendRequest(logout);
  }
  loggedIn_ = false;
  Disconnect();
}

// Leaves loggedIn_ as it is, so a lost connection can be resumed without a new login; Logout
// clears it itself.
void TRemoteConnection::Disconnect() {
  socket_.Close();
  connected_ = false;
}

}  // namespace vt::tables
