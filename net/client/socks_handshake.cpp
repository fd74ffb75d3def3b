/*
 * Builds the SOCKS messages and judges the replies without touching a socket; the caller moves the
 * bytes. SOCKS4 is one request and one reply. SOCKS5 starts with Greeting, then OnReply walks
 * through the method, optional credentials and connect replies, leaving the next message in
 * outgoing_ whenever it returns kSend. Partial replies gather in reply_, and a finished SOCKS5
 * handshake cannot be used again.
 */
#include "net/client/socks_handshake.h"

#include "net/client/socket_helpers.h"

namespace vt::net {
namespace {

constexpr uint8_t kSocks4Version = 4;
constexpr uint8_t kSocks4Granted = 90;
constexpr uint8_t kSocks5Version = 5;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUserPassword = 2;
constexpr uint8_t kAuthVersion = 1;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIPv6 = 4;

// High byte first: 8080 is 0x1F90 and goes out as 0x1F, 0x90.
void PutPort(std::string& out, int32_t port) {
  out += static_cast<char>((port >> 8) & 0xFF);
  out += static_cast<char>(port & 0xFF);
}

// The address is kept in network byte order, so its bytes already stand in
// wire order in memory.
void PutAddress(std::string& out, uint32_t address) {
  out.append(reinterpret_cast<const char*>(&address), 4);
}

// The cut keeps the length byte and the text in step; a size of 256 would otherwise be written as
// 0.
void PutCounted(std::string& out, std::string_view text) {
  text = text.substr(0, kSocksMaxText);
  out += static_cast<char>(text.size());
  out += text;
}

uint8_t Byte(const std::string& s, size_t i) {
  return static_cast<uint8_t>(s[i]);
}

}  // namespace

std::string TSocks4Handshake::Request() const {
  std::string out{static_cast<char>(kSocks4Version), static_cast<char>(kCommandConnect)};
  PutPort(out, port_);
  PutAddress(out, address_);
  out.append("SSL", 3);
  out += '\0';
  return out;
}

// Waits for the whole fixed-size reply even though the status is its second byte, so that no rest
// of it is left to be read as tunnel data.
THandshakeStep TSocks4Handshake::OnReply(std::string_view bytes) {
  reply_ += bytes;
  if (reply_.size() < 8) return THandshakeStep::kWaitMore;
  return Byte(reply_, 1) == kSocks4Granted ? THandshakeStep::kTunnelReady : THandshakeStep::kRefused;
}

TSocks5Handshake::TSocks5Handshake(std::string host, uint32_t address, int32_t port, std::string user,
                                   std::string password)
    : host_(std::move(host)), address_(address), port_(port), user_(std::move(user)), password_(std::move(password)) {}

// Offers exactly one method, so the proxy's choice must be that one or a refusal.
std::string TSocks5Handshake::Greeting() const {
  return {static_cast<char>(kSocks5Version), 1, static_cast<char>(user_.empty() ? kMethodNone : kMethodUserPassword)};
}

std::string TSocks5Handshake::ConnectRequest() const {
  std::string out{static_cast<char>(kSocks5Version), static_cast<char>(kCommandConnect), 0};
  if (address_ != kNoAddress) {
    out += static_cast<char>(kAddressIPv4);
    PutAddress(out, address_);
  } else {
    // Checked before PutCounted, which would cut a long name and so ask the proxy for a different
    // host. The empty result tells SendConnect to give up.
    if (host_.empty() || host_.size() > kSocksMaxText) return "";
    out += static_cast<char>(kAddressName);
    PutCounted(out, host_);
  }
  PutPort(out, port_);
  return out;
}

std::string TSocks5Handshake::CredentialsRequest() const {
  std::string out{static_cast<char>(kAuthVersion)};
  PutCounted(out, user_);
  PutCounted(out, password_);
  return out;
}

// Handles at most one reply per call, according to the current state. Once in kDone it answers
// kRefused, even after a tunnel was opened, so the caller must stop feeding it at kTunnelReady.
THandshakeStep TSocks5Handshake::OnReply(std::string_view bytes) {
  reply_ += bytes;
  switch (state_) {
    case TState::kMethodReply:
      return OnMethodReply();
    case TState::kAuthReply:
      return OnAuthReply();
    case TState::kConnectReply:
      return OnConnectReply();
    case TState::kDone:
      break;
  }
  return THandshakeStep::kRefused;
}

// Reached straight from the method reply when there is no user, or after accepted credentials.
THandshakeStep TSocks5Handshake::SendConnect() {
  outgoing_ = ConnectRequest();
  if (outgoing_.empty()) {
    state_ = TState::kDone;
    return THandshakeStep::kRefused;
  }
  state_ = TState::kConnectReply;
  return THandshakeStep::kSend;
}

THandshakeStep TSocks5Handshake::OnMethodReply() {
  if (reply_.size() < 2) return THandshakeStep::kWaitMore;
  const uint8_t version = Byte(reply_, 0), method = Byte(reply_, 1);
  // Removed so that the next reply starts at index 0, where the following state expects its
  // version byte.
  reply_.erase(0, 2);
  // The method must match what the greeting offered: a proxy asking for a password when no user is
  // set is refused, and so is one that skips the password when a user is set.
  if (version == kSocks5Version && method == kMethodUserPassword && !user_.empty()) {
    outgoing_ = CredentialsRequest();
    state_ = TState::kAuthReply;
    return THandshakeStep::kSend;
  }
  if (version == kSocks5Version && method == kMethodNone && user_.empty()) return SendConnect();
  state_ = TState::kDone;
  return THandshakeStep::kRefused;
}

THandshakeStep TSocks5Handshake::OnAuthReply() {
  if (reply_.size() < 2) return THandshakeStep::kWaitMore;
  const bool accepted = Byte(reply_, 0) == kAuthVersion && Byte(reply_, 1) == 0;
  reply_.erase(0, 2);
  if (accepted) return SendConnect();
  state_ = TState::kDone;
  return THandshakeStep::kRefused;
}

THandshakeStep TSocks5Handshake::OnConnectReply() {
  // Five bytes reach up to the first address byte, which is the length when the address is a name.
  if (reply_.size() < 5) return THandshakeStep::kWaitMore;
  if (Byte(reply_, 0) != kSocks5Version || Byte(reply_, 1) != 0) {
    state_ = TState::kDone;
    return THandshakeStep::kRefused;
  }
  size_t addressLength = 0;
  switch (Byte(reply_, 3)) {
    case kAddressIPv4:
      addressLength = 4;
      break;
    case kAddressIPv6:
      addressLength = 16;
      break;
    case kAddressName:
      // The length byte counts as part of the address: a 4-byte name gives 1 + 4 = 5.
      addressLength = 1 + Byte(reply_, 4);
      break;
    default:
      state_ = TState::kDone;
      return THandshakeStep::kRefused;
  }
  // Four header bytes, the address and two port bytes: 10 in all for IPv4, 22 for IPv6, 11 for a
  // 4-byte name. The bound address itself is not used, but has to be consumed before the tunnel's
  // own data begins.
  if (reply_.size() < 4 + addressLength + 2) return THandshakeStep::kWaitMore;
  state_ = TState::kDone;
  return THandshakeStep::kTunnelReady;
}

}  // namespace vt::net
