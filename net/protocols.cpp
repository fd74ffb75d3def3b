// Every protocol the download client speaks, installed into its table.
#include "net/client/file_url.h"
#include "net/client/http_protocol.h"
#include "net/client/internet_transfer.h"
#include "net/client/protocol_table.h"
#include "net/ftp/ftp_client.h"

namespace vt::net {

void InstallBuiltInProtocols() {
  InstallHttpProtocol();
  InstallFtpProtocol();
  InstallFileProtocol();
  InstallInternetProtocol();
}

}  // namespace vt::net
