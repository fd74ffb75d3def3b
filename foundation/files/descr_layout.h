// The record layout of a folder's description file "Descr.QN3": the one place
// that reads and writes it. The crawl engine writes the file; the download
// client's file-URL handler reads it.
//
// The file has no header: records lie back to back, numbers 32-bit
// little-endian.
//
//   offset        size  content
//   0             4     L, total record length = N + E + 88 (0 stands for that sum)
//   4             4     N, length of the file name
//   8             4     E, length of the extra data
//   12            N     the file name, no terminator
//   12 + N        E     the extra data
//   12 + N + E    76    the fixed part:
//                         +0   4   Stamp (day number, days since 1899-12-30)
//                         +4   31  Modf: length byte, then 30 bytes
//                         +35  35  MIME type: length byte, then 34 bytes
//                         +70  1   SubD (1: the default page of a folder URL)
//                         +71  4   OLen (length of the saved body)
//                         +75  1   NeedPrimary
//
// A header is damaged when L and N are both 0, when L, N or E is negative as a
// 32-bit number, when N or L exceeds the file's size, or when the record it
// announces (L bytes, or its name, extra data and fixed part when those reach
// further) runs past the end of the file; a walk over the records stops
// there, whatever name it looks for. (Stopping at a record cut short matters
// to writers: a record appended behind it would be read as part of it and
// never found.)
//
// A record whose L is below N + E + 88 is readable, but its name, extra data
// or fixed part reach into the records behind it: a file holding one is not
// sound (see DescrRecordOverlaps), and writers rewrite it whole.
//
// Pure functions over bytes; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/byte_order.h"

namespace vt::foundation {

inline constexpr char kDescrQn3FileName[] = "Descr.QN3";

inline constexpr size_t kDescrHeaderSize = 12;
inline constexpr size_t kDescrFixedSize = 76;
// Header and fixed part: what a record holds beside its name and extra data.
inline constexpr size_t kDescrRecordOverhead = kDescrHeaderSize + kDescrFixedSize;

// Offsets inside the fixed part.
inline constexpr size_t kDescrStampAt = 0;
inline constexpr size_t kDescrModfAt = 4;
inline constexpr size_t kDescrModfMax = 30;
inline constexpr size_t kDescrMimeAt = 35;
inline constexpr size_t kDescrMimeMax = 34;
inline constexpr size_t kDescrSubDAt = 70;
inline constexpr size_t kDescrOLenAt = 71;
inline constexpr size_t kDescrNeedPrimaryAt = 75;

// The fixed part as values. Encoding cuts Modf and MIMEType to their maximum.
struct TDescrFixedPart {
  int32_t Stamp = 0;
  std::string Modf;
  std::string MIMEType;
  uint8_t SubD = 0;
  int32_t OLen = 0;
  uint8_t NeedPrimary = 0;
};

// One record's header as read: Length is the record's size in the file (the
// sum when 0 was stored).
struct TDescrHeader {
  size_t Length = 0;
  size_t NameLength = 0;
  size_t ExtraLength = 0;
};

enum class TDescrHeaderStep {
  kRecord,   // a sound header: the record lies wholly inside the file
  kEnd,      // fewer than 12 bytes remain
  kDamaged,  // a damaged header (see above)
};

// Reads the header of the record at `at` of the whole file `file`.
inline TDescrHeaderStep ReadDescrHeader(std::string_view file, size_t at, TDescrHeader& header) {
  if (at > file.size() || file.size() - at < kDescrHeaderSize) return TDescrHeaderStep::kEnd;
  const char* p = file.data() + at;
  const uint32_t length = platform::ReadLittleEndian32(p);
  const uint32_t nameLength = platform::ReadLittleEndian32(p + 4);
  const uint32_t extraLength = platform::ReadLittleEndian32(p + 8);
  constexpr uint32_t kNegative = 0x80000000u;
  if (length == 0 && nameLength == 0) return TDescrHeaderStep::kDamaged;
  if ((length | nameLength | extraLength) & kNegative) return TDescrHeaderStep::kDamaged;
  if (nameLength > file.size() || length > file.size()) return TDescrHeaderStep::kDamaged;
  // Below 2^31 each, so the sums cannot wrap.
  const size_t content = size_t{nameLength} + extraLength + kDescrRecordOverhead;
  const size_t total = length != 0 ? length : content;
  if (total < kDescrHeaderSize || std::max(total, content) > file.size() - at) return TDescrHeaderStep::kDamaged;
  header = {total, nameLength, extraLength};
  return TDescrHeaderStep::kRecord;
}

// True when the record's name, extra data and fixed part reach beyond its
// length L into the bytes of the records behind it.
inline bool DescrRecordOverlaps(const TDescrHeader& header) {
  return header.NameLength + header.ExtraLength + kDescrRecordOverhead > header.Length;
}

// The name of the record at `at`; false when it does not lie inside the file.
inline bool ReadDescrName(std::string_view file, size_t at, const TDescrHeader& header, std::string_view& name) {
  const size_t nameAt = at + kDescrHeaderSize;
  if (nameAt > file.size() || header.NameLength > file.size() - nameAt) return false;
  name = file.substr(nameAt, header.NameLength);
  return true;
}

// Where the fixed part of the record at `at` begins; false when the extra
// data or the fixed part would reach past the end of the file.
inline bool DescrFixedOffset(std::string_view file, size_t at, const TDescrHeader& header, size_t& fixedAt) {
  const size_t need = kDescrHeaderSize + header.NameLength + header.ExtraLength + kDescrFixedSize;
  if (at > file.size() || need > file.size() - at) return false;
  fixedAt = at + need - kDescrFixedSize;
  return true;
}

// The extra data and fixed part of the record at `at`; false when either
// would reach past the end of the file.
inline bool ReadDescrBody(std::string_view file, size_t at, const TDescrHeader& header, std::string_view& extra,
                          std::string_view& fixed) {
  size_t fixedAt = 0;
  if (!DescrFixedOffset(file, at, header, fixedAt)) return false;
  extra = file.substr(fixedAt - header.ExtraLength, header.ExtraLength);
  fixed = file.substr(fixedAt, kDescrFixedSize);
  return true;
}

// A text behind a length byte, at most `maximum` bytes.
inline std::string DecodeDescrShortText(std::string_view fixed, size_t at, size_t maximum) {
  if (at >= fixed.size()) return {};
  const size_t length = std::min<size_t>({static_cast<uint8_t>(fixed[at]), maximum, fixed.size() - at - 1});
  return std::string(fixed.substr(at + 1, length));
}

// The values of a 76-byte fixed part (a shorter text gives zeros for what is missing).
inline TDescrFixedPart DecodeDescrFixed(std::string_view fixed) {
  std::string whole(fixed.substr(0, kDescrFixedSize));
  whole.resize(kDescrFixedSize, '\0');
  TDescrFixedPart part;
  part.Stamp = static_cast<int32_t>(platform::ReadLittleEndian32(whole.data() + kDescrStampAt));
  part.Modf = DecodeDescrShortText(whole, kDescrModfAt, kDescrModfMax);
  part.MIMEType = DecodeDescrShortText(whole, kDescrMimeAt, kDescrMimeMax);
  part.SubD = static_cast<uint8_t>(whole[kDescrSubDAt]);
  part.OLen = static_cast<int32_t>(platform::ReadLittleEndian32(whole.data() + kDescrOLenAt));
  part.NeedPrimary = static_cast<uint8_t>(whole[kDescrNeedPrimaryAt]);
  return part;
}

// Writes the fixed part to the kDescrFixedSize bytes at `out`; what a text
// leaves of its room is zero.
inline void WriteDescrFixed(const TDescrFixedPart& part, char* out) {
  std::fill_n(out, kDescrFixedSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out);
  platform::WriteLittleEndian32(p + kDescrStampAt, static_cast<uint32_t>(part.Stamp));
  const auto putText = [out](size_t at, const std::string& text, size_t maximum) {
    const size_t length = std::min(text.size(), maximum);
    out[at] = static_cast<char>(length);
    std::copy_n(text.data(), length, out + at + 1);
  };
  putText(kDescrModfAt, part.Modf, kDescrModfMax);
  putText(kDescrMimeAt, part.MIMEType, kDescrMimeMax);
  out[kDescrSubDAt] = static_cast<char>(part.SubD);
  platform::WriteLittleEndian32(p + kDescrOLenAt, static_cast<uint32_t>(part.OLen));
  out[kDescrNeedPrimaryAt] = static_cast<char>(part.NeedPrimary);
}

// The 76 bytes of a fixed part; unused text bytes are zero.
inline std::string EncodeDescrFixed(const TDescrFixedPart& part) {
  std::string fixed(kDescrFixedSize, '\0');
  WriteDescrFixed(part, fixed.data());
  return fixed;
}

// A whole record: header with L = N + E + 88, name, extra data, fixed part,
// written into one string.
inline std::string EncodeDescrRecord(std::string_view name, std::string_view extra, const TDescrFixedPart& part) {
  std::string record(name.size() + extra.size() + kDescrRecordOverhead, '\0');
  auto* p = reinterpret_cast<uint8_t*>(record.data());
  platform::WriteLittleEndian32(p, static_cast<uint32_t>(record.size()));
  platform::WriteLittleEndian32(p + 4, static_cast<uint32_t>(name.size()));
  platform::WriteLittleEndian32(p + 8, static_cast<uint32_t>(extra.size()));
  char* at = std::copy(name.begin(), name.end(), record.data() + kDescrHeaderSize);
  at = std::copy(extra.begin(), extra.end(), at);
  WriteDescrFixed(part, at);
  return record;
}

}  // namespace vt::foundation
