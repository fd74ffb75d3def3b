// The engine's speed limiter: every received chunk is counted while a speed
// limit is in force (CurrentSpeedLimit above 0, engine/model/params.h); once
// the count passes the limit, the connection that received it is paused and
// the engine's paused flag is set.
//
// Nothing in the engine empties the counter: the program that drives the
// engine does, once per period of its choosing (a second), with
// ResetSpeedCounter, which also lets the paused connections read again.
// Main thread only.
#pragma once

#include <cstdint>

namespace vt::net {
class THTTPClient;
}

namespace vt::engine {

// Counts `count` received bytes of `connection` while a limit is in force
// (nothing otherwise); when the count now exceeds the limit, pauses the
// connection, sets the paused flag and returns true.
bool AddReceivedBytes(net::THTTPClient& connection, int64_t count);

// Bytes counted since the last reset.
int64_t ReceivedByteCount();

// Whether a connection was paused since the last reset.
bool SpeedPaused();

// The counter to 0 and the paused flag cleared; when the flag was set, every
// connection of the queue manager's pool reads again.
void ResetSpeedCounter();

}  // namespace vt::engine
