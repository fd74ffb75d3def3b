#include "net/client/header_index.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "foundation/text/string_scan.h"
#include "net/client/http_client.h"

namespace vt::net {
namespace {

using namespace std::literals;

constexpr THeaderKey kAllKeys[] = {
    THeaderKey::kConnection,       THeaderKey::kContentDisposition, THeaderKey::kContentEncoding,
    THeaderKey::kContentLength,    THeaderKey::kContentType,        THeaderKey::kLastModified,
    THeaderKey::kTransferEncoding,
};

// Headers whose lookups a line-by-line reading would answer otherwise: the
// index answers what a search of the whole text answers, for every key.
TEST(HeaderIndexTest, AnswersWhatASearchOfTheTextAnswers) {
  const struct {
    std::string text;
    THeaderKey key;
    std::string_view value;
  } kRows[] = {
      {"HTTP/1.1 200 OK\r\nCONTENT-TYPE:  image/gif \r\n\r\n", THeaderKey::kContentType, "image/gif"},
      {"HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh: 12\r\n\r\n", THeaderKey::kContentLength, "12"},
      // The first of repeated lines wins.
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n", THeaderKey::kContentLength, "5"},
      // A longer name ending in the key, and the key quoted in a value, come first.
      {"HTTP/1.1 200 OK\r\nX-Content-Type: a\r\nContent-Type: b\r\n\r\n", THeaderKey::kContentType, "a"},
      {"HTTP/1.1 200 OK\r\nLink: <x>; content-type: q\r\nContent-Type: b\r\n\r\n", THeaderKey::kContentType, "q"},
      {"HTTP/1.1 200 OK\r\ncontent-content-length: 7\r\n\r\n", THeaderKey::kContentLength, "7"},
      // A key in the status line.
      {"HTTP/1.1 200 connection: close\r\nConnection: keep-alive\r\n\r\n", THeaderKey::kConnection, "close"},
      // A folded line: the value ends with its first line.
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html;\r\n charset=utf-8\r\n\r\n", THeaderKey::kContentType, "text/html;"},
      // Malformed lines: a blank before the colon, no colon, an empty value,
      // a doubled colon, a key cut off by the end, bare LF and CR line ends.
      {"HTTP/1.1 200 OK\r\nContent-Type : a\r\nContent-Type b\r\n\r\n", THeaderKey::kContentType, ""},
      {"HTTP/1.1 200 OK\r\nLast-Modified:\r\nLast-Modified: x\r\n\r\n", THeaderKey::kLastModified, ""},
      {"HTTP/1.1 200 OK\r\nContent-Encoding:: gzip\r\n\r\n", THeaderKey::kContentEncoding, ": gzip"},
      {"HTTP/1.1 200 OK\r\nX: 1\r\nTransfer-Encoding:", THeaderKey::kTransferEncoding, ""},
      {"HTTP/1.0 200 OK\nContent-Disposition: a\nX: 1\n\n", THeaderKey::kContentDisposition, "a"},
      {"HTTP/1.0 200 OK\rContent-Length: 3\rX: 1\r\r", THeaderKey::kContentLength, "3"},
      // A zero byte ends neither the search nor a value.
      {"HTTP/1.1 200 OK\r\nX: \0\r\nContent-Type: a\0b\r\n\r\n"s, THeaderKey::kContentType, "a\0b"sv},
      // Bytes beyond ASCII are not folded into letters.
      {"HTTP/1.1 200 OK\r\nCONTENT-TYP\xC9: a\r\n\r\n", THeaderKey::kContentType, ""},
      {"", THeaderKey::kConnection, ""},
  };
  for (const auto& row : kRows) {
    const THeaderIndex index(row.text);
    EXPECT_EQ(index.Value(row.text, row.key), row.value) << row.text;
    for (const THeaderKey key : kAllKeys) {
      EXPECT_EQ(index.Value(row.text, key), foundation::KeywordValueView(row.text, HeaderKeyText(key)))
          << row.text << " / " << HeaderKeyText(key);
    }
  }
}

TEST(HeaderIndexTest, TruncatedIndexForgetsKeysBeyondItsEnd) {
  // A header read together with the first body bytes, which quote a key.
  const std::string read = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nContent-Length: 9\r\n";
  THeaderIndex index(read);
  const std::string header = read.substr(0, read.find("\r\n\r\n") + 4);
  index.Truncate(header.size());
  EXPECT_EQ(index.Value(header, THeaderKey::kContentType), "text/plain");
  EXPECT_EQ(index.Value(header, THeaderKey::kContentLength), "");
}

TEST(HeaderIndexTest, TextOfAnotherLengthIsSearchedAsItIs) {
  const THeaderIndex index("HTTP/1.1 200 OK\r\nContent-Type: a\r\n\r\n");
  EXPECT_EQ(index.Value("HTTP/1.1 200 OK\r\nX: 1\r\nContent-Type: bb\r\n\r\n", THeaderKey::kContentType), "bb");
  EXPECT_EQ(THeaderIndex().Value("Content-Type: c", THeaderKey::kContentType), "c");
}

// The client's lookups follow every change of its header, also one that
// keeps the header's length.
TEST(HeaderIndexTest, ClientLookupsFollowItsHeader) {
  THTTPClient client(true);
  client.ResponseHeader = "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n\r\n";
  EXPECT_EQ(client.HeaderValue(THeaderKey::kContentType), "image/gif");
  client.ResponseHeader = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n";
  EXPECT_EQ(client.HeaderValue(THeaderKey::kContentType), "image/png");
  // The same length, the lines in another order.
  client.ResponseHeader = "HTTP/1.1 200 OK\r\nX: 1\r\nContent-Type: a\r\n\r\n";
  EXPECT_EQ(client.HeaderValue(THeaderKey::kContentType), "a");
  client.ResponseHeader = "HTTP/1.1 200 OK\r\nContent-Type: a\r\nX: 1\r\n\r\n";
  EXPECT_EQ(client.HeaderValue(THeaderKey::kContentType), "a");
  client.ResponseHeader = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(client.HeaderValue(THeaderKey::kContentType), "");
  EXPECT_EQ(client.HeaderValue(THeaderKey::kConnection), "close");
  client.ResponseHeader.clear();
  EXPECT_EQ(client.HeaderValue(THeaderKey::kConnection), "");
}

}  // namespace
}  // namespace vt::net
