// Connection start of an HTTP transfer: the start delay, host lookups, the
// non-blocking connect, the handshakes of SOCKS4, SOCKS5 and CONNECT proxies,
// and what a tick of timer 1 means in each phase (a failure, a resume of a
// broken transfer, the next step of the delay).
//
// These are the protocol-table steps of protocol 0; the FTP code calls
// StartHttpTransfer for FTP through an HTTP proxy. Main thread only. Every
// step that ends a transfer logs one line of kind 2 (or the connect failure
// of kind 0) and raises OnDone once.
#pragma once

#include <cstdint>

#include "net/client/http_client.h"
#include "net/client/protocol_table.h"

namespace vt::net {

// Starts (or with `continuing` resumes) the transfer the client's fields
// describe. False, without OnDone, when nothing was started: a range already
// complete, no socket, or a client being destroyed.
bool StartHttpTransfer(THTTPClient& client, bool continuing);

// The request of the current transfer once more on a new connection, after
// a kept connection turned out to be closed by the server before any byte of
// the answer arrived. False when the client is gone (like the Raise calls).
bool RetryOnFreshConnection(THTTPClient& client);

// The answer of a host lookup (kMsgHostFound for the host or proxy to
// connect to, kMsgTargetFound for the destination behind a tunnel proxy).
void HttpLookupAnswer(THTTPClient& client, uint32_t message, uint32_t address);

// A connect notice of the control socket.
TReadResult HttpConnectNotice(THTTPClient& client, int error);

// A read notice while a proxy handshake runs.
TReadResult HttpHandshakeReply(THTTPClient& client);

// A tick of timer 1.
void HttpTimer(THTTPClient& client);

}  // namespace vt::net
