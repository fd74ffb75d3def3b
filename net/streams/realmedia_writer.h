// RealMedia capture files: the header built from a RealNetworks stream
// description, the media packets, the index chunks at the end, the final
// rewrite of the header, and the continuation of an existing capture file.
//
// Every byte goes to the owner through the client's OnData (the header
// rewrite through OnWriteHeader, for offset 0 of the owner's file). All
// numbers of the format are big-endian.
//
// File layout (offsets from the file start; n = stream count):
//
//   0  ".RMF"  size 18 (4)  version 0 (2)  file version 0 (4)
//              number of headers (4): 0 0 0 (n + 4)
//  18  "PROP"  size 50 (4)  version 0 (2)
//      28 max bit rate (sum)   32 avg bit rate (sum)
//      36 max packet size (mean)  40 avg packet size (mean)
//      44 packets   48 duration ms   52 preroll 0
//      56 index offset (header length + data bytes)   60 data chunk offset
//      64 streams (2)   66 flags (2): 4 when live
//  68  "CONT"  size 18 + title + author + copyright (4)  version 0 (2)
//      title len (2) title, author len (2) author,
//      copyright len (2) copyright, comment len (2) 0
//      per stream, in list order:
//      "MDPR" size 46 + name + mime + type data (4)  version 0 (2)
//      +10 stream number (2) +12 max bit rate +16 avg bit rate
//      +20 max packet +24 avg packet +28 start 0 +32 preroll
//      +36 duration (last timestamp)  +40 name len (1) name,
//      mime len (1) mime, type-data len (4) type data
//      "DATA" size data bytes + 19 (4)  version 0 (2)  packets (4)  next 0 (4)
//      media packets: version 0 (2) length incl. 12 (2) stream (2)
//      timestamp (4) group 0 (1) flags (1, 2 = key frame) payload
//      per stream: "INDX" size 20 (4) version 0 (2) entries (4) stream (2)
//      next index chunk's file offset, 0 for the last (4), then 14-byte
//      entries: version 0 (2) timestamp (4) file offset (4) packet number (4)
//
// Without streams the header is the file header and a zeroed "PROP", 68
// bytes. The DATA size of data bytes + 19 and the 4-byte number of headers
// with only its low byte set are what existing files and their
// continuation carry; keep them.
//
// Main thread only, like the client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt::net {

class THTTPClient;

// One media stream of an RTSP or PNM capture.
class TRTSPStreamHeader {
 public:
  struct TIndexEntry {
    uint32_t Timestamp = 0;
    uint32_t DataOffset = 0;
    uint32_t PacketNumber = 0;
  };

  // A stream `streamNumber` of `client`; its chosen rule comes from
  // `chosenRules` at the index of the stream number when there is one.
  TRTSPStreamHeader(THTTPClient& client, int32_t streamNumber, const std::vector<int32_t>& chosenRules = {});
  TRTSPStreamHeader(const TRTSPStreamHeader&) = delete;
  TRTSPStreamHeader& operator=(const TRTSPStreamHeader&) = delete;

  void AddIndexEntry(uint32_t timestamp, uint32_t dataOffset, uint32_t packetNumber);

  THTTPClient& Client;
  std::string TypeData;
  int32_t LastKeyFrameTimestamp = -1;
  uint8_t RuleByte = 0;
  int32_t StreamNumber = 0;
  int32_t MaxBitRate = 0, AvgBitRate = 0, MaxPacketSize = 0, AvgPacketSize = 0, Preroll = 0;
  int32_t FirstTimestamp = -1;
  std::string Name, MimeType;
  std::string Control;
  uint32_t LastTimestamp = 0;
  int32_t PacketCount = 0;
  int32_t ChosenRule = 0;
  std::vector<TIndexEntry> IndexEntries;
  uint32_t DurationPosition = 0;
};

// The RealMedia side of one capture: its streams, header bytes and counters.
class TRealMediaCapture {
 public:
  explicit TRealMediaCapture(THTTPClient& client) : client_(client) {}
  TRealMediaCapture(const TRealMediaCapture&) = delete;
  TRealMediaCapture& operator=(const TRealMediaCapture&) = delete;

  // Reads the stream description into stream headers and content texts and
  // builds the header bytes. An attribute whose INT value is no number is
  // skipped. A type-data block whose lengths point past its end fails the
  // transfer (log line, OnDone(4)); false then, or when the client went
  // away inside an event.
  bool BuildRealMediaHeader(std::string_view description);
  // Type data of `stream`: one substream of an "MLTI" block, else the bytes
  // as they are. A realtext stream's markup also goes to OnData.
  enum class TTypeDataResult { kSet, kBroken, kGone };
  TTypeDataResult SetStreamTypeData(TRTSPStreamHeader& stream, std::string_view bytes);
  // Builds HeaderBytes from the streams and counters.
  void WriteRealMediaHeaderBytes();
  // One media packet of stream `streamIndex` (its place in the list): the
  // packet header and payload through OnData, the counters, and an index
  // entry for a key frame. False when the owner stopped or the client went.
  bool WriteMediaPacket(size_t streamIndex, uint32_t timestamp, bool keyFrame, std::string_view payload);
  // The index chunks through one OnData; once per capture. False when the
  // client went away.
  bool WriteRealMediaIndex();
  // Final header values, handed to OnWriteHeader. False when the client went away.
  bool RewriteRealMediaHeader();
  // Takes the counters, durations and index of an existing capture file with
  // as many streams, to go on where it ended. False (nothing taken) for a
  // file that cannot be mapped, is no RealMedia file, has another stream
  // count, or whose chunk sizes and offsets point outside it.
  bool ContinueRealMediaFile(const std::string& fileName);
  // The same over bytes held in memory.
  bool ContinueRealMediaBytes(const char* data, int64_t size);
  // Delivers the data range of the continued file through OnData in pieces
  // of at most 4,096 bytes, then forgets the file. False when the client
  // went away.
  bool ReplayRealMediaData();

  std::vector<std::unique_ptr<TRTSPStreamHeader>> Streams;
  std::vector<int32_t> ChosenRules;
  std::string HeaderBytes;
  uint32_t PacketsWritten = 0;
  uint32_t DataBytesWritten = 0;
  uint32_t HighestTimestamp = 0;
  uint32_t DataSizePosition = 0;
  bool Mlti = false;
  bool IndexWritten = false;
  bool WindowsMedia = false;  // the Windows Media dialect writes ASF instead
  bool Live = false;
  std::string StreamMimeType;  // of the client's current stream
  std::string ContinuedFile;
  uint32_t ContinuedDataStart = 0, ContinuedDataLength = 0, TimeOffset = 0;
  std::string Title, Author, Copyright;
  int32_t StreamCount = 0;
  double RangeEnd = 0;         // seconds, the end the server announced
  uint32_t TotalDuration = 0;  // ms, of the stream capture

 private:
  bool LoadRealMediaIndex(const char* data, int64_t size, uint32_t offset, uint32_t dataStart);
  uint32_t FinalDuration(uint32_t timestamp) const;

  THTTPClient& client_;
};

}  // namespace vt::net
