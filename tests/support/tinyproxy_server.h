// tinyproxy on 127.0.0.1 as a CONNECT (and plain HTTP) proxy, for tests.
#pragma once

#include <string>

#include "tests/support/folder_server.h"

namespace vt::testing {

// Allows CONNECT to any port and needs no credentials. Stopped when
// destroyed. server.log in ConfigFolder() holds tinyproxy's own log.
class TTinyproxyServer : public TFolderServer {
 public:
  // Proxies on a free port. False, with a test failure, when tinyproxy is
  // missing or does not start.
  bool Start();
  void Stop() { server_.Stop(); }
};

}  // namespace vt::testing
