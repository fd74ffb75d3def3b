// SOCKS proxies on 127.0.0.1 for tests: dante for SOCKS4 and SOCKS5 without
// authentication, microsocks for SOCKS5 with user and password.
#pragma once

#include <string>

#include "tests/support/folder_server.h"

namespace vt::testing {

// One SOCKS server; call one of the Start routines once. Stopped when
// destroyed. server.log in ConfigFolder() holds the server's own log.
class TSocksServer : public TFolderServer {
 public:
  // dante on a free port: SOCKS4 and SOCKS5 with the "no authentication"
  // method, CONNECT to any address; SOCKS5 host names are resolved by dante.
  // SOCKS4a (a host name in a SOCKS4 request) is refused with 0x5b. False, with a test
  // failure, when danted is missing or does not start.
  bool Start();
  // microsocks on a free port: SOCKS5 only, and only with the user/password
  // method and these credentials (clients offering only "no authentication"
  // are refused). False, with a test failure, when microsocks is missing or
  // does not start.
  bool StartWithPassword(const std::string& user, const std::string& password);
  void Stop() { server_.Stop(); }
};

}  // namespace vt::testing
