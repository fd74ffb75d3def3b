// What the HTTP code keeps of one client's transfer between notices, and the
// small steps that the connection code and the response reader share.
//
// Main thread only, like the client itself.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "net/client/body_decoder.h"
#include "net/client/http_client.h"
#include "net/client/http_request.h"
#include "net/client/socket_helpers.h"
#include "net/client/socks_handshake.h"

namespace vt::net {

// Where the reader stands in a response; http_reader.cpp has one function
// per state. The framing inside a chunked or ultravox body (size line, chunk
// data, chunk trailer, frame header) has its own states in TBodyDecoder.
enum class THttpReadState {
  kStatusLine,    // nothing of the response yet: its first bytes say what it is
  kHeaders,       // header lines until the blank line
  kHeaderless,    // a response without header: all its bytes are body
  kBodyByLength,  // a plain body, to the announced length or to the close
  kChunked,       // a chunked body
  kUltravox,      // a body of ultravox frames
  kMmsStream,     // an MMS-over-HTTP body: framed packets for the stream code
};

struct THttpTransfer final : TProtocolState {
  // Connection start.
  uint32_t ConnectAddress = kNoAddress;      // of ConnectHost (the proxy, or the host)
  uint32_t DestinationAddress = kNoAddress;  // of Host behind a SOCKS or CONNECT proxy
  // ConnectHost is a bracketed IPv6 literal ("[::1]"): its address, connected
  // to without a lookup.
  bool ConnectV6 = false;
  std::array<uint8_t, 16> ConnectAddress6{};
  bool TunnelReady = false;
  int32_t ReconnectsLeft = 0;
  std::chrono::steady_clock::time_point ConnectTime;
  std::unique_ptr<TSocks4Handshake> Socks4;
  std::unique_ptr<TSocks5Handshake> Socks5;
  std::string ConnectReply;  // a CONNECT reply until its blank line
  std::string PendingSend;   // bytes the socket could not take yet
  // The socket came from the pool and no byte of the answer has arrived
  // yet: a close now is the server's idle close, not a failed request.
  bool ReusedConnection = false;

  // Response reading.
  THttpReadState ReadState = THttpReadState::kStatusLine;
  std::string ResumeHeader;  // the header of a continuing request's answer
  bool Chunked = false;
  bool Ultravox = false;
  TBodyDecoder Decoder;
  bool Stopped = false;  // the owner set Stop in the last OnData
  // The progress lines of the reads, written into the same room each time.
  std::string ProgressText;
  // The request description and the log lines of the connection steps,
  // written into the same room at each start.
  THttpRequestFields Fields;
  std::string LogLine;
  // The last plain request's head, for the next request to the same server.
  TKeptRequestHead KeptHead;
};

// The client's HTTP state, created on first use.
THttpTransfer& HttpTransferOf(THTTPClient& client);

// The request description of the client's current fields and the module's settings.
THttpRequestFields RequestFieldsOf(THTTPClient& client);
// The same description written over every field of `f`, whose texts keep their room.
void FillRequestFields(THTTPClient& client, THttpRequestFields& f);

// True when the client's request may use and leave a kept connection
// (PersistentConnections on, plain HTTP, no proxy, not the library path).
bool KeepsConnections(const THTTPClient& client);

// True for the proxies that are reached through a handshake (SOCKS4, SOCKS5, CONNECT).
bool HasTunnelProxy(const THTTPClient& client);

// Sends `bytes` on the control socket, keeping what the socket cannot take
// for the next write notice. False when the connection broke.
bool SendOnControlSocket(THTTPClient& client, const std::string& bytes);
// Sends what an earlier send left over.
bool SendPending(THTTPClient& client);

// The spare reconnects a fresh transfer starts with.
int32_t ReconnectBudget();

}  // namespace vt::net
