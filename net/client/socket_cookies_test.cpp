// The shared cookie store on the socket path: a cookie set over one path is
// sent over the other, and an owner's changed cookie goes back into it.
#include <gtest/gtest.h>

#include <string>

#include "net/client/client_test_support.h"
#include "net/client/http_client.h"
#include "net/client/internet_transfer.h"
#include "net/protocols.h"
#include "platform/internet.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

// /set answers with two separate Set-Cookie headers, and /echo puts the Cookie header it received
// into its body, so a test can read from the body what the client sent.
constexpr char kCookieLocations[] =
    "location = /set { add_header Set-Cookie \"session=abc123; Path=/\"; add_header Set-Cookie \"theme=dark; "
    "Path=/\"; return 200 \"set\"; }\n"
    "location = /echo { return 200 \"cookie=$http_cookie\"; }\n";

// Runs a plain and a TLS server side by side. In the cases below the plain one is reached over
// sockets and the TLS one through the internet library, so choosing the server chooses the path.
class SocketCookiesTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    InstallBuiltInProtocols();
    // Saved before the first ASSERT: TearDown also runs when SetUp stops early, and it writes this
    // copy back.
    savedSettings_ = InternetSettings();
    // The store outlives a single client, so cookies left by an earlier test would show up in the
    // echoed header.
    platform::ClearInternetCookies();
    SetWinInetCookies(true);
    WriteFile("www/index.html", "x");
    ASSERT_TRUE(plain_.Start(Path("www"), kCookieLocations));
    ASSERT_TRUE(secure_.StartTls(Path("www"), kCookieLocations));
    InternetSettings().CaFile = secure_.Certificates().CaFile();
  }
  void TearDown() override {
    SetWinInetCookies(false);
    platform::ClearInternetCookies();
    InternetSettings() = savedSettings_;
    TempFolderTest::TearDown();
  }

  // The body of one transfer; `cookie` set makes OnCookie answer with it.
  static std::string Fetch(const std::string& url, const std::string* cookie = nullptr) {
    THTTPClient client;
    testing::TTransfer transfer;
    testing::Record(client, transfer);
    if (cookie != nullptr) client.OnCookie = [cookie](THTTPClient&, std::string& text) { text = *cookie; };
    client.SetURL(url);
    EXPECT_TRUE(client.Start());
    // The client and its record are locals, so the transfer has to finish here before its bytes
    // are returned.
    EXPECT_TRUE(testing::PumpUntil([&] { return transfer.doneCalls > 0; })) << url;
    return transfer.bytes;
  }

  vt::testing::TNginxServer plain_, secure_;
  TInternetSettings savedSettings_;
};

// The two servers differ in port, yet share cookies, since cookies are not kept apart by port.
// Both cookies must come back in one header, in the order they were set.
TEST_F(SocketCookiesTest, CookiesCrossBetweenThePaths) {
  struct TCase {
    const char* name;
    bool setSecure, echoSecure;
  } cases[] = {
      {"socket to socket", false, false},
      {"library to socket", true, false},
      {"socket to library", false, true},
  };
  for (const auto& test : cases) {
    // Without this, cookies from the previous case could satisfy the echo even if the current /set
    // stored nothing.
    platform::ClearInternetCookies();
    EXPECT_EQ(Fetch((test.setSecure ? secure_ : plain_).Url("/set")), "set") << test.name;
    EXPECT_EQ(Fetch((test.echoSecure ? secure_ : plain_).Url("/echo")), "cookie=session=abc123; theme=dark")
        << test.name;
  }
}

// The text that OnCookie leaves behind must reach the server, land in the store and then be sent
// by the library path, which has no callback in the last fetch.
TEST_F(SocketCookiesTest, OwnersCookieGoesIntoTheStore) {
  const std::string changed = "lang=en";
  EXPECT_EQ(Fetch(plain_.Url("/echo"), &changed), "cookie=lang=en");
  EXPECT_EQ(platform::InternetGetCookie(plain_.Url("/")), "lang=en");
  EXPECT_EQ(Fetch(secure_.Url("/echo")), "cookie=lang=en");

  // With the store off the socket path neither reads nor fills it.
  SetWinInetCookies(false);
  // The store still holds lang=en from above, so an empty echo shows that it was not read.
  EXPECT_EQ(Fetch(plain_.Url("/echo")), "cookie=");
  // Emptied again so that the check after /set can only find something if the transfer filled the
  // store.
  platform::ClearInternetCookies();
  Fetch(plain_.Url("/set"));
  EXPECT_EQ(platform::InternetGetCookie(plain_.Url("/")), "");
}

}  // namespace
}  // namespace vt::net
