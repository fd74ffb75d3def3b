#include "tests/support/tinyproxy_server.h"

#include <unistd.h>

#include <sstream>

namespace vt::testing {

bool TTinyproxyServer::Start() {
  const std::string program = RequireProgram("tinyproxy");
  if (program.empty()) return false;
  return StartOnFreePort([&] {
    const std::string dir = work_.Root();
    std::ostringstream conf;
    // No ConnectPort lines: tinyproxy then allows CONNECT to every port, which
    // the tests need because their servers sit on free high ports.
    conf << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
         << "Timeout 60\nMaxClients 64\nLogLevel Info\nPidFile \"" << dir << "/tinyproxy.pid\"\n";
    // As root it must be told whom to become; it refuses to keep running as root.
    if (geteuid() == 0) conf << "User nobody\nGroup nogroup\n";
    if (!WriteTextFile(dir + "/tinyproxy.conf", conf.str())) return false;
    // -d keeps it in the foreground, so it stays our child and logs to server.log.
    return server_.Start({program, "-d", "-c", dir + "/tinyproxy.conf"}, dir + "/server.log", port_);
  });
}

}  // namespace vt::testing
