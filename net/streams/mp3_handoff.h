// The MP3 hand-off: an RTSP stream that announces an MP3 stream is not
// captured by the client itself. The client closes its RTSP connection and
// hands the URL to the companion library (mp3_library.h), which runs the
// capture on a worker thread of class TMP3RTSPThread and posts data blocks
// and status texts to the client's window; the client stays the owner's
// object and raises its usual events from them (mp3_messages.h).
//
// From the hand-off on, the transfer runs on the protocol table's entry
// kMp3HandoffEntry: its stop (Abort, Restart), its time-out and Finalize
// (message 32788, when the library's capture ended) close a running capture
// through CloseMFile, and so does dropping the hand-off (a fresh start, or
// destroying the client).
//
// Ownership across the threads: the thread never holds the client. It
// copies the window handle, URL and credentials when it is made, and
// shares with the client only a small link (a lock, the capture handle,
// whether the thread still runs), so a client destroyed while the library
// captures is never written to. Main thread only, but for the thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/client/http_client.h"
#include "net/streams/stream_state.h"
#include "platform/thread.h"

namespace vt::net {

// No scheme maps to protocol code 6: its table entry runs the hand-off.
inline constexpr int32_t kMp3HandoffEntry = kProtocolUnused;

// What the client and its capture thread share.
struct TMp3Link {
  std::mutex Lock;
  bool Running = false;      // the thread has not ended yet
  bool HandleKnown = false;  // InitMFile returned and OpenMFile has not
  bool CloseAsked = false;
  uint32_t Handle = 0;
};

// The client's stream state during a hand-off. Dropping it closes a running
// capture.
struct TMp3HandoffState : TStreamState {
  ~TMp3HandoffState() override;
  std::shared_ptr<TMp3Link> Link = std::make_shared<TMp3Link>();
  uint64_t Serial = 0;  // the client's transfer when the hand-off began
};

// The worker thread of one hand-off; frees itself when it ends.
class TMP3RTSPThread : public platform::TThread {
 public:
  TMP3RTSPThread(THTTPClient& client, std::shared_ptr<TMp3Link> link);

 protected:
  void Execute() override;

 private:
  std::shared_ptr<TMp3Link> link_;
  platform::TWindowHandle window_;
  std::string url_, user_, password_;
  uint64_t serial_;
};

// Hands the client's current RTSP transfer to the library: closes the
// connection, replaces the client's stream state (the caller's RTSP state
// is gone when this returns: the caller touches none of it again) and
// starts the thread. The owner has seen the headers with the MP3 type.
bool StartMp3Handoff(THTTPClient& client);

// The hand-off state of the client's current transfer, or null.
TMp3HandoffState* FindMp3Handoff(THTTPClient& client);

// Asks the library to end the client's running capture (CloseMFile); once.
void CloseMp3Capture(THTTPClient& client);

// Fills the table entry of the hand-off.
void InstallMp3Handoff();

}  // namespace vt::net
