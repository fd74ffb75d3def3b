// squid on 127.0.0.1 as an HTTP proxy (plain requests and CONNECT), for tests.
#pragma once

#include <string>

#include "tests/support/folder_server.h"

namespace vt::testing {

// Caches nothing and allows CONNECT to any port. Stopped when destroyed.
// ConfigFolder() holds its logs too (access.log, cache.log).
class TSquidServer : public TFolderServer {
 public:
  TSquidServer() = default;
  ~TSquidServer() { Stop(); }

  // Proxies on a free port. With a non-empty `user`, every request needs Basic
  // proxy credentials `user`:`password` and gets 407 without them. False, with
  // a test failure, when squid or openssl is missing or squid does not start.
  bool Start(const std::string& user = "", const std::string& password = "");
  // Ends squid at once: its orderly shutdown takes seconds and tests gain nothing from it.
  void Stop();

  // One line per request squid handled (its native log format).
  std::string AccessLog() const { return work_.Path("access.log"); }

 private:
  std::string serviceName_;
};

}  // namespace vt::testing
