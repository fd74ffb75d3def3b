// vsftpd on 127.0.0.1 serving a folder over FTP, for tests.
#pragma once

#include <string>

#include "tests/support/folder_server.h"

namespace vt::testing {

// Read-only FTP: anonymous login (USER anonymous, 331, then any password),
// passive mode on a port range of its own, active mode (PORT) and REST. Paths
// are relative to the served folder. Each command and reply is logged to
// Log(). Stopped when destroyed. Needs root: vsftpd chroots into the folder
// and drops to the `ftp` account.
//
// The optional named user is a virtual user: a PAM service file
// /etc/pam.d/vistrel-test-ftp-PORT checks its password (pam_pwdfile against a
// file in ConfigFolder()) and vsftpd maps it to the package's `ftp` account,
// so no system account is made. The service file is removed by Stop().
class TVsftpdServer : public TFolderServer {
 public:
  TVsftpdServer() = default;
  ~TVsftpdServer() { Stop(); }

  // Serves `folder` (its files must be readable by others, as 0644 files in a
  // 0755 folder are; `folder` itself is made 0755 and must not be writable by
  // the `ftp` account) on a free port. With a non-empty `user`, that user logs
  // in with `password` and sees the same folder; a wrong password gets 530.
  // False, with a test failure, when vsftpd is missing or does not start.
  bool Start(const std::string& folder, const std::string& user = "", const std::string& password = "");
  void Stop();

  // The inclusive range of ports that passive replies name.
  int PassiveMinPort() const { return passiveMin_; }
  int PassiveMaxPort() const { return passiveMax_; }
  // "ftp://127.0.0.1:PORT" followed by `path` (which starts with "/").
  std::string Url(const std::string& path) const;
  // vsftpd's log: logins, transfers and every FTP command and reply.
  std::string Log() const { return work_.Path("vsftpd.log"); }

 private:
  std::string pamService_;
  int passiveMin_ = 0;
  int passiveMax_ = 0;
};

}  // namespace vt::testing
