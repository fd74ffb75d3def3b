// The FTP protocol of THTTPClient: a whole FTP session that looks to the
// owner like an HTTP transfer.
//
// The client synthesizes an HTTP-like header block ("HTTP/1.0 200 OK",
// Content-Length, Content-type, Content-Range for parts; 302, 304, 401, 404
// for the FTP outcomes that mean the same), raises OnHeaders, delivers the
// file (or, for a directory URL, an HTML page made from the listing) through
// OnData and ends with OnDone as HTTP does.
//
// Command order on a fresh connection: greeting, USER, PASS (skipped when
// USER is accepted at once), CWD (without a folder none), TYPE; when the
// file's length is unknown a LIST of its name (then SIZE when the listing
// does not tell) and TYPE again; PASV (or PORT when PASV is refused), REST
// when resuming or reading a range, RETR (LIST for a directory URL), the
// 150 reply, the data, the 226 reply. With KeepFTPAlive the control
// connection stays open for the next Start of the same client until timer 2
// closes it.
//
// The data connection of passive mode always goes to the control
// connection's peer: the address a PASV reply names is ignored, so a server
// cannot point the client at another host.
//
// Main thread only, driven by the client's window.
#pragma once

#include <cstdint>
#include <string>

#include "net/client/protocol_table.h"

namespace vt::net {

class THTTPClient;

// Fills the FTP entry of the protocol table. Main thread, at start-up.
void InstallFtpProtocol();

// The FTP entry's routines (what InstallFtpProtocol installs).
TProtocolHandler FtpProtocolHandler();

}  // namespace vt::net
