#include "net/client/http_protocol.h"

#include "net/client/http_client.h"
#include "net/client/http_connect.h"
#include "net/client/http_reader.h"
#include "net/client/protocol_table.h"

namespace vt::net {

void InstallHttpProtocol() {
  TProtocolHandler handler;
  handler.Start = StartHttpTransfer;
  handler.SocketEvent = HttpSocketEvent;
  handler.Timer = HttpTimer;
  handler.LookupAnswer = HttpLookupAnswer;
  SetProtocolHandler(kProtocolHttp, std::move(handler));
}

}  // namespace vt::net
