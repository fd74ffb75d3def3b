// nginx on 127.0.0.1 serving a folder, for HTTP tests.
#pragma once

#include <memory>
#include <string>

#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"

namespace vt::testing {

class TNginxServer {
 public:
  TNginxServer() = default;
  TNginxServer(const TNginxServer&) = delete;
  TNginxServer& operator=(const TNginxServer&) = delete;

  // Serves `documentRoot` on a free port. `serverDirectives` is added inside the
  // server block (locations, gzip, TLS ...). False, with a test failure, when
  // nginx is missing or does not start.
  bool Start(const std::string& documentRoot, const std::string& serverDirectives = "");
  void Stop() { server_.Stop(); }

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path` (which starts with "/").
  std::string Url(const std::string& path) const;
  // Folder of the configuration and logs (access.log, error.log).
  const std::string& ConfigFolder() const { return work_.Root(); }

 private:
  TTempFolder work_;
  TRealServer server_;
  int port_ = 0;
};

}  // namespace vt::testing
