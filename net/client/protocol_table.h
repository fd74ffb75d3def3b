// The table through which THTTPClient reaches the code of each protocol.
//
// One entry per protocol code, and one for transfers through the internet
// library. The built-in protocols fill their entries on first use; an entry left
// empty answers Start with false (nothing could be started) and ignores the
// rest. Main thread only.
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
  // Begins a transfer; false when nothing could be started.
  std::function<bool(THTTPClient& client, bool continuing)> Start;
  // A read or connect notice of `socket`, or a close handed over again after
  // the socket was drained (the select reply's event and error).
  std::function<TReadResult(THTTPClient& client, int socket, int event, int error)> SocketEvent;
  // A tick of timer 1 (already stopped).
  std::function<void(THTTPClient& client)> Timer;
  // The address (or kNoAddress) of a lookup the client asked for.
  std::function<void(THTTPClient& client, uint32_t message, uint32_t address)> LookupAnswer;
  // The protocol's own messages (stream parsing, internet-library chunks).
  std::function<void(THTTPClient& client, platform::TMessage& message)> Message;
};

// The entry of transfers through the internet library.
inline constexpr int32_t kWinInetEntry = 10;

// The entry of a protocol code (or kWinInetEntry); an empty entry for codes
// outside the table.
const TProtocolHandler& ProtocolHandler(int32_t protocol);

// Fills the entry of `protocol` (a code or kWinInetEntry); returns the entry
// it replaces.
TProtocolHandler SetProtocolHandler(int32_t protocol, TProtocolHandler handler);

// Fills the entries of every protocol built into the client. Runs by itself
// before the table is first used; defined beside the protocol modules.
void InstallBuiltInProtocols();

}  // namespace vt::net
