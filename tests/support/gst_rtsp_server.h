// gst-rtsp-server on 127.0.0.1: a short python3-gi launcher serving a live
// test stream at /test, over RTSP with TCP-interleaved data only: H.264
// video with AAC audio by default, or MP3 audio alone (MPEG-audio RTP
// payload, type 14). Header-only so that the support library's file list
// stays as is.
#pragma once

#include <string>
#include <utility>

#include "tests/support/folder_server.h"

namespace vt::testing {

inline constexpr char kGstRtspLauncher[] = R"py(import sys
import gi
gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import Gst, GstRtsp, GstRtspServer, GLib
Gst.init(None)
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(sys.argv[1])
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch(sys.argv[2])
factory.set_shared(True)
factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
server.get_mount_points().add_factory("/test", factory)
server.attach(None)
GLib.MainLoop().run()
)py";

// The stream the launcher serves: a gst-launch description of the media.
inline constexpr char kGstH264AacStream[] =
    "( videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=10/1"
    " ! x264enc tune=zerolatency ! rtph264pay name=pay0 pt=96"
    " audiotestsrc is-live=true ! audioconvert ! audioresample ! avenc_aac"
    " ! rtpmp4gpay name=pay1 pt=97 )";
inline constexpr char kGstMp3Stream[] =
    "( audiotestsrc is-live=true ! audioconvert ! lamemp3enc ! rtpmpapay name=pay0 pt=14 )";

class TGstRtspServer : public TFolderServer {
 public:
  explicit TGstRtspServer(std::string stream = kGstH264AacStream) : stream_(std::move(stream)) {}

  // False, with a test failure, when python3 or the server does not start.
  bool Start() {
    // Debian's own interpreter: python3-gi is installed for it, not for
    // another python3 that may come first in PATH.
    const std::string python = "/usr/bin/python3";
    const std::string script = work_.Path("launcher.py");
    if (!WriteTextFile(script, kGstRtspLauncher)) return false;
    return StartOnFreePort([&] {
      return server_.Start({python, script, std::to_string(port_), stream_}, work_.Path("gst.log"), port_, 60000);
    });
  }
  void Stop() { server_.Stop(); }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/test"; }

 private:
  std::string stream_;
};

}  // namespace vt::testing
