// UPnP port mapping: routers announce their internet gateway service by SSDP
// NOTIFY datagrams on 239.255.255.250:1900; TUPNPPorts keeps one TRouter per
// announced gateway, reads its device description for the control URL of its
// WANIPConnection service, and maps ports there with SOAP actions sent
// through a download client. Routers are found only when they announce
// themselves: no search request is ever sent.
//
// Main thread only, except the listener's own thread, which only receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/client/http_client.h"
#include "platform/window.h"

namespace vt::net {

class TUPNPPorts;

// One announcing gateway.
class TRouter {
 public:
  TRouter(TUPNPPorts& owner, const std::string& descriptionURL);
  // Aborts its download client first.
  ~TRouter();
  TRouter(const TRouter&) = delete;
  TRouter& operator=(const TRouter&) = delete;

  // Starts the description download; false when it could not start.
  bool StartDescription();
  // Maps the external `port` to the same port of the owner's LocalAddress.
  // Nothing while ControlURL is empty.
  void AddPortMapping(uint16_t port, bool udp, const std::string& description);
  void DeletePortMapping(uint16_t port, bool udp);
  // Sends a SOAP action of the WANIPConnection service; nothing while
  // ControlURL is empty.
  void SendSOAPAction(const std::string& action, const std::string& arguments);
  // The completion event of the router's client.
  void HandleDone();

  THTTPClient& Client() { return *client_; }
  std::string DescriptionURL;
  int32_t Index = 0;
  std::string ControlURL;
  TUPNPPorts& Owner;

 private:
  // A device description is a few kilobytes; more is not a router's.
  static constexpr size_t kMaxBody = 1 << 20;
  std::unique_ptr<THTTPClient> client_;
  std::string body_;
};

// The SOAP body of `action` with its `arguments`.
std::string SOAPBody(const std::string& action, const std::string& arguments);
// `url` made absolute against the description URL.
std::string MakeAbsoluteURL(const std::string& url, const std::string& descriptionURL);
// The control URL of the WANIPConnection service in a device description
// (as written, possibly relative); empty when either is missing.
std::string FindControlURL(const std::string& description);
// This computer's IPv4 address: the host name's first address other than
// 127.0.0.1, or 127.0.0.1 when there is no other.
std::string LookUpLocalAddress();

class TUPNPPorts {
 public:
  using TRouterFound = std::function<void(TUPNPPorts& sender, TRouter& router)>;

  // With `listen` the multicast listener starts at once (port 1900 with
  // address reuse, the SSDP group joined); tests hand datagrams to
  // HandleNotify themselves where the loopback has no multicast route.
  explicit TUPNPPorts(bool listen = true, std::string localAddress = "");
  // Stops the listener, then frees every router.
  ~TUPNPPorts();
  TUPNPPorts(const TUPNPPorts&) = delete;
  TUPNPPorts& operator=(const TUPNPPorts&) = delete;

  // One SSDP datagram (main thread).
  void HandleNotify(const std::string& datagram);
  int RouterCount() const { return static_cast<int>(routers_.size()); }
  TRouter& Routers(int index) { return *routers_[index]; }
  // True when the listener's socket is open and joined to the group.
  bool Listening() const { return socket_ >= 0; }

  TRouterFound OnRouterFound;
  const std::string LocalAddress;
  // A flood of spoofed announcements cannot grow the list without end.
  static constexpr int kMaxRouters = 16;

 private:
  void Listen();
  void ReceiveLoop();

  std::vector<std::unique_ptr<TRouter>> routers_;
  platform::TWindowHandle window_ = platform::kNoWindow;
  int socket_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread listener_;
};

}  // namespace vt::net
