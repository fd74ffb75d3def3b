#include "tests/support/vsftpd_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace vt::testing {

namespace {
constexpr int kPassivePorts = 16;
constexpr char kPamFolder[] = "/etc/pam.d";
constexpr char kPamModule[] = "pam_pwdfile.so";
// Debian's `ftp` account: its home exists, which vsftpd insists on (`nobody`
// fails with "500 OOPS: cannot change directory:/nonexistent").
constexpr char kFtpAccount[] = "ftp";

// True when the PAM module that checks the virtual user is installed; a test failure otherwise.
bool PamModuleInstalled() {
  for (const char* dir : {"/lib/x86_64-linux-gnu/security", "/usr/lib/x86_64-linux-gnu/security",
                          "/lib/aarch64-linux-gnu/security", "/usr/lib/aarch64-linux-gnu/security", "/lib/security"}) {
    if (access((std::string(dir) + "/" + kPamModule).c_str(), R_OK) == 0) return true;
  }
  ADD_FAILURE() << kPamModule << " is not installed: run scripts/install-deps.sh (package libpam-pwdfile).";
  return false;
}
}  // namespace

bool TVsftpdServer::Start(const std::string& folder, const std::string& user, const std::string& password) {
  const std::string program = RequireProgram("vsftpd");
  if (program.empty()) return false;
  // Without root vsftpd can neither chroot nor change user; run as the test's
  // user it would serve absolute paths from the machine's root.
  if (geteuid() != 0) {
    ADD_FAILURE() << "the vsftpd helper needs root (the tests run as root)";
    return false;
  }
  // The anonymous session runs as `ftp` inside the folder: it must be able to enter it.
  chmod(folder.c_str(), 0755);
  return StartOnFreePort([&] {
    // The account file of a start that lost its port to another program.
    if (!pamService_.empty()) Stop();
    // A range starting at a port that was just free; vsftpd tries another port of
    // the range when one is taken.
    passiveMin_ = FreeLoopbackPort();
    if (passiveMin_ > 65535 - kPassivePorts) passiveMin_ = 65535 - kPassivePorts;
    passiveMax_ = passiveMin_ + kPassivePorts - 1;
    const std::string dir = work_.Root();
    std::filesystem::create_directories(dir + "/empty");
    std::ostringstream conf;
    conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_ << "\n"
         << "background=NO\nseccomp_sandbox=NO\nsecure_chroot_dir=" << dir << "/empty\n"
         << "anonymous_enable=YES\nno_anon_password=NO\nanon_root=" << folder << "\n"
         << "ftp_username=" << kFtpAccount << "\nwrite_enable=NO\n"
         << "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=" << passiveMin_
         << "\npasv_max_port=" << passiveMax_ << "\n"
         << "port_enable=YES\nconnect_from_port_20=NO\n"
         // A wrong password would otherwise cost a second per attempt.
         << "delay_failed_login=0\n"
         << "xferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file=" << dir << "/vsftpd.log\n";
    if (user.empty()) {
      conf << "local_enable=NO\n";
    } else {
      const std::string openssl = RequireProgram("openssl");
      if (openssl.empty() || !PamModuleInstalled()) return false;
      std::string hash;
      if (!RunProgram({openssl, "passwd", "-1", "-stdin"}, password + "\n", &hash)) {
        ADD_FAILURE() << "openssl passwd -1 failed";
        return false;
      }
      pamService_ = "vistrel-test-ftp-" + std::to_string(port_);
      if (!WriteTextFile(dir + "/users", user + ":" + hash) ||
          !WriteTextFile(std::string(kPamFolder) + "/" + pamService_, "auth required " + std::string(kPamModule) +
                                                                          " nodelay pwdfile=" + dir +
                                                                          "/users\naccount required pam_permit.so\n")) {
        return false;
      }
      conf << "local_enable=YES\nguest_enable=YES\nguest_username=" << kFtpAccount << "\n"
           << "local_root=" << folder << "\nchroot_local_user=YES\npam_service_name=" << pamService_ << "\n";
    }
    if (!WriteTextFile(dir + "/vsftpd.conf", conf.str())) return false;
    return server_.Start({program, dir + "/vsftpd.conf"}, dir + "/server.log", port_);
  });
}

void TVsftpdServer::Stop() {
  server_.Stop();
  if (!pamService_.empty()) unlink((std::string(kPamFolder) + "/" + pamService_).c_str());
  pamService_.clear();
}

std::string TVsftpdServer::Url(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace vt::testing
