#include "net/client/http_response.h"

#include <gtest/gtest.h>

#include <string>

namespace vt::net {
namespace {

TEST(HttpResponseTest, StatusCodes) {
  struct {
    const char* header;
    int32_t status;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", 200},
      {"http/1.1 206 Partial Content\r\n", 206},
      {"ICY 200 OK\r\nicy-name: x\r\n\r\n", 200},
      {"icy 404 Not here\r\n", 404},
      {"RTSP/1.0 200 OK\r\n", 200},
      {"HTTP/1.0 404 Not Found\r\nStatus: 200\r\n\r\n", 200},
      {"HTTP/1.0 404 Not Found\r\nStatus: 200 OK\r\n\r\n", 404},
      {"HTTP/1.0 500 Error\r\nX-Status: 200\r\n\r\n", 500},
      {"HTTP/1.0 404 Not Found\r\nstatus: 700\r\n\r\n", 404},
      {"HTTP/1.0 302 Found\r\nStatus: 200\r\n\r\n", 302},
      {"HTTP/1.0 abc\r\n\r\n", 0},
      {"HTTP/1.0\r\n\r\n", 0},
      {"HTTP/1.1 204", 204},                     // no line end at all
      {"HTTP/1.0 404 X\nStatus: 200\n\n", 200},  // lines ended by LF alone
      {"HTTP/1.0\r 200 OK\r\n", 0},              // the code lies past the line's CR
      {"HTTP/1.0\n200 OK 301\r\n", 0},           // and past its LF
      {"<html>", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStatusCode(c.header), c.status) << c.header;
}

TEST(HttpResponseTest, ReasonTexts) {
  EXPECT_EQ(StatusReasonText(200, true), "200 OK");
  EXPECT_EQ(StatusReasonText(302, false), "Object Moved");
  EXPECT_EQ(StatusReasonText(407, false), "Proxy Authentication Required");
  EXPECT_EQ(StatusReasonText(503, false), "Service Unavailable");
  EXPECT_EQ(StatusReasonText(504, true), "504 Server/Gateway error");
  EXPECT_EQ(StatusReasonText(418, false), "Unknown");
}

TEST(HttpResponseTest, HeaderEnds) {
  struct {
    std::string text;
    int position;
    int length;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", 22, 4},
      {"HTTP/1.0 200 OK\nA: b\n\nbody", 21, 2},
      {"HTTP/1.0 200 OK\rA: b\r\rbody", 21, 2},
      {"HTTP/1.0 200 OK\nA: b\n\r\nbody", 21, 3},
      // Where two separators begin at one byte, the longer one listed first wins.
      {"HTTP/1.0 200 OK\nA: b\n\r\n\rbody", 21, 4},
      // A line break that begins no separator is passed for the next one.
      {"HTTP/1.0 200 OK\r\n\nbody", 17, 2},
      {std::string("HTTP/1.0 200 OK\r\nA: \0b\r\n\r\n", 26), 23, 4},
      {"HTTP/1.0 200 OK\r\nA: b\r\n", 0, 0},
      // A Content-Range after a blank line belongs to the header.
      {"HTTP/1.0 206 P\r\n\r\nContent-Range: bytes 0-1/2\r\n\r\nab", 45, 4},
      {"HTTP/1.0 206 P\r\n\r\ncontent-range: bytes 0-1/2", 15, 4},
  };
  for (const auto& c : cases) {
    int length = -1;
    EXPECT_EQ(FindHeaderEnd(c.text, length), c.position) << c.text;
    EXPECT_EQ(length, c.length) << c.text;
  }
}

TEST(HttpResponseTest, HeaderEndIsOnePassOverBlankLinesBeforeContentRange) {
  // Every blank line followed by "Content-Range:" moves the end on; the
  // search must still look at each byte once, not once per way to get there.
  for (const int segments : {26, 5000}) {
    std::string header = "HTTP/1.0 206 P";
    for (int i = 0; i < segments; ++i) header += "\n\nContent-Range:";
    int length = -1;
    int64_t scanned = 0;
    EXPECT_EQ(FindHeaderEnd(header, length, &scanned), static_cast<int>(header.rfind("\n\n")) + 1) << segments;
    EXPECT_EQ(length, 2);
    EXPECT_LE(scanned, static_cast<int64_t>(header.size())) << segments;
  }
}

TEST(HttpResponseTest, MultipartFirstPartJoinsTheHeader) {
  std::string text =
      "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=XYZ\r\nContent-Length: 300\r\n\r\n"
      "--XYZ\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-4/100\r\n\r\nhello\r\n--XYZ\r\n";
  int length = 0;
  int end = FindHeaderEnd(text, length);
  ASSERT_TRUE(JoinMultipartHeader(text, end, length));
  end = FindHeaderEnd(text, length);
  EXPECT_EQ(text.substr(static_cast<size_t>(end - 1 + length), 5), "hello");
  EXPECT_FALSE(JoinMultipartHeader(text, end, length));  // the part's type is no multipart
  std::string plain = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
  EXPECT_FALSE(JoinMultipartHeader(plain, FindHeaderEnd(plain, length), length));
}

TEST(HttpResponseTest, ContentLengthAndNotModified) {
  EXPECT_EQ(ContentLengthOf("HTTP/1.0 200 OK\r\nContent-Length: 1025\r\n\r\n"), 1025);
  EXPECT_EQ(ContentLengthOf("HTTP/1.0 200 OK\r\ncontent-length: Content-Length: 77\"\r\n\r\n"), 77);
  EXPECT_EQ(ContentLengthText("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"), "0");
  EXPECT_EQ(ContentLengthOf("HTTP/1.0 200 OK\r\n\r\n"), 0);
  EXPECT_EQ(NotModifiedHeader("HTTP/1.1 200 OK\r\nA: b\r\n\r\n"), "HTTP/1.0 304 Not Modified\r\nA: b\r\n\r\n");
  EXPECT_EQ(NotModifiedHeader("ICY 200 OK"), "HTTP/1.0 304 Not Modified\r\n\r\n");
}

}  // namespace
}  // namespace vt::net
