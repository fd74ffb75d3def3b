/*
 * Finds UPnP routers by their SSDP announcements and asks them to open or close ports. A listener
 * thread receives datagrams and posts them to a utility window, whose handler runs HandleNotify
 * and adds a TRouter for a new gateway. The router downloads its description, takes the control
 * URL from it and reports itself through OnRouterFound; from then on it can send SOAP actions.
 * Each router uses one HTTP client and one body buffer for both the description and the answers to
 * actions.
 */
#include "net/upnp/upnp_ports.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/text/text_helpers.h"
#include "net/client/util_window.h"

namespace vt::net {
namespace {

constexpr char kGroup[] = "239.255.255.250";
constexpr uint16_t kSsdpPort = 1900;
constexpr uint32_t kMsgDatagram = 1100;
// Stops before the minor version, so HTTP/1.0 and HTTP/1.1 both match. The comparison is
// case-sensitive.
constexpr char kNotifyStart[] = "NOTIFY * HTTP/1.";
// Written in lower case because it is searched for in lowered text, and without a version number
// so that each version of the service matches.
constexpr char kGatewayService[] = "urn:schemas-upnp-org:service:wanipconnection:";
constexpr char kServiceTypeTag[] = "<servicetype>urn:schemas-upnp-org:service:wanipconnection:";
constexpr char kControlTag[] = "<controlurl>";
constexpr char kServiceUrn[] = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr int kMaxHostName = 190;

std::string Trim(const std::string& text) {
  return std::string(foundation::TrimChars(text, " \t\r\n"));
}

// The value of a header line found anywhere in the datagram, without regard
// to case, read to the end of its line.
std::string HeaderValue(const std::string& datagram, const std::string& lowerDatagram, const std::string& name) {
  // Lowering ASCII keeps the length, so a position in the lowered copy is valid in the original,
  // from which the value is cut with its case intact.
  const size_t at = lowerDatagram.find(name);
  if (at == std::string::npos) return {};
  const size_t from = at + name.size();
  const size_t end = datagram.find_first_of("\r\n", from);
  return Trim(datagram.substr(from, end == std::string::npos ? std::string::npos : end - from));
}

std::string Protocol(bool udp) {
  return udp ? "UDP" : "TCP";
}

}  // namespace

// The arguments are inserted as they are, so they must already be XML elements. The action names
// both the opening and the closing tag.
std::string SOAPBody(const std::string& action, const std::string& arguments) {
  return "<?xml version=\"1.0\"?>"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
         "<s:Body><u:" +
         action + " xmlns:u=\"" + kServiceUrn + "\">\r\n" + arguments + "</u:" + action + ">\r\n" +
         "</s:Body></s:Envelope>";
}

// Resolves a URL from a description against the address of that description. For a description at
// h:80/igd/desc.xml, "ctl" gives host and path h:80/igd/ctl and "/ctl" gives h:80/ctl. The scheme
// is that of the description, or http when it has none.
std::string MakeAbsoluteURL(const std::string& url, const std::string& descriptionURL) {
  // An empty control URL, as when FindControlURL finds nothing, thus becomes the address of the
  // description.
  if (url.empty()) return descriptionURL;
  const size_t scheme = url.find("://");
  // The marker must begin within the first nine characters, so one further back, such as in a
  // query, does not make a relative URL absolute.
  if (scheme != std::string::npos && scheme < 9) return url;
  // The query goes first, since a slash in it would otherwise be taken for the end of the folder.
  std::string base = descriptionURL.substr(0, descriptionURL.find('?'));
  const size_t lastSeparator = base.find_last_of("/\\");
  const std::string folder = lastSeparator == std::string::npos ? base : base.substr(0, lastSeparator + 1);
  std::string schemeName = "http";
  size_t hostStart = 0;
  const size_t marker = base.find("://");
  if (marker != std::string::npos) {
    const std::string head = base.substr(0, marker);
    if (!head.empty() &&
        std::all_of(head.begin(), head.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
      schemeName = head;
    }
    hostStart = marker + 3;
  }
  // Without a separator after the host, find_first_of gives npos and min turns that into the end
  // of the string.
  const size_t hostEnd = std::min(base.find_first_of("/\\", hostStart), base.size());
  const std::string host = base.substr(hostStart, hostEnd - hostStart);
  if (url.front() == '/') return schemeName + "://" + host + url;
  const std::string folderWithoutScheme = marker == std::string::npos ? folder : folder.substr(marker + 3);
  return schemeName + "://" + folderWithoutScheme + url;
}

std::string FindControlURL(const std::string& description) {
  const std::string lower = foundation::LowerAscii(description);
  const size_t service = lower.find(kServiceTypeTag);
  if (service == std::string::npos) return {};
  // The search starts at the service type, so the control URL of a service listed earlier is not
  // picked up.
  const size_t control = lower.find(kControlTag, service);
  if (control == std::string::npos) return {};
  const size_t from = control + std::string_view(kControlTag).size();
  const size_t end = description.find('<', from);
  return description.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Gives the first IPv4 address of this host's name that is neither loopback nor broadcast. A
// failed lookup or a list without such an address gives 127.0.0.1.
std::string LookUpLocalAddress() {
  char name[kMaxHostName + 1] = {};
  if (gethostname(name, kMaxHostName) != 0) return "127.0.0.1";
  addrinfo hints{};
  // Limits the results to IPv4, which the cast to sockaddr_in below relies on.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return "127.0.0.1";
  std::string result = "127.0.0.1";
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    const in_addr address = reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
    if (address.s_addr == INADDR_BROADCAST) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    if (std::string(text) != "127.0.0.1") {
      result = text;
      break;
    }
  }
  freeaddrinfo(found);
  return result;
}

// --- TRouter -------------------------------------------------------------------

TRouter::TRouter(TUPNPPorts& owner, const std::string& descriptionURL)
    : DescriptionURL(descriptionURL), Owner(owner), client_(std::make_unique<THTTPClient>()) {
  client_->MemoryBody = true;
  // The body is also kept here, block by block, so that the router does not
  // depend on which reader fills MemoryBuffer.
  client_->OnData = [this](THTTPClient&, const char* buffer, bool&, int32_t count) {
    // A block that would take the body past kMaxBody is left out whole.
    if (buffer != nullptr && count > 0 && body_.size() + static_cast<size_t>(count) <= kMaxBody) {
      body_.append(buffer, static_cast<size_t>(count));
    }
  };
  client_->OnDone = [this](THTTPClient&, int32_t, uint8_t) { HandleDone(); };
}

TRouter::~TRouter() {
  // Cleared before Abort, so that ending the transfer cannot call HandleDone on a router that is
  // being destroyed.
  client_->OnDone = nullptr;
  client_->Abort("");
}

bool TRouter::StartDescription() {
  client_->SetURL(DescriptionURL);
  body_.clear();
  return client_->Start(false);
}

// Runs after the description and after each SOAP action; an empty ControlURL tells that the
// description is the one that ended. An empty body reports nothing.
void TRouter::HandleDone() {
  client_->MemoryBuffer.reset();
  client_->MemoryLength = client_->MemoryCapacity = 0;
  if (body_.empty()) return;
  // The body is taken out before the callback, because OnRouterFound may send an action at once,
  // which reuses body_ and the client.
  const std::string body = std::move(body_);
  body_.clear();
  if (!ControlURL.empty()) return;  // the answer to a SOAP action
  ControlURL = MakeAbsoluteURL(FindControlURL(body), DescriptionURL);
  if (Owner.OnRouterFound) Owner.OnRouterFound(Owner, *this);
}

void TRouter::SendSOAPAction(const std::string& action, const std::string& arguments) {
  const std::string body = SOAPBody(action, arguments);
  // Before the description has been read there is nowhere to send the action, so it is dropped
  // silently.
  if (ControlURL.empty()) return;
  client_->SetURL(ControlURL);
  body_.clear();
  client_->ExtraHeaders = "SOAPAction: \"" + std::string(kServiceUrn) + "#" + action + "\"\r\n";
  client_->PostData = body;
  client_->Start(false);
  client_->ExtraHeaders.clear();  // the request text is built by now
}

// Maps the same port number outside and inside to Owner.LocalAddress. The empty remote host admits
// all senders, and a lease of 0 asks for a mapping that does not expire. The description goes into
// the XML unescaped.
void TRouter::AddPortMapping(uint16_t port, bool udp, const std::string& description) {
  const std::string number = std::to_string(port);
  SendSOAPAction("AddPortMapping",
                 "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + number + "</NewExternalPort><NewProtocol>" +
                     Protocol(udp) + "</NewProtocol><NewInternalPort>" + number +
                     "</NewInternalPort><NewInternalClient>" + Owner.LocalAddress +
                     "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>" + description +
                     "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>");
}

void TRouter::DeletePortMapping(uint16_t port, bool udp) {
  // Remote host, external port and protocol together identify a mapping, so they must equal what
  // AddPortMapping sent.
  SendSOAPAction("DeletePortMapping", "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + std::to_string(port) +
                                          "</NewExternalPort><NewProtocol>" + Protocol(udp) + "</NewProtocol>");
}

// --- TUPNPPorts ------------------------------------------------------------------

TUPNPPorts::TUPNPPorts(bool listen, std::string localAddress)
    : LocalAddress(localAddress.empty() ? LookUpLocalAddress() : std::move(localAddress)) {
  // The handler takes over the posted text and works on routers_, which the listener thread does
  // not touch.
  window_ = AllocateUtilWindow([this](platform::TMessage& message) {
    if (message.Msg == kMsgDatagram) HandleNotify(TakeHeapText(message.LParam));
  });
  // Comes after the window exists, because the listener thread posts to it.
  if (listen) Listen();
}

TUPNPPorts::~TUPNPPorts() {
  // The order matters: the thread must have ended before its socket is closed and its window
  // freed.
  stopping_ = true;
  if (listener_.joinable()) listener_.join();
  if (socket_ >= 0) ::close(socket_);
  DeallocateUtilWindow(window_);
  routers_.clear();
}

void TUPNPPorts::Listen() {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return;
  // Lets the bind succeed when other programs on this host listen on the SSDP port with the same
  // option.
  const int one = 1;
  ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kSsdpPort);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ip_mreq group{};
  inet_pton(AF_INET, kGroup, &group.imr_multiaddr);
  group.imr_interface.s_addr = htonl(INADDR_ANY);
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
    ::close(socket_);
    // Marks the socket as closed so that the destructor does not close it again. Without a
    // listener the object stays usable but finds no routers.
    socket_ = -1;
    return;
  }
  listener_ = std::thread([this] { ReceiveLoop(); });
}

void TUPNPPorts::ReceiveLoop() {
  char buffer[4096];
  while (!stopping_) {
    pollfd watch{socket_, POLLIN, 0};
    // The 100 ms limit lets the loop look at stopping_ regularly, so the join in the destructor
    // does not wait for the next datagram.
    if (::poll(&watch, 1, 100) <= 0) continue;
    const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    if (got <= 0) continue;
    const platform::TLParam text = HeapText(std::string(buffer, static_cast<size_t>(got)));
    // The heap text belongs to the message once it is posted; if posting fails, it is taken back
    // here so that it does not leak.
    if (!platform::PostMessage(window_, kMsgDatagram, 0, text)) TakeHeapText(text);
  }
}

void TUPNPPorts::HandleNotify(const std::string& datagram) {
  if (datagram.rfind(kNotifyStart, 0) != 0) return;
  const std::string lower = foundation::LowerAscii(datagram);
  const std::string location = HeaderValue(datagram, lower, "location:");
  const std::string nt = HeaderValue(datagram, lower, "nt:");
  HeaderValue(datagram, lower, "usn:");  // read as the announcement carries it; not used
  if (location.empty() || foundation::LowerAscii(nt).find(kGatewayService) == std::string::npos) return;
  const std::string key = foundation::LowerAscii(location);
  // Devices repeat their announcements, so a location already in the list, compared without case,
  // is ignored.
  for (const auto& router : routers_) {
    if (foundation::LowerAscii(router->DescriptionURL) == key) return;
  }
  if (RouterCount() >= kMaxRouters) return;
  auto router = std::make_unique<TRouter>(*this, location);
  router->Index = RouterCount();
  TRouter& added = *routers_.emplace_back(std::move(router));
  // A router that cannot start is removed again, so a later announcement of it gets another try.
  if (!added.StartDescription()) routers_.pop_back();
}

}  // namespace vt::net
