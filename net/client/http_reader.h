// Reading the response of an HTTP transfer from the control socket: header
// collection (capped at kMaxResponseHeader), status, length, the size limit
// and the not-modified rules, chunked and ultravox bodies, delivery through
// OnData, the end of the transfer, and the close of the connection with its
// resume of a broken body.
//
// Written as a state machine (THttpReadState, http_transfer.h): every read
// goes to the function of the state the response has reached (status line,
// headers, headerless, body by length, chunked, ultravox), and the close
// notice to the close-and-resume step. The stream protocols add their states
// beside these.
//
// The protocol-table socket step of protocol 0. Main thread only.
#pragma once

#include "net/client/http_client.h"
#include "net/client/protocol_table.h"

namespace vt::net {

// A read, write, connect or close notice of `socket`.
TReadResult HttpSocketEvent(THTTPClient& client, int socket, int event, int error);

}  // namespace vt::net
