// MMS over HTTP against VLC's stream output: the describe pass, the play
// pass, and a capture that ffprobe reads as the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "net/client/client_test_support.h"
#include "net/client/http_client.h"
#include "net/protocols.h"
#include "platform/byte_order.h"
#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/vlc_server.h"

namespace vt::net {
namespace {

constexpr char kSimpleIndexId[] = "\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB";

class MmsHttpVlcTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    InstallBuiltInProtocols();
  }

  // An 8-second Windows Media source: wmv2 video and wmav2 audio. VLC serves
  // it live, once; the source is long enough that a play pass delayed by a
  // loaded machine still joins before the broadcast ends.
  std::string MakeSource() {
    const std::string ffmpeg = vt::testing::RequireProgram("ffmpeg");
    const std::string source = Path("source.wmv");
    EXPECT_TRUE(vt::testing::RunProgram(
        {ffmpeg, "-v",    "error", "-y",       "-f",   "lavfi", "-i",   "testsrc=d=8:s=160x120:r=10",
         "-f",   "lavfi", "-i",    "sine=d=8", "-c:v", "wmv2",  "-b:v", "100k",
         "-c:a", "wmav2", "-b:a",  "32k",      source}));
    return source;
  }

  // ffprobe's view of a file: format name, duration, stream codecs.
  static std::string Probe(const std::string& file) {
    std::string out;
    vt::testing::RunProgram({vt::testing::RequireProgram("ffprobe"), "-v", "error", "-show_entries",
                             "format=format_name,duration:stream=codec_name", "-of", "default=nw=1", file},
                            "", &out);
    return out;
  }

  // The time of the last packet: a live capture's header gives no
  // duration, so the packets tell how much of the source arrived.
  static double LastPacketTime(const std::string& file) {
    std::string out;
    vt::testing::RunProgram({vt::testing::RequireProgram("ffprobe"), "-v", "error", "-show_entries", "packet=pts_time",
                             "-of", "csv=p=0", file},
                            "", &out);
    double last = -1;
    for (size_t at = 0; at < out.size();) {
      last = std::max(last, std::atof(out.c_str() + at));
      const size_t next = out.find('\n', at);
      at = next == std::string::npos ? out.size() : next + 1;
    }
    return last;
  }
};

TEST_F(MmsHttpVlcTest, DescribeThenPlayCapturesAPlayableAsfFile) {
  vt::testing::TVlcMmsServer vlc;
  ASSERT_TRUE(vlc.Start(MakeSource()));

  THTTPClient client;
  testing::TTransfer transfer;
  testing::Record(client, transfer);
  client.TimeOut = 30000;
  client.SetURL("mms://127.0.0.1:" + std::to_string(vlc.Port()) + "/");
  ASSERT_TRUE(client.Start());
  // The describe reply comes at once; its header packet only once playing.
  ASSERT_TRUE(testing::PumpUntil([&] { return !transfer.headers.empty(); }));
  ASSERT_TRUE(vlc.Play());
  ASSERT_TRUE(testing::PumpUntil([&] { return transfer.doneCalls > 0; }));

  EXPECT_EQ(transfer.doneCalls, 1);
  EXPECT_TRUE(testing::Logged(transfer, "Pragma: xPlayStrm=1")) << "no play request";
  EXPECT_TRUE(testing::Logged(transfer, "Adding MMS index.")) << [&] {
    std::string lines;
    for (const std::string& line : transfer.log) lines += line + "\n";
    return lines;
  }();
  // The corrected type names a Windows Media file for the owner.
  EXPECT_NE(transfer.headers.front().find("audio/x-ms-wma"), std::string::npos) << transfer.headers.front();

  const std::string capture = Path("capture.wmv");
  std::ofstream(capture, std::ios::binary) << transfer.bytes;
  const std::string probe = Probe(capture);
  EXPECT_NE(probe.find("format_name=asf"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=wmv2"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=wmav2"), std::string::npos) << probe;
  // The source runs 8 seconds; a loaded machine can make the server drop
  // late frames of its live pacing, so only a capture cut short by half
  // counts as lost.
  const double last = LastPacketTime(capture);
  EXPECT_GT(last, 4.0);
  EXPECT_LT(last, 8.5);

  // The file ends with the simple index: its size field covers the rest.
  const size_t index = transfer.bytes.rfind(std::string(kSimpleIndexId, 16));
  ASSERT_NE(index, std::string::npos);
  const std::string_view tail(transfer.bytes.data() + index, transfer.bytes.size() - index);
  EXPECT_EQ(platform::ReadLittleEndianAt(tail, 16, 4), tail.size());
  EXPECT_GT(platform::ReadLittleEndianAt(tail, 52, 4), 0u);
  EXPECT_EQ(56 + 6 * platform::ReadLittleEndianAt(tail, 52, 4), tail.size());
}

}  // namespace
}  // namespace vt::net
