/*
 * Writes an nginx configuration into the work folder and starts nginx on it, for plain HTTP or for
 * TLS. Start and StartTls differ in the listen options and directives they pass to Launch. Launch
 * gives StartOnFreePort a lambda that rewrites the configuration for the current port_, so another
 * attempt on a new port does not reuse the old text. Url reads the same port_, so it is of use
 * after a start.
 */
#include "tests/support/nginx_server.h"

#include <unistd.h>

#include <fstream>

namespace vt::testing {

bool TNginxServer::Start(const std::string& documentRoot, const std::string& serverDirectives) {
  return Launch(documentRoot, "", serverDirectives);
}

bool TNginxServer::StartTls(const std::string& documentRoot, const std::string& serverDirectives,
                            bool askClientCertificate) {
  tls_ = true;
  // The certificates must exist before Launch, because the directives name their files.
  if (!certificates_.Make(work_.Root())) return false;
  return Launch(documentRoot, " ssl", NginxTlsDirectives(certificates_, askClientCertificate) + serverDirectives);
}

bool TNginxServer::Launch(const std::string& documentRoot, const std::string& listenOptions,
                          const std::string& serverDirectives) {
  const std::string program = RequireProgram("nginx");
  if (program.empty()) return false;
  return StartOnFreePort([&] {
    const std::string dir = work_.Root();
    std::ofstream conf(dir + "/nginx.conf");
    // As root the workers would run as nobody and could not read a 0700 temporary folder.
    if (geteuid() == 0) conf << "user root root;\n";
    // "daemon off" keeps nginx in the foreground, so the process that server_ starts is the server
    // itself. The temp paths replace built-in folders that an ordinary user may be unable to
    // write.
    conf << "daemon off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log " << dir
         << "/error.log info;\nevents { worker_connections 256; }\nhttp {\n"
         << "  access_log " << dir << "/access.log;\n"
         << "  client_body_temp_path " << dir << "/client_body;\n"
         << "  proxy_temp_path " << dir << "/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
         << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << listenOptions << ";\n    root " << documentRoot << ";\n"
         << serverDirectives << "\n  }\n}\n";
    // Closing flushes the text, so nginx does not read a partial file.
    conf.close();
    return server_.Start({program, "-p", dir, "-c", dir + "/nginx.conf"}, dir + "/server.log", port_);
  });
}

std::string TNginxServer::Url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::string NginxTlsDirectives(const TTestCertificates& certificates, bool askClientCertificate) {
  std::string text = "    ssl_certificate " + certificates.ServerCertFile() + ";\n    ssl_certificate_key " +
                     certificates.ServerKeyFile() + ";\n";
  if (askClientCertificate) {
    text +=
        "    ssl_verify_client optional_no_ca;\n    location = " + std::string(TNginxServer::kClientCertificatePath) +
        " {\n      default_type text/plain;\n      return 200 \"$ssl_client_verify $ssl_client_s_dn\\n\";\n    }\n";
  }
  return text;
}

}  // namespace vt::testing
