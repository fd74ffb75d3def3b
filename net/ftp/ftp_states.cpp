/*
 * Drives the FTP control dialogue: FtpStep passes the class of each reply to the handler for the
 * current state, and the handler sets the next state and sends the next command. A new connection
 * goes through USER, PASS, CWD and TYPE, then PASV or PORT, an optional REST, and RETR or LIST. A
 * file of unknown length first takes a detour through a LIST probe and, if that gives no length,
 * SIZE. Refusals that mean a bad login, a missing file or a folder become HTTP-style 401, 404 and
 * 302 replies. A kept connection enters through ReuseFtpConnection, which waits until the previous
 * transfer's final replies are in.
 */
#include "net/ftp/ftp_states.h"

#include "foundation/text/string_scan.h"
#include "net/client/http_response.h"
#include "net/client/log_texts.h"
#include "net/ftp/ftp_replies.h"

namespace vt::net::ftp {
namespace {

constexpr int kReuseWaitMs = 20000;

// Reply phrases, matched anywhere in the reply without regard to case.
constexpr std::string_view kLoginRefusal[] = {"cannot log in",      "not logged in",
                                              "login incorrect",    "bad password",
                                              "password incorrect", "only anonymous logins are allowed"};
// Overrides kLoginRefusal: a reply that also mentions the session limit ends as a plain failure
// and not as a 401 about the credentials.
constexpr std::string_view kSessionLimit[] = {"only one session"};
// vsftpd answers a RETR of a missing file with "550 Failed to open file." and
// nothing more specific; others say "550 a.zip: No such file or directory".
constexpr std::string_view kNotFound[] = {"no such file", "directory not found", "can only retrieve regular files",
                                          "prohibited file name", "failed to open file"};
// Marks a path that names a folder; FtpStateTransferResp answers it with a redirect to the same
// path plus "/".
constexpr std::string_view kNotAFile[] = {"not a plain file"};

// The string ends inside the quoted realm; SynthesizeUnauthorized appends the host, the closing
// quote and the blank line.
constexpr char kUnauthorizedStart[] = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"FTP ";
constexpr char kNotFoundHeader[] = "HTTP/1.0 404 Not Found\r\n\r\n";
constexpr char kMovedStart[] = "HTTP/1.0 302 Moved\r\nLocation: ";

bool LoginRefused(const std::string& reply) {
  return foundation::ContainsAnyNoCase(reply, kLoginRefusal) && !foundation::ContainsAnyNoCase(reply, kSessionLimit);
}

bool SynthesizeUnauthorized(THTTPClient& c) {
  return SynthesizeReply(c, kUnauthorizedStart + c.Host() + "\"\r\n\r\n", 401);
}

bool ResumeKeptConnection(THTTPClient& c, TFtpSession& s);

// --- the states: one function per reply handled ------------------------------

bool FtpStateGreeting(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass > 3) return c.FailTransfer("FTP server access denied.");
  std::string user = c.User().empty() ? "anonymous" : c.User();
  // This proxy takes its target from the user name: "anonymous@host", or "anonymous@host:2121"
  // when the port is not 21.
  if (c.ProxyKind == kProxyFtpOnly) {
    user += "@" + c.Host();
    if (c.Port() != 21) user += ":" + std::to_string(c.Port());
  }
  s.State = kStateUser;
  return SendCommand(c, "Logging on...", "USER " + user);
}

bool SendPassword(THTTPClient& c, TFtpSession& s) {
  // A user name without a password sends an empty password; the default one goes out when both are
  // empty.
  const bool named = !c.User().empty() || !c.Password().empty();
  std::string password = named ? c.Password() : kDefaultFtpPassword;
  if (named) {
    // The challenge, if there is one, stands in the USER reply still held in s.Reply, so this has
    // to run before another read replaces it.
    const std::string otp = OneTimePassword(s.Reply, password);
    if (!otp.empty()) password = otp;
  }
  return SendCommand(c, "Sending password...", "PASS " + password);
}

bool SendCwd(THTTPClient& c, TFtpSession& s) {
  s.State = kStateCwd;
  // Kept until the reply comes, when FtpStateCwdResp copies it to CurrentDirectory on success.
  s.DirectoryAsked = c.Directory;
  return SendCommand(c, "Changing directory...", "CWD " + FtpPathArgument(c.Directory));
}

bool FtpStateUserResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass == 1 || replyClass == 3) {
    // Without a folder the PASS reply is handled as a CWD reply, which leads straight to TYPE. The
    // cleared DirectoryAsked tells that handler that a refusal concerns the login and not a
    // folder.
    s.State = c.Directory.empty() ? kStateCwd : kStatePass;
    s.DirectoryAsked.clear();
    return SendPassword(c, s);
  }
  if (replyClass == 2) {  // logged in without a password
    if (!c.Directory.empty()) return SendCwd(c, s);
    s.State = kStateType;
    return SendType(c);
  }
  if (LoginRefused(s.Reply)) return SynthesizeUnauthorized(c);
  return c.FailTransfer("User access denied.");
}

bool FtpStatePassResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass <= 3) return SendCwd(c, s);
  if (LoginRefused(s.Reply)) return SynthesizeUnauthorized(c);
  return c.FailTransfer("Logon failed.");
}

bool FtpStateCwdResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass <= 3) {
    // After a PASS without a folder this stores an empty name; on a resumed connection it writes
    // the same folder back.
    s.CurrentDirectory = s.DirectoryAsked;
    s.State = kStateType;
    return SendType(c);
  }
  // The server refused the folder, so the file is requested by its whole path from the current
  // one. Clearing DirectoryAsked marks that no folder change is pending.
  if (!s.DirectoryAsked.empty()) {
    if (!c.Log("Change directory failed.", kLogInfo)) return false;
    s.DirectoryAsked.clear();
    c.FileName = c.Path();
    s.State = kStateType;
    return SendCommand(c, "Setting binary connection...", "TYPE I");
  }
  if (LoginRefused(s.Reply)) return SynthesizeUnauthorized(c);
  return c.FailTransfer("Logon failed.");
}

bool FtpStateSizeResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass <= 3) {
    // A length learnt earlier is kept. When LearnLength ends the transfer at the size limit, the
    // result is still true as long as the client exists.
    if (s.ContentLength < 0) {
      bool alive = true;
      if (!LearnLength(c, s, SizeReplyValue(s.Reply), alive)) return alive;
    }
  } else if (replyClass == 5 && s.ManyEntries) {
    // The path names a folder: send the owner to its listing.
    c.Active = false;
    return SynthesizeReply(c, kMovedStart + c.GetURL() + "/\r\nContent-Length: 0\r\n\r\n", 302);
  } else if (s.ContentLength < 0) {
    // 0 and not -1: a negative length would make FtpStateTypeResp choose the LIST probe again,
    // while 0 lets it go on to RETR.
    s.ContentLength = 0;  // read until the server closes
  }
  s.State = kStateType;
  return SendType(c);
}

bool FtpStateTypeResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  // A file whose length is still unknown takes the LIST path too, where the listing serves as the
  // length probe.
  const bool listFirst = c.IsListing || s.ContentLength < 0;
  if (replyClass > 3) return c.FailTransfer(listFirst ? "ASCII mode failed." : "Binary mode failed.");
  s.State = listFirst ? kStatePasvBeforeList : kStatePasvBeforeRetr;
  // PASV and PORT share the state set above, so one handler reads either reply and tells them
  // apart by PassiveFTP.
  if (c.PassiveFTP) return SendCommand(c, "Requesting passive mode...", "PASV");
  return OpenActiveDataSocket(c);
}

bool SendRetr(THTTPClient& c, TFtpSession& s) {
  s.State = kStateTransfer;
  return SendCommand(c, "Starting transfer...", "RETR " + FtpPathArgument(c.FileName));
}

bool FtpStatePasvBeforeRetrResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass == 2) {
    if (c.PassiveFTP && !OpenPassiveDataSocket(c, s)) return false;
    // The transfer may have ended while the data connection was being opened; then no further
    // command may go out.
    if (!c.Active) return true;
    // A negative RangeEnd asks for the last bytes of the file: -500 with a length of 2000 gives
    // Position 1500. If the file is no longer than that, Position stays unchanged.
    if (c.RangeEnd < 0 && -c.RangeEnd < s.ContentLength) c.Position = s.ContentLength + c.RangeEnd;
    if (c.Continuing || c.RangeStart > 0 || c.RangeEnd < 0) {
      // The REST reply arrives in the state shared with LIST, and RestSent tells the two apart.
      // Without it a 350 reply would be taken for a PASV or PORT reply and a LIST would follow.
      s.RestSent = true;
      s.State = kStatePasvBeforeList;
      const std::string position = std::to_string(c.Position);
      return SendCommand(c, "Restarting from " + position + ".", "REST " + position);
    }
    return SendRetr(c, s);
  }
  // This can happen once per transfer: FallBackToActive clears PassiveFTP, so a refused PORT
  // reaches the failure below.
  if (replyClass >= 4 && c.PassiveFTP) return FallBackToActive(c);
  return c.FailTransfer(c.PassiveFTP ? "Passive mode failed." : "Port setting failed.");
}

bool FtpStateRestResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  // Cleared first, so that a later reply in this state is read as one to PASV or PORT again.
  s.RestSent = false;
  if (replyClass <= 3) {
    s.Partial = true;
  } else {
    // With ResumeOnFailure set, a refused REST ends the transfer; otherwise it restarts from the
    // first byte.
    if (c.ResumeOnFailure) return c.FailTransfer(kTextRegetNotSupported);
    if (!c.Log(kTextRegetNotSupported, kLogInfo)) return false;
    s.Partial = false;
    c.Position = 0;  // the whole file follows
  }
  return SendRetr(c, s);
}

bool FtpStatePasvBeforeListResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (s.RestSent) return FtpStateRestResp(c, s, replyClass);
  if (replyClass == 2 || replyClass == 3) {
    if (c.PassiveFTP && !OpenPassiveDataSocket(c, s)) return false;
    if (!c.Active) return true;
    s.State = kStateTransfer;
    // Held collects the probe's listing, so remains of earlier data must be gone before the LIST
    // is sent.
    if (!c.IsListing && s.ContentLength < 0) {
      s.LengthProbe = true;
      s.Held.clear();
      return SendCommand(c, "Starting transfer...", "LIST " + FtpPathArgument(c.FileName));
    }
    // A folder listing without a file name sends a bare "LIST", with no trailing blank.
    const std::string argument = c.FileName.empty() ? "" : " " + FtpPathArgument(c.FileName);
    return SendCommand(c, "Starting transfer...", "LIST" + argument);
  }
  if (c.PassiveFTP) return FallBackToActive(c);
  return c.FailTransfer("Port setting failed.");
}

// The RETR or LIST of a file was refused for want of the file.
bool SynthesizeNotFound(THTTPClient& c, TFtpSession& s) {
  bool handled = false;
  if (!PresentHeader(c, kNotFoundHeader, 404, handled)) return false;
  if (handled) return true;
  c.Completed = true;
  // Unlike SynthesizeReply, this can keep the control connection: the transfer is then shut down
  // by hand, with its timer and data sockets, and the connection is left idle for the next start.
  if (!c.KeepFTPAlive) {
    c.CloseTransfer();
  } else {
    c.Active = false;
    StopTimer(c, kTimerMain);
    CloseDataSockets(c);
    // The refusal was the command's final reply: nothing more is owed, so the
    // next start can reuse the connection at once.
    s.State = kStateIdle;
    // The keep-alive timer starts when the connection becomes kept; one that already is keeps its
    // running period.
    if (!c.FtpKeptAlive) {
      c.FtpKeptAlive = true;
      SetTimer(c, kTimerKeepAlive, KeepAliveDelayMs(c));
    }
  }
  if (!c.Log(ReadCompleteText(404), kLogResult)) return false;
  return c.RaiseDone(kDoneComplete);
}

bool FtpStateTransferResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (replyClass == 1) {
    s.State = kStateTransferEnd;
    // The announced count is used when neither the probe nor SIZE gave a length: "(1234 bytes)"
    // sets 1234, while a reply without a count leaves the length as it was.
    if (!s.LengthProbe && s.ContentLength <= 0) {
      const int64_t count = ReplyByteCount(s.Reply);
      bool alive = true;
      if (count >= 0 && !LearnLength(c, s, count, alive)) return alive;
    }
    // Worked out before LengthProbe is cleared, since the flag is part of the test. For a probe,
    // kFlagPreliminary stays unset, so no header goes out for the listing.
    const bool probe = s.LengthProbe || (!c.IsListing && s.ContentLength < 0);
    s.LengthProbe = false;
    if (probe) return true;  // the data are a length probe
    return MarkFlag(c, s, kFlagPreliminary);
  }
  // Neither a 150 nor a refusal: the state stays, and the handler goes on waiting.
  if (replyClass <= 3) return true;
  if (replyClass == 5 && foundation::ContainsAnyNoCase(s.Reply, kNotFound)) return SynthesizeNotFound(c, s);
  // A path that already ends in "/" is not redirected, which would lead the owner to a further
  // slash each time.
  if (replyClass == 5 && foundation::ContainsAnyNoCase(s.Reply, kNotAFile) && !foundation::StrEndsWith(c.Path(), "/")) {
    return SynthesizeReply(c, kMovedStart + c.Path() + "/\r\n\r\n", 302);
  }
  // The probe's LIST was refused. Its data connection is dropped and SIZE is tried instead.
  if (!c.IsListing && s.ContentLength < 0) {
    s.LengthProbe = false;
    CloseDataSockets(c);
    return SendSize(c, s);
  }
  return c.FailTransfer(kTextDataReceiveFailed);
}

// True once the final replies owed by the previous transfer have all come.
bool PreviousTransferEnded(TFtpSession& s, int replyClass) {
  // With 2 owed, a 426 leaves 1 and gives false, and the following 226 leaves 0 and gives true. A
  // preliminary reply is not counted, because && stops before the decrement.
  if (s.AbortRepliesOwed > 0) {
    // After ABOR two final replies come: the transfer's (226 or 426) and the ABOR's.
    return replyClass >= 2 && --s.AbortRepliesOwed == 0;
  }
  return replyClass == 2;
}

bool FtpStateTransferEndResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  if (!PreviousTransferEnded(s, replyClass)) return true;
  // The probe's listing may end before or after the LIST's final reply.
  if (s.ProbeDone) return ContinueAfterProbe(c, s);
  // Idle means that no reply is outstanding, so ReuseFtpConnection may send a command at once.
  s.State = kStateIdle;
  if (c.StartDelay > 0 && c.FtpKeptAlive && !c.Active) SetTimer(c, kTimerMain, 1000);
  return true;
}

bool FtpStateReuseWaitResp(THTTPClient& c, TFtpSession& s, int replyClass) {
  // A reply that does not yet finish the old transfer is swallowed here, so it cannot be mistaken
  // for the answer to the new TYPE.
  if (!PreviousTransferEnded(s, replyClass)) return true;
  s.State = kStateIdle;
  return ResumeKeptConnection(c, s);
}

}  // namespace

// Runs when both the listing and the LIST's final reply are in. A length found in the listing
// leads through TYPE to a new data connection and RETR; without one, SIZE is asked.
bool ContinueAfterProbe(THTTPClient& c, TFtpSession& s) {
  s.ProbeDone = false;
  if (s.ContentLength < 0) return SendSize(c, s);
  s.State = kStateType;
  return SendType(c);
}

// The reply's meaning depends on s.State alone, so a command sent without setting the matching
// state would have its reply handled by the wrong function.
bool FtpStep(THTTPClient& c, TFtpSession& s, int replyClass) {
  switch (s.State) {
    case kStateGreeting:
      return FtpStateGreeting(c, s, replyClass);
    case kStateUser:
      return FtpStateUserResp(c, s, replyClass);
    case kStatePass:
      return FtpStatePassResp(c, s, replyClass);
    case kStateCwd:
      return FtpStateCwdResp(c, s, replyClass);
    case kStateSize:
      return FtpStateSizeResp(c, s, replyClass);
    case kStateType:
      return FtpStateTypeResp(c, s, replyClass);
    case kStatePasvBeforeRetr:
      return FtpStatePasvBeforeRetrResp(c, s, replyClass);
    case kStatePasvBeforeList:
      return FtpStatePasvBeforeListResp(c, s, replyClass);
    case kStateTransfer:
      return FtpStateTransferResp(c, s, replyClass);
    case kStateTransferEnd:
      return FtpStateTransferEndResp(c, s, replyClass);
    case kStateReuseWait:
      return FtpStateReuseWaitResp(c, s, replyClass);
    default:
      return true;  // idle: no reply is expected
  }
}

namespace {

// --- reuse of a kept-alive control connection --------------------------------

// The connection is idle in the folder of the previous transfer: the TYPE
// command starts the new one. Without a known length its reply is taken like
// a CWD reply, which sends TYPE once more and goes on to the length probe.
bool ResumeKeptConnection(THTTPClient& c, TFtpSession& s) {
  // If the TYPE reply is handled as a CWD reply, DirectoryAsked is copied to CurrentDirectory, so
  // it must name the folder the connection is already in.
  s.DirectoryAsked = s.CurrentDirectory;
  s.State = (!c.IsListing && s.ContentLength >= 0) ? kStateType : kStateCwd;
  return SendType(c);
}

}  // namespace

// FtpKeptAlive and its timer are cleared first, since the connection now belongs to a running
// transfer. In any state but idle no command is sent; FtpStateReuseWaitResp resumes once the owed
// replies have come.
bool ReuseFtpConnection(THTTPClient& c, TFtpSession& s) {
  SetTimer(c, kTimerMain, c.TimeOut);
  c.FtpKeptAlive = false;
  StopTimer(c, kTimerKeepAlive);
  if (s.State == kStateIdle) return ResumeKeptConnection(c, s);
  s.State = kStateReuseWait;
  // Uses the same timer id as the TimeOut call above, so the wait for the old replies has its own
  // period of 20 seconds.
  SetTimer(c, kTimerMain, kReuseWaitMs);
  return true;
}

}  // namespace vt::net::ftp
