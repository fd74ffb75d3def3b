// Request and reply messages of a remote engine session, and the exchange
// that carries them.
//
// Layout of a message (request and reply alike, little-endian):
//
//   offset  size  field
//   0       4     total size in bytes, these 10 header bytes included
//   4       2     request: the request code; reply: the engine error code
//                 of the outcome (0 success)
//   6       4     size of the parameter area as sent (compressed or not)
//   10      n     parameters back to back, each a 4-byte length and then
//                 that many bytes
//
// When the session compresses, the whole parameter area of a request goes
// out as one zlib stream and every reply's area is inflated on arrival; the
// reply header in memory then holds the inflated sizes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/errors/engine_error.h"

namespace vt::tables {

inline constexpr size_t kMessageHeaderSize = 10;

// Request codes the session itself sends; the table and SQL layers add theirs.
inline constexpr uint16_t REQUEST_RECONNECT = 0;
inline constexpr uint16_t REQUEST_LOGIN = 1;
inline constexpr uint16_t REQUEST_LOGOUT = 2;
inline constexpr uint16_t REQUEST_SESSIONPARAMS = 3;
inline constexpr uint16_t REQUEST_OPENDATADIR = 5;
inline constexpr uint16_t REQUEST_CLOSEDATADIR = 6;
inline constexpr uint16_t REQUEST_ADDPASSWORD = 7;
inline constexpr uint16_t REQUEST_DELPASSWORD = 8;
inline constexpr uint16_t REQUEST_DELALLPASSWORDS = 9;
inline constexpr uint16_t REQUEST_CONNECTPARAMS = 82;

// Carries one complete request to the server and brings back its complete
// reply. The connection, its handshake, login and the one reconnection of an
// exchange live behind it; a lost connection raises VTDB_REMOTECOMMLOST.
class TRequestExchange {
 public:
  virtual ~TRequestExchange() = default;
  virtual bool Connected() const = 0;
  virtual bool LoggedIn() const = 0;
  // Reconnects when not connected; raises the connection's error.
  virtual void EnsureConnected() = 0;
  virtual std::vector<uint8_t> SendAndReceive(const std::vector<uint8_t>& request) = 0;
};

// Builds one request and reads one reply. Not thread-safe.
class TRemoteMessage {
 public:
  void SetRequestCode(uint16_t code) { requestCode_ = code; }
  uint16_t RequestCode() const { return requestCode_; }
  // Starts an empty parameter area.
  void BeginRequest();
  void AddRequestParam(const void* bytes, size_t length);
  void AddRequestParam(std::string_view text) { AddRequestParam(text.data(), text.size()); }
  template <typename T>
  void AddRequestValue(T value) {
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    AddRequestParam(bytes, sizeof(T));
  }
  // Compresses the parameter area when `compress`, then writes the header.
  void EndRequest(bool compress);
  const std::vector<uint8_t>& Request() const { return request_; }

  // Takes a complete reply apart; inflates its parameter area when
  // `compressed`. A reply shorter than its header, or whose sizes disagree
  // with its length, raises VTDB_UNCOMPRESS.
  void SetReply(std::vector<uint8_t> reply, bool compressed);
  uint16_t ReplyCode() const { return replyCode_; }
  // The next parameter; raises VTDB_UNCOMPRESS when the reply ends inside
  // its length or its bytes.
  std::string ReadReplyParam();
  bool ReplyParamLeft() const { return readPosition_ + 4 <= reply_.size(); }
  template <typename T>
  T ReadReplyValue() {
    std::string bytes = ReadReplyParam();
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T) && i < bytes.size(); ++i)
      value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
    return static_cast<T>(value);
  }
  // Nothing for reply code 0; otherwise raises that code with the reply's six
  // context texts (user, database, table, field, index, message).
  void CheckReplyError(std::string_view remoteName);

 private:
  uint16_t requestCode_ = 0;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_;
  size_t readPosition_ = 0;
  uint16_t replyCode_ = 0;
};

}  // namespace vt::tables
