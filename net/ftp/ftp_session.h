// The state of one client's FTP session and the steps that the control
// dialogue and the socket handling share: commands, synthesized replies, the
// data connection, the header block of a transfer.
//
// Internal to the FTP module (net/ftp). Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "net/client/http_client.h"
#include "net/client/socket_helpers.h"
#include "net/ftp/ftp_tunnel.h"

namespace vt::net::ftp {

// States of the control dialogue: what the next reply answers.
enum TFtpState : int32_t {
  kStateGreeting = 0,
  kStateUser = 1,
  kStatePass = 2,
  kStateCwd = 3,  // also PASS without a folder, and TYPE on a reused connection
  kStateSize = 4,
  kStateType = 5,
  kStatePasvBeforeRetr = 6,
  kStatePasvBeforeList = 7,  // also REST while RestSent
  kStateTransfer = 8,
  kStateTransferEnd = 9,
  kStateIdle = 10,
  kStateReuseWait = 11,
};

// `Flags`: the 150 reply has come; the data connection stands.
inline constexpr uint32_t kFlagPreliminary = 1;
inline constexpr uint32_t kFlagDataConnected = 2;
inline constexpr uint32_t kFlagsBoth = 3;

inline constexpr char kSendError[] = "Send error: ";

struct TFtpSession final : TProtocolState {
  int32_t State = kStateGreeting;
  int64_t ContentLength = -1;  // -1 unknown
  uint32_t Flags = 0;
  bool RestSent = false;
  bool LengthProbe = false;
  bool ProbeDone = false;  // the probe listing has been read; the LIST's final reply is still due
  bool ManyEntries = false;
  bool Partial = false;
  int AbortRepliesOwed = 0;  // final replies still due after ABOR
  int DataPort = 0;
  uint32_t PeerAddress = kNoAddress;
  uint32_t DestinationAddress = kNoAddress;  // the FTP host behind a tunnel proxy
  uint32_t ProxyAddress = kNoAddress;
  bool TunnelReady = false;
  bool DataTunnelReady = false;
  std::unique_ptr<TFtpTunnel> ControlTunnel;
  std::unique_ptr<TFtpTunnel> DataTunnel;
  std::string ExtraHeaders;
  std::string ControlPending;  // an incomplete reply line
  std::string Reply;           // the complete reply lines of the current read
  std::string Held;            // listing: an incomplete line; length probe: the listing
  std::string CurrentDirectory;
  std::string DirectoryAsked;
  std::chrono::steady_clock::time_point ConnectTime;
};

// The client's FTP state; `created` tells that there was none (another
// protocol's state stood in its place), so no kept connection can be trusted.
TFtpSession& Session(THTTPClient& c, bool* created = nullptr);

void SetTimer(THTTPClient& c, uintptr_t id, int ms);
void StopTimer(THTTPClient& c, uintptr_t id);
// Timer 2's period for a kept connection.
int KeepAliveDelayMs(const THTTPClient& c);
void CloseDataSockets(THTTPClient& c);

// The proxy is reached through a handshake (SOCKS4, SOCKS5, CONNECT).
bool HasTunnel(const THTTPClient& c);
// The handshake of a connection to the FTP host's `port` through the proxy.
std::unique_ptr<TFtpTunnel> MakeTunnel(THTTPClient& c, const TFtpSession& s, int32_t port);
// The data now running are a LIST sent only to learn the file's length.
bool IsProbe(const THTTPClient& c, const TFtpSession& s);

// Each of the following returns false when the transfer ended in a failure
// event or the client is gone; the caller then returns at once.

// Writes one command; the status line (kind 0) first, the command (PASS
// masked) after it as protocol text sent.
bool SendCommand(THTTPClient& c, const std::string& status, const std::string& command);
// Ends the transfer with a synthesized reply in place of the FTP outcome.
bool SynthesizeReply(THTTPClient& c, const std::string& header, int32_t status);

// Presents a synthesized header to the owner as the response: it becomes
// ResponseHeader and StatusCode, is logged, and OnHeaders is raised. False
// when the client is gone; `handled` is the owner's answer.
bool PresentHeader(THTTPClient& c, const std::string& header, int32_t status, bool& handled);
// Takes a learnt length and applies the size limit; false when the transfer
// ended or the client is gone (`alive` tells which).
bool LearnLength(THTTPClient& c, TFtpSession& s, int64_t length, bool& alive);
bool SendType(THTTPClient& c);
bool SendSize(THTTPClient& c, TFtpSession& s);

// Active mode: a listening socket and the PORT command naming it.
bool OpenActiveDataSocket(THTTPClient& c);
// Passive mode: connects to the port of the PASV reply in `s.Reply` on the
// control connection's own peer (or through the proxy to the FTP host),
// whatever address the reply names.
bool OpenPassiveDataSocket(THTTPClient& c, TFtpSession& s);
// After PASV was refused: PORT instead, for the rest of the transfer.
bool FallBackToActive(THTTPClient& c);

// The header block of the transfer (once the 150 reply and the data
// connection are both there); posts a read for data that waited.
bool SendFtpResponseHeaders(THTTPClient& c, TFtpSession& s);
// Sets a bit of `Flags`; with both set the header block goes out.
bool MarkFlag(THTTPClient& c, TFtpSession& s, uint32_t flag);

}  // namespace vt::net::ftp
