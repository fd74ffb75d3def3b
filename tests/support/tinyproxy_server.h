// tinyproxy on 127.0.0.1 as a CONNECT (and plain HTTP) proxy, for tests.
#pragma once

#include <string>

#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"

namespace vt::testing {

// Allows CONNECT to any port and needs no credentials. Stopped when destroyed.
class TTinyproxyServer {
 public:
  TTinyproxyServer() = default;
  TTinyproxyServer(const TTinyproxyServer&) = delete;
  TTinyproxyServer& operator=(const TTinyproxyServer&) = delete;

  // Proxies on a free port. False, with a test failure, when tinyproxy is
  // missing or does not start.
  bool Start();
  void Stop() { server_.Stop(); }

  int Port() const { return port_; }
  // Folder of the configuration; server.log holds tinyproxy's own log.
  const std::string& ConfigFolder() const { return work_.Root(); }

 private:
  TTempFolder work_;
  TRealServer server_;
  int port_ = 0;
};

}  // namespace vt::testing
