// The texts of an FTP control connection: reading reply classes and the
// numbers servers put into replies, and writing command arguments.
//
// Replies (RFC 959): "ddd text\r\n" on one line, or "ddd-text" lines ended by
// a line "ddd text". The class is the first digit: 1 preliminary, 2 done,
// 3 more wanted, 4 try again, 5 refused.
//
// Pure functions: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::net {

// The anonymous password sent when neither a user nor a password is set.
inline constexpr char kDefaultFtpPassword[] = "vistrel@example.com";

// Classes of the complete replies in one read.
struct TFtpReplyClasses {
  int First = 0;   // 0: no complete reply yet
  int Second = 0;  // a second reply in the same read, 0 when none
};

// Reads the classes of the first two complete replies in `text`: a line whose
// first character is a digit 1 to 9 and whose fourth is a blank. With
// `awaitingTransfer` (RETR or LIST sent) a text beginning "150-" counts as
// class 1, since some servers send the first line of a multi-line 150 alone
// and the data begin before the rest.
TFtpReplyClasses ParseFtpReplyClasses(std::string_view text, bool awaitingTransfer);

// A URL path as an FTP command argument: every "%" with two hexadecimal
// digits becomes that byte; a path beginning with " " or "%20" gets "/" in
// front (a leading blank would be lost by servers that trim arguments).
std::string FtpPathArgument(std::string_view path);

// The port a PASV reply names: the text after its first "(" (else after its
// first "=") read as h1,h2,h3,h4,p1,p2; the port is p1 * 256 + p2. The
// address part is read but never used: the data connection goes to the
// control connection's peer. 0 when the reply holds no six numbers of 0 to 255.
int PasvReplyPort(std::string_view reply);

// The byte count that a 150 reply announces, read as the digits just before
// " bytes)":
//   "150 Opening BINARY mode data connection for a.zip (1234 bytes)."
//   "150 Opening ASCII mode data connection for /pub/x (1234 bytes)"
// -1 when the reply has none.
int64_t ReplyByteCount(std::string_view reply);

// The digits after the first blank of a SIZE reply ("213 1234"); 0 without.
int64_t SizeReplyValue(std::string_view reply);

// The PORT argument "h1,h2,h3,h4,p1,p2" for an IPv4 address (network byte
// order) and a port.
std::string BuildPortArgument(uint32_t address, int port);

// The RFC 2289 one-time password (MD5) that answers a USER reply holding
// " otp-md5 <sequence> <seed>", as 16 lower-case hexadecimal digits; empty
// when the reply holds no challenge or a sequence number above 10,000 (each
// step costs a digest; no real server counts that high).
std::string OneTimePassword(std::string_view userReply, std::string_view password);

}  // namespace vt::net
