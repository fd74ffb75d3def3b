/*
 * Turns the parts of a Windows Media stream into data events on the client and brings the capture
 * to its end. The header's fields set the duration and packet sizes in TStreamState; data packets
 * use them for the progress line and padding, and add to PacketCounter and KeyPackets. At close
 * those two become the index that follows the last packet. An event handler may delete the client,
 * so after a false return from Log, RaiseData or RaiseDone neither client nor state is touched
 * again.
 */
#include "net/streams/asf_capture.h"

#include <cmath>
#include <string>

#include "net/client/log_texts.h"
#include "net/streams/stream_texts.h"
#include "platform/byte_order.h"

namespace vt::net {
namespace {

constexpr char kFilePropertiesId[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
constexpr char kSimpleIndexId[] = "\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB";
// Both identifiers contain zero bytes, so they are taken with this length; as plain C strings they
// would end at the first zero.
constexpr size_t kIdSize = 16;
constexpr size_t kFilePropertiesSize = 100;  // up to the maximum packet size
constexpr uint32_t kVariablePacketLimit = 0xFFFF;
constexpr size_t kIndexHeaderSize = 56;
// Padding fills a packet up to the fixed size; a size beyond any buffer a
// packet could arrive in is not a packet size worth trusting.
constexpr uint32_t kMaxPaddedPacketSize = 200000;

// The match is case-sensitive: "/a.wmv" and "/a.wmv?x=1" qualify, "/a.WMV" does not.
bool PathWantsIndex(const std::string& path) {
  return (path.size() >= 4 && path.compare(path.size() - 4, 4, ".wmv") == 0) || path.find(".wmv?") != std::string::npos;
}

}  // namespace

TAsfProperties ReadAsfFileProperties(TStreamState& state, std::string_view header) {
  const size_t at = header.find(std::string_view(kFilePropertiesId, kIdSize));
  // The object must be whole: its fields would otherwise read as zeros.
  if (at == std::string_view::npos || header.size() - at < kFilePropertiesSize) return TAsfProperties::kNotFound;
  state.DurationLow = platform::ReadLittleEndianAt(header, at + 64, 4);
  state.DurationHigh = platform::ReadLittleEndianAt(header, at + 68, 4);
  state.Preroll = platform::ReadLittleEndianAt(header, at + 80, 4);
  state.MinPacketSize = platform::ReadLittleEndianAt(header, at + 92, 4);
  state.MaxPacketSize = platform::ReadLittleEndianAt(header, at + 96, 4);
  // Differing sizes are turned away only above 65535. A minimum of 1000 with a maximum of 2000 is
  // still read, and its packets are padded to 1000.
  if (state.MinPacketSize > kVariablePacketLimit && state.MinPacketSize != state.MaxPacketSize) {
    state.Mode = kStreamPlain;
    return TAsfProperties::kVariablePacketSize;
  }
  // A total of 0 means the length is unknown, and DeliverAsfDataPacket then shows times relative
  // to the first packet.
  if (state.DurationHigh == 0 && state.DurationLow == 0) {
    state.TotalDuration = 0;
  } else {
    // One unit of the high half is 2^32 x 100 ns = 429496.7296 ms. The play duration includes the
    // preroll, so that comes off: a low half of 650,000,000 with a preroll of 5000 gives 65000 -
    // 5000 = 60000 ms.
    const long double ms = static_cast<long double>(state.DurationHigh) * 429496.7296L +
                           static_cast<long double>(state.DurationLow) / 10000.0L -
                           static_cast<long double>(state.Preroll);
    state.TotalDuration = static_cast<uint32_t>(static_cast<int64_t>(std::llround(ms)));
  }
  state.StreamTime = 0;
  return TAsfProperties::kRead;
}

// The listed flags add to a base of 5: 0x08 adds 1, 0x10 and 0x40 add 2 each, and 0x01 adds
// nothing, so 0x50 gives 5 + 2 + 2 = 9. The switch matches whole values, so an unlisted one such
// as 0x49 gives -1.
int32_t AsfSendTimeOffset(std::string_view packet) {
  if (packet.size() < 4) return -1;
  switch (static_cast<uint8_t>(packet[3])) {
    case 0x00:
    case 0x01:
      return 5;
    case 0x08:
    case 0x09:
      return 6;
    case 0x10:
    case 0x11:
    case 0x40:
    case 0x41:
      return 7;
    case 0x48:
      return 8;
    case 0x50:
      return 9;
    default:
      return -1;
  }
}

TStreamStep DeliverAsfDataPacket(THTTPClient& client, TStreamState& state, std::string_view packet,
                                 bool countPosition) {
  const int32_t offset = AsfSendTimeOffset(packet);
  // A packet without a readable send time leaves StreamTime alone, and the progress line repeats
  // the last time.
  if (offset > 0 && packet.size() >= static_cast<size_t>(offset) + 4) {
    // The send time is an unsigned 32-bit count of milliseconds. A live
    // stream shows the time since its first packet; a packet sent before
    // that one (out of order, or a server's clock set back) shows 0.
    const uint64_t sendTime = platform::ReadLittleEndianAt(packet, static_cast<size_t>(offset), 4);
    if (state.FirstSendTime < 0) state.FirstSendTime = static_cast<int64_t>(sendTime);
    uint64_t shown = sendTime;
    // With no known duration, a first packet at 5000 and this one at 7500 show 2500.
    if (state.TotalDuration == 0) {
      const auto first = static_cast<uint64_t>(state.FirstSendTime);
      shown = sendTime >= first ? sendTime - first : 0;
    }
    // Kept as the 32-bit value the progress line prints unsigned.
    state.StreamTime = static_cast<int32_t>(static_cast<uint32_t>(shown));
  }
  // A clear 0x40 bit marks a key packet, and so does a packet too short to have flags. Its number
  // is stored before the counter moves on, so the first packet is 0.
  if (packet.size() < 4 || (static_cast<uint8_t>(packet[3]) & 0x40) == 0) {
    if (!state.KeyPackets) state.KeyPackets = std::make_unique<std::vector<uint32_t>>();
    state.KeyPackets->push_back(state.PacketCounter);
  }
  ++state.PacketCounter;
  std::string line = std::to_string(static_cast<uint32_t>(state.StreamTime) / 1000) + streams::kTextSecondsOf;
  if (state.TotalDuration > 0) line += std::to_string(state.TotalDuration / 1000) + " of ";
  if (!client.Log(line + client.GetURL() + ".", kLogProgress)) return TStreamStep::kGone;

  if (countPosition) client.Position += static_cast<int64_t>(packet.size());
  bool stop = false;
  if (!client.RaiseData(packet.data(), stop, static_cast<int32_t>(packet.size()))) return TStreamStep::kGone;
  if (stop) return TStreamStep::kStopped;
  // A 900-byte packet with a minimum of 1000 is followed by 100 zero bytes in a data event of
  // their own.
  if (packet.size() < state.MinPacketSize && state.MinPacketSize <= kMaxPaddedPacketSize) {
    const std::string padding(state.MinPacketSize - packet.size(), '\0');
    if (countPosition) client.Position += static_cast<int64_t>(padding.size());
    if (!client.RaiseData(padding.data(), stop, static_cast<int32_t>(padding.size()))) return TStreamStep::kGone;
    if (stop) return TStreamStep::kStopped;
  }
  return TStreamStep::kWait;
}

bool WriteAsfIndex(THTTPClient& client) {
  TStreamState& state = StreamStateOf(client);
  // A .wmv capture that noted no key packet still gets an index, with a single entry for packet 0.
  // Other paths without a list get none.
  if (PathWantsIndex(client.Path()) && !state.KeyPackets)
    state.KeyPackets = std::make_unique<std::vector<uint32_t>>(1, 0);
  if (!state.KeyPackets) return true;
  if (!client.Log(streams::kTextAddingMmsIndex, kLogProgress)) return false;
  const std::vector<uint32_t>& keys = *state.KeyPackets;
  std::string header(kSimpleIndexId, kIdSize);
  // The fixed fields take 16 + 8 + 16 + 8 + 4 + 4 = 56 bytes, so three key packets make an object
  // of 74.
  platform::AppendLittleEndian(header, kIndexHeaderSize + 6 * keys.size(), 8);
  header.append(16, '\0');
  platform::AppendLittleEndian(header, 10000000, 8);
  platform::AppendLittleEndian(header, state.PacketCounter, 4);
  platform::AppendLittleEndian(header, keys.size(), 4);
  bool stop = false;
  if (!client.RaiseData(header.data(), stop, static_cast<int32_t>(header.size()))) return false;
  if (stop) return true;
  std::string entries;
  entries.reserve(6 * keys.size());
  for (const uint32_t packet : keys) {
    platform::AppendLittleEndian(entries, packet, 4);
    platform::AppendLittleEndian(entries, 1, 2);
  }
  if (!entries.empty() && !client.RaiseData(entries.data(), stop, static_cast<int32_t>(entries.size()))) return false;
  if (!stop) {
    // The state is looked up again because the data events above ran the owner's code.
    if (TStreamState* again = FindStreamState(client)) again->KeyPackets.reset();
  }
  return true;
}

bool CompleteStreamAtEnd(THTTPClient& client) {
  // An end report for a client that is no longer Active changes nothing and counts as success.
  if (!client.Active) return true;
  client.CloseTransfer();
  client.Completed = true;
  if (!client.Log(kTextDownloadComplete, kLogResult)) return false;
  return client.RaiseDone(kDoneComplete, 0);
}

// The index goes out before Active is cleared, and Active is cleared before the log line and
// OnDone. Completed is not set here; StreamTimer, for one, sets it before calling.
bool CompleteStreamAtClose(THTTPClient& client) {
  client.PostData.clear();
  if (!WriteAsfIndex(client)) return false;
  client.Active = false;
  if (!client.Log(CompleteStatusText(client.StatusCode), kLogResult)) return false;
  if (!client.RaiseDone(kDoneClosed, 0)) return false;
  if (TStreamState* state = FindStreamState(client)) state->Buffer.Free();
  return true;
}

bool EndMmsTcpStream(THTTPClient& client) {
  return CompleteStreamAtClose(client);
}

// The held bytes are dropped first, since FailTransfer may leave no client to clean up.
TStreamStep FailStreamFraming(THTTPClient& client) {
  if (TStreamState* state = FindStreamState(client)) {
    state->PacketPending = false;
    state->Buffer.Free();
  }
  return client.FailTransfer(streams::kTextBrokenStreamFraming) ? TStreamStep::kStopped : TStreamStep::kGone;
}

}  // namespace vt::net
