// The control dialogue of an FTP session: one function per reply it
// handles, stepped by FtpStep with the class of each complete reply, and the
// reuse of a kept-alive control connection.
//
// Internal to the FTP module (net/ftp). Main thread only.
#pragma once

#include "net/ftp/ftp_session.h"

namespace vt::net::ftp {

// One step for a reply of class 1 to 5 (the reply text is in `s.Reply`).
// False when the client is gone or began another transfer.
bool FtpStep(THTTPClient& c, TFtpSession& s, int replyClass);

// After a length probe, once both its listing and its final reply are in:
// SIZE when the length is still unknown, else TYPE for the transfer.
bool ContinueAfterProbe(THTTPClient& c, TFtpSession& s);

// Starts a transfer on the kept control connection: at once when it is idle,
// else after the previous transfer's final replies (20 s at most).
bool ReuseFtpConnection(THTTPClient& c, TFtpSession& s);

}  // namespace vt::net::ftp
