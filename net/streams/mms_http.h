// MMS over HTTP (protocol 4): the stream set-up of a reply, the framed body
// and the end of the connection with its second (play) request.
//
// A capture is two requests: the describe request, whose $H packet is read
// for the ASF file properties and whose connection the client then closes
// itself, and the play request (a continued start), whose $H packet and $D
// packets are delivered as an ASF file. The body is a sequence of framed
// packets:
//
//   0 packet type (2, little-endian): $H 0x4824 header, $D 0x4424 or
//     0x44A4 data, $M 0x4D24 metadata, $E 0x4524 end of stream
//   2 framing length (2): the bytes after these four, i.e. 8 + payload
//   4 location (4)   8 incarnation and flags (2)   10 packet size (2)
//  12 payload
//
// Main thread only. Each parse step handles one packet; the rest continues
// with the posted message kMsgMmsContinue.
#pragma once

#include <cstdint>
#include <string>

#include "net/client/http_client.h"
#include "net/streams/asf_capture.h"

namespace vt::net {

// The reply is at most this much ahead of the parser; beyond it the capture
// ends as complete with what was delivered.
inline constexpr uint32_t kMmsHttpBufferCap = 150000;
inline constexpr uint32_t kStreamBufferSize = 200000;

// What the reader does with a complete reply header of an mms transfer.
enum class TMmsReplyKind {
  kStream,     // the stream code takes the body
  kPlainHttp,  // no Windows Media type and no "pragma: features": fetch as http
};
TMmsReplyKind ClassifyMmsReply(const std::string& header);

// Stream mode, corrected content type and a fresh stream buffer for a 200
// reply; nothing for any other status.
void BeginMmsHttpStream(THTTPClient& client);

// One step over the framed body: `bytes` (may be null with count 0 on a
// continue message) are appended, and at most one packet is handled.
TStreamStep MmsHttpParseStep(THTTPClient& client, const char* bytes, int32_t count);
// The same, posting kMsgMmsContinue when bytes remain. False when the
// client went away.
bool ParseMmsHttpData(THTTPClient& client, const char* bytes, int32_t count);

// The connection closed: after the describe pass the play request starts
// (a continued start), otherwise the capture completes. False when the
// client went away.
bool EndMmsHttpStream(THTTPClient& client);

// A tick of timer 1 for MMS over HTTP or TCP: a capture that falls silent
// within 2 s of its known end completes as closed; every other case is the
// HTTP time-out.
void StreamTimer(THTTPClient& client);

// Installs the mms entry of the protocol table.
void InstallMmsHttpProtocol();

}  // namespace vt::net
