/*
 * Moves a client whose connection failed to another port or protocol, using the port lists in
 * StreamSettings(). The late-failure and time-out handlers first make sure that no stream data
 * arrived, then restart through StartOn, which begins afresh. MmsTcpToRtsp makes a continued start
 * instead, which keeps the stream state. When the two handlers run out of choices they report
 * kDoneNoConnection.
 */
#include "net/streams/stream_fallback.h"

#include <chrono>

#include "net/client/http_transfer.h"
#include "net/client/log_texts.h"
#include "net/streams/rtsp_session.h"
#include "net/streams/stream_state.h"

namespace vt::net {
namespace {

// A refusal sooner than this after the connect call waits a second in the
// time-out handling first.
constexpr auto kQuickRefusal = std::chrono::microseconds(1036800);

// An RTSP state, when there is one, decides alone; position and response header count only without
// it.
bool StreamDataArrived(THTTPClient& client) {
  const TRtspState* rtsp = FindRtspState(client);
  if (rtsp != nullptr) return rtsp->State >= 103;
  return client.Position > 0 || !client.ResponseHeader.empty();
}

// Starts the client afresh on `port` (and `protocol`); false when nothing started.
bool StartOn(THTTPClient& client, int32_t protocol, int32_t port) {
  // Copied first and set again last, so the new start asks for the same path whatever the two
  // setters do to it.
  const std::string path = client.Path();
  client.SetProtocol(protocol);
  client.SetPort(port);
  client.SetPath(path);
  return client.Start(false);
}

}  // namespace

// The limit is 1.0368 s: an error 0.5 s after the connect call gives false, one after 2 s gives
// true.
bool IsLateConnectFailure(THTTPClient& client, int error) {
  return error != 0 && client.Phase == kPhaseConnecting &&
         std::chrono::steady_clock::now() - HttpTransferOf(client).ConnectTime >= kQuickRefusal;
}

TReadResult EndLateConnectFailure(THTTPClient& client) {
  client.Phase = kPhaseIdle;
  client.LastError = kErrorConnectFailed;
  if (!client.Log(ConnectFailedText(client.Host()), kLogInfo)) return TReadResult::kGone;
  // Taken before CloseTransfer, so that it describes the connection that failed.
  const bool before = !StreamDataArrived(client);
  client.CloseTransfer();
  const TStreamSettings& settings = StreamSettings();
  if (before && client.Protocol() == kProtocolRtsp) {
    // One port per call: if that connect fails late too, the next call goes on from the client's
    // new port.
    const int32_t next = NextWalkPort(settings.RtspConnectWalk, client.Port());
    if (next != 0 && StartOn(client, kProtocolRtsp, next)) return TReadResult::kNoData;
  } else if (before && client.Protocol() == kProtocolMms) {
    // MMS over TCP is tried only from a listed port; from another port the failure is final.
    for (int32_t port : settings.MmsHttpPorts) {
      if (port == client.Port()) {
        if (StartOn(client, kProtocolMmst, settings.MmsTcpPort)) return TReadResult::kNoData;
        break;
      }
    }
  }
  return client.RaiseDone(kDoneNoConnection, 0) ? TReadResult::kNoData : TReadResult::kGone;
}

bool RtspConnectTimedOut(THTTPClient& client) {
  const bool connecting = client.Phase == kPhaseRetryWait || client.Phase == kPhaseConnecting;
  if (!connecting || StreamDataArrived(client)) return false;
  client.Phase = kPhaseIdle;
  client.LastError = kErrorConnectTimedOut;
  // When Log returns false the client must not be touched again; true tells the caller that the
  // time-out has been dealt with.
  if (!client.Log(ConnectFailedText(client.Host(), true), kLogInfo)) return true;
  client.CloseTransfer();
  // Each port of the walk is tried once; the first start that succeeds
  // goes on from there.
  for (int32_t next = NextWalkPort(StreamSettings().RtspTimeOutWalk, client.Port()); next != 0;
       next = NextWalkPort(StreamSettings().RtspTimeOutWalk, next)) {
    if (StartOn(client, kProtocolRtsp, next)) return true;
  }
  client.RaiseDone(kDoneNoConnection, 0);
  return true;
}

bool MmsTcpToRtsp(THTTPClient& client) {
  THttpTransfer& transfer = HttpTransferOf(client);
  const TStreamSettings& settings = StreamSettings();
  if (client.Port() != settings.MmsTcpPort || !client.ResponseHeader.empty() || client.Position != 0 ||
      transfer.ReconnectsLeft <= 0)
    return false;
  // Spent before the start, so a start that fails also uses up one reconnect.
  --transfer.ReconnectsLeft;
  const std::string path = client.Path();
  client.SetProtocol(kProtocolRtsp);
  client.SetPort(settings.RtspPort);
  client.SetPath(path);
  return client.Start(true);
}

bool RtspToHttp(THTTPClient& client) {
  const int32_t port = StreamSettings().HttpPort;
  // The port check ends the chain: an RTSP walk that has reached port 80 does not move on to HTTP
  // with the default settings.
  if (client.HeadersDone || client.Completed || client.Port() == port) return false;
  client.CloseSockets();
  return StartOn(client, kProtocolHttp, port);
}

}  // namespace vt::net
