// MMS over TCP (protocol 7): the client answers the server's command
// messages from fixed templates until the stream starts, turns the server's
// reports into synthesized HTTP replies for its owner, and delivers the
// stream's ASF header and data packets as an ASF file.
//
// Command message (both directions; little-endian):
//
//   0 version bytes 01 00 00 00        4 signature CE FA 0B B0
//   8 message length = total - 16     12 seal "MMS "
//  16 chunk count = length / 8        20 sequence number
//  24 time sent (8) = 0               32 chunk length = length / 8 - 2
//  36 message id (its low byte selects the answer)
//  40 payload; the total is rounded up to a multiple of 8 with zeros
//
// Data packet (server to client):
//
//   0 location (4)   4 kind (1): 2 ASF header, 0 or 4 ASF data, else skipped
//   5 flags (1)      6 packet length, header included (2)   8 payload
//
// Texts in commands are UTF-16, each byte of the text one code unit.
// Main thread only; each step handles one message or one packet, and the
// rest continues with the posted message kMsgMmstContinue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/client/http_client.h"
#include "net/streams/asf_capture.h"

namespace vt::net {

// Message ids of the client's commands.
inline constexpr uint32_t kMmsConnect = 0x00030001;
inline constexpr uint32_t kMmsFunnelInfo = 0x00030018;
inline constexpr uint32_t kMmsTransport = 0x00030002;
inline constexpr uint32_t kMmsOpenFile = 0x00030005;
inline constexpr uint32_t kMmsReadBlock = 0x00030015;
inline constexpr uint32_t kMmsStartPlaying = 0x00030007;
inline constexpr uint32_t kMmsPong = 0x0003001B;

// One command: the 40-byte head with `messageId` and `sequence`, then
// `payload`, zero-filled to a multiple of 8.
std::string BuildMmsCommand(uint32_t messageId, uint32_t sequence, std::string_view payload);

// "\\" + local address + "\TCP\" + local port of the connected socket; ""
// when the socket has no local address.
std::string MmsFunnelName(int socket);

// The first command (connect, with the player's name) for RequestText; the
// sequence number starts at 0 and the stream buffer is made.
std::string StartMmsTcp(THTTPClient& client);

// One step over the bytes of the connection (`bytes` null with count 0 on a
// continue message).
TStreamStep MmsTcpParseStep(THTTPClient& client, const char* bytes, int32_t count);
// The same, posting kMsgMmstContinue when bytes remain. False when the
// client went away.
bool ParseMmsTcpData(THTTPClient& client, const char* bytes, int32_t count);

// Installs the mmst entry of the protocol table.
void InstallMmsTcpProtocol();

}  // namespace vt::net
