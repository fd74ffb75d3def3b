#include "net/streams/pnm_header.h"

#include <algorithm>
#include <optional>

#include "platform/byte_order.h"

namespace vt::net {
namespace {

// The 16-bit length and the identifier: what must have arrived before a
// chunk can be recognised at all.
constexpr size_t kChunkLead = 6;
constexpr uint32_t kFileHeaderSize = 18;
constexpr uint32_t kDataHeaderSize = 18;
// The fields the capture reads or rewrites must lie inside their chunk:
// "PROP" up to its flags, "MDPR" up to its type-data length, "CONT" its
// version.
constexpr uint32_t kPropMin = 50;
constexpr uint32_t kContMin = 10;
constexpr uint32_t kMdprMin = 46;
// Offsets in the header bytes, which always begin with an 18-byte ".RMF".
constexpr size_t kDurationAt = 48;
constexpr size_t kDataOffsetAt = 60;
// Offsets in an "MDPR" chunk.
constexpr size_t kMdprDurationAt = 36;
constexpr size_t kMdprNameAt = 40;

struct TChunk {
  size_t At = 0;  // of the identifier
  uint32_t Length = 0;
  size_t End() const { return At + Length; }
};

enum class TFound { kWhole, kCut, kMissing };

// The first chunk `id` at or after `from`, with its length from the two
// bytes before it.
TFound FindChunk(std::string_view bytes, std::string_view id, size_t from, TChunk& chunk) {
  for (size_t at = bytes.find(id, std::max<size_t>(from, 2)); at != std::string_view::npos;
       at = bytes.find(id, at + 1)) {
    chunk.At = at;
    chunk.Length = platform::ReadBigEndianAt(bytes, at - 2, 2);
    return chunk.End() <= bytes.size() ? TFound::kWhole : TFound::kCut;
  }
  return TFound::kMissing;
}

std::string ShortText(std::string_view chunk, size_t& at) {
  const size_t length = platform::ReadBigEndianAt(chunk, at, 1);
  const size_t start = std::min(at + 1, chunk.size());
  at = start + length;
  return std::string(chunk.substr(start, length));
}

}  // namespace

size_t PnmRecordLength(std::string_view bytes, size_t at) {
  if (at >= bytes.size() || bytes[at] != 'L' || bytes.size() - at < 8 || bytes[at + 5] != '#') return 0;
  const size_t length = 8 + static_cast<uint8_t>(bytes[at + 7]);
  return bytes.size() - at >= length ? length : 0;
}

TPnmHeaderResult ReadPnmHeaderChunks(std::string_view bytes, TPnmHeader& header) {
  header = TPnmHeader{};
  size_t end = 0;  // past the last whole chunk taken
  std::optional<size_t> record;
  auto take = [&](const TChunk& chunk, size_t length) {
    header.HeaderBytes.append(bytes.substr(chunk.At, length));
    end = std::max(end, chunk.End());
    if (chunk.End() < bytes.size() && bytes[chunk.End()] == 'L') record = chunk.End();
  };
  // A required chunk that is not there: still arriving when the bytes end
  // within reach of a chunk's start, else the header is broken.
  auto missing = [&]() {
    return bytes.size() - end < kChunkLead ? TPnmHeaderResult::kIncomplete : TPnmHeaderResult::kBroken;
  };

  TChunk rmf, prop, cont, mdpr, data;
  switch (FindChunk(bytes, ".RMF", 0, rmf)) {
    case TFound::kCut:
      return TPnmHeaderResult::kIncomplete;
    case TFound::kWhole:
      // The capture's rewrite places its fields from an 18-byte file header.
      if (rmf.Length == kFileHeaderSize) {
        take(rmf, rmf.Length);
        break;
      }
      [[fallthrough]];
    case TFound::kMissing:
      header.HeaderBytes = ".RMF";
      platform::AppendBigEndian(header.HeaderBytes, kFileHeaderSize, 4);
      platform::AppendBigEndian(header.HeaderBytes, 0, 2);
      platform::AppendBigEndian(header.HeaderBytes, 0, 4);
      platform::AppendBigEndian(header.HeaderBytes, 5, 4);
      break;
  }

  switch (FindChunk(bytes, "PROP", 0, prop)) {
    case TFound::kCut:
      return TPnmHeaderResult::kIncomplete;
    case TFound::kMissing:
      return missing();
    case TFound::kWhole:
      if (prop.Length < kPropMin) return TPnmHeaderResult::kBroken;
      take(prop, prop.Length);
      break;
  }
  header.TotalDuration = platform::ReadBigEndianAt(header.HeaderBytes, kDurationAt, 4);

  switch (FindChunk(bytes, "CONT", 0, cont)) {
    case TFound::kCut:
      return TPnmHeaderResult::kIncomplete;
    case TFound::kMissing:
      return missing();
    case TFound::kWhole:
      if (cont.Length < kContMin) return TPnmHeaderResult::kBroken;
      take(cont, cont.Length);
      break;
  }

  size_t from = 0;
  for (;;) {
    const TFound found = FindChunk(bytes, "MDPR", from, mdpr);
    if (found == TFound::kCut) return TPnmHeaderResult::kIncomplete;
    if (found == TFound::kMissing) {
      if (header.Streams.empty()) return missing();
      break;
    }
    if (mdpr.Length < kMdprMin) {
      if (header.Streams.empty()) return TPnmHeaderResult::kBroken;
      break;
    }
    const size_t at = header.HeaderBytes.size();
    take(mdpr, mdpr.Length);
    const std::string_view chunk = bytes.substr(mdpr.At, mdpr.Length);
    TPnmStreamChunk stream;
    stream.DurationPosition = static_cast<uint32_t>(at + kMdprDurationAt);
    size_t field = kMdprNameAt;
    stream.Name = ShortText(chunk, field);
    stream.MimeType = ShortText(chunk, field);
    header.Streams.push_back(std::move(stream));
    from = mdpr.End();
  }

  const size_t dataAt = header.HeaderBytes.size();
  switch (FindChunk(bytes, "DATA", from, data)) {
    case TFound::kCut:
      return TPnmHeaderResult::kIncomplete;
    case TFound::kWhole:
      if (data.Length >= kDataHeaderSize) {
        take(data, kDataHeaderSize);
        break;
      }
      [[fallthrough]];
    case TFound::kMissing:
      // A few bytes after the last chunk may be the start of a data chunk.
      if (bytes.size() > end && bytes.size() - end < kChunkLead && bytes[end] != 'L')
        return TPnmHeaderResult::kIncomplete;
      header.HeaderBytes += "DATA";
      platform::AppendBigEndian(header.HeaderBytes, kDataHeaderSize, 4);
      header.HeaderBytes.append(kDataHeaderSize - 8, '\0');
      break;
  }
  header.MayContinue = bytes.size() == end;
  platform::SetBigEndianAt(header.HeaderBytes, kDataOffsetAt, static_cast<uint32_t>(dataAt), 4);
  header.DataSizePosition = static_cast<uint32_t>(dataAt + 4);

  if (record) {
    const std::string_view rest = bytes.substr(*record);
    // A challenge record cut by the end of the bytes is still arriving.
    if (rest.size() < 8 || (rest[5] == '#' && rest.size() < 8u + static_cast<uint8_t>(rest[7])))
      return TPnmHeaderResult::kIncomplete;
    header.RecordAt = *record;
  }
  return TPnmHeaderResult::kComplete;
}

}  // namespace vt::net
