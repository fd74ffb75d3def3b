// Reading an HTTP response header: where it ends, its status, its length,
// the joining of a multipart body's first part, and the reason texts.
//
// Headers are 8-bit texts as they came from the socket. Keys are compared
// without regard to case. Stateless: any thread may call these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/client/header_index.h"

namespace vt::net {

// The most header bytes a response may send before its blank line; a longer
// header fails the transfer instead of growing without bound.
inline constexpr size_t kMaxResponseHeader = 64 * 1024;

// The header a body without any header is given.
inline constexpr char kHeaderlessHeader[] = "HTTP/1.0 200 OK\r\n\r\n";

// The reason text of a status ("OK", "Not Found", ...; "Unknown" for others),
// with `withNumber` preceded by the number and a blank.
std::string StatusReasonText(int32_t status, bool withNumber);

// True when the header begins with "http", "rtsp" or "icy": a header with a status line.
bool HasStatusScheme(std::string_view header);

// The status of a header: 0 unless it begins with "http", "rtsp" or "icy". A
// code of 400 or more yields to the first "Status:" line standing at a line
// start whose value is a number from 200 to 599.
int32_t ParseStatusCode(std::string_view header);

// The 1-based position where the header's closing blank line begins, 0 when
// none; `separatorLength` receives its length (4 for "\r\n\r\n" and
// "\n\r\n\r", 2 for "\n\n" and "\r\r", 3 for "\n\r\n"). A blank line that is
// followed by "content-range:" and another blank line is passed over. Linear
// in the length of `text`; `scannedBytes`, when given, is increased by the
// bytes the search examined.
int FindHeaderEnd(std::string_view text, int& separatorLength, int64_t* scannedBytes = nullptr);

// For a multipart response ("multipart/" with a "boundary=" in its
// content-type), joins the first part's header to the response header, so
// that the part's Content-Type and Content-Length become the response's; the
// blank line at `headerEnd` (1-based, from FindHeaderEnd) is spoilt for the
// search. True when it joined; false leaves `header` unchanged. `index`,
// when it indexes `header`, spares the search for its content-type.
bool JoinMultipartHeader(std::string& header, int headerEnd, int separatorLength,
                         const THeaderIndex& index = THeaderIndex());

// The value of the first "content-length:" line, cleaned of a repeated key and
// a trailing double quote; "" when there is none. A view into `header`;
// `index` as above.
std::string_view ContentLengthText(std::string_view header, const THeaderIndex& index = THeaderIndex());
// That value as a number; 0 when absent or not a number.
int64_t ContentLengthOf(std::string_view header, const THeaderIndex& index = THeaderIndex());

// The header of a not-modified answer: `header` with its first line replaced
// when it is an HTTP header of several lines, else the bare 304 header.
std::string NotModifiedHeader(std::string_view header);

}  // namespace vt::net
