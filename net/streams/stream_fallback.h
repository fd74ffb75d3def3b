// The transports a stream URL falls back to when its connection fails before
// any stream data: RTSP walks its ports, MMS over HTTP moves on to MMS over
// TCP, MMS over TCP that gets nothing moves on to RTSP, and RTSP that gets
// no reply moves on to plain HTTP. The ports come
// from StreamSettings(). Main thread only.
#pragma once

#include "net/client/http_client.h"
#include "net/client/protocol_table.h"

namespace vt::net {

// A connect notice with an error that came a second or more after the
// connect call (a quicker refusal is reported by the time-out handling).
bool IsLateConnectFailure(THTTPClient& client, int error);

// Ends a connect that failed late: the failure line, then the fallback of
// the client's stream protocol (a fresh start on the next port or
// transport); OnDone(4) when there is none or it does not start.
TReadResult EndLateConnectFailure(THTTPClient& client);

// The time-out handling of an RTSP connect (refused at once, or no connect
// within TimeOut) before any stream data: the next port of the walk that
// starts; OnDone(4) when none does. False when this is no such time-out.
bool RtspConnectTimedOut(THTTPClient& client);

// MMS over TCP closed before anything arrived: the same URL over RTSP, as a
// continued start. False when that does not apply or did not start.
bool MmsTcpToRtsp(THTTPClient& client);

// An RTSP connection that closed before any reply head arrived: the same
// URL as plain HTTP on its own port (a fresh start). False when that does
// not apply (already on that port, or a head arrived) or did not start.
bool RtspToHttp(THTTPClient& client);

}  // namespace vt::net
