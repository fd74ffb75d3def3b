// nginx on 127.0.0.1 serving a folder, for HTTP and HTTPS tests.
#pragma once

#include <memory>
#include <string>

#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"

namespace vt::testing {

class TNginxServer {
 public:
  // Under StartTls(..., askClientCertificate = true) this path answers 200 with
  // one text line: the verification result ("NONE" when the client sent no
  // certificate) and the client certificate's subject ("" when none), e.g.
  // "FAILED:... CN=vistrel-test-client".
  static constexpr char kClientCertificatePath[] = "/client-certificate";

  TNginxServer() = default;
  TNginxServer(const TNginxServer&) = delete;
  TNginxServer& operator=(const TNginxServer&) = delete;

  // Serves `documentRoot` on a free port. `serverDirectives` is added inside the
  // server block (locations, gzip ...). False, with a test failure, when
  // nginx is missing or does not start.
  bool Start(const std::string& documentRoot, const std::string& serverDirectives = "");
  // Like Start, but the port speaks only HTTPS with a certificate made now for
  // 127.0.0.1 and localhost (see Certificates()). With `askClientCertificate`
  // the server requests a client certificate without requiring or checking it
  // (ssl_verify_client optional_no_ca) and serves kClientCertificatePath.
  bool StartTls(const std::string& documentRoot, const std::string& serverDirectives = "",
                bool askClientCertificate = false);
  void Stop() { server_.Stop(); }

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" (or "https://..." after StartTls) followed by `path` (which starts with "/").
  std::string Url(const std::string& path) const;
  // Folder of the configuration and logs (access.log, error.log).
  const std::string& ConfigFolder() const { return work_.Root(); }
  // The authority, server and client certificates of StartTls, in ConfigFolder().
  const TTestCertificates& Certificates() const { return certificates_; }

 private:
  bool Launch(const std::string& documentRoot, const std::string& listenOptions, const std::string& serverDirectives);

  TTempFolder work_;
  TRealServer server_;
  TTestCertificates certificates_;
  int port_ = 0;
  bool tls_ = false;
};

// Directives for an nginx server block that serve TLS with these certificates;
// with `askClientCertificate`, also requests an optional, unchecked client
// certificate and adds the kClientCertificatePath location. The `listen`
// directive itself needs the "ssl" option.
std::string NginxTlsDirectives(const TTestCertificates& certificates, bool askClientCertificate);

}  // namespace vt::testing
