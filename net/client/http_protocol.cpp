/*
 * Binds the HTTP steps into one handler: start, timer and lookups from http_connect.h, socket
 * events from http_reader.h.
 */
#include "net/client/http_protocol.h"

#include "net/client/http_client.h"
#include "net/client/http_connect.h"
#include "net/client/http_reader.h"
#include "net/client/protocol_table.h"

namespace vt::net {

void InstallHttpProtocol() {
  SetProtocolHandler(kProtocolHttp, SocketProtocol(StartHttpTransfer, HttpSocketEvent, HttpTimer, HttpLookupAnswer));
}

}  // namespace vt::net
