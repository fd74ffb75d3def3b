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
// The largest reply taken from a server, as sent and after inflating: a
// reply is untrusted input, and a bigger one is refused before it costs
// memory.
inline constexpr size_t kDefaultReplySizeLimit = 64u << 20;
// The engine's version as it introduces itself to a server (currency 3.26).
inline constexpr int64_t kRemoteClientVersion = 32600;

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
inline constexpr uint16_t REQUEST_CALLBACKRESPONSE = 75;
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
  // One direction each, without reconnection: a server callback is answered
  // with a request of its own in the middle of an exchange.
  virtual void SendRequest(const std::vector<uint8_t>& request) = 0;
  virtual std::vector<uint8_t> ReceiveReply() = 0;
  // Both, with one reconnection and a second try when the connection is lost.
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
  // `compressed`. A reply shorter than its header, whose sizes disagree with
  // its length, or whose area inflates past `limit` bytes raises
  // VTDB_UNCOMPRESS (the inflating stops at the limit).
  void SetReply(std::vector<uint8_t> reply, bool compressed, size_t limit = kDefaultReplySizeLimit);
  uint16_t ReplyCode() const { return replyCode_; }
  // The next parameter; raises VTDB_UNCOMPRESS when the reply ends inside
  // its length or its bytes.
  std::string ReadReplyParam();
  // The next parameter into `buffer`, which holds `capacity` bytes: its
  // length. A longer parameter raises VTDB_UNCOMPRESS and writes nothing.
  size_t ReadReplyParam(void* buffer, size_t capacity);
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
  // context texts (user, database, table, field, index, message), each cut to
  // 255 bytes and with every occurrence of `secret` (when not empty) masked.
  void CheckReplyError(std::string_view remoteName, std::string_view secret = {});

 private:
  uint16_t requestCode_ = 0;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_;
  size_t readPosition_ = 0;
  uint16_t replyCode_ = 0;
};

}  // namespace vt::tables
