/*
 * Builds a small certificate chain by running openssl once for each certificate. The authority
 * comes first, since the server and client certificates are signed with its key and certificate.
 * The first failure ends the work and leaves the files made so far.
 */
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/real_server.h"

namespace vt::testing {

namespace {
constexpr char kDays[] = "2";

// `openssl req` arguments that make a fresh EC key in `keyFile` for `subject`.
std::vector<std::string> NewKeyRequest(const std::string& openssl, const std::string& keyFile,
                                       const std::string& subject) {
  // -nodes leaves the key unencrypted, so no program that loads it has to ask for a passphrase.
  return {openssl, "req",   "-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
          keyFile, "-subj", subject,   "-days", kDays};
}
}  // namespace

bool TTestCertificates::Make(const std::string& folder) {
  const std::string openssl = RequireProgram("openssl");
  if (openssl.empty()) return false;
  // Set before the steps are built: the file name methods they call derive their paths from
  // folder_.
  folder_ = folder;
  struct TStep {
    std::string key;
    std::string cert;
    std::string subject;
    std::vector<std::string> extra;
  };
  const TStep steps[] = {
      {ServerKeyFile(),
       ServerCertFile(),
       "/CN=127.0.0.1",
       {"-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-addext", "extendedKeyUsage=serverAuth"}},
      {ClientKeyFile(), ClientCertFile(), "/CN=vistrel-test-client", {"-addext", "extendedKeyUsage=clientAuth"}},
  };
  std::vector<std::string> ca = NewKeyRequest(openssl, folder + "/ca.key", "/CN=Vistrel Test CA");
  // -x509 makes openssl write a self-signed certificate instead of a signing request.
  ca.insert(ca.end(), {"-x509", "-out", CaFile()});
  if (!RunProgram(ca)) {
    ADD_FAILURE() << "openssl could not make the test certificate authority in " << folder;
    return false;
  }
  for (const TStep& step : steps) {
    // `req -CA` signs with our authority in one step (OpenSSL 3).
    std::vector<std::string> argv = NewKeyRequest(openssl, step.key, step.subject);
    // Without the override the certificate would inherit the authority's CA:TRUE from openssl.cnf.
    argv.insert(argv.end(), {"-CA", CaFile(), "-CAkey", folder + "/ca.key", "-out", step.cert, "-addext",
                             "basicConstraints=critical,CA:FALSE"});
    argv.insert(argv.end(), step.extra.begin(), step.extra.end());
    if (!RunProgram(argv)) {
      ADD_FAILURE() << "openssl could not make " << step.cert;
      return false;
    }
  }
  return true;
}

}  // namespace vt::testing
