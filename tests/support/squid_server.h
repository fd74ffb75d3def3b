// squid on 127.0.0.1 as an HTTP proxy (plain requests and CONNECT), for tests.
#pragma once

#include <string>

#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"

namespace vt::testing {

// Caches nothing and allows CONNECT to any port. Stopped when destroyed.
class TSquidServer {
 public:
  TSquidServer() = default;
  ~TSquidServer() { Stop(); }
  TSquidServer(const TSquidServer&) = delete;
  TSquidServer& operator=(const TSquidServer&) = delete;

  // Proxies on a free port. With a non-empty `user`, every request needs Basic
  // proxy credentials `user`:`password` and gets 407 without them. False, with
  // a test failure, when squid or openssl is missing or squid does not start.
  bool Start(const std::string& user = "", const std::string& password = "");
  // Ends squid at once: its orderly shutdown takes seconds and tests gain nothing from it.
  void Stop();

  int Port() const { return port_; }
  // Folder of the configuration and logs (access.log, cache.log).
  const std::string& ConfigFolder() const { return work_.Root(); }
  // One line per request squid handled (its native log format).
  std::string AccessLog() const { return work_.Path("access.log"); }

 private:
  TTempFolder work_;
  TRealServer server_;
  std::string serviceName_;
  int port_ = 0;
};

}  // namespace vt::testing
