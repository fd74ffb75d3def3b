// nginx on 127.0.0.1 serving a folder, for HTTP and HTTPS tests.
#pragma once

#include <memory>
#include <string>

#include "tests/support/folder_server.h"
#include "tests/support/test_certificates.h"

namespace vt::testing {

// ConfigFolder() holds its logs too (access.log, error.log).
class TNginxServer : public TFolderServer {
 public:
  // Under StartTls(..., askClientCertificate = true) this path answers 200 with
  // one text line: the verification result ("NONE" when the client sent no
  // certificate) and the client certificate's subject ("" when none), e.g.
  // "FAILED:... CN=vistrel-test-client".
  static constexpr char kClientCertificatePath[] = "/client-certificate";

  TNginxServer() = default;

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

  // "http://127.0.0.1:PORT" (or "https://..." after StartTls) followed by `path` (which starts with "/").
  std::string Url(const std::string& path) const;
  // The authority, server and client certificates of StartTls, in ConfigFolder().
  const TTestCertificates& Certificates() const { return certificates_; }

 private:
  bool Launch(const std::string& documentRoot, const std::string& listenOptions, const std::string& serverDirectives);

  TTestCertificates certificates_;
  bool tls_ = false;
};

// Directives for an nginx server block that serve TLS with these certificates;
// with `askClientCertificate`, also requests an optional, unchecked client
// certificate and adds the kClientCertificatePath location. The `listen`
// directive itself needs the "ssl" option.
std::string NginxTlsDirectives(const TTestCertificates& certificates, bool askClientCertificate);

}  // namespace vt::testing
