#include "net/client/http_response.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "foundation/text/string_scan.h"

namespace vt::net {
namespace {

using foundation::BufStartsWithNoCase;
using foundation::PosNoCase;

constexpr char kNotModifiedLine[] = "HTTP/1.0 304 Not Modified";

constexpr std::string_view kStatusSchemes[] = {"http", "rtsp", "icy"};

// Reason texts by status range; the first range that holds a status wins.
struct TReason {
  int32_t from, to;
  const char* text;
};
constexpr TReason kReasons[] = {{200, 200, "OK"},
                                {206, 206, "Partial Content"},
                                {301, 303, "Object Moved"},
                                {304, 304, "Not Modified"},
                                {400, 400, "Bad Request"},
                                {401, 401, "Unauthorized"},
                                {403, 403, "Forbidden"},
                                {404, 404, "Not Found"},
                                {406, 406, "No acceptable objects found"},
                                {407, 407, "Proxy Authentication Required"},
                                {503, 503, "Service Unavailable"},
                                {500, 599, "Server/Gateway error"}};

// The number of a "Status:" value, 0 unless the whole value is a number.
int32_t WholeNumber(std::string_view text) {
  int32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() ? value : 0;
}

}  // namespace

bool HasStatusScheme(std::string_view header) {
  for (const auto scheme : kStatusSchemes) {
    if (BufStartsWithNoCase(header, scheme)) return true;
  }
  return false;
}

std::string StatusReasonText(int32_t status, bool withNumber) {
  const char* text = "Unknown";
  for (const TReason& reason : kReasons) {
    if (status >= reason.from && status <= reason.to) {
      text = reason.text;
      break;
    }
  }
  return withNumber ? std::to_string(status) + " " + text : text;
}

int32_t ParseStatusCode(std::string_view header) {
  if (!HasStatusScheme(header)) return 0;
  // "ICY 200 OK" has its blank after 3 characters; "HTTP/1.x" and "RTSP/1.0" after 8.
  const size_t from = BufStartsWithNoCase(header, "icy") ? 2 : 5;
  // The status line is short: a byte loop, not a set search per byte.
  size_t lineEnd = 0;
  while (lineEnd < header.size() && header[lineEnd] != '\r' && header[lineEnd] != '\n') ++lineEnd;
  const std::string_view line = header.substr(0, lineEnd);
  const size_t blank = line.find(' ', from);
  if (blank == std::string_view::npos) return 0;
  const std::string_view codeText = line.substr(blank + 1, 3);
  const int32_t code = WholeNumber(codeText.size() == 3 ? codeText : std::string_view());
  if (code < 400) return code;

  // Some gateways answer with an error line but carry the real status in a
  // "Status:" line of the (CGI) header.
  for (size_t at = 0; at < header.size();) {
    const size_t next = header.find_first_of("\r\n", at);
    const std::string_view headerLine = header.substr(at, next == std::string_view::npos ? next : next - at);
    if (BufStartsWithNoCase(headerLine, "status:")) {
      std::string_view value = headerLine.substr(7);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.remove_suffix(1);
      const int32_t status = WholeNumber(value);
      return status >= 200 && status <= 599 ? status : code;
    }
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return code;
}

int FindHeaderEnd(std::string_view text, int& separatorLength, int64_t* scannedBytes) {
  // In the order they are tried where several begin at one byte.
  static constexpr std::string_view kSeparators[] = {"\r\n\r\n", "\n\r\n\r", "\n\n", "\r\r", "\n\r\n"};
  separatorLength = 0;
  int found = 0;
  int foundLength = 0;
  // One pass, and only the line-break bytes are compared: every separator
  // begins with one. A search after a blank line starts behind it, so each
  // byte is looked at once however many "content-range:" lines follow blank
  // lines. The next CR and the next LF are each looked for again only once
  // passed.
  const auto next = [text](char c, size_t at) {
    const void* hit = at < text.size() ? std::memchr(text.data() + at, c, text.size() - at) : nullptr;
    return hit == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
  };
  size_t nextCR = next('\r', 0), nextLF = next('\n', 0);
  size_t from = 0;
  for (size_t at = 0;; ++at) {
    if (nextCR < at) nextCR = next('\r', at);
    if (nextLF < at) nextLF = next('\n', at);
    at = std::min(nextCR, nextLF);
    if (at == std::string_view::npos) break;
    const std::string_view rest = text.substr(at);
    size_t length = 0;
    for (const std::string_view separator : kSeparators) {
      if (rest.starts_with(separator)) {
        length = separator.size();
        break;
      }
    }
    if (length == 0) continue;
    if (scannedBytes != nullptr) *scannedBytes += static_cast<int64_t>(at + length - from);
    found = static_cast<int>(at) + 1;
    foundLength = static_cast<int>(length);
    // A byte-range answer may put its Content-Range after a blank line; the
    // header then ends at the next separator, when one follows.
    from = at + length;
    if (!BufStartsWithNoCase(text.substr(from), "content-range:")) {
      separatorLength = foundLength;
      return found;
    }
    at = from - 1;
  }
  // Without a later separator, the one before stands.
  if (scannedBytes != nullptr) *scannedBytes += static_cast<int64_t>(text.size() - from);
  separatorLength = foundLength;
  return found;
}

bool JoinMultipartHeader(std::string& header, int headerEnd, int separatorLength, const THeaderIndex& index) {
  const std::string_view type = index.Value(header, THeaderKey::kContentType);
  if (PosNoCase("multipart/", type) == 0 || PosNoCase("boundary=", type) == 0) return false;
  const int keyPosition = PosNoCase("content-type:", header);
  if (headerEnd <= 0 || keyPosition == 0) return false;
  // Half the blank line becomes "-", so the search finds the part's blank line
  // next; the key loses its colon, so the part's own Content-Type is the one read.
  const int half = separatorLength == 4 ? 2 : 1;
  for (int i = 0; i < half; ++i) header[static_cast<size_t>(headerEnd - 1 + i)] = '-';
  header[static_cast<size_t>(keyPosition - 1 + 12)] = '=';
  return true;
}

std::string_view ContentLengthText(std::string_view header, const THeaderIndex& index) {
  constexpr std::string_view kKey = "content-length:";
  std::string_view value = index.Value(header, THeaderKey::kContentLength);
  // Scripts that print their own header have been seen to write the key
  // twice ("Content-Length: Content-Length: 1234") or to quote the value
  // ("Content-Length: 1234\""); both still give the number.
  if (BufStartsWithNoCase(value, kKey)) {
    value.remove_prefix(kKey.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  }
  if (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return value;
}

int64_t ContentLengthOf(std::string_view header, const THeaderIndex& index) {
  const std::string_view text = ContentLengthText(header, index);
  int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() ? value : 0;
}

std::string NotModifiedHeader(std::string_view header) {
  const size_t lineEnd = header.find_first_of("\r\n");
  if (BufStartsWithNoCase(header, "http/") && lineEnd != std::string_view::npos) {
    return kNotModifiedLine + std::string(header.substr(lineEnd));
  }
  return std::string(kNotModifiedLine) + "\r\n\r\n";
}

}  // namespace vt::net
