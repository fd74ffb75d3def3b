/*
 * Runs the install functions of the built-in protocol and message modules one after another; to
 * build in another module, include its header here and add its install call to
 * InstallBuiltInProtocols.
 */
#include "net/protocols.h"

#include "net/bittorrent/torrent_messages.h"
#include "net/client/file_url.h"
#include "net/client/http_protocol.h"
#include "net/client/internet_transfer.h"
#include "net/ftp/ftp_client.h"
#include "net/streams/mms_http.h"
#include "net/streams/mms_tcp.h"
#include "net/streams/mp3_messages.h"
#include "net/streams/pnm_session.h"
#include "net/streams/rtsp_session.h"

namespace vt::net {

void InstallBuiltInProtocols() {
  InstallHttpProtocol();
  InstallFtpProtocol();
  InstallFileProtocol();
  InstallInternetProtocol();
  InstallTorrentMessages();
  InstallMp3Messages();
  InstallMmsHttpProtocol();
  InstallMmsTcpProtocol();
  InstallRtspProtocol();
  InstallPnmProtocol();
}

}  // namespace vt::net
