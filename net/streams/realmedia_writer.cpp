/*
 * Turns a text description into a RealMedia header, wraps payloads in packets and hands the bytes
 * to the client's callbacks. BuildRealMediaHeader creates the streams and builds the header in
 * memory, WriteMediaPacket advances counters and index entries, WriteRealMediaIndex sends those
 * entries after the packets, and RewriteRealMediaHeader patches the final totals. HeaderBytes and
 * DataBytesWritten tie these steps together, because offsets in the output are the header length
 * plus a count of data bytes. An old capture can be continued once the description is known, since
 * the stream counts must match; ReplayRealMediaData then sends its packets again.
 */
#include "net/streams/realmedia_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "foundation/files/byte_path_files.h"
#include "foundation/text/buffer_scan.h"
#include "foundation/text/encoding.h"
#include "foundation/text/string_scan.h"
#include "foundation/text/text_helpers.h"
#include "net/client/http_client.h"
#include "net/streams/stream_texts.h"
#include "platform/byte_order.h"

namespace vt::net {
namespace {

// These are the fixed byte counts of each structure, including its four-letter id and size field
// where it has one. File header and PROP together take 68 bytes, so the literal offsets 44, 48,
// 56, 60 and 64 used further down all fall inside PROP.
constexpr size_t kFileHeaderSize = 18;
constexpr size_t kPropSize = 50;
constexpr size_t kDataHeaderSize = 18;
constexpr size_t kIndexHeaderSize = 20;
constexpr size_t kIndexEntrySize = 14;
constexpr size_t kPacketHeaderSize = 12;
constexpr size_t kReplayPiece = 4096;
// The DATA size field is one more than its header and the packets; files
// and their continuation rely on this.
constexpr uint32_t kDataSizeExtra = 19;

constexpr char kMultiRateLive[] = "audio/x-pn-multirate-realaudio-live";
constexpr char kMultiRate[] = "audio/x-pn-multirate-realaudio";
constexpr char kRealAudio[] = "audio/x-pn-realaudio";
constexpr char kRealVideo[] = "video/x-pn-realvideo";

// One "a=NAME:TYPE;VALUE" line of a description.
struct TAttribute {
  std::string Name;   // upper case
  std::string Value;  // INT: the text after ";"; STR, BUF: between the quotes
  bool IsInt = false;
};

// Splits one line into name, type and value; false means the line is no attribute and the caller
// skips it. For example, a=StreamName:string;"audio" gives the name STREAMNAME and the value
// audio. Only the name and type are taken from the upper-cased copy, while the value comes from
// the original line and keeps its case.
bool ReadAttribute(std::string_view line, TAttribute& attribute) {
  const std::string upper = foundation::UpperAscii(line);
  if (upper.rfind("A=", 0) != 0) return false;
  const size_t colon = upper.find(':');
  const size_t semicolon = upper.find(';');
  if (colon == std::string::npos || semicolon == std::string::npos || semicolon < colon) return false;
  // The "A=" prefix puts the colon at index 2 or later, so this length cannot wrap below zero.
  attribute.Name = upper.substr(2, colon - 2);
  const std::string type = upper.substr(colon + 1, semicolon - colon - 1);
  // Servers spell the types out ("integer", "string", "buffer").
  attribute.IsInt = type.rfind("INT", 0) == 0;
  const bool isBuffer = type.rfind("BUF", 0) == 0;
  attribute.Value.clear();
  if (attribute.IsInt) {
    attribute.Value = std::string(line.substr(semicolon + 1));
  } else if (type.rfind("STR", 0) == 0 || isBuffer) {
    // The text runs from the first quote to the next one. If either is missing the value stays
    // empty, and the attribute still counts as read.
    const size_t open = line.find('"');
    const size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
    if (close != std::string_view::npos) attribute.Value = std::string(line.substr(open + 1, close - open - 1));
    if (isBuffer) attribute.Value = foundation::Base64Decode(attribute.Value);
  }
  // Texts lose the NULs that end them; type data is binary, and codec
  // set-up data often ends in zero bytes that the decoder needs.
  if (attribute.Name != "OPAQUEDATA") {
    while (!attribute.Value.empty() && attribute.Value.back() == '\0') attribute.Value.pop_back();
  }
  return true;
}

// The value of an INT attribute; false for text that is no whole number.
bool IntValue(const std::string& text, int32_t& value) {
  // The output value is written only on success, so a failed call leaves the caller's number
  // alone.
  const std::string trimmed = std::string(foundation::TrimBlanks(text));
  if (trimmed.empty()) return false;
  // strtoll reports overflow through errno but does not reset it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(trimmed.c_str(), &end, 10);
  // The range spans signed and unsigned 32-bit numbers. 4294967295 is accepted and stored as -1,
  // and the unsigned casts in the header writer turn it back into the same four bytes. Trailing
  // text, as in "12abc", is refused.
  if (errno != 0 || end == nullptr || *end != '\0' || parsed < INT32_MIN || parsed > UINT32_MAX) return false;
  value = static_cast<int32_t>(static_cast<uint32_t>(parsed));
  return true;
}

// Both multirate types are written as plain RealAudio. Without a MIME type the stream name
// decides, by a case-sensitive search in which "audio" is tried before "video"; other types pass
// through as they are.
std::string WrittenMimeType(const TRTSPStreamHeader& stream) {
  if (stream.MimeType == kMultiRateLive || stream.MimeType == kMultiRate) return kRealAudio;
  if (stream.MimeType.empty()) {
    if (stream.Name.find("audio") != std::string::npos) return kRealAudio;
    if (stream.Name.find("video") != std::string::npos) return kRealVideo;
  }
  return stream.MimeType;
}

// A longer text is cut to 65535 bytes so that the 16-bit length matches what follows. The CONT
// size is computed with the same limit, and the two must change together.
void PutText16(std::string& out, const std::string& text) {
  const size_t length = std::min<size_t>(text.size(), 0xFFFF);
  platform::AppendBigEndian(out, static_cast<uint32_t>(length), 2);
  out.append(text, 0, length);
}

// The one-byte length limits the text to 255 bytes; the MDPR size applies the same limit to the
// stream name and MIME type.
void PutText8(std::string& out, const std::string& text) {
  const size_t length = std::min<size_t>(text.size(), 0xFF);
  out.push_back(static_cast<char>(length));
  out.append(text, 0, length);
}

bool ChunkIs(std::string_view bytes, size_t offset, const char* id) {
  // Testing the offset first keeps the subtraction from wrapping, so offsets read from a file can
  // be passed in unchecked.
  return offset <= bytes.size() && bytes.size() - offset >= 4 && bytes.compare(offset, 4, id) == 0;
}

}  // namespace

TRTSPStreamHeader::TRTSPStreamHeader(THTTPClient& client, int32_t streamNumber, const std::vector<int32_t>& chosenRules)
    : Client(client), StreamNumber(streamNumber) {
  // A stream number outside the list of rules leaves ChosenRule at its default.
  if (streamNumber >= 0 && static_cast<size_t>(streamNumber) < chosenRules.size())
    ChosenRule = chosenRules[streamNumber];
}

void TRTSPStreamHeader::AddIndexEntry(uint32_t timestamp, uint32_t dataOffset, uint32_t packetNumber) {
  IndexEntries.push_back({timestamp, dataOffset, packetNumber});
}

// --- the description --------------------------------------------------------

bool TRealMediaCapture::BuildRealMediaHeader(std::string_view description) {
  TRTSPStreamHeader* current = nullptr;
  bool ignoring = false;
  size_t pos = 0;
  while (pos < description.size()) {
    // CR, LF and NUL all end a line, and a run of them counts as one break, so blank lines never
    // reach ReadAttribute.
    size_t end = pos;
    while (end < description.size() && description[end] != '\r' && description[end] != '\n' && description[end] != '\0')
      ++end;
    const std::string_view line = description.substr(pos, end - pos);
    pos = end;
    while (pos < description.size() &&
           (description[pos] == '\r' || description[pos] == '\n' || description[pos] == '\0'))
      ++pos;

    TAttribute attribute;
    if (!ReadAttribute(line, attribute)) continue;
    int32_t number = 0;
    // A value that is no number leaves the attribute out, not the description.
    if (attribute.IsInt && !IntValue(attribute.Value, number)) continue;
    const std::string& name = attribute.Name;
    if (name == "STREAMCOUNT") {
      StreamCount = number;
    } else if (name == "TITLE") {
      Title = std::string(foundation::TrimBlanks(attribute.Value));
    } else if (name == "AUTHOR") {
      Author = std::string(foundation::TrimBlanks(attribute.Value));
    } else if (name == "COPYRIGHT") {
      Copyright = attribute.Value;
    } else if (name == "STREAMID") {
      // A stream number seen before is not added twice. Its attributes are skipped until a new
      // number appears, so the first description of a stream wins.
      const auto known = std::find_if(Streams.begin(), Streams.end(),
                                      [number](const auto& stream) { return stream->StreamNumber == number; });
      ignoring = known != Streams.end();
      if (!ignoring) {
        Streams.push_back(std::make_unique<TRTSPStreamHeader>(client_, number, ChosenRules));
        // The streams are held by unique_ptr, so this pointer stays valid when the vector grows.
        current = Streams.back().get();
      }
    } else if (current != nullptr && !ignoring) {
      if (name == "MAXBITRATE") current->MaxBitRate = number;
      if (name == "AVGBITRATE") current->AvgBitRate = number;
      if (name == "MAXPACKETSIZE") current->MaxPacketSize = number;
      if (name == "AVGPACKETSIZE") current->AvgPacketSize = number;
      if (name == "PREROLL") current->Preroll = number;
      if (name == "STREAMNAME") current->Name = attribute.Value;
      if (name == "MIMETYPE") current->MimeType = attribute.Value;
      if (name == "OPAQUEDATA") {
        // The type data is unpacked as soon as its line is read. Both failing results end parsing
        // before the header is built, but only broken data is reported through FailTransfer.
        switch (SetStreamTypeData(*current, attribute.Value)) {
          case TTypeDataResult::kBroken:
            client_.FailTransfer(streams::kTextBrokenStreamDescription);
            return false;
          case TTypeDataResult::kGone:
            return false;
          case TTypeDataResult::kSet:
            break;
        }
      }
    }
  }
  WriteRealMediaHeaderBytes();
  return true;
}

// Stores the codec data of one stream. For an MLTI container that is just the chosen substream;
// other data is copied whole.
TRealMediaCapture::TTypeDataResult TRealMediaCapture::SetStreamTypeData(TRTSPStreamHeader& stream,
                                                                        std::string_view bytes) {
  if (bytes.size() > 4 && bytes.substr(0, 4) == "MLTI") {
    Mlti = true;
    // "MLTI", rule count R (2), R substream numbers (2 each), substream
    // count M (2), then M substreams of a 32-bit length and their bytes.
    const size_t rules = platform::ReadBigEndianAt(bytes, 4, 2);
    // With R rules the substream count sits at 6 + 2R and the first substream at 8 + 2R. For R = 3
    // these are 12 and 14, so at least 14 bytes are needed.
    if (bytes.size() < 8 + 2 * rules) return TTypeDataResult::kBroken;
    // The rule number is replaced by the substream number listed for it. With the list 0, 0, 1,
    // rule 2 becomes substream 1. A number outside the list is left alone and compared directly
    // with the substream positions below.
    if (stream.ChosenRule >= 0 && static_cast<size_t>(stream.ChosenRule) < rules)
      stream.ChosenRule =
          static_cast<int32_t>(platform::ReadBigEndianAt(bytes, 6 + 2 * static_cast<size_t>(stream.ChosenRule), 2));
    const uint32_t substreams = platform::ReadBigEndianAt(bytes, 6 + 2 * rules, 2);
    size_t pos = 2 * rules + 8;
    // Substreams have varying lengths, so the chosen one is reached by stepping over those before
    // it. Each skipped one must be complete, and comparing against the bytes left keeps a huge
    // length from overflowing the position.
    for (uint32_t place = 0; place < substreams && static_cast<int64_t>(place) != stream.ChosenRule; ++place) {
      if (bytes.size() - pos < 4) return TTypeDataResult::kBroken;
      const size_t length = platform::ReadBigEndianAt(bytes, pos, 4);
      if (bytes.size() - pos - 4 < length) return TTypeDataResult::kBroken;
      pos += 4 + length;
    }
    if (bytes.size() - pos < 4) return TTypeDataResult::kBroken;
    // Unlike the skipped substreams, the chosen one may be cut short: its length is limited to the
    // bytes that remain.
    const size_t length = std::min<size_t>(platform::ReadBigEndianAt(bytes, pos, 4), bytes.size() - pos - 4);
    stream.TypeData = std::string(bytes.substr(pos + 4, length));
  } else {
    stream.TypeData = std::string(bytes);
  }
  // RealText whose data starts with "<" is also passed to the client as content, using the full
  // input bytes. A false answer there ends the description as kGone.
  if (StreamMimeType.find("application/vnd.rn-realtext") != std::string::npos && !bytes.empty() && bytes[0] == '<' &&
      client_.OnData) {
    bool stop = false;
    if (!client_.RaiseData(bytes.data(), stop, static_cast<int32_t>(bytes.size()))) return TTypeDataResult::kGone;
  }
  return TTypeDataResult::kSet;
}

// --- header, packets, index ---------------------------------------------------

void TRealMediaCapture::WriteRealMediaHeaderBytes() {
  std::string& h = HeaderBytes;
  h.clear();
  const size_t count = Streams.size();
  h += ".RMF";
  platform::AppendBigEndian(h, kFileHeaderSize, 4);
  platform::AppendBigEndian(h, 0, 2);
  platform::AppendBigEndian(h, 0, 4);
  platform::AppendBigEndian(h, 0, 3);
  h.push_back(static_cast<char>((count + 4) & 0xFF));

  uint32_t maxBitRate = 0, avgBitRate = 0;
  // Packet sizes are added in 64 bits and divided by the stream count further down, so two streams
  // of 600 and 1000 give 800.
  int64_t maxPacket = 0, avgPacket = 0;
  for (const auto& stream : Streams) {
    maxBitRate += static_cast<uint32_t>(stream->MaxBitRate);
    avgBitRate += static_cast<uint32_t>(stream->AvgBitRate);
    maxPacket += stream->MaxPacketSize;
    avgPacket += stream->AvgPacketSize;
  }
  h += "PROP";
  platform::AppendBigEndian(h, kPropSize, 4);
  platform::AppendBigEndian(h, 0, 2);
  // Without streams the averages would divide by zero. The rest of PROP is filled with 40 zero
  // bytes, and no CONT, MDPR or DATA chunk follows.
  if (count == 0) {
    h.append(kPropSize - 10, '\0');
    DataSizePosition = 0;
    return;
  }
  platform::AppendBigEndian(h, maxBitRate, 4);
  platform::AppendBigEndian(h, avgBitRate, 4);
  platform::AppendBigEndian(h, static_cast<uint32_t>(maxPacket / static_cast<int64_t>(count)), 4);
  platform::AppendBigEndian(h, static_cast<uint32_t>(avgPacket / static_cast<int64_t>(count)), 4);
  platform::AppendBigEndian(h, PacketsWritten, 4);
  platform::AppendBigEndian(h, HighestTimestamp, 4);
  platform::AppendBigEndian(h, 0, 4);
  const size_t indexOffsetPosition = h.size();
  platform::AppendBigEndian(h, 0, 4);  // index offset, known below
  const size_t dataOffsetPosition = h.size();
  platform::AppendBigEndian(h, 0, 4);  // data offset, known below
  platform::AppendBigEndian(h, static_cast<uint32_t>(count), 2);
  platform::AppendBigEndian(h, Live ? 4 : 0, 2);

  h += "CONT";
  platform::AppendBigEndian(
      h,
      static_cast<uint32_t>(18 + std::min<size_t>(Title.size(), 0xFFFF) + std::min<size_t>(Author.size(), 0xFFFF) +
                            std::min<size_t>(Copyright.size(), 0xFFFF)),
      4);
  platform::AppendBigEndian(h, 0, 2);
  PutText16(h, Title);
  PutText16(h, Author);
  PutText16(h, Copyright);
  platform::AppendBigEndian(h, 0, 2);

  for (const auto& stream : Streams) {
    const std::string mime = WrittenMimeType(*stream);
    const size_t nameLength = std::min<size_t>(stream->Name.size(), 0xFF);
    const size_t mimeLength = std::min<size_t>(mime.size(), 0xFF);
    h += "MDPR";
    // The 46 covers the fixed MDPR fields, including the two one-byte text lengths and the 32-bit
    // type data length. A 5-byte name, a 20-byte MIME type and 78 bytes of type data give 149.
    platform::AppendBigEndian(h, static_cast<uint32_t>(46 + nameLength + mimeLength + stream->TypeData.size()), 4);
    platform::AppendBigEndian(h, 0, 2);
    platform::AppendBigEndian(h, static_cast<uint32_t>(stream->StreamNumber), 2);
    platform::AppendBigEndian(h, static_cast<uint32_t>(stream->MaxBitRate), 4);
    platform::AppendBigEndian(h, static_cast<uint32_t>(stream->AvgBitRate), 4);
    platform::AppendBigEndian(h, static_cast<uint32_t>(stream->MaxPacketSize), 4);
    platform::AppendBigEndian(h, static_cast<uint32_t>(stream->AvgPacketSize), 4);
    platform::AppendBigEndian(h, 0, 4);
    platform::AppendBigEndian(h, static_cast<uint32_t>(stream->Preroll), 4);
    // The duration is still growing at this point, so its place is kept for patching. It lies 36
    // bytes into the chunk, where ContinueRealMediaBytes reads it back.
    stream->DurationPosition = static_cast<uint32_t>(h.size());
    platform::AppendBigEndian(h, stream->LastTimestamp, 4);
    PutText8(h, stream->Name);
    PutText8(h, mime);
    platform::AppendBigEndian(h, static_cast<uint32_t>(stream->TypeData.size()), 4);
    h += stream->TypeData;
  }

  const size_t dataOffset = h.size();
  h += "DATA";
  DataSizePosition = static_cast<uint32_t>(h.size());
  platform::AppendBigEndian(h, DataBytesWritten + kDataSizeExtra, 4);
  platform::AppendBigEndian(h, 0, 2);
  platform::AppendBigEndian(h, PacketsWritten, 4);
  platform::AppendBigEndian(h, 0, 4);
  // The header ends where the first packet begins, so its length plus the data bytes is where the
  // index starts. A 500-byte header and 10000 data bytes give 10500.
  platform::SetBigEndianAt(h, indexOffsetPosition, static_cast<uint32_t>(h.size()) + DataBytesWritten, 4);
  platform::SetBigEndianAt(h, dataOffsetPosition, static_cast<uint32_t>(dataOffset), 4);
}

bool TRealMediaCapture::WriteMediaPacket(size_t streamIndex, uint32_t timestamp, bool keyFrame,
                                         std::string_view payload) {
  // An unknown stream or a payload above 65523 bytes is dropped without ending the transfer. With
  // the 12-byte packet header, anything longer would not fit the 16-bit length.
  if (streamIndex >= Streams.size() || payload.size() > 0xFFFF - kPacketHeaderSize) return true;
  TRTSPStreamHeader& stream = *Streams[streamIndex];
  // The offset must be taken before the counter moves on, because the index points at the start of
  // the packet.
  const uint32_t offsetInData = DataBytesWritten;
  const size_t length = kPacketHeaderSize + payload.size();
  DataBytesWritten += static_cast<uint32_t>(length);
  // The first packet of a stream is treated as a key frame whatever the caller says, so that
  // seeking has a starting entry.
  if (stream.FirstTimestamp == -1) {
    stream.FirstTimestamp = static_cast<int32_t>(timestamp);
    keyFrame = true;
  }
  ++PacketsWritten;
  ++stream.PacketCount;
  stream.LastTimestamp = timestamp;
  HighestTimestamp = std::max(HighestTimestamp, timestamp);
  uint8_t flags = 0;
  // A video key frame may span several packets with one timestamp. If three packets share 4000,
  // the first adds an index entry and all three carry the flag, which keeps the index to one entry
  // per frame.
  if (stream.LastKeyFrameTimestamp == static_cast<int32_t>(timestamp) &&
      stream.Name.find("video") != std::string::npos) {
    flags |= 2;  // a further packet of the same video frame
  } else if (keyFrame) {
    // Packet numbers in the index start at zero, and PacketsWritten already includes this packet.
    stream.AddIndexEntry(timestamp, offsetInData, PacketsWritten - 1);
    flags |= 2;
    stream.LastKeyFrameTimestamp = static_cast<int32_t>(timestamp);
  }
  std::string packet;
  packet.reserve(length);
  platform::AppendBigEndian(packet, 0, 2);
  platform::AppendBigEndian(packet, static_cast<uint32_t>(length), 2);
  platform::AppendBigEndian(packet, static_cast<uint32_t>(stream.StreamNumber), 2);
  platform::AppendBigEndian(packet, timestamp, 4);
  packet.push_back('\0');
  packet.push_back(static_cast<char>(flags));
  packet += payload;
  bool stop = false;
  return client_.RaiseData(packet.data(), stop, static_cast<int32_t>(packet.size())) && !stop;
}

bool TRealMediaCapture::WriteRealMediaIndex() {
  // The flag is set before sending, so a second call adds no second index, even after a failed
  // attempt.
  if (WindowsMedia || Streams.empty() || IndexWritten) return true;
  IndexWritten = true;
  std::string chunks;
  uint32_t next = static_cast<uint32_t>(HeaderBytes.size()) + DataBytesWritten;
  for (size_t i = 0; i < Streams.size(); ++i) {
    const TRTSPStreamHeader& stream = *Streams[i];
    // Each chunk points to the one after it, and the last stores 0. If the index starts at 10500
    // and the first stream has two entries, the next chunk is at 10500 + 20 + 28 = 10548.
    next += static_cast<uint32_t>(kIndexHeaderSize + kIndexEntrySize * stream.IndexEntries.size());
    chunks += "INDX";
    platform::AppendBigEndian(chunks, kIndexHeaderSize, 4);
    platform::AppendBigEndian(chunks, 0, 2);
    platform::AppendBigEndian(chunks, static_cast<uint32_t>(stream.IndexEntries.size()), 4);
    platform::AppendBigEndian(chunks, static_cast<uint32_t>(stream.StreamNumber), 2);
    platform::AppendBigEndian(chunks, i + 1 < Streams.size() ? next : 0, 4);
    for (const auto& entry : stream.IndexEntries) {
      platform::AppendBigEndian(chunks, 0, 2);
      platform::AppendBigEndian(chunks, entry.Timestamp, 4);
      // Entries hold offsets from the first packet. Adding the header length makes them file
      // offsets, so HeaderBytes must still have the length that was written in front of the data.
      platform::AppendBigEndian(chunks, entry.DataOffset + static_cast<uint32_t>(HeaderBytes.size()), 4);
      platform::AppendBigEndian(chunks, entry.PacketNumber, 4);
    }
  }
  if (!client_.Log(streams::kTextWritingIndexOf + client_.GetURL() + ".", kLogProgress)) return false;
  bool stop = false;
  return client_.RaiseData(chunks.data(), stop, static_cast<int32_t>(chunks.size()));
}

uint32_t TRealMediaCapture::FinalDuration(uint32_t timestamp) const {
  // RangeEnd is in seconds. An end less than two seconds after the last timestamp replaces it:
  // with an end of 60.0, 59200 becomes 60000, while 57000 stays because the gap is too wide.
  const double end = std::round(RangeEnd * 1000.0);
  if (end > static_cast<double>(timestamp) && end < static_cast<double>(timestamp) + 2000.0)
    return static_cast<uint32_t>(end);
  return timestamp;
}

// Patches final totals into the existing header without changing its length, so packets and index
// keep their places. The positions come from the last WriteRealMediaHeaderBytes, and the stream
// list must be unchanged since then.
bool TRealMediaCapture::RewriteRealMediaHeader() {
  if (WindowsMedia || HeaderBytes.empty() || Streams.empty()) return true;
  std::string& h = HeaderBytes;
  platform::SetBigEndianAt(h, DataSizePosition, DataBytesWritten + kDataSizeExtra, 4);
  // The packet count follows the 4-byte DATA size and a 2-byte field, hence the 6.
  platform::SetBigEndianAt(h, DataSizePosition + 6, PacketsWritten, 4);
  platform::SetBigEndianAt(h, 56, static_cast<uint32_t>(h.size()) + DataBytesWritten, 4);
  platform::SetBigEndianAt(h, 44, PacketsWritten, 4);
  platform::SetBigEndianAt(h, 48, FinalDuration(HighestTimestamp), 4);
  for (const auto& stream : Streams) {
    // A RealPix stream may have no timestamp above zero, so it takes the total duration instead.
    if (stream->LastTimestamp == 0 && stream->MimeType.find("realpix") != std::string::npos)
      stream->LastTimestamp = TotalDuration;
    platform::SetBigEndianAt(h, stream->DurationPosition, FinalDuration(stream->LastTimestamp), 4);
  }
  int32_t done = 0;
  return client_.RaiseWriteHeader(h.data(), done, static_cast<int32_t>(h.size()));
}

// --- continuing an existing file ----------------------------------------------

bool TRealMediaCapture::ContinueRealMediaFile(const std::string& fileName) {
  foundation::TFileHandle file;
  std::unique_ptr<platform::TFileMapping> mapping;
  int64_t size = 0;
  const char* view = foundation::MapFileReadOnly(fileName, file, mapping, size);
  if (view == nullptr) return false;
  // Only numbers are copied out of the view, so it can be released right afterwards. The file name
  // is kept on success alone, and ReplayRealMediaData maps the file again from it.
  const bool taken = ContinueRealMediaBytes(view, size);
  foundation::UnmapFile(file, mapping, view);
  if (taken) ContinuedFile = fileName;
  return taken;
}

// Takes over counters and index from the bytes of an old capture. False means it cannot be
// continued, and the streams and counters keep their earlier values.
bool TRealMediaCapture::ContinueRealMediaBytes(const char* data, int64_t size) {
  if (data == nullptr || size <= 0) return false;
  const std::string_view bytes(data, static_cast<size_t>(size));
  if (!ChunkIs(bytes, 0, ".RMF") || bytes.size() < kFileHeaderSize + kPropSize) return false;
  // The streams must already have been described, because old durations and index chunks are
  // matched to them by position.
  if (platform::ReadBigEndianAt(bytes, 64, 2) != Streams.size()) return false;

  // Everything is read into locals first: a file that turns out broken
  // halfway leaves the capture as it was.
  std::vector<uint32_t> durations;
  size_t pos = platform::ReadBigEndianAt(bytes, 4, 4);
  while (pos < bytes.size() && !ChunkIs(bytes, pos, "DATA")) {
    const uint32_t chunkSize = platform::ReadBigEndianAt(bytes, pos + 4, 4);
    // The minimum of 8 makes each step move forward; a size of 0 would repeat the same chunk
    // forever.
    if (chunkSize < 8 || bytes.size() - pos < chunkSize) return false;
    if (ChunkIs(bytes, pos, "MDPR")) {
      // The duration occupies bytes 36 to 39, so a shorter MDPR could not contain it.
      if (chunkSize < 40) return false;
      durations.push_back(platform::ReadBigEndianAt(bytes, pos + 36, 4));
    }
    pos += chunkSize;
  }
  const uint32_t dataOffset = platform::ReadBigEndianAt(bytes, 60, 4);
  if (!ChunkIs(bytes, dataOffset, "DATA") || bytes.size() - dataOffset < kDataHeaderSize) return false;
  const uint32_t dataSize = platform::ReadBigEndianAt(bytes, dataOffset + 4, 4);
  const uint32_t dataStart = dataOffset + kDataHeaderSize;
  const uint32_t indexOffset = platform::ReadBigEndianAt(bytes, 56, 4);
  // These checks protect the subtractions below: a smaller DATA size or an index before the
  // packets would wrap to a huge unsigned number.
  if (dataSize < kDataSizeExtra || indexOffset < dataStart || indexOffset > bytes.size()) return false;

  std::vector<std::vector<TRTSPStreamHeader::TIndexEntry>> saved;
  // Index entries are the exception to reading into locals, since LoadRealMediaIndex adds them
  // straight to the streams. The old ones are set aside and put back if the chain proves broken
  // halfway.
  for (const auto& stream : Streams) saved.push_back(std::move(stream->IndexEntries));
  for (const auto& stream : Streams) stream->IndexEntries.clear();
  if (!LoadRealMediaIndex(data, size, indexOffset, dataStart)) {
    for (size_t i = 0; i < Streams.size(); ++i) Streams[i]->IndexEntries = std::move(saved[i]);
    return false;
  }
  HighestTimestamp = platform::ReadBigEndianAt(bytes, 48, 4);
  for (size_t i = 0; i < durations.size() && i < Streams.size(); ++i) Streams[i]->LastTimestamp = durations[i];
  PacketsWritten = platform::ReadBigEndianAt(bytes, dataOffset + 10, 4);
  // This undoes the extra 19 added by the writer, so a size field of 1019 means 1000 bytes of
  // packets.
  DataBytesWritten = dataSize - kDataSizeExtra;
  ContinuedDataStart = dataStart;
  ContinuedDataLength = indexOffset - dataStart;
  TimeOffset = HighestTimestamp;
  return true;
}

// Follows the chain of INDX chunks, giving the first to the first stream and so on. A chain that
// ends early leaves the remaining streams without entries. On failure some entries may already be
// added, and the caller has to remove them.
bool TRealMediaCapture::LoadRealMediaIndex(const char* data, int64_t size, uint32_t offset, uint32_t dataStart) {
  const std::string_view bytes(data, static_cast<size_t>(size));
  for (size_t place = 0; place < Streams.size() && offset != 0; ++place) {
    if (!ChunkIs(bytes, offset, "INDX") || bytes.size() - offset < kIndexHeaderSize) return false;
    const uint32_t entries = platform::ReadBigEndianAt(bytes, offset + 10, 4);
    // Dividing the remaining bytes avoids multiplying an entry count from the file, and proves
    // that all entries lie inside the input before any is read.
    if ((bytes.size() - offset - kIndexHeaderSize) / kIndexEntrySize < entries) return false;
    for (uint32_t i = 0; i < entries; ++i) {
      const size_t entry = offset + kIndexHeaderSize + kIndexEntrySize * i;
      const uint32_t fileOffset = platform::ReadBigEndianAt(bytes, entry + 6, 4);
      if (fileOffset < dataStart) return false;
      // Offsets are stored relative to the first packet, so they survive a header of another
      // length. An entry at 5000 with data from 600 is kept as 4400; behind a new 640-byte header
      // it is written as 5040.
      Streams[place]->AddIndexEntry(platform::ReadBigEndianAt(bytes, entry + 2, 4), fileOffset - dataStart,
                                    platform::ReadBigEndianAt(bytes, entry + 10, 4));
    }
    const uint32_t next = platform::ReadBigEndianAt(bytes, offset + 16, 4);
    // Chains only run forward: a pointer back would walk in circles.
    if (next != 0 && next <= offset) return false;
    offset = next;
  }
  return true;
}

// Sends the old packets through RaiseData directly, not through WriteMediaPacket, since the
// counters taken from the file already include them.
bool TRealMediaCapture::ReplayRealMediaData() {
  if (ContinuedFile.empty()) return true;
  const std::string fileName = std::move(ContinuedFile);
  // A moved-from string has no guaranteed content, so the explicit clear is what makes a second
  // call do nothing.
  ContinuedFile.clear();
  foundation::TFileHandle file;
  std::unique_ptr<platform::TFileMapping> mapping;
  int64_t size = 0;
  const char* view = foundation::MapFileReadOnly(fileName, file, mapping, size);
  if (view == nullptr) return true;
  // The file is mapped afresh and may have become shorter, so both ends are limited to its present
  // size. The 64-bit sum cannot wrap.
  const uint64_t start = std::min<uint64_t>(ContinuedDataStart, static_cast<uint64_t>(size));
  const uint64_t end = std::min<uint64_t>(start + ContinuedDataLength, static_cast<uint64_t>(size));
  bool alive = true;
  for (uint64_t pos = start; pos < end && alive;) {
    // Data goes out in pieces of at most 4096 bytes, so 10000 bytes are sent as 4096, 4096 and
    // 1808.
    const auto piece = static_cast<int32_t>(std::min<uint64_t>(kReplayPiece, end - pos));
    bool stop = false;
    alive = client_.RaiseData(view + pos, stop, piece);
    // A stop request ends the replay early but does not by itself make the result false; that
    // depends on what RaiseData returned.
    if (stop) break;
    pos += static_cast<uint64_t>(piece);
  }
  foundation::UnmapFile(file, mapping, view);
  return alive;
}

}  // namespace vt::net
