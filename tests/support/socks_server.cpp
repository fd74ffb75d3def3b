/*
 * Launches one of two SOCKS proxy programs on loopback. Both Start routines look up their program
 * first, then give StartOnFreePort a lambda that reads port_ when it runs, so the settings match
 * the port in use. dante takes them from a file written just before the launch, microsocks from
 * its arguments.
 */
#include "tests/support/socks_server.h"

#include <unistd.h>

#include <sstream>

namespace vt::testing {

bool TSocksServer::Start() {
  const std::string program = RequireProgram("danted");
  if (program.empty()) return false;
  return StartOnFreePort([&] {
    const std::string dir = work_.Root();
    std::ostringstream conf;
    conf << "logoutput: stderr\n"
         << "internal: 127.0.0.1 port = " << port_ << "\n"
         << "external: 127.0.0.1\n"
         << "socksmethod: none\nclientmethod: none\n";
    // As root dante wants to know whom its workers become.
    if (geteuid() == 0) conf << "user.privileged: root\nuser.unprivileged: nobody\n";
    // dante refuses what no rule passes, and it judges twice: `client pass` admits the connection,
    // `socks pass` the request made over it. Both are needed.
    conf << "client pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }\n"
         << "socks pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }\n";
    if (!WriteTextFile(dir + "/danted.conf", conf.str())) return false;
    return server_.Start({program, "-f", dir + "/danted.conf", "-p", dir + "/danted.pid"}, dir + "/server.log", port_);
  });
}

bool TSocksServer::StartWithPassword(const std::string& user, const std::string& password) {
  const std::string program = RequireProgram("microsocks");
  if (program.empty()) return false;
  return StartOnFreePort([&] {
    const std::string dir = work_.Root();
    return server_.Start({program, "-i", "127.0.0.1", "-p", std::to_string(port_), "-u", user, "-P", password},
                         dir + "/server.log", port_);
  });
}

}  // namespace vt::testing
