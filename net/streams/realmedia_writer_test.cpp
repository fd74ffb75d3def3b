#include "net/streams/realmedia_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/text/encoding.h"
#include "net/client/client_test_support.h"
#include "net/client/http_client.h"
#include "net/streams/stream_test_bytes.h"
#include "tests/support/pnm_server.h"
#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

// A stream's lines of a description.
std::string StreamLines(int id, const std::string& name, const std::string& mime, int maxRate, int avgRate,
                        const std::string& typeData = "") {
  return "a=StreamId:integer;" + std::to_string(id) + "\r\na=MaxBitRate:integer;" + std::to_string(maxRate) +
         "\r\na=AvgBitRate:integer;" + std::to_string(avgRate) + "\r\na=MaxPacketSize:integer;" +
         std::to_string(600 + id) + "\r\na=AvgPacketSize:integer;" + std::to_string(300 + id) +
         "\r\na=Preroll:integer;" + std::to_string(1000 * (id + 1)) + "\r\na=StreamName:string;\"" + name +
         "\"\r\na=mimetype:string;\"" + mime + "\"\r\na=OpaqueData:buffer;\"" + foundation::Base64Encode(typeData) +
         "\"\r\n";
}

// The expected header bytes, written out from the layout field by field.
std::string ExpectedHeader(const std::vector<std::vector<std::string>>& streams, const std::string& title,
                           const std::string& author, const std::string& copyright) {
  // Each stream: number, name, written mime, max, avg, type data.
  std::string mdpr;
  uint32_t maxSum = 0, avgSum = 0, maxPacket = 0, avgPacket = 0;
  for (const auto& s : streams) {
    const uint32_t id = std::stoul(s[0]), maxRate = std::stoul(s[3]), avgRate = std::stoul(s[4]);
    maxSum += maxRate;
    avgSum += avgRate;
    maxPacket += 600 + id;
    avgPacket += 300 + id;
    mdpr += "MDPR" + Be(46 + s[1].size() + s[2].size() + s[5].size(), 4) + Be(0, 2) + Be(id, 2) + Be(maxRate, 4) +
            Be(avgRate, 4) + Be(600 + id, 4) + Be(300 + id, 4) + Be(0, 4) + Be(1000 * (id + 1), 4) + Be(0, 4) +
            std::string(1, static_cast<char>(s[1].size())) + s[1] + std::string(1, static_cast<char>(s[2].size())) +
            s[2] + Be(s[5].size(), 4) + s[5];
  }
  const uint32_t n = static_cast<uint32_t>(streams.size());
  const std::string cont = "CONT" + Be(18 + title.size() + author.size() + copyright.size(), 4) + Be(0, 2) +
                           Be(title.size(), 2) + title + Be(author.size(), 2) + author + Be(copyright.size(), 2) +
                           copyright + Be(0, 2);
  const uint32_t dataOffset = 68 + cont.size() + mdpr.size();
  return ".RMF" + Be(18, 4) + Be(0, 2) + Be(0, 4) + Be(n + 4, 4) + "PROP" + Be(50, 4) + Be(0, 2) + Be(maxSum, 4) +
         Be(avgSum, 4) + Be(maxPacket / n, 4) + Be(avgPacket / n, 4) + Be(0, 4) + Be(0, 4) + Be(0, 4) +
         Be(dataOffset + 18, 4) + Be(dataOffset, 4) + Be(n, 2) + Be(0, 2) + cont + mdpr + "DATA" + Be(19, 4) +
         Be(0, 2) + Be(0, 4) + Be(0, 4);
}

struct TCapture {
  THTTPClient client{true};
  testing::TTransfer transfer;
  std::string header;  // what OnWriteHeader handed over
  TRealMediaCapture capture{client};
  TCapture() {
    client.SetURL("rtsp://127.0.0.1/clip.rm");
    testing::Record(client, transfer);
    client.OnWriteHeader = [this](THTTPClient&, const char* bytes, int32_t&, int32_t size) {
      header.assign(bytes, static_cast<size_t>(size));
    };
  }
};

TEST(RealMediaWriterTest, HeaderBytesForZeroToThreeStreams) {
  const std::string file = "a=Title:string;\" Clip \"\r\na=Author:string;\"Anne\"\r\na=Copyright:string;\" (c) \"\r\n";
  const std::string mlti = std::string("MLTI") + Be(0, 2) + Be(0, 2);  // no rules, no substreams: empty
  const std::vector<std::vector<std::string>> all = {
      {"0", "audio", "audio/x-pn-realaudio", "8000", "7000", "sound"},
      {"1", "video", "video/x-pn-realvideo", "300000", "200000", std::string("VIDO\0\1", 6)},
      {"2", "events", "application/x-pn-events", "100", "50", ""},
  };
  const std::vector<std::string> lines = {
      StreamLines(0, "audio", "audio/x-pn-multirate-realaudio", 8000, 7000, "sound"),
      StreamLines(1, "video", "", 300000, 200000, std::string("VIDO\0\1", 6)),
      StreamLines(2, "events", "application/x-pn-events", 100, 50),
  };
  {
    TCapture c;
    ASSERT_TRUE(c.capture.BuildRealMediaHeader(file));
    EXPECT_EQ(c.capture.HeaderBytes,
              ".RMF" + Be(18, 4) + Be(0, 2) + Be(0, 4) + Be(4, 4) + "PROP" + Be(50, 4) + std::string(42, '\0'));
  }
  for (size_t count = 1; count <= 3; ++count) {
    TCapture c;
    std::string description = file;
    for (size_t i = 0; i < count; ++i) description += lines[i];
    ASSERT_TRUE(c.capture.BuildRealMediaHeader(description));
    const std::vector<std::vector<std::string>> streams(all.begin(), all.begin() + static_cast<long>(count));
    EXPECT_EQ(c.capture.HeaderBytes, ExpectedHeader(streams, "Clip", "Anne", " (c) ")) << count << " streams";
  }
}

TEST(RealMediaWriterTest, DescriptionRules) {
  TCapture c;
  // A repeated stream id changes nothing; a bad integer is skipped, not fatal.
  const std::string description = StreamLines(0, "audio", "audio/x-pn-realaudio", 8000, 7000) +
                                  "a=StreamId:integer;0\r\na=MaxBitRate:integer;1\r\n" +
                                  "a=StreamId:integer;1\r\na=AvgBitRate:integer;\r\na=MaxBitRate:integer;x1\r\n" +
                                  "a=MaxBitRate:integer;500\r\n";
  ASSERT_TRUE(c.capture.BuildRealMediaHeader(description));
  ASSERT_EQ(c.capture.Streams.size(), 2u);
  EXPECT_EQ(c.capture.Streams[0]->MaxBitRate, 8000);
  EXPECT_EQ(c.capture.Streams[1]->MaxBitRate, 500);
  EXPECT_EQ(c.capture.Streams[1]->AvgBitRate, 0);
  EXPECT_EQ(static_cast<uint8_t>(c.capture.HeaderBytes[17]), 6);

  // A text loses its closing NULs; type data keeps its zero bytes.
  TCapture d;
  ASSERT_TRUE(d.capture.BuildRealMediaHeader("a=Title:buffer;\"" + foundation::Base64Encode(std::string("Clip\0", 5)) +
                                             "\"\r\n" + StreamLines(0, "audio", "", 1, 1, std::string("ra\0\0", 4))));
  EXPECT_EQ(d.capture.Title, "Clip");
  EXPECT_EQ(d.capture.Streams[0]->TypeData, std::string("ra\0\0", 4));
}

TEST(RealMediaWriterTest, MultiRateTypeData) {
  // Two rules mapping to substreams 1 and 0; substreams "abc" and "defgh".
  const std::string mlti =
      std::string("MLTI") + Be(2, 2) + Be(1, 2) + Be(0, 2) + Be(2, 2) + Be(3, 4) + "abc" + Be(5, 4) + "defgh";
  struct TCase {
    std::string data;
    bool ok;
    std::string typeData;
  } cases[] = {
      {mlti, true, "defgh"},                                   // rule 0 -> substream 1
      {mlti.substr(0, mlti.size() - 2), true, "def"},          // last substream cut: what remains
      {std::string("MLTI") + Be(9, 2) + Be(0, 2), false, ""},  // rule table past the end
      {std::string("MLTI") + Be(1, 2) + Be(1, 2) + Be(2, 2) + Be(99, 4) + "x", false,
       ""},  // a skipped length past the end
      {"plain", true, "plain"},
  };
  for (const auto& test : cases) {
    TCapture c;
    TRTSPStreamHeader stream(c.client, 0, {0});
    const auto result = c.capture.SetStreamTypeData(stream, test.data);
    EXPECT_EQ(result == TRealMediaCapture::TTypeDataResult::kSet, test.ok) << test.typeData;
    if (test.ok) {
      EXPECT_EQ(stream.TypeData, test.typeData);
    }
  }
  // A broken block in a description ends the transfer with OnDone(4).
  TCapture c;
  c.client.Active = true;
  EXPECT_FALSE(c.capture.BuildRealMediaHeader(StreamLines(0, "a", "", 1, 1, std::string("MLTI") + Be(9, 2) + "zz")));
  EXPECT_EQ(c.transfer.done, kDoneNoConnection);
}

// Writes a capture of `packets` (stream, timestamp) with a 3-stream header,
// index and rewrite, returning the file's bytes.
std::string WriteCapture(TCapture& c, const std::vector<std::pair<int, uint32_t>>& packets, size_t from = 0) {
  for (size_t i = from; i < packets.size(); ++i) {
    const std::string payload(10 + packets[i].first, static_cast<char>('a' + i % 26));
    EXPECT_TRUE(c.capture.WriteMediaPacket(static_cast<size_t>(packets[i].first), packets[i].second,
                                           packets[i].second % 1000 == 0, payload));
  }
  EXPECT_TRUE(c.capture.WriteRealMediaIndex());
  EXPECT_TRUE(c.capture.RewriteRealMediaHeader());
  std::string file = c.transfer.bytes;
  file.replace(0, c.header.size(), c.header);
  return file;
}

std::string ThreeStreams() {
  return "a=StreamCount:integer;3\r\n" + StreamLines(0, "audio", "audio/x-pn-realaudio", 1, 1) +
         StreamLines(1, "video", "video/x-pn-realvideo", 1, 1) + StreamLines(2, "events", "x/y", 1, 1);
}

// Six packets, then for each stream a key frame first: a continued capture
// counts the first packet of every stream as a key frame.
const std::vector<std::pair<int, uint32_t>> kPackets = {{0, 0},    {1, 0},    {1, 0},    {2, 0},    {0, 500},
                                                        {1, 1000}, {0, 1000}, {1, 2000}, {1, 2000}, {0, 2000}};

TEST(RealMediaWriterTest, IndexChainAndRewrite) {
  TCapture c;
  ASSERT_TRUE(c.capture.BuildRealMediaHeader(ThreeStreams()));
  c.capture.RangeEnd = 3.5;  // within 2 s of the last packet: the announced end wins
  c.transfer.bytes = c.capture.HeaderBytes;
  const std::string file = WriteCapture(c, kPackets);
  const std::string& h = c.capture.HeaderBytes;
  const uint32_t headerLength = static_cast<uint32_t>(h.size());
  const uint32_t data = c.capture.DataBytesWritten;
  EXPECT_EQ(file.substr(44, 8), Be(10, 4) + Be(3500, 4));
  EXPECT_EQ(file.substr(56, 4), Be(headerLength + data, 4));
  EXPECT_EQ(file.substr(c.capture.DataSizePosition, 4), Be(data + 19, 4));
  // Index chunks: audio keys at 0, 1000, 2000; video at 0, 1000, 2000 (the
  // second packet at 0 joins the first frame); events at 0.
  size_t pos = headerLength + data;
  const uint32_t entries[] = {3, 3, 1};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(file.substr(pos, 4), "INDX");
    EXPECT_EQ(file.substr(pos + 10, 6), Be(entries[i], 4) + Be(i, 2));
    const uint32_t next = i < 2 ? static_cast<uint32_t>(pos + 20 + 14 * entries[i]) : 0;
    EXPECT_EQ(file.substr(pos + 16, 4), Be(next, 4)) << "chunk " << i;
    pos += 20 + 14 * entries[i];
  }
  EXPECT_EQ(pos, file.size());
  EXPECT_TRUE(testing::Logged(c.transfer, "Writing index of rtsp://127.0.0.1/clip.rm."));
  // Video's second packet of frame 0 carries the key flag without an entry.
  const size_t second = headerLength + 12 + 10;
  EXPECT_EQ(file[second + 11], 2);
  // A second index write is skipped.
  const size_t before = c.transfer.bytes.size();
  EXPECT_TRUE(c.capture.WriteRealMediaIndex());
  EXPECT_EQ(c.transfer.bytes.size(), before);
}

TEST(RealMediaWriterTest, FinalDuration) {
  struct TCase {
    double rangeEnd;
    uint32_t highest, duration;
  } cases[] = {{120.5, 119800, 120500}, {120.5, 100000, 100000}, {0, 5000, 5000}};
  for (const auto& test : cases) {
    TCapture c;
    ASSERT_TRUE(c.capture.BuildRealMediaHeader(StreamLines(0, "audio", "", 1, 1)));
    c.capture.RangeEnd = test.rangeEnd;
    ASSERT_TRUE(c.capture.WriteMediaPacket(0, test.highest, true, "x"));
    ASSERT_TRUE(c.capture.RewriteRealMediaHeader());
    EXPECT_EQ(c.header.substr(48, 4), Be(test.duration, 4));
  }
}

class RealMediaContinueTest : public vt::testing::TempFolderTest {};

TEST_F(RealMediaContinueTest, ContinuedFileEqualsUninterruptedWrite) {
  TCapture whole;
  ASSERT_TRUE(whole.capture.BuildRealMediaHeader(ThreeStreams()));
  whole.transfer.bytes = whole.capture.HeaderBytes;
  const std::string expected = WriteCapture(whole, kPackets);

  // The first capture ends after six packets; its file is complete in itself.
  TCapture first;
  ASSERT_TRUE(first.capture.BuildRealMediaHeader(ThreeStreams()));
  first.transfer.bytes = first.capture.HeaderBytes;
  const std::vector<std::pair<int, uint32_t>> head(kPackets.begin(), kPackets.begin() + 6);
  WriteFile("clip.rm", WriteCapture(first, head));

  // The second continues it: same header, replayed data, the rest.
  TCapture second;
  ASSERT_TRUE(second.capture.BuildRealMediaHeader(ThreeStreams()));
  ASSERT_TRUE(second.capture.ContinueRealMediaFile(Path("clip.rm")));
  EXPECT_EQ(second.capture.TimeOffset, 1000u);
  second.capture.WriteRealMediaHeaderBytes();
  second.transfer.bytes = second.capture.HeaderBytes;
  ASSERT_TRUE(second.capture.ReplayRealMediaData());
  EXPECT_TRUE(second.capture.ContinuedFile.empty());
  EXPECT_EQ(WriteCapture(second, kPackets, 6), expected);
}

TEST_F(RealMediaContinueTest, BrokenFilesAreIgnored) {
  TCapture whole;
  ASSERT_TRUE(whole.capture.BuildRealMediaHeader(ThreeStreams()));
  whole.transfer.bytes = whole.capture.HeaderBytes;
  const std::string good = WriteCapture(whole, kPackets);
  const uint32_t indexOffset = static_cast<uint32_t>(whole.capture.HeaderBytes.size() + whole.capture.DataBytesWritten);
  auto patched = [&](size_t at, const std::string& bytes) {
    return std::string(good).replace(at, bytes.size(), bytes);
  };
  const std::string cases[] = {
      "",
      "not a file",
      patched(0, ".RMG"),                                          // no RealMedia file
      patched(64, Be(2, 2)),                                       // another stream count
      patched(60, Be(0xFFFFFFF0, 4)),                              // data chunk outside
      patched(56, Be(static_cast<uint32_t>(good.size()) + 1, 4)),  // index outside
      patched(indexOffset + 10, Be(1000, 4)),                      // more entries than the file holds
      patched(indexOffset + 16, Be(indexOffset, 4)),               // chain back to itself
      patched(72, Be(0, 4)),                                       // a chunk size that never moves on
      good.substr(0, good.size() - 3),                             // cut inside the last index entry
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    TCapture c;
    ASSERT_TRUE(c.capture.BuildRealMediaHeader(ThreeStreams()));
    EXPECT_FALSE(c.capture.ContinueRealMediaBytes(cases[i].data(), static_cast<int64_t>(cases[i].size()))) << i;
    EXPECT_EQ(c.capture.PacketsWritten, 0u) << i;
    for (const auto& stream : c.capture.Streams) EXPECT_TRUE(stream->IndexEntries.empty()) << i;
  }
  TCapture c;
  ASSERT_TRUE(c.capture.BuildRealMediaHeader(ThreeStreams()));
  EXPECT_FALSE(c.capture.ContinueRealMediaFile(Path("missing.rm")));
}

TEST_F(RealMediaContinueTest, RewrittenCaptureOfARealSourceOpensInFfprobe) {
  // ffmpeg writes a RealVideo 1 + RealAudio 14.4 file; its streams and
  // packets are fed through the capture as a server would announce them.
  const std::string source = Path("source.rm");
  ASSERT_TRUE(vt::testing::MakeRealMediaSource(source));
  const std::string file = ReadFile(source);
  std::string description = "a=Title:string;\"clip\"\r\n";
  std::vector<uint32_t> numbers;
  size_t data = 0;
  for (size_t pos = BeAt(file, 4, 4); pos + 8 <= file.size() && BeAt(file, pos + 4, 4) >= 8;
       pos += BeAt(file, pos + 4, 4)) {
    if (file.compare(pos, 4, "DATA") == 0) {
      data = pos;
      break;
    }
    if (file.compare(pos, 4, "MDPR") != 0) continue;
    const uint32_t number = BeAt(file, pos + 10, 2);
    numbers.push_back(number);
    const size_t name = pos + 40, mime = name + 1 + BeAt(file, name, 1), typeData = mime + 1 + BeAt(file, mime, 1);
    description += "a=StreamId:integer;" + std::to_string(number) + "\r\n";
    const char* fields[] = {"MaxBitRate", "AvgBitRate", "MaxPacketSize", "AvgPacketSize"};
    for (int i = 0; i < 4; ++i) {
      description +=
          std::string("a=") + fields[i] + ":integer;" + std::to_string(BeAt(file, pos + 12 + 4 * i, 4)) + "\r\n";
    }
    description += "a=Preroll:integer;" + std::to_string(BeAt(file, pos + 32, 4)) + "\r\n";
    description += "a=StreamName:string;\"" + file.substr(name + 1, BeAt(file, name, 1)) + "\"\r\n";
    description += "a=mimetype:string;\"" + file.substr(mime + 1, BeAt(file, mime, 1)) + "\"\r\n";
    description += "a=OpaqueData:buffer;\"" +
                   foundation::Base64Encode(file.substr(typeData + 4, BeAt(file, typeData, 4))) + "\"\r\n";
  }
  ASSERT_EQ(numbers.size(), 2u);
  ASSERT_NE(data, 0u);

  TCapture c;
  ASSERT_TRUE(c.capture.BuildRealMediaHeader(description));
  c.transfer.bytes = c.capture.HeaderBytes;
  const uint32_t packets = BeAt(file, data + 10, 4);
  size_t pos = data + 18;
  for (uint32_t i = 0; i < packets && pos + 12 <= file.size(); ++i) {
    const uint32_t length = BeAt(file, pos + 2, 2);
    ASSERT_GE(length, 12u);
    const size_t index = BeAt(file, pos + 4, 2) == numbers[0] ? 0 : 1;
    ASSERT_TRUE(c.capture.WriteMediaPacket(index, BeAt(file, pos + 6, 4), (BeAt(file, pos + 11, 1) & 2) != 0,
                                           std::string_view(file).substr(pos + 12, length - 12)));
    pos += length;
  }
  ASSERT_TRUE(c.capture.WriteRealMediaIndex());
  ASSERT_TRUE(c.capture.RewriteRealMediaHeader());
  c.transfer.bytes.replace(0, c.header.size(), c.header);
  WriteFile("capture.rm", c.transfer.bytes);

  std::string probe;
  vt::testing::RunProgram({vt::testing::RequireProgram("ffprobe"), "-v", "error", "-show_entries",
                           "format=format_name,duration:stream=codec_name", "-of", "default=nw=1", Path("capture.rm")},
                          "", &probe);
  EXPECT_NE(probe.find("format_name=rm"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=rv10"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=ra_144"), std::string::npos) << probe;
  const size_t at = probe.find("duration=");
  ASSERT_NE(at, std::string::npos) << probe;
  EXPECT_NEAR(std::atof(probe.c_str() + at + 9), 2.0, 0.3) << probe;
}

}  // namespace
}  // namespace vt::net
