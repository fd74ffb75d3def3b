// The table through which THTTPClient reaches the code of each protocol.
//
// One entry per protocol code, and one for transfers through the internet
// library. The layer that owns the protocols fills the entries at start-up
// (InstallBuiltInProtocols, net/protocols.h); an entry left empty answers
// Start with false (nothing could be started) and ignores the rest. Beside
// the entries stand the handlers of the messages that a module's worker
// threads send to a client. Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/window.h"

namespace vt::net {

class THTTPClient;

// What a socket handler did with a notice.
enum class TReadResult {
  kNoData,    // nothing was read
  kReadData,  // data was read: a close waits until the socket is drained
  kGone,      // the client was deleted or began another transfer in an event
};

struct TProtocolHandler {
  // Begins a transfer; false when nothing could be started. It may hand the
  // transfer over to another entry (THTTPClient::HandOver), which then gets
  // every later call of the transfer.
  std::function<bool(THTTPClient& client, bool continuing)> Start;
  // A read or connect notice of `socket`, or a close handed over again after
  // the socket was drained (the select reply's event and error).
  std::function<TReadResult(THTTPClient& client, int socket, int event, int error)> SocketEvent;
  // A tick of timer 1 (already stopped).
  std::function<void(THTTPClient& client)> Timer;
  // The address (or kNoAddress) of a lookup the client asked for.
  std::function<void(THTTPClient& client, uint32_t message, uint32_t address)> LookupAnswer;
  // The protocol's own continue messages (stream parsing).
  std::function<void(THTTPClient& client, platform::TMessage& message)> Message;
  // The owner stops the transfer (Abort, Restart): work the entry runs away
  // from the client's sockets lets go of it.
  std::function<void(THTTPClient& client)> Stop;
};

// The entry of a protocol that runs on the client's own sockets.
TProtocolHandler SocketProtocol(decltype(TProtocolHandler::Start) start,
                                decltype(TProtocolHandler::SocketEvent) socketEvent,
                                decltype(TProtocolHandler::Timer) timer,
                                decltype(TProtocolHandler::LookupAnswer) lookupAnswer);

// The entry of transfers through the internet library.
inline constexpr int32_t kWinInetEntry = 10;

// The entry of a protocol code (or kWinInetEntry); an empty entry for codes
// outside the table.
const TProtocolHandler& ProtocolHandler(int32_t protocol);

// Fills the entry of `protocol` (a code or kWinInetEntry); returns the entry
// it replaces.
TProtocolHandler SetProtocolHandler(int32_t protocol, TProtocolHandler handler);

// A handler of a message that a module's worker thread sends to a client.
// Such a message belongs to the module that sent it, whatever the client
// runs when it arrives (the handler frees what the message carries).
using TMessageHandler = std::function<void(THTTPClient& client, platform::TMessage& message)>;

// The handler of `message`; null when no module handles it.
const TMessageHandler* ModuleMessageHandler(uint32_t message);

// Sets (or, with an empty handler, removes) the handler of `message`;
// returns the one it replaces.
TMessageHandler SetModuleMessageHandler(uint32_t message, TMessageHandler handler);

}  // namespace vt::net
