/*
 * Checks the request text byte for byte, from single header lines up to whole requests read by
 * real servers. Tests start from one plain GET, change a few fields and compare what the builders
 * return with literal text. A second group checks that the kept head gives the same text as a
 * fresh build while one set of fields changes step by step. The last group sends the text to
 * nginx, directly, through squid and through a CONNECT tunnel, and reads back what nginx parsed.
 * Since the order of the lines is part of the expected text, moving a header in a layout fails
 * here even if servers would accept it.
 */
#include "net/client/http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "foundation/text/encoding.h"
#include "tests/support/loopback_client.h"
#include "tests/support/nginx_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

// The shared baseline: http on the default port 80, so the Host line carries no port, and no agent
// of its own, so DefaultUserAgent shows. Path and FullURL name the same page because the direct
// layout reads the first and the proxy layout the second. The exact texts below depend on these
// values.
THttpRequestFields PlainGet() {
  THttpRequestFields f;
  f.Host = "example.test";
  f.Path = "/dir/page.html";
  f.FullURL = "http://example.test/dir/page.html";
  f.DefaultUserAgent = "Agent/1.0";
  return f;
}

TEST(HttpRequestTest, GoldenTextsOfBothLayouts) {
  THttpRequestFields f = PlainGet();
  EXPECT_EQ(BuildRequestText(f),
            "GET /dir/page.html HTTP/1.0\r\n"
            "Accept: */*\r\n"
            "Accept-Encoding: gzip\r\n"
            "User-Agent: Agent/1.0\r\n"
            "Host: example.test\r\n"
            "Pragma: no-cache\r\n"
            "\r\n");

  // The proxy layout takes its request line from FullURL, puts the agent and host before Accept,
  // and has no Accept-Encoding line.
  f.ProxyKind = 1;
  EXPECT_EQ(BuildRequestText(f),
            "GET http://example.test/dir/page.html HTTP/1.0\r\n"
            "User-Agent: Agent/1.0\r\n"
            "Host: example.test\r\n"
            "Accept: */*\r\n"
            "Proxy-Connection: Keep-Alive\r\n"
            "Cache-Control: no-cache\r\n"
            "Pragma: no-cache\r\n"
            "\r\n");
  // This switch takes out the Proxy-Connection line although the proxy layout stays in use.
  f.NoProxyKeepAliveHeaders = true;
  EXPECT_EQ(BuildRequestText(f).find("Proxy-Connection"), std::string::npos);

  // Every optional line, in the order of each layout.
  THttpRequestFields all = PlainGet();
  // A port other than the default shows up in the Host line as example.test:8080. FullURL is left
  // without it, so the proxy text further down also proves that the request line copies FullURL
  // and does not rebuild it from Host and Port.
  all.Port = 8080;
  all.IfModifiedSince = "Sat, 01 Jan 2000 00:00:00 GMT";
  all.User = "u";
  all.Password = "p";
  all.Accept = "image/*";
  all.Referer = "http://example.test/";
  all.AcceptLanguage = "en";
  all.AcceptCharset = "utf-8";
  // A start of 10 with RangeEnd still 0 is an open range, written as "bytes=10-" in both range
  // lines. Continue stays false, so a nonzero start is enough to ask for a range.
  all.RangeStart = 10;
  all.Position = 10;
  // A body alone turns GET into POST. With no PostContentType the form type is used, and the
  // length is the body's byte count, 3 for "a=1".
  all.PostData = "a=1";
  all.CookieText = "id=7";
  all.ExtraHeaders = "X-Extra: 1\r\n";
  // Proxy credentials are set while ProxyKind is still 0: the direct text must not contain them,
  // and they appear once the kind becomes 1.
  all.ProxyUser = "pu";
  all.ProxyPassword = "pp";
  const std::string auth = "Authorization: Basic " + foundation::Base64Encode("u:p") + "\r\n";
  EXPECT_EQ(BuildRequestText(all),
            "POST /dir/page.html HTTP/1.0\r\n"
            "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n" +
                auth +
                "Accept: image/*\r\n"
                "Referer: http://example.test/\r\n"
                "Accept-Language: en\r\nAccept-Charset: utf-8\r\n"
                "Accept-Encoding: gzip\r\n"
                "Range: bytes=10-\r\nRequest-Range: bytes=10-\r\n"
                "User-Agent: Agent/1.0\r\n"
                "Host: example.test:8080\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n"
                "Cookie: id=7\r\n"
                "X-Extra: 1\r\n"
                "Pragma: no-cache\r\n"
                "\r\n"
                "a=1");
  // Same fields, other layout: Accept-Encoding drops out, Proxy-Authorization comes in, and the
  // extra headers now stand before the cookie instead of after it.
  all.ProxyKind = 1;
  EXPECT_EQ(BuildRequestText(all),
            "POST http://example.test/dir/page.html HTTP/1.0\r\n"
            "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n" +
                auth +
                "User-Agent: Agent/1.0\r\n"
                "Referer: http://example.test/\r\n"
                "Range: bytes=10-\r\nRequest-Range: bytes=10-\r\n"
                "Host: example.test:8080\r\n"
                "Accept: image/*\r\n"
                "Accept-Language: en\r\nAccept-Charset: utf-8\r\n"
                "Proxy-Authorization: Basic " +
                foundation::Base64Encode("pu:pp") +
                "\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n"
                "X-Extra: 1\r\n"
                "Cookie: id=7\r\n"
                "Proxy-Connection: Keep-Alive\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
                "\r\n"
                "a=1");
}

TEST(HttpRequestTest, ValuesFromPagesCannotAddHeaders) {
  THttpRequestFields f = PlainGet();
  f.Referer = "http://a/\r\nX-Injected: 1";
  f.UserAgent = "Agent\nX-Injected: 2";
  f.Accept = "*/*\rX-Injected: 3";
  f.AcceptLanguage = "en\r\nX-Injected: 4";
  f.CookieText = "a=b\r\nX-Injected: 5";
  f.Path = "/x\r\nX-Injected: 6";
  f.Host = "h\r\nX-Injected: 7";
  // Without a body there would be no Content-Type line, and the line breaks in PostContentType
  // would go untested.
  f.PostData = "body";
  f.PostContentType = "text/plain\r\nX-Injected: 8";
  // Both layouts are walked because each assembles its lines in its own order. With kind 1 the
  // request line comes from FullURL, so the broken Path matters for kind 0.
  for (const int kind : {0, 1}) {
    f.ProxyKind = kind;
    const std::string text = BuildRequestText(f);
    EXPECT_EQ(text.find("\r\nX-Injected"), std::string::npos) << text;
    // Also catches a lone LF, which many servers accept as the end of a line.
    EXPECT_EQ(text.find("\nX-Injected"), std::string::npos) << text;
    // The line breaks are dropped, but the rest of the value is neither cut nor refused: the two
    // parts of the referer join into one harmless line.
    EXPECT_NE(text.find("Referer: http://a/X-Injected: 1\r\n"), std::string::npos) << text;
  }
  // The CONNECT text is built apart from the two layouts, so the host is checked there as well.
  EXPECT_EQ(BuildConnectRequest(f).find("\nX-Injected"), std::string::npos);
}

// Every CR and LF goes, wherever it stands and however many come together;
// the runs between them stay whole and in order.
TEST(HttpRequestTest, SingleLineValuesDropEveryLineBreak) {
  // The NUL case gives its lengths, 9 bytes in and 8 out, because a string_view made from a plain
  // literal would end at the NUL and hide whether the bytes behind it survive.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"plain value", "plain value"},
      {"\r", ""},
      {"\n\r\r\n", ""},
      {"\rhead", "head"},
      {"tail\n", "tail"},
      {"a\nb\rc", "abc"},
      {"a\rb\nc", "abc"},
      {"ab\r\ncd\n\nef\rgh", "abcdefgh"},
      {"x\ry\r\nz\n", "xyz"},
      {std::string_view("nul\0kept\n", 9), std::string_view("nul\0kept", 8)},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(SingleLineValue(value), expected) << ::testing::PrintToString(std::string(value));
  }
}

// Runs one builder per case, so a failure names the rule and not just a differing request. For
// ranges, RangeEnd 0 leaves the end open, a negative one asks for the last bytes (-500 gives
// "bytes=-500"), and a positive one is the last byte included: start 5 and end 9 give "bytes=5-9".
TEST(HttpRequestTest, LineRules) {
  // The agent cases fix an order of choice: an agent set on the client wins over the one picked
  // for an mp3 path. Endings match in either case, as /song.MP3 shows, and a query hides the
  // ending, so /clip.rm?x=1 falls back to the default agent. The body "a\r\nb" counts 4 bytes,
  // since line breaks in a body are kept.
  struct {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(THttpRequestFields&);
    std::string (*builder)(const THttpRequestFields&);
    // The builder's complete result; "" means the header does not apply and no line at all is
    // written, not even an empty one.
    const char* expected;
  } cases[] = {
      {"continue after 1000 bytes", [](auto& f) { f.Continue = true, f.Position = 1000; }, BuildRangeLines,
       "Range: bytes=1000-\r\nRequest-Range: bytes=1000-\r\n"},
      {"last 500 bytes", [](auto& f) { f.RangeEnd = -500; }, BuildRangeLines,
       "Range: bytes=-500\r\nRequest-Range: bytes=-500\r\n"},
      {"closed range", [](auto& f) { f.RangeStart = f.Position = 5, f.RangeEnd = 9; }, BuildRangeLines,
       "Range: bytes=5-9\r\nRequest-Range: bytes=5-9\r\n"},
      {"no range for mms", [](auto& f) { f.Protocol = 4, f.RangeEnd = -5; }, BuildRangeLines, ""},
      {"no range at a fresh start", [](auto&) {}, BuildRangeLines, ""},
      {"two-line if-modified-since", [](auto& f) { f.IfModifiedSince = "Mon, 1 Jan\r\nX: y"; },
       BuildIfModifiedSinceLine, "If-Modified-Since: Mon, 1 Jan\r\n"},
      {"control byte before the break", [](auto& f) { f.IfModifiedSince = "Mon,\t1 Jan\r\n"; },
       BuildIfModifiedSinceLine, ""},
      {"no if-modified-since for mms", [](auto& f) { f.Protocol = 7, f.IfModifiedSince = "Mon"; },
       BuildIfModifiedSinceLine, ""},
      {"password without a user name", [](auto& f) { f.User = "\x01", f.Password = "secret"; }, BuildAuthorizationLine,
       "Authorization: Basic OnNlY3JldA==\r\n"},
      {"proxy credentials only for http proxies", [](auto& f) { f.ProxyKind = 4, f.ProxyUser = "u"; },
       BuildProxyAuthorizationLine, ""},
      {"mp3 gets the player agent", [](auto& f) { f.Path = "/song.MP3"; }, BuildUserAgentLine,
       "User-Agent: NSPlayer/10.0.0.3646\r\n"},
      {"mp3 keeps an own agent", [](auto& f) { f.Path = "/a.mp3", f.UserAgent = "Mine"; }, BuildUserAgentLine,
       "User-Agent: Mine\r\n"},
      {"playlist referer", [](auto& f) { f.Referer = "http://h/list.m3u"; }, BuildUserAgentLine,
       "User-Agent: NSPlayer/10.0.0.3646\r\n"},
      {"real media", [](auto& f) { f.Path = "/clip.rm"; }, BuildUserAgentLine,
       "User-Agent: RMA/1.0 (compatible; RealMedia)\r\n"},
      {"real media with a query", [](auto& f) { f.Path = "/clip.rm?x=1"; }, BuildUserAgentLine,
       "User-Agent: Agent/1.0\r\n"},
      {"mms", [](auto& f) { f.Protocol = 4; }, BuildUserAgentLine, "User-Agent: NSPlayer/11.0.5721.5145\r\n"},
      {"rtsp", [](auto& f) { f.Protocol = 5; }, BuildUserAgentLine,
       "User-Agent: RealMedia Player Version 6.0.8.1649 (win32)\r\n"},
      {"torrent announce", [](auto& f) { f.TorrentAttached = true; }, BuildUserAgentLine,
       "User-Agent: BitTorrent/4.4.1\r\n"},
      {"marked agent", [](auto& f) { f.UserAgent = "Chosen\x01"; }, BuildUserAgentLine, "User-Agent: Chosen\r\n"},
      {"no agent at all", [](auto& f) { f.DefaultUserAgent.clear(); }, BuildUserAgentLine, ""},
      {"soap body", [](auto& f) { f.PostData = "<x/>", f.ExtraHeaders = "SOAPAction: \"urn:a\"\r\n"; },
       BuildContentLines, "Content-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: 4\r\n"},
      {"own post type", [](auto& f) { f.PostData = "a\r\nb", f.PostContentType = "text/plain; charset=UTF-8"; },
       BuildContentLines, "Content-Type: text/plain; charset=UTF-8\r\nContent-Length: 4\r\n"},
      {"blank referer", [](auto& f) { f.Referer = "  "; }, BuildRefererLine, ""},
      {"no encoding for a torrent", [](auto& f) { f.TorrentAttached = true; }, BuildEncodingLine, ""},
      {"default https port", [](auto& f) { f.Protocol = 3, f.Port = 443; }, BuildHostPort, ""},
      {"port of an unlisted protocol", [](auto& f) { f.Protocol = 7, f.Port = 1755; }, BuildHostPort, ""},
      {"languages only for http", [](auto& f) { f.Protocol = 4, f.AcceptLanguage = "en"; }, BuildLanguageLines, ""},
      {"cookie only for http", [](auto& f) { f.Protocol = 1, f.CookieText = "a=b"; }, BuildCookieLine, ""},
  };
  for (const auto& c : cases) {
    // Fresh fields for each case, so no change leaks into the next one and the order of the table
    // does not matter.
    THttpRequestFields f = PlainGet();
    c.change(f);
    EXPECT_EQ(c.builder(f), c.expected) << c.name;
  }
  THttpRequestFields f = PlainGet();
  // A tab is below 32, so the result is empty even though no line break follows; the table covers
  // the same byte with a break after it.
  f.IfModifiedSince = "Mon,\t1 Jan";
  EXPECT_EQ(CutToFirstLine(f.IfModifiedSince), "");
}

TEST(HttpRequestTest, MmsPragmaBlocks) {
  THttpRequestFields f = PlainGet();
  f.Protocol = 4;
  // The first line is 29 bytes long with its CR LF; the rest of this block is not pinned here.
  EXPECT_EQ(BuildMMSPragmaLines(f).substr(0, 29), "Pragma: version11-enabled=1\r\n");
  f.Continue = true;
  // The client id ends at the comma before "features", and its value does not fit a signed 32-bit
  // integer, so it has to travel as text or in a wider type.
  f.MmsFirstHeader = "HTTP/1.0 200 OK\r\nPragma: no-cache,client-id=3320437311,features=\"broadcast\"\r\n\r\n";
  f.MmsOnDemand = true;
  f.MmsStartTimeMs = 12000;
  const std::string lines = BuildMMSPragmaLines(f);
  EXPECT_EQ(lines.substr(0, lines.find("Pragma: xPlayStrm")),
            "Pragma: no-cache,rate=1.000000,stream-time=12000,stream-offset=4294967295:4294967295,"
            "request-context=1,max-duration=0\r\nPragma: client-id=3320437311\r\n");
  // The MMS fields are still filled in, so the protocol alone silences the block.
  f.Protocol = 0;
  EXPECT_EQ(BuildMMSPragmaLines(f), "");
}

// One kept head serves a run of requests, each changing one thing of the one
// before: every head equals the one written afresh, byte for byte, whether the
// change is the target or referer alone (the kept text serves) or anything
// else.
TEST(HttpRequestTest, KeptHeadsAreTheHeadsWrittenAfresh) {
  using TChange = void (*)(THttpRequestFields&);
  // The steps build on each other: a field stays changed until a later step sets it again, so the
  // range added midway is still there when the proxy comes in. Inserting or moving a step changes
  // the requests of all steps after it.
  const struct {
    const char* name;
    TChange change;
  } steps[] = {
      {"first", [](THttpRequestFields&) {}},
      {"another path", [](THttpRequestFields& f) { f.Path = "/dir/b.jpg"; }},
      {"a longer path", [](THttpRequestFields& f) { f.Path = "/a/much/longer/folder/c.jpg"; }},
      {"a player's ending", [](THttpRequestFields& f) { f.Path = "/song.MP3"; }},
      {"back to a picture", [](THttpRequestFields& f) { f.Path = "/d.jpg"; }},
      {"a stream's ending", [](THttpRequestFields& f) { f.Path = "/clip.rm"; }},
      {"the same with a query", [](THttpRequestFields& f) { f.Path = "/clip.rm?x=1"; }},
      {"line breaks in the path", [](THttpRequestFields& f) { f.Path = "/e\r\nX-Injected: 1.jpg"; }},
      {"a plain path again", [](THttpRequestFields& f) { f.Path = "/f.jpg"; }},
      {"a referer", [](THttpRequestFields& f) { f.Referer = "http://example.test/page.html"; }},
      {"a playlist referer", [](THttpRequestFields& f) { f.Referer = "http://example.test/list.m3u"; }},
      {"back to a plain referer", [](THttpRequestFields& f) { f.Referer = "http://example.test/b.html"; }},
      {"a blank referer", [](THttpRequestFields& f) { f.Referer = " "; }},
      {"no referer", [](THttpRequestFields& f) { f.Referer.clear(); }},
      {"a referer again", [](THttpRequestFields& f) { f.Referer = "http://example.test/c.html"; }},
      {"a range", [](THttpRequestFields& f) { f.Continue = true, f.Position = 1000; }},
      {"a later range", [](THttpRequestFields& f) { f.Position = 2000; }},
      {"a cookie", [](THttpRequestFields& f) { f.CookieText = "a=1"; }},
      {"another cookie", [](THttpRequestFields& f) { f.CookieText = "a=2"; }},
      {"a date", [](THttpRequestFields& f) { f.IfModifiedSince = "Mon, 01 Jan 2024 00:00:00 GMT"; }},
      {"credentials", [](THttpRequestFields& f) { f.User = "u", f.Password = "p"; }},
      {"another password", [](THttpRequestFields& f) { f.Password = "q"; }},
      {"another port", [](THttpRequestFields& f) { f.Port = 8080; }},
      {"another host", [](THttpRequestFields& f) { f.Host = "other.test"; }},
      {"kept connection", [](THttpRequestFields& f) { f.KeepConnection = true; }},
      {"version 1.1", [](THttpRequestFields& f) { f.HttpVersion = "1.1"; }},
      {"extra headers", [](THttpRequestFields& f) { f.ExtraHeaders = "X-One: 1\r\n"; }},
      {"posted data", [](THttpRequestFields& f) { f.PostData = "q=1", f.PostContentType = "text/plain"; }},
      {"no more data", [](THttpRequestFields& f) { f.PostData.clear(); }},
      {"a proxy", [](THttpRequestFields& f) { f.ProxyKind = 1; }},
      {"another full URL", [](THttpRequestFields& f) { f.FullURL = "http://other.test:8080/g.jpg"; }},
      {"proxy credentials", [](THttpRequestFields& f) { f.ProxyUser = "pu", f.ProxyPassword = "pp"; }},
      {"no proxy", [](THttpRequestFields& f) { f.ProxyKind = 0; }},
      {"no compression", [](THttpRequestFields& f) { f.NoCompression = true; }},
      {"an agent", [](THttpRequestFields& f) { f.UserAgent = "Mine/2.0"; }},
      {"languages", [](THttpRequestFields& f) { f.AcceptLanguage = "de", f.AcceptCharset = "utf-8"; }},
      {"https", [](THttpRequestFields& f) { f.Protocol = 3; }},
  };
  // One object for the whole run, since a head left over from an earlier step is exactly what
  // could wrongly serve a later one.
  TKeptRequestHead kept;
  THttpRequestFields f = PlainGet();
  // Reused as well, so remains of a longer earlier request would show up in a shorter one.
  std::string text;
  for (const auto& step : steps) {
    step.change(f);
    kept.Write(f, text);
    // BuildRequestText keeps no state, which makes it the reference for the kept head at each
    // step.
    EXPECT_EQ(text, BuildRequestText(f)) << step.name;
    // The same fields for another target: the kept head's own case.
    f.Path += "x";
    // Path and FullURL grow together so that the target changes in either layout. The extra letter
    // also spoils an ending: /song.MP3 becomes /song.MP3x and loses the player's agent, so the
    // kept text must not be used there although only the target changed.
    f.FullURL += "x";
    kept.Write(f, text);
    EXPECT_EQ(text, BuildRequestText(f)) << step.name << ", then another target";
    // And for another referer of the same server.
    f.Referer = f.Referer.empty() ? "http://example.test/" : f.Referer + "?2";
    // Here the target stays and the referer alone changes. Where it was empty, a line has to
    // appear that the kept head did not have.
    kept.Write(f, text);
    EXPECT_EQ(text, BuildRequestText(f)) << step.name << ", then another referer";
  }
}

// What a real server received: nginx answers with the request line and the
// headers it parsed, directly and behind squid.
class HttpRequestServerTest : public vt::testing::TempFolderTest {
 protected:
  // nginx leaves a variable empty when the request had no such header, so an empty X-Injected slot
  // between two bars means that none was parsed. The tests rely on the order of the slots.
  static constexpr char kEcho[] =
      "location /echo { default_type text/plain; return 200 "
      "\"$request|$http_host|$http_user_agent|$http_accept|$http_accept_encoding|$http_referer|$http_range|"
      "$http_cookie|$http_x_injected|$http_pragma\"; }";

  // One reply read by its Content-Length: a proxy keeps the connection open.
  std::string Exchange(int port, const std::string& request) {
    vt::testing::TLoopbackClient client;
    // EXPECT and not ASSERT, because the fatal checks of gtest cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(client.Connect(port));
    EXPECT_TRUE(client.Send(request));
    const std::string head = client.ReadUntil("\r\n\r\n");
    const size_t at = head.find("Content-Length: ");
    // The 16 skips "Content-Length: ", and stoul stops at the CR behind the digits. A reply
    // without that header is taken to have no body.
    const size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    return head + client.ReadExactly(length);
  }
};

TEST_F(HttpRequestServerTest, ARealServerReadsBothLayouts) {
  vt::testing::TNginxServer nginx;
  ASSERT_TRUE(nginx.Start(Home(), kEcho));
  THttpRequestFields f = PlainGet();
  f.Host = "127.0.0.1";
  // The server's own port goes into Host and FullURL alike, so the direct and the proxied request
  // reach the same place.
  f.Port = nginx.Port();
  f.Path = "/echo";
  f.FullURL = nginx.Url("/echo");
  f.Referer = "http://127.0.0.1/from\r\nX-Injected: yes";
  f.CookieText = "k=v";
  f.Continue = true;
  f.Position = 3;
  const std::string host = "127.0.0.1:" + std::to_string(nginx.Port());

  std::string reply = Exchange(nginx.Port(), BuildRequestText(f));
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << reply;  // the range does not apply to a return
  // The whole echo is compared. The referer arrives as one joined value, and the empty slot
  // between "k=v" and "no-cache" is the header that must not exist.
  EXPECT_EQ(vt::testing::HttpBodyOf(reply), "GET /echo HTTP/1.0|" + host +
                                                "|Agent/1.0|*/*|gzip|http://127.0.0.1/fromX-Injected: yes|bytes=3-|"
                                                "k=v||no-cache");

  vt::testing::TSquidServer squid;
  ASSERT_TRUE(squid.Start("user", "secret"));
  f.ProxyKind = 1;
  reply = Exchange(squid.Port(), BuildRequestText(f));
  // Without credentials squid has to refuse with 407, which shows that the success below comes
  // from the Proxy-Authorization line.
  EXPECT_NE(reply.find(" 407 "), std::string::npos) << reply.substr(0, 200);
  f.ProxyUser = "user";
  f.ProxyPassword = "secret";
  reply = Exchange(squid.Port(), BuildRequestText(f));
  ASSERT_NE(reply.find(" 200 OK"), std::string::npos) << reply.substr(0, 300);
  const std::string body = vt::testing::HttpBodyOf(reply);
  EXPECT_EQ(body.substr(0, body.find('|')), "GET /echo HTTP/1.1");  // squid speaks 1.1 to the origin
  EXPECT_NE(body.find("|" + host + "|Agent/1.0|*/*|"), std::string::npos) << body;
  EXPECT_NE(body.find("|bytes=3-|k=v||"), std::string::npos) << body;
  // The log proves that the request went through squid and that squid saw the full URL as its
  // target.
  EXPECT_NE(TempFolderTest::ReadFile(squid.AccessLog()).find("GET " + nginx.Url("/echo")), std::string::npos);
}

TEST_F(HttpRequestServerTest, ConnectRequestOpensATunnelThroughSquid) {
  vt::testing::TNginxServer nginx;
  ASSERT_TRUE(nginx.Start(Home(), kEcho));
  vt::testing::TSquidServer squid;
  ASSERT_TRUE(squid.Start());
  THttpRequestFields f = PlainGet();
  f.Host = "127.0.0.1";
  f.Port = nginx.Port();
  f.Path = "/echo";
  vt::testing::TLoopbackClient client;
  ASSERT_TRUE(client.Connect(squid.Port()));
  ASSERT_TRUE(client.Send(BuildConnectRequest(f)));
  // Reads only to the blank line that ends squid's answer; what follows on this connection comes
  // from nginx.
  const std::string established = client.ReadUntil("\r\n\r\n");
  EXPECT_EQ(established.substr(0, 12), "HTTP/1.1 200") << established;
  // ProxyKind is still 0, so the direct layout goes through the tunnel, as if the client were
  // connected to nginx itself.
  ASSERT_TRUE(client.Send(BuildRequestText(f)));
  // The request line arrives as HTTP/1.0, as sent, whereas squid raised it to 1.1 when it
  // forwarded the request itself. Reading to the end works because the request does not ask to
  // keep the connection.
  EXPECT_EQ(vt::testing::HttpBodyOf(client.ReadAll()).substr(0, 19), "GET /echo HTTP/1.0|");
}

}  // namespace
}  // namespace vt::net
