#include <gtest/gtest.h>

#include "net/client/http_client.h"

namespace vt::net {
namespace {

struct TUrlCase {
  std::string url;
  int32_t protocol;
  std::string host;
  int32_t port;
  std::string path;
  std::string plain;  // GetURL
  std::string full;   // BuildURL(true)
};

TEST(HTTPClientUrlTest, ParsesAndRebuildsATableOfUrls) {
  const TUrlCase cases[] = {
      // Upper-case scheme, a blank in the path.
      {"HTTP://www.example.com/a b.html", 0, "www.example.com", 80, "/a%20b.html", "http://www.example.com/a%20b.html",
       "http://www.example.com/a%20b.html"},
      // ftp credentials, explicit port, a listing.
      {"ftp://user:pw@ftp.example.com:2121/pub/", 1, "ftp.example.com", 2121, "/pub/",
       "ftp://ftp.example.com:2121/pub/", "ftp://user:pw@ftp.example.com:2121/pub/"},
      // A file URL with "|" after the drive letter.
      {"file:///C|/dir/file.txt", 2, "", 80, "/C:/dir/file.txt", "file:///C:/dir/file.txt", "file:///C:/dir/file.txt"},
      {"bttp://C|/t/\xE4.torrent", 9, "", 80, "C:/t/\xE4.torrent", "bttp://C:/t/\xE4.torrent",
       "bttp://C:/t/\xE4.torrent"},
      // No scheme, an unknown one, a prefix ending in a non-letter, a bad port.
      {"www.example.com/x", 0, "www.example.com", 80, "/x", "http://www.example.com/x", "http://www.example.com/x"},
      {"gopher://h/x", 0, "h", 80, "/x", "http://h/x", "http://h/x"},
      {"view-source:https://h/x", 3, "h", 443, "/x", "https://h/x", "https://h/x"},
      {"http://h:abc/x", 0, "h", 80, "/x", "http://h/x", "http://h/x"},
      {"http://h", 0, "h", 80, "/", "http://h/", "http://h/"},
      // Bytes above 127 and entity umlauts.
      {"http://h/\xE4&auml;&ouml;\\u003d.jpg", 0, "h", 80, "/%E4ao=.jpg", "http://h/%E4ao=.jpg", "http://h/%E4ao=.jpg"},
      // Every protocol with its default port, and a port that is not the default.
      {"https://h/", 3, "h", 443, "/", "https://h/", "https://h/"},
      {"https://h:8443/", 3, "h", 8443, "/", "https://h:8443/", "https://h:8443/"},
      {"ftp://h/f", 1, "h", 21, "/f", "ftp://h/f", "ftp://h/f"},
      {"mms://h/s", 4, "h", 80, "/s", "mms://h/s", "http://h/s"},
      {"rtsp://h/a b", 5, "h", 554, "/a%20b", "rtsp://h/a%20b", "rtsp://h:554/a%20b"},
      {"mmst://h/s", 7, "h", 1755, "/s", "mmst://h/s", "mmst://h/s"},
      {"pnm://h/s", 8, "h", 7070, "/s", "pnm://h/s", "pnm://h/s"},
      {"http://h:8080/s", 0, "h", 8080, "/s", "http://h:8080/s", "http://h:8080/s"},
      // A bracketed IPv6 literal with and without a port.
      {"http://[::1]:8080/x", 0, "[::1]", 8080, "/x", "http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://[::1]/x", 0, "[::1]", 80, "/x", "http://[::1]/x", "http://[::1]/x"},
      // The host follows the authority's last "@"; a query ends the authority.
      {"http://a:b@evil@h/x", 0, "h", 80, "/x", "http://h/x", "http://h/x"},
      {"http://h?@evil/x", 0, "h", 80, "/?@evil/x", "http://h/?@evil/x", "http://h/?@evil/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    THTTPClient client(true);
    client.SetURL(c.url);
    EXPECT_EQ(client.Protocol(), c.protocol);
    EXPECT_EQ(client.Host(), c.host);
    if (c.protocol != kProtocolFile && c.protocol != kProtocolBttp) {
      EXPECT_EQ(client.Port(), c.port);
    }
    EXPECT_EQ(client.Path(), c.path);
    EXPECT_EQ(client.GetURL(), c.plain);
    EXPECT_EQ(client.BuildURL(true), c.full);
    EXPECT_EQ(client.GetURL(), c.plain);  // the full form never shows through the cache
  }
}

TEST(HTTPClientUrlTest, DerivedPathFields) {
  THTTPClient client(true);
  client.SetURL("ftp://user:pw@h:2121/pub/dir/");
  EXPECT_EQ(client.User(), "user");
  EXPECT_EQ(client.Password(), "pw");
  EXPECT_TRUE(client.IsListing);
  EXPECT_EQ(client.Directory, "pub/dir");
  EXPECT_EQ(client.FileName, "");

  client.SetURL("http://h/a/b/\xE4.jpg?x=1");
  EXPECT_FALSE(client.IsListing);
  EXPECT_EQ(client.Directory, "a/b");
  EXPECT_EQ(client.FileName, "\xE4.jpg?x=1");  // keeps the unescaped form
  EXPECT_EQ(client.Path(), "/a/b/%E4.jpg?x=1");

  client.SetURL("ftp://anon@h/f.txt");
  EXPECT_EQ(client.User(), "anon");
  EXPECT_EQ(client.Password(), "");
  EXPECT_EQ(client.Directory, "");
  EXPECT_EQ(client.FileName, "f.txt");

  client.SetURL("mmst://h/a%20b");
  EXPECT_EQ(client.Path(), "/a b");
}

TEST(HTTPClientUrlTest, ChangingTheServerClosesAKeptAliveConnection) {
  THTTPClient client(true);
  client.SetURL("ftp://h/a");
  client.FtpKeptAlive = true;
  client.SetHost("h");
  client.SetURL("ftp://h/b");  // the same server again: kept for reuse
  EXPECT_TRUE(client.FtpKeptAlive);
  client.SetHost("other");
  EXPECT_FALSE(client.FtpKeptAlive);

  client.RtspKeptAlive = true;
  client.SetUser("u");
  EXPECT_FALSE(client.RtspKeptAlive);
  client.FtpKeptAlive = true;
  client.SetPort(client.Port());
  EXPECT_TRUE(client.FtpKeptAlive);
  client.SetProtocol(kProtocolHttp);
  EXPECT_FALSE(client.FtpKeptAlive);
}

TEST(HTTPClientUrlTest, CachedUrlFollowsTheFields) {
  THTTPClient client(true);
  client.SetURL("http://h/x");
  EXPECT_EQ(client.GetURL(), "http://h/x");
  client.SetPort(81);
  EXPECT_EQ(client.GetURL(), "http://h:81/x");
  client.SetPath("");
  EXPECT_EQ(client.GetURL(), "http://h:81/");
  client.SetHost("g");
  EXPECT_EQ(client.GetURL(), "http://g:81/");
}

}  // namespace
}  // namespace vt::net
