// What the real servers of the tests share: a temporary folder of their own
// for the configuration and the logs, the running program, and its port on
// 127.0.0.1.
#pragma once

#include <functional>
#include <string>

#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"

namespace vt::testing {

class TFolderServer {
 public:
  TFolderServer(const TFolderServer&) = delete;
  TFolderServer& operator=(const TFolderServer&) = delete;

  int Port() const { return port_; }
  // Folder of the configuration and the logs.
  const std::string& ConfigFolder() const { return work_.Root(); }

 protected:
  TFolderServer() = default;
  ~TFolderServer() = default;

  // Runs `launch` (the server's configuration written for port_, then
  // server_.Start) on a free port, again on a new one while another program
  // took the port first.
  bool StartOnFreePort(const std::function<bool()>& launch) {
    return vt::testing::StartOnFreePort(server_, port_, launch);
  }

  TTempFolder work_;
  TRealServer server_;
  int port_ = 0;
};

}  // namespace vt::testing
