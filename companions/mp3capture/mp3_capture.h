// One MP3 capture over RTSP: OPTIONS, DESCRIBE, SETUP of the MPEG-audio
// track over TCP-interleaved channels, PLAY, then the MP3 bytes of every RTP
// packet posted to the client's window as data blocks, with status texts for
// each step and the end. Plain POSIX sockets.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "companions/mp3capture/mpa_frames.h"
#include "companions/mp3capture/rtsp_texts.h"
#include "net/streams/mp3_library_abi.h"

namespace vt::mp3capture {

inline constexpr uint32_t kMsgData = 32790;
inline constexpr uint32_t kMsgStatus = 32791;

class TMp3Capture {
 public:
  // `user` empty: the URL's own user part, if any. Requires a window whose
  // Post may be called from the capture's thread.
  TMp3Capture(const VtMp3Window& window, std::string url, std::string user, std::string password);
  ~TMp3Capture();
  TMp3Capture(const TMp3Capture&) = delete;
  TMp3Capture& operator=(const TMp3Capture&) = delete;

  // Runs the capture until the server ends it, bad data ends it or Close is
  // called; posts only while it runs. Once per capture.
  void Run();
  // Ends a running Run promptly (or makes the next Run end at once). Any
  // thread, any number of times.
  void Close();

 private:
  void Status(const std::string& text);
  bool Connect(const TRtspUrl& url);
  bool WaitFor(short events, int timeoutMs, bool* timedOut = nullptr);
  bool Fill(int timeoutMs = -1, bool* timedOut = nullptr);
  bool SendText(const std::string& text);
  std::string Request(const std::string& method, const std::string& url, const std::string& extra);
  bool Exchange(const std::string& method, const std::string& url, const std::string& extra, TRtspReply& reply,
                std::string* body = nullptr);
  bool ReadReply(TRtspReply& reply, std::string* body);
  bool Handshake();
  bool Receive();
  bool HandleFrame(uint8_t channel, std::span<const uint8_t> body);
  void Teardown();
  void Fail(const std::string& text);

  VtMp3Window window_;
  std::string url_, user_, password_;
  int wake_ = -1;  // eventfd: Close writes to it
  std::atomic<int> socket_{-1};
  std::atomic<bool> closed_{false};
  bool ended_ = false;  // a final status text was posted
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // first unread byte of buffer_
  int cseq_ = 0;
  std::string ioFault_;  // why the last read or send failed
  std::string requestUrl_, session_, authorization_;
  TFragmentTracker tracker_;
  int sessionTimeout_ = 60;
  int rtpChannel_ = 0;
  int payloadType_ = 14;
};

}  // namespace vt::mp3capture
