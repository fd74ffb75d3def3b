// The capture library end to end: loaded through the client's own loader
// from the folder it is built into, run against gst-rtsp-server serving MP3
// and against scripted servers of ours for replies no real server sends.
#include "companions/mp3capture/mp3_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/streams/mp3_library.h"
#include "tests/support/gst_rtsp_server.h"
#include "tests/support/real_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace vt::mp3capture {
namespace {

// The client's window as the library sees it: records every post.
class TRecorder {
 public:
  // The recorder's own address is the window handle, which Post casts back, so a recorder must
  // stay in place and outlive the capture that posts to it.
  TRecorder() : window_{reinterpret_cast<uint64_t>(this), &TRecorder::Post} {}
  const VtMp3Window* Window() const { return &window_; }

  // Hands out a copy made under the lock, because the capture's thread may still be appending
  // while the test's thread reads.
  std::string Data() {
    std::lock_guard lock(lock_);
    return data_;
  }
  std::vector<std::string> Statuses() {
    std::lock_guard lock(lock_);
    return statuses_;
  }
  std::string AllStatuses() {
    std::string all;
    for (const std::string& text : Statuses()) all += text + "\n";
    return all;
  }
  // Waits until `bytes` of data arrived; false when the capture posted its
  // end first or nothing came for a long while.
  bool WaitForData(size_t bytes) {
    // wait_for tests the condition before it first sleeps, so data that arrived before this call
    // still counts. It gives the lock up while sleeping, which lets Post take it.
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return data_.size() >= bytes; });
  }

 private:
  // Static, because the window holds a plain function pointer; the handle brings the recorder
  // back. Data and status texts are answered with 1, other messages with 0.
  static int Post(uint64_t handle, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* self = reinterpret_cast<TRecorder*>(handle);
    std::lock_guard lock(self->lock_);
    if (message == kMsgData) {
      // A data post carries the address of the bytes in wParam and their count in lParam. They are
      // copied here, so the recorder does not depend on the sender's buffer after the post
      // returns.
      self->data_.append(reinterpret_cast<const char*>(wParam), static_cast<size_t>(lParam));
    } else if (message == kMsgStatus) {
      // A status post carries a NUL-terminated text in wParam; lParam is not looked at.
      self->statuses_.emplace_back(reinterpret_cast<const char*>(wParam));
    } else {
      return 0;
    }
    self->changed_.notify_all();
    return 1;
  }

  VtMp3Window window_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string data_;
  std::vector<std::string> statuses_;
};

// The folder is set before the load, because the loader is to find the freshly built library
// there. A failed load marks the test as failed and returns an empty static table, so the
// reference stays valid for the caller.
const net::TMp3Library& Library() {
  net::SetMp3LibraryFolder(vt::testing::BuiltFolder("vt_mp3capture"));
  const net::TMp3Library* library = net::LoadMp3Library();
  EXPECT_NE(library, nullptr) << "no " << VT_MP3_LIBRARY_FILE_NAME << " in "
                              << vt::testing::BuiltFolder("vt_mp3capture");
  static const net::TMp3Library none{};
  return library != nullptr ? *library : none;
}

// Runs a capture on a thread of its own, as the client's hand-off thread does.
class TRunningCapture {
 public:
  TRunningCapture(TRecorder& recorder, const std::string& url, const std::string& user = "",
                  const std::string& password = "")
      : library_(Library()) {
    // The handle is made on the calling thread before the other thread starts, so OpenMFile finds
    // it set and Close() can be called as soon as the constructor is done.
    handle_ = library_.InitMFile(recorder.Window(), url.c_str(), user.c_str(), password.c_str());
    thread_ = std::thread([this] { library_.OpenMFile(handle_); });
  }
  // Leaving the scope waits until OpenMFile has returned; destroying a thread that is still
  // joinable would end the program. Nothing is closed here, so a capture that does not end by
  // itself needs Close() first.
  ~TRunningCapture() { Join(); }
  void Close() { library_.CloseMFile(handle_); }
  void Join() {
    // The check lets a test join by hand and the destructor join again without harm.
    if (thread_.joinable()) thread_.join();
  }

 private:
  const net::TMp3Library& library_;
  uint32_t handle_ = 0;
  std::thread thread_;
};

TEST(Mp3CaptureTest, CapturesGstreamerMp3StreamIntoAFileThatFfprobeReadsAsMp3) {
  testing::TGstRtspServer server(testing::kGstMp3Stream);
  ASSERT_TRUE(server.Start());
  TRecorder recorder;
  {
    TRunningCapture capture(recorder, server.Url());
    // Asking for 20000 bytes makes sure that ffprobe later gets a good run of audio and not just
    // the first packets.
    ASSERT_TRUE(recorder.WaitForData(20000)) << recorder.AllStatuses();
    // Closing from this thread ends the capture that runs on the other one.
    capture.Close();
  }
  // The capture's thread was joined at the end of the block above, so the list is final and its
  // last entry is the closing text.
  const std::vector<std::string> statuses = recorder.Statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), "Connecting to 127.0.0.1:" + std::to_string(server.Port()) + " ...");
  EXPECT_EQ(statuses.back(), "Capture closed.");

  testing::TTempFolder folder;
  const std::string file = folder.Path("capture.mp3");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // ffprobe opens it. Binary mode keeps the bytes from being changed as line ends.
  std::ofstream(file, std::ios::binary) << recorder.Data();
  const std::string ffprobe = testing::RequireProgram("ffprobe");
  std::string probe;
  // The "default=nw=1" format drops the section lines and leaves plain key=value lines, which the
  // searches below rely on.
  ASSERT_TRUE(testing::RunProgram({ffprobe, "-v", "error", "-show_entries", "stream=codec_type,codec_name",
                                   "-show_entries", "format=format_name", "-of", "default=nw=1", file},
                                  "", &probe));
  EXPECT_NE(probe.find("codec_name=mp3"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_type=audio"), std::string::npos) << probe;
  EXPECT_NE(probe.find("format_name=mp3"), std::string::npos) << probe;
}

TEST(Mp3CaptureTest, WrongPathEndsWithTheServersStatusText) {
  testing::TGstRtspServer server(testing::kGstMp3Stream);
  ASSERT_TRUE(server.Start());
  TRecorder recorder;
  {
    TRunningCapture capture(recorder, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/missing");
  }  // returns by itself
  EXPECT_NE(recorder.AllStatuses().find("The server refused DESCRIBE: 404 Not Found"), std::string::npos)
      << recorder.AllStatuses();
  EXPECT_TRUE(recorder.Data().empty());
}

// --- scripted servers --------------------------------------------------------

std::string CSeqOf(const std::string& request) {
  // A reply has to repeat the CSeq of its request. From "CSeq: 3" the text behind the five
  // characters of the name is " 3", and dropping the spaces leaves "3".
  const size_t at = request.find("CSeq:");
  if (at == std::string::npos) return "0";
  const size_t end = request.find("\r\n", at);
  std::string value = request.substr(at + 5, end - at - 5);
  return value.substr(value.find_first_not_of(' '));
}

bool Answer(testing::TScriptedConnection& connection, const std::string& request, const std::string& head,
            const std::string& body = "") {
  // `head` starts with the status, such as "200 OK", and may bring further header lines joined by
  // "\r\n", since it is placed before the CSeq line. Content-Length is written just for replies
  // with a body.
  return connection.Send("RTSP/1.0 " + head + "\r\nCSeq: " + CSeqOf(request) + "\r\n" +
                         (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" +
                         body);
}

constexpr char kMp3Description[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=test\r\nt=0 0\r\n"
    "m=audio 0 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\na=control:track1\r\n";

std::string Frame(uint8_t channel, const std::string& packet) {
  // The length goes out high byte first. Frame(1, "rtcp") gives '$', 1, 0, 4 and then the four
  // letters.
  return std::string{'$', static_cast<char>(channel), static_cast<char>(packet.size() >> 8),
                     static_cast<char>(packet.size() & 0xFF)} +
         packet;
}

// An RTP packet (version 2, type 14) with the MPEG-audio header and `audio`.
std::string MpaPacket(const std::string& audio, uint16_t offset = 0, uint8_t first = 0x80) {
  // Twelve header bytes: first byte, type 14, sequence 1, timestamp 0, SSRC 1. The braces choose
  // the constructor that takes a list of characters, so the zeros are stored as bytes. The
  // sequence is the same in all these packets; the fragment offset is what tells a start from a
  // continuation.
  std::string packet{static_cast<char>(first), 14, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  packet += std::string{0, 0, static_cast<char>(offset >> 8), static_cast<char>(offset & 0xFF)};
  return packet + audio;
}

struct TScriptedCase {
  const char* Name;
  std::string Description;  // the DESCRIBE body
  std::string Stream;       // what follows the PLAY reply
  const char* Status;       // a part of the last status text
  const char* Data;         // what the capture delivered
  bool TornDown = false;    // a TEARDOWN followed (the connection still worked)
};

class Mp3CaptureScriptedTest : public ::testing::TestWithParam<TScriptedCase> {};

// Runs one capture against a server that answers properly up to PLAY, then sends the case's bytes.
// The end is judged by the last status text, the delivered data and whether the last request was a
// TEARDOWN.
TEST_P(Mp3CaptureScriptedTest, EndsWithAStatusTextAndOnlyTheGoodData) {
  const TScriptedCase& scripted = GetParam();
  std::mutex lock;
  std::vector<std::string> requests;
  std::atomic<bool> served{false};
  testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](testing::TScriptedConnection& connection) {
    // Sets the flag on whichever return the handler takes, so the wait below does not depend on
    // the way the conversation ended.
    struct TServed {
      std::atomic<bool>& flag;
      ~TServed() { flag = true; }
    } servedOnReturn{served};
    for (;;) {
      const std::string request = connection.ReadRequest();
      if (request.empty()) return;
      {
        // The handler runs on the server's side while the capture is going on, so the list is
        // guarded.
        std::lock_guard guard(lock);
        requests.push_back(request);
      }
      const std::string method = request.substr(0, request.find(' '));
      if (method == "DESCRIBE") {
        if (!Answer(connection, request, "200 OK\r\nContent-Type: application/sdp", scripted.Description)) return;
      } else if (method == "SETUP") {
        // The reply puts RTP on channel 0 and RTCP on channel 1, which is why the "rtcp" frame in
        // kGood must not show up in the delivered data.
        if (!Answer(connection, request,
                    "200 OK\r\nSession: 77;timeout=60\r\nTransport: "
                    "RTP/AVP/TCP;unicast;interleaved=0-1"))
          return;
      } else if (method == "PLAY") {
        if (!Answer(connection, request, "200 OK\r\nSession: 77") || !connection.Send(scripted.Stream)) return;
        // Cases that expect a closed connection leave here, right after the stream. The others go
        // on reading, so that a TEARDOWN can still arrive and be recorded.
        if (std::string(scripted.Status).find("closed the connection") != std::string::npos) return;
      } else if (!Answer(connection, request, "200 OK")) {
        return;
      }
    }
  }));
  TRecorder recorder;
  { TRunningCapture capture(recorder, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/live", "user", "pass"); }
  const std::vector<std::string> statuses = recorder.Statuses();
  ASSERT_FALSE(statuses.empty());
  // The scripted text is a part of the last status, so the wording around it may change without
  // breaking the cases.
  EXPECT_NE(statuses.back().find(scripted.Status), std::string::npos) << recorder.AllStatuses();
  EXPECT_EQ(recorder.Data(), scripted.Data);
  // The capture's close sends its TEARDOWN and then closes the connection;
  // stopping the server before it has read them would lose the TEARDOWN.
  for (int wait = 0; wait < 6000 && !served; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server.Stop();
  // The list is read without the lock from here on, which relies on Stop() having ended the
  // handler.
  ASSERT_FALSE(requests.empty());
  // The credentials go out with the very first request, before the server has asked for them. The
  // text is the Base64 form of "user:pass".
  EXPECT_NE(requests.front().find("Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos) << requests.front();
  // Comparing for equality checks both ways: a case without TornDown fails if a TEARDOWN was the
  // last request.
  EXPECT_EQ(requests.back().starts_with("TEARDOWN rtsp://127.0.0.1:"), scripted.TornDown) << requests.back();
}

// Two whole packets with an RTCP frame between them. A capture that skips channel 1 and strips the
// headers delivers "ABCD".
const std::string kGood = Frame(0, MpaPacket("AB")) + Frame(1, "rtcp") + Frame(0, MpaPacket("CD"));

// Broken input follows kGood in the fault cases, so "ABCD" also shows that earlier audio is kept.
// FrameCutShort sends 9 of 24 bytes. SourcesBeyondPacket claims 15 sources, so its headers would
// end at 12 + 60 = 72 in an 18-byte packet. ExtensionBeyondPacket claims 0x4000 words, 65536
// bytes, where 4 follow. In NoMp3Track the audio type 14 is mapped to L16, which overrides its
// usual meaning, so the capture stops after DESCRIBE with no session to tear down.
INSTANTIATE_TEST_SUITE_P(
    BrokenServers, Mp3CaptureScriptedTest,
    ::testing::Values(
        TScriptedCase{"GoodFramesThenClose", kMp3Description, kGood, "the server closed the connection", "ABCD"},
        TScriptedCase{"FrameCutShort", kMp3Description, kGood + Frame(0, MpaPacket("EFGH")).substr(0, 9),
                      "the server closed the connection", "ABCD"},
        TScriptedCase{"ShortRtpPacket", kMp3Description, kGood + Frame(0, "\x80\x0e\x00"), "too short", "ABCD", true},
        TScriptedCase{"NoRoomForPayloadHeader", kMp3Description, kGood + Frame(0, MpaPacket("").substr(0, 14)),
                      "too short", "ABCD", true},
        TScriptedCase{"SourcesBeyondPacket", kMp3Description, kGood + Frame(0, MpaPacket("xy", 0, 0x8F)), "too short",
                      "ABCD", true},
        TScriptedCase{"ExtensionBeyondPacket", kMp3Description,
                      kGood + Frame(0, std::string("\x90\x0e\0\1\0\0\0\0\0\0\0\1\0\0\x40\0", 16) + "abcd"), "extension",
                      "ABCD", true},
        TScriptedCase{"PaddingBeyondPacket", kMp3Description, kGood + Frame(0, MpaPacket("xy\xff", 0, 0xA0)), "padding",
                      "ABCD", true},
        TScriptedCase{"WrongVersion", kMp3Description, kGood + Frame(0, MpaPacket("xy", 0, 0x40)), "version", "ABCD",
                      true},
        TScriptedCase{"ContinuationWithoutStartIsDropped", kMp3Description, Frame(0, MpaPacket("zz", 5)) + kGood,
                      "the server closed the connection", "ABCD"},
        TScriptedCase{"NoMp3Track",
                      "v=0\r\ns=video\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                      "m=audio 0 RTP/AVP 14\r\na=rtpmap:14 L16/44100\r\n",
                      "", "no MP3 audio track", ""}),
    [](const ::testing::TestParamInfo<TScriptedCase>& info) { return std::string(info.param.Name); });

TEST(Mp3CaptureTest, CloseEndsACaptureWhoseServerStaysSilent) {
  testing::TScriptedServer server;
  // The handler accepts the connection and sends nothing, so the capture is left waiting for its
  // first reply.
  ASSERT_TRUE(server.Start([](testing::TScriptedConnection& connection) { connection.WaitForClose(); }));
  TRecorder recorder;
  TRunningCapture capture(recorder, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/silent");
  // Wait for the connection, then close: OpenMFile returns without a reply.
  for (int step = 0; step < 6000 && server.Accepted() == 0; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Called once the server has accepted, so it interrupts a capture that is already connected and
  // not one still on its way.
  capture.Close();
  // Joining by hand before the checks makes the status list final; the destructor's join then
  // finds nothing to do.
  capture.Join();
  EXPECT_EQ(server.Accepted(), 1) << recorder.AllStatuses();
  // The step that was cut short reports no fault of its own.
  EXPECT_EQ(recorder.AllStatuses(),
            "Connecting to 127.0.0.1:" + std::to_string(server.Port()) + " ...\nCapture closed.\n");
}

TEST(Mp3CaptureTest, BadUrlAndRefusedConnectionEndWithAStatusText) {
  // Nothing is expected to listen on a port that was just found free, so the last case gets its
  // connection refused.
  const int port = testing::FreeLoopbackPort();
  // The second URL has the right scheme but a port above 65535, so it must fail as a URL before a
  // connection is tried.
  const struct {
    std::string Url;
    const char* Status;
  } cases[] = {
      {"http://127.0.0.1/x", "Not an RTSP URL"},
      {"rtsp://127.0.0.1:99999/x", "Not an RTSP URL"},
      {"rtsp://127.0.0.1:" + std::to_string(port) + "/x", "Could not connect to 127.0.0.1:"},
  };
  // A new recorder for each URL keeps the texts of one case out of the next.
  for (const auto& c : cases) {
    TRecorder recorder;
    { TRunningCapture capture(recorder, c.Url); }
    ASSERT_FALSE(recorder.Statuses().empty()) << c.Url;
    EXPECT_NE(recorder.Statuses().back().find(c.Status), std::string::npos) << c.Url << "\n" << recorder.AllStatuses();
  }
}

}  // namespace
}  // namespace vt::mp3capture
