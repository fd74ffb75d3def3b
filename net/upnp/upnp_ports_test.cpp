/*
 * Tests the gateway port mapping from the SSDP datagram to the SOAP request it leads to. One test
 * feeds announcements straight to the handler and counts the routers they make, another checks the
 * URL and description helpers as plain functions. The last plays the router itself: a scripted
 * HTTP server hands out a device description and keeps the mapping request that follows. Work that
 * completes later needs the message loop of the test's thread, so such waits go through PumpUntil.
 */
#include "net/upnp/upnp_ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "net/protocols.h"
#include "platform/message_loop.h"
#include "tests/support/scripted_server.h"

namespace vt::net {
namespace {

// The type goes into both NT and USN. An empty location still leaves a LOCATION header, only
// without a value.
std::string Notify(const std::string& location, const std::string& nt) {
  return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + location +
         "\r\nNT: " + nt + "\r\nNTS: ssdp:alive\r\nUSN: uuid:1::" + nt + "\r\n\r\n";
}

constexpr char kGateway[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

// The condition is asked before each wait, so one that already holds dispatches nothing. It is
// asked once more after the loop, so what the last wait brought still counts; it must therefore
// bear repeated calls.
bool PumpUntil(const std::function<bool()>& done, int guardMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (!done() && std::chrono::steady_clock::now() < end) platform::TMessageLoop::Current().WaitAndDispatch(20);
  return done();
}

class UpnpTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallBuiltInProtocols(); }
};

TEST_F(UpnpTest, OnlyGatewayAnnouncementsMakeRoutersOncePerLocation) {
  // Without the listener the count depends only on the datagrams given here, not on gateways of
  // the network the test runs in.
  TUPNPPorts ports(false, "127.0.0.1");
  // Nothing listens there: each description download starts and fails later.
  const std::string location = "http://127.0.0.1:1/desc.xml";
  ports.HandleNotify("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: ssdp:all\r\n\r\n");
  // The same location is accepted below with the gateway type, so it is the service type that gets
  // this one refused.
  ports.HandleNotify(Notify(location, "urn:schemas-upnp-org:service:WANPPPConnection:1"));
  ports.HandleNotify(Notify("", kGateway));
  EXPECT_EQ(ports.RouterCount(), 0);
  ports.HandleNotify(Notify(location, kGateway));
  // Differs from the router's location only in case, so it must count as the same one.
  ports.HandleNotify(Notify("HTTP://127.0.0.1:1/DESC.XML", kGateway));
  EXPECT_EQ(ports.RouterCount(), 1);
  // A flood of spoofed announcements stops at the cap.
  for (int i = 0; i < 100; ++i) ports.HandleNotify(Notify("http://127.0.0.1:1/r" + std::to_string(i), kGateway));
  // One router existed before the loop, so r0 to r14 fill the other 15 places and the remaining 85
  // announcements are dropped.
  EXPECT_EQ(ports.RouterCount(), TUPNPPorts::kMaxRouters);
  EXPECT_EQ(ports.Routers(3).Index, 3);
}

TEST(UpnpUrlTest, ControlUrlsMadeAbsolute) {
  const std::string d = "http://192.168.1.1:5000/rootDesc.xml?x=1";
  struct TCase {
    std::string url, absolute;
  };
  // The port stays, while the file name and its query go; an empty URL gives the description URL
  // back whole.
  const TCase cases[] = {
      {"/ctl/IPConn", "http://192.168.1.1:5000/ctl/IPConn"},
      {"ctl/IPConn", "http://192.168.1.1:5000/ctl/IPConn"},
      {"http://10.0.0.1/x", "http://10.0.0.1/x"},
      {"", d},
  };
  for (const TCase& c : cases) EXPECT_EQ(MakeAbsoluteURL(c.url, d), c.absolute) << c.url;
  EXPECT_EQ(MakeAbsoluteURL("c", "10.0.0.1/dev/d.xml"), "http://10.0.0.1/dev/c");
  // Another service with its own control URL comes first, so taking the first controlURL would
  // wrongly give "/common".
  const std::string description =
      "<root><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
      "<controlURL>/common</controlURL><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
      "<controlURL>/ipconn</controlURL></root>";
  EXPECT_EQ(FindControlURL(description), "/ipconn");
  EXPECT_EQ(FindControlURL("<root><controlURL>/x</controlURL></root>"), "");
}

// A router of ours: its description, and a control point that keeps the
// SOAP request it gets.
TEST_F(UpnpTest, NotifyLeadsToTheDescriptionAndAnAddPortMappingRequest) {
  // Declared before the server, whose handler refers to them, so they are destroyed after it.
  std::mutex lock;
  std::string soapHead, soapBody;
  vt::testing::TScriptedServer router;
  ASSERT_TRUE(router.Start([&](vt::testing::TScriptedConnection& c) {
    const std::string head = c.ReadRequest();
    if (head.rfind("GET /dev/desc.xml", 0) == 0) {
      const std::string body =
          "<?xml version=\"1.0\"?><root><device><serviceList><service>"
          "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
          "<controlURL>ctl/IPConn</controlURL></service></serviceList></device></root>";
      c.Send("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body);
    } else if (head.rfind("POST /dev/ctl/IPConn", 0) == 0) {
      const std::string body = c.ReadUntil("</s:Envelope>");
      {
        // Head and body are stored under one lock, so whoever sees a body also sees its head.
        std::lock_guard guard(lock);
        soapHead = head;
        soapBody = body;
      }
      c.Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
  }));
  TUPNPPorts ports(true);
  // AddPortMapping does nothing while ControlURL is empty, so a request arrives only if this event
  // comes after the description was read.
  ports.OnRouterFound = [](TUPNPPorts&, TRouter& found) { found.AddPortMapping(6881, false, "QV BT port #42"); };
  const std::string location = router.Url("/dev/desc.xml");

  // Sent to the group on loopback; where the loopback has no multicast
  // route, or the port cannot be joined, the datagram goes to the handler.
  bool multicast = false;
  if (ports.Listening()) {
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    in_addr loopback{};
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    ::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    const unsigned char loop = 1;
    ::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    const std::string datagram = Notify(location, kGateway);
    multicast = ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&group),
                         sizeof group) == static_cast<ssize_t>(datagram.size());
    ::close(sender);
    // A datagram sent whole may still not arrive, so only a router appearing within two seconds
    // counts as delivery.
    multicast = multicast && PumpUntil([&] { return ports.RouterCount() > 0; }, 2000);
  }
  // Should the multicast copy arrive late after all, its repeated location adds no second router.
  if (!multicast) ports.HandleNotify(Notify(location, kGateway));
  ASSERT_EQ(ports.RouterCount(), 1);
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard guard(lock);
    return !soapBody.empty();
  }));
  EXPECT_EQ(ports.Routers(0).ControlURL, router.Url("/dev/ctl/IPConn"));
  std::lock_guard guard(lock);
  EXPECT_NE(soapHead.find("\r\nSOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"\r\n"),
            std::string::npos)
      << soapHead;
  EXPECT_NE(soapHead.find("Content-Type: text/xml; charset=\"utf-8\""), std::string::npos) << soapHead;
  EXPECT_EQ(soapBody,
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:AddPortMapping "
            "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n<NewRemoteHost></NewRemoteHost>"
            "<NewExternalPort>6881</NewExternalPort><NewProtocol>TCP</NewProtocol><NewInternalPort>6881"
            "</NewInternalPort><NewInternalClient>" +
                ports.LocalAddress +
                "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>QV BT port #42"
                "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration></u:AddPortMapping>\r\n"
                "</s:Body></s:Envelope>");
}

}  // namespace
}  // namespace vt::net
