#include "tests/support/squid_server.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace vt::testing {

namespace {
constexpr char kAuthHelper[] = "/usr/lib/squid/basic_ncsa_auth";
constexpr char kSquidUser[] = "proxy";
constexpr char kSharedMemoryFolder[] = "/dev/shm";
// squid may need a while on a loaded machine with many tests starting at once.
constexpr int kStartWaitMs = 30000;

// squid drops to the `proxy` user when started as root and then must be able to
// write its logs and read the password file.
bool HandFolderToSquidUser(const std::string& dir) {
  if (geteuid() != 0) return true;
  const passwd* user = getpwnam(kSquidUser);
  if (user == nullptr) {
    ADD_FAILURE() << "no user '" << kSquidUser << "': run scripts/install-deps.sh (the squid package adds it)";
    return false;
  }
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (chown(it->path().c_str(), user->pw_uid, user->pw_gid) != 0) return false;
  }
  return chown(dir.c_str(), user->pw_uid, user->pw_gid) == 0;
}
}  // namespace

bool TSquidServer::Start(const std::string& user, const std::string& password) {
  const std::string program = RequireProgram("squid");
  if (program.empty()) return false;
  return StartOnFreePort([&] {
    // A squid that lost its port to another program may have left its segments.
    if (!serviceName_.empty()) Stop();
    const std::string dir = work_.Root();
    std::ostringstream conf;
    conf << "http_port 127.0.0.1:" << port_ << "\n"
         << "pid_filename " << dir << "/squid.pid\n"
         << "cache_log " << dir << "/cache.log\n"
         << "access_log stdio:" << dir << "/access.log\n"
         << "coredump_dir " << dir << "\n"
         << "cache deny all\ncache_mem 8 MB\nshutdown_lifetime 1 seconds\n"
         << "pinger_enable off\nnetdb_filename none\nvisible_hostname vistrel-test-proxy\n";
    if (!user.empty()) {
      const std::string openssl = RequireProgram("openssl");
      std::string hash;
      if (openssl.empty()) return false;
      if (!RunProgram({openssl, "passwd", "-apr1", "-stdin"}, password + "\n", &hash)) {
        ADD_FAILURE() << "openssl passwd -apr1 failed";
        return false;
      }
      if (!WriteTextFile(dir + "/htpasswd", user + ":" + hash)) return false;
      conf << "auth_param basic program " << kAuthHelper << " " << dir << "/htpasswd\n"
           << "auth_param basic children 2 startup=1 idle=1\n"
           << "auth_param basic realm vistrel-test-proxy\n"
           << "acl authenticated proxy_auth REQUIRED\n"
           << "http_access deny !authenticated\n";
    }
    conf << "http_access allow all\n";
    if (!WriteTextFile(dir + "/squid.conf", conf.str()) || !HandFolderToSquidUser(dir)) return false;
    // squid names its shared memory segments (/dev/shm/NAME-*.shm) after its
    // service name: a name of its own keeps parallel squids apart.
    serviceName_ = "vistrel" + std::to_string(port_);
    return server_.Start({program, "-N", "-n", serviceName_, "-f", dir + "/squid.conf"}, dir + "/server.log", port_,
                         kStartWaitMs);
  });
}

void TSquidServer::Stop() {
  server_.Kill();
  if (serviceName_.empty()) return;
  // Killed squids leave their shared memory segments behind.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kSharedMemoryFolder, ec)) {
    if (entry.path().filename().string().rfind(serviceName_ + "-", 0) == 0) std::filesystem::remove(entry.path(), ec);
  }
  serviceName_.clear();
}

}  // namespace vt::testing
