// Small ASF and MMS structures for the stream tests, built field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::net::asf_fixtures {

inline std::string Le(uint64_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// An ASF header object holding a File Properties object: play duration
// (preroll + duration) in 100-ns units, preroll in ms, packet sizes.
inline std::string AsfHeader(uint32_t durationMs, uint32_t prerollMs, uint32_t minPacket, uint32_t maxPacket = 0) {
  if (maxPacket == 0) maxPacket = minPacket;
  std::string props = std::string("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16) + Le(104, 8) +
                      std::string(16, '\x11') + Le(0, 8) + Le(0, 8) + Le(0, 8) +
                      Le(uint64_t{durationMs + prerollMs} * 10000, 8) + Le(uint64_t{durationMs} * 10000, 8) +
                      Le(prerollMs, 8) + Le(2, 4) + Le(minPacket, 4) + Le(maxPacket, 4) + Le(100000, 4);
  const std::string id("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  return id + Le(30 + props.size(), 8) + Le(1, 4) + "\x01\x02" + props;
}

// An ASF data packet of `size` bytes with the length-type flags `flags`
// (byte 3; bit 0x40 clear marks a key packet) and its send time where the
// flags put it.
inline std::string DataPacket(uint8_t flags, uint32_t sendTime, size_t size) {
  std::string packet(size, '\x5A');
  packet[0] = '\x82';
  packet[1] = packet[2] = '\0';
  packet[3] = static_cast<char>(flags);
  int offset = -1;
  switch (flags) {
    case 0x00:
    case 0x01:
      offset = 5;
      break;
    case 0x08:
    case 0x09:
      offset = 6;
      break;
    case 0x10:
    case 0x11:
    case 0x40:
    case 0x41:
      offset = 7;
      break;
    case 0x48:
      offset = 8;
      break;
    case 0x50:
      offset = 9;
      break;
    default:
      break;
  }
  if (offset > 0 && size >= static_cast<size_t>(offset) + 4) packet.replace(offset, 4, Le(sendTime, 4));
  return packet;
}

// One MMS-over-HTTP packet: the two type bytes, the framing length, then
// location, incarnation and size fields, then the payload.
inline std::string Framed(const std::string& type, const std::string& payload) {
  return type + Le(8 + payload.size(), 2) + Le(7, 4) + Le(0, 2) + Le(payload.size(), 2) + payload;
}

// The Simple Index object the capture appends.
inline std::string SimpleIndex(uint32_t packetCount, const std::vector<uint32_t>& entries) {
  std::string out = std::string("\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB", 16) +
                    Le(56 + 6 * entries.size(), 8) + std::string(16, '\0') + Le(10000000, 8) + Le(packetCount, 4) +
                    Le(entries.size(), 4);
  for (uint32_t entry : entries) out += Le(entry, 4) + Le(1, 2);
  return out;
}

}  // namespace vt::net::asf_fixtures
