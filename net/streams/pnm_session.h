// PNM (protocol 8): the older RealNetworks streaming protocol on one TCP
// connection. The client sends a hello with the path, the server answers
// with a 9-byte greeting, then with its header chunks (already RealMedia
// chunks, each behind a 16-bit length) and a challenge, and then with data
// packets that the client rebuilds into RealMedia media packets. The capture
// is a RealMedia file: the header as received, the packets, the index chunks
// and the final rewrite of the header.
//
// Hello (client to server), all numbers big-endian:
//
//   0    384 bytes of a hello template: "PNA" 0, then tagged chunks
//        (tag (2) length (2) data): version, client challenge, codec list,
//        the timestamp text [dd/mm/yyyy:hh:mm:ss zz:zz] at byte 199 (its
//        date patched to today's), a zero GUID, the client's identity
//   384  path length without the leading "/" (2), the path, "y"
//
// Data packet (server to client), offsets from the "Z":
//
//   0 "Z"  1 length N of what follows (2)  3 packet length (2)
//   5 sequence (2)  9 timestamp ms (4)  13 the stream's place in the list
//   14 flags (2 = key frame)  15 payload, up to 3 + N
//
// A packet beginning with "E" ends the stream.
//
// States: 0 hello sent, 1 greeting seen, 103 data. A header may arrive over
// several reads (gathered up to the stream buffer's size). Main thread only. Every
// routine that raises an event returns false when the client went away or
// the transfer ended inside it: the caller then touches nothing of the
// client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/client/http_client.h"
#include "net/streams/realmedia_writer.h"
#include "net/streams/stream_state.h"

namespace vt::net {

inline constexpr uint32_t kPnmBufferSize = 100000;
inline constexpr size_t kPnmHelloTemplateSize = 384;
inline constexpr size_t kPnmHelloTimestampAt = 199;
// A PNM packet's RealMedia packet header: nothing shorter is a packet.
inline constexpr uint32_t kPnmMinPacketLength = 12;

struct TPnmState : TStreamState {
  int32_t State = 0;
  bool SecondHello = false;  // this transfer sent the second template
  bool BeginSent = false;    // the single byte "B" went out after the header
  // The hello, until the connection takes it as its request.
  std::string Hello;
  // A header still arriving over several reads (bounded by kPnmBufferSize).
  std::string PendingHeader;
  // The gathered header may be whole: timer 1 takes it unless a read comes.
  bool HeaderSettling = false;
  std::unique_ptr<TRealMediaCapture> RealMedia;
  int64_t FirstTimestamp = -1;
};

// The client's PNM state; null when the transfer is no PNM capture.
TPnmState* FindPnmState(THTTPClient& client);

// The hello for the client's path (the second template with `second`) and a
// fresh state in the client's stream state. `date` is "dd", "mm", "yyyy"
// packed as "ddmmyyyy"; empty takes today's.
std::string StartPnm(THTTPClient& client, bool second = false, const std::string& date = "");
std::string BuildPnmHello(const std::string& path, bool second, const std::string& date);

// Every read of the connection, by state.
bool PnmRead(THTTPClient& client, const char* bytes, int32_t count);
// The connection closed.
bool EndPnmStream(THTTPClient& client);

// The 32 lower-case hexadecimal digits that answer a 64-byte challenge.
std::string PnmChallengeResponse(std::string_view challenge);

// Our handshake values (pnm_handshake_values.cpp).
const std::string& PnmHelloTemplate(bool second);
std::string PnmClientKey();
extern const uint32_t kPnmChallengeWords[2];

// How long the client waits for packets after sending "B" before its
// fallbacks (another hello, then RTSP) begin; tests shorten it.
uint32_t& PnmBeginWaitMs();

void InstallPnmProtocol();

}  // namespace vt::net
