// VLC on 127.0.0.1 as an MMS-over-HTTP server (its "mmsh" stream output with
// the ASF muxer), paused until the test lets it play.
//
// VLC refuses to run as root, so it runs as the account "nobody" (setpriv),
// in its own process group like every test server, stopped by its process
// id. The source is copied into the server's own folder, readable by that
// account. Header-only so that the support library's file list stays as is.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "tests/support/folder_server.h"
#include "tests/support/loopback_client.h"

namespace vt::testing {

class TVlcMmsServer : public TFolderServer {
 public:
  // Serves the media file `source` once, paused. False, with a test
  // failure, when VLC is missing or does not start.
  bool Start(const std::string& source) {
    const std::string setpriv = RequireProgram("setpriv");
    const std::string vlc = RequireProgram("cvlc");
    if (setpriv.empty() || vlc.empty()) return false;
    const std::string home = work_.Path("home");
    const std::string media = work_.Path("source.wmv");
    chmod(work_.Root().c_str(), 0755);
    mkdir(home.c_str(), 0777);
    chmod(home.c_str(), 0777);
    {
      std::ifstream in(source, std::ios::binary);
      std::ofstream out(media, std::ios::binary);
      out << in.rdbuf();
      if (!in || !out) {
        ADD_FAILURE() << "cannot copy " << source;
        return false;
      }
    }
    chmod(media.c_str(), 0644);
    return StartOnFreePort([&] {
      rcPort_ = FreeLoopbackPort();
      return server_.Start({setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "HOME=" + home, vlc,
                            "-q", "--no-loop", "--file-caching=0", "--start-paused", "--extraintf", "rc", "--rc-host",
                            "127.0.0.1:" + std::to_string(rcPort_), media, "vlc://quit", "--sout",
                            "#std{access=mmsh,mux=asfh,dst=127.0.0.1:" + std::to_string(port_) + "}"},
                           work_.Path("vlc.log"), port_, 20000);
    });
  }

  // Lets the paused source play ("play" resumes; "pause" would toggle, and a
  // toggle that lands before the input is paused stops it instead). False when
  // the control port does not answer.
  bool Play() {
    TLoopbackClient control;
    if (!control.Connect(rcPort_)) return false;
    return control.Send("play\n");
  }

  void Stop() { server_.Stop(); }

 private:
  int rcPort_ = 0;
};

}  // namespace vt::testing
