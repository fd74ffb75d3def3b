// Certificates made with openssl at test start, for TLS servers and clients.
#pragma once

#include <string>

namespace vt::testing {

// A certificate authority, a server certificate for 127.0.0.1 and localhost
// (in subjectAltName) and a client certificate, both signed by that authority,
// all as PEM files in one folder. EC P-256 keys without passphrase. Valid from
// now for two days.
class TTestCertificates {
 public:
  // Makes the files in `folder` (which must exist). False, with a test
  // failure, when openssl is missing or fails.
  bool Make(const std::string& folder);

  // A client that trusts CaFile() accepts the server certificate for
  // "127.0.0.1" and "localhost"; one that does not gets an untrusted-issuer error.
  std::string CaFile() const { return folder_ + "/ca.pem"; }
  std::string ServerCertFile() const { return folder_ + "/server.pem"; }
  std::string ServerKeyFile() const { return folder_ + "/server.key"; }
  // Subject "CN=vistrel-test-client".
  std::string ClientCertFile() const { return folder_ + "/client.pem"; }
  std::string ClientKeyFile() const { return folder_ + "/client.key"; }

 private:
  std::string folder_;
};

}  // namespace vt::testing
