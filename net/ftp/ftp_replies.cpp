/*
 * Reads the values an FTP client needs out of server reply text, and builds the arguments it sends
 * back. The functions are independent of each other and keep no state; those that read a number
 * share DigitsAt, which also reports where the digits ended. A reply that does not fit is
 * signalled in the result, by 0, -1 or an empty string depending on the function, so callers must
 * test for the right one.
 */
#include "net/ftp/ftp_replies.h"

#include <arpa/inet.h>

#include <cctype>

#include "foundation/text/text_helpers.h"
#include "net/client/md5.h"

namespace vt::net {
namespace {

constexpr std::string_view kOtpMarker = " otp-md5 ";
// Each step of the chain is one digest on the main thread: a server naming
// an absurd sequence number must not stall the program.
constexpr int64_t kMaxOtpSequence = 10000;
constexpr std::string_view kBytesMarker = " bytes)";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsClassDigit(char c) {
  return c >= '1' && c <= '9';
}
bool IsAlnum(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The digits from `at` on, as a number (at most 18 digits are read).
int64_t DigitsAt(std::string_view text, size_t at, size_t* end = nullptr) {
  int64_t value = 0;
  size_t i = at;
  // The 18-digit limit keeps `value` within int64_t. When no digit stands at `at`, `end` equals
  // `at`, which is how PasvReplyPort spots a missing number.
  for (; i < text.size() && IsDigit(text[i]) && i - at < 18; ++i) value = value * 10 + (text[i] - '0');
  if (end != nullptr) *end = i;
  return value;
}

TCrMD5::TDigest Md5(std::string_view bytes) {
  return TCrMD5::Of(bytes);
}

// RFC 2289: the 128-bit digest folded to 64 bits.
std::string Fold(const TCrMD5::TDigest& digest) {
  std::string folded(8, '\0');
  for (int i = 0; i < 8; ++i) folded[i] = static_cast<char>(digest[i] ^ digest[i + 8]);
  return folded;
}

}  // namespace

TFtpReplyClasses ParseFtpReplyClasses(std::string_view text, bool awaitingTransfer) {
  TFtpReplyClasses classes;
  if (text.size() > 3 && text[3] == ' ' && IsClassDigit(text[0])) classes.First = text[0] - '0';
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
    // Only a line with a blank after its three-character code counts, so continuation lines such
    // as "226-" are skipped. "150 Opening\r\n226 Done\r\n" gives First 1 and Second 2.
    if (lf + 4 >= text.size() || !IsClassDigit(text[lf + 1]) || text[lf + 4] != ' ') continue;
    if (classes.First == 0) {
      classes.First = text[lf + 1] - '0';
    } else {
      classes.Second = text[lf + 1] - '0';
      break;
    }
  }
  if (classes.First == 0 && awaitingTransfer && text.substr(0, 4) == "150-") classes.First = 1;
  return classes;
}

std::string FtpPathArgument(std::string_view path) {
  std::string argument;
  if (!path.empty() && (path[0] == ' ' || path.substr(0, 3) == "%20")) argument = "/";
  for (size_t i = 0; i < path.size(); ++i) {
    // An incomplete or non-hex escape is copied as it stands. Decoding happens once: "%2541"
    // becomes "%41", not "A".
    if (path[i] == '%' && i + 2 < path.size() && IsHex(path[i + 1]) && IsHex(path[i + 2])) {
      argument +=
          static_cast<char>(foundation::HexDigitValue(path[i + 1]) * 16 + foundation::HexDigitValue(path[i + 2]));
      i += 2;
    } else {
      argument += path[i];
    }
  }
  return argument;
}

// Returns 0 for a malformed reply. "(10,0,0,5,19,137)" gives 19 * 256 + 137 = 5001; the four
// address numbers are checked but not returned.
int PasvReplyPort(std::string_view reply) {
  size_t at = reply.find('(');
  if (at == std::string_view::npos) at = reply.find('=');
  if (at == std::string_view::npos) return 0;
  int numbers[6];
  size_t i = at + 1;
  for (int n = 0; n < 6; ++n) {
    while (i < reply.size() && reply[i] == ' ') ++i;
    size_t end = i;
    const int64_t value = DigitsAt(reply, i, &end);
    if (end == i || value > 255) return 0;
    numbers[n] = static_cast<int>(value);
    i = end;
    if (n < 5) {
      if (i >= reply.size() || reply[i] != ',') return 0;
      ++i;
    }
  }
  return numbers[4] * 256 + numbers[5];
}

int64_t ReplyByteCount(std::string_view reply) {
  const size_t marker = reply.find(kBytesMarker);
  if (marker == std::string_view::npos) return -1;
  // Walks back from the marker to the first digit of the number: "(1234 bytes)" gives 1234. A
  // missing number gives -1, because 0 is a real count.
  size_t start = marker;
  while (start > 0 && IsDigit(reply[start - 1])) --start;
  if (start == marker) return -1;
  return DigitsAt(reply, start);
}

int64_t SizeReplyValue(std::string_view reply) {
  const size_t blank = reply.find(' ');
  return blank == std::string_view::npos ? 0 : DigitsAt(reply, blank + 1);
}

std::string BuildPortArgument(uint32_t address, int port) {
  // `address` is in network byte order; after ntohl its first octet is in the top bits. Port 5001
  // is written as "19,137".
  const uint32_t host = ntohl(address);
  return std::to_string(host >> 24) + "," + std::to_string((host >> 16) & 255) + "," +
         std::to_string((host >> 8) & 255) + "," + std::to_string(host & 255) + "," + std::to_string(port / 256) + "," +
         std::to_string(port % 256);
}

std::string OneTimePassword(std::string_view userReply, std::string_view password) {
  const size_t marker = userReply.find(kOtpMarker);
  if (marker == std::string_view::npos) return {};
  size_t i = marker + kOtpMarker.size();
  const int64_t sequence = DigitsAt(userReply, i, &i);
  if (sequence > kMaxOtpSequence) return {};
  if (i < userReply.size() && userReply[i] == ' ') ++i;
  std::string seed;
  // Lower-casing makes the seed's case irrelevant to the digest. IsAlnum lets only ASCII through,
  // so tolower never gets a negative value.
  for (; i < userReply.size() && IsAlnum(userReply[i]); ++i) seed += static_cast<char>(std::tolower(userReply[i]));
  std::string key = Fold(Md5(seed + std::string(password)));
  // Each round digests the 8 folded bytes of the one before, so sequence 0 leaves just the first
  // digest. The result is 16 hex digits.
  for (int64_t n = 0; n < sequence; ++n) key = Fold(Md5(key));
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : key) {
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

}  // namespace vt::net
