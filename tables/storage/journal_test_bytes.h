// Journal files built by hand for tests and fuzz targets: entries as the
// journal stores them, and the trailer that closes a complete journal.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"

namespace vt::tables {

inline void AppendJournal32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  platform::WriteLittleEndian32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

inline void AppendJournal64(std::vector<uint8_t>& out, uint64_t value) {
  AppendJournal32(out, static_cast<uint32_t>(value));
  AppendJournal32(out, static_cast<uint32_t>(value >> 32));
}

inline std::vector<uint8_t> JournalHead() {
  constexpr std::string_view magic = "VTJRNL01";
  return {magic.begin(), magic.end()};
}

inline void AppendJournalEntry(std::vector<uint8_t>& out, uint8_t file, bool cut, int64_t offset,
                               const std::vector<uint8_t>& bytes) {
  out.push_back(file);
  out.push_back(cut ? 1 : 0);
  AppendJournal64(out, static_cast<uint64_t>(offset));
  AppendJournal32(out, static_cast<uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Closes `out` as a complete journal: its length, check sum and end mark.
inline void SealJournal(std::vector<uint8_t>& out) {
  const uint64_t body = out.size();
  const auto crc = static_cast<uint32_t>(crc32(0L, out.data(), static_cast<uInt>(body)));
  AppendJournal64(out, body);
  AppendJournal32(out, crc);
  constexpr std::string_view magic = "VTJEND01";
  out.insert(out.end(), magic.begin(), magic.end());
}

}  // namespace vt::tables
