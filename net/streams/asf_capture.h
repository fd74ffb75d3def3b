// The Windows Media pieces that every ASF capture shares (MMS over HTTP,
// MMS over TCP, the Windows Media dialect of RTSP): reading the File
// Properties object of the ASF header, the send time of a data packet, the
// delivery of data packets padded to the fixed packet size, the ASF Simple
// Index at the end, and the two completions.
//
// ASF structures are little-endian. The File Properties object (from its
// identifier A1 DC AB 8C 47 A9 CF 11 8E E4 00 C0 0C 20 53 65):
//   64 play duration low (4)  68 play duration high (4), 100-ns units
//   80 preroll ms (low 4 of 8)  92 minimum packet size (4)
//   96 maximum packet size (4)
// Simple Index object, as written here:
//    0 identifier 90 08 00 33 B1 E5 CF 11 89 F4 00 A0 C9 03 49 CB
//   16 object size (8) = 56 + 6 x entries   24 file id, 16 zero bytes
//   40 entry time interval (8) = 10,000,000   48 maximum packet count (4)
//   52 entries count (4), then per entry: packet number (4), count 1 (2)
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "net/client/http_client.h"
#include "net/streams/stream_state.h"

namespace vt::net {

enum class TAsfProperties { kNotFound, kVariablePacketSize, kRead };

// Reads the file properties from the ASF header bytes into `state`.
TAsfProperties ReadAsfFileProperties(TStreamState& state, std::string_view header);

// Offset of the send time in an ASF data packet by its length-type flags
// byte (byte 3); -1 for none or for flags outside the known set.
int32_t AsfSendTimeOffset(std::string_view packet);

// What a step that raises events left behind.
enum class TStreamStep {
  kWait,     // nothing more to do until bytes arrive
  kMore,     // bytes remain: continue with a posted message
  kStopped,  // the owner set Stop, or the transfer ended: leave it as it is
  kGone,     // the client was deleted or began another transfer
};

// Delivers one ASF data packet: send time, key-packet list, progress line,
// the packet, zero padding up to the minimum packet size. With
// `countPosition` Position grows by each delivered block first.
TStreamStep DeliverAsfDataPacket(THTTPClient& client, TStreamState& state, std::string_view packet, bool countPosition);

// Appends the ASF Simple Index through OnData (see above). False when the
// client went away; a Stop keeps the list.
bool WriteAsfIndex(THTTPClient& client);

// End of stream ($E, or the server's end report): only while Active,
// CloseTransfer, "Download complete." and OnDone(0). False when the client
// went away.
bool CompleteStreamAtEnd(THTTPClient& client);

// The connection closed: the index, "Download complete. Status: ...",
// OnDone(1), the buffer freed. False when the client went away.
bool CompleteStreamAtClose(THTTPClient& client);
bool EndMmsTcpStream(THTTPClient& client);

// Fails the transfer on a length that does not fit what arrived (log line,
// OnDone(4)). Always kGone or kStopped.
TStreamStep FailStreamFraming(THTTPClient& client);

}  // namespace vt::net
