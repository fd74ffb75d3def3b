// A loopback HTTP proxy of our own that carries an RTSP session over two
// HTTP connections, as stream players do behind a proxy: the client's GET
// connection receives the server's replies after an HTTP head, and its POST
// connection carries the client's requests, each Base64-encoded. The proxy
// pairs the two by the identifier in the GET path and the POST body, decodes
// the requests and passes them, as plain bytes, to an RTSP server of the test
// (a scripted server), so the same script serves a direct and a tunnelled
// session.
//
// GET requests whose tunnel port (the port in their "http://host:port/" URL)
// is in the refused list get "503 Service Unavailable" and are closed.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vt::testing {

class TRtspTunnelProxy {
 public:
  TRtspTunnelProxy() = default;
  ~TRtspTunnelProxy() { Stop(); }
  TRtspTunnelProxy(const TRtspTunnelProxy&) = delete;
  TRtspTunnelProxy& operator=(const TRtspTunnelProxy&) = delete;

  // Listens on a free 127.0.0.1 port; tunnels go to 127.0.0.1:`serverPort`.
  bool Start(int serverPort, std::set<int> refusedTunnelPorts = {});
  void Stop();
  int Port() const { return port_; }

  // What the proxy saw, in arrival order: the GET heads, the POST heads with
  // their identifier line, and the decoded bytes of every POST connection.
  std::vector<std::string> GetHeads() const;
  std::vector<std::string> PostHeads() const;
  std::string DecodedRequests() const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  void ServeGet(int fd, const std::string& head);
  void ServePost(int fd, const std::string& head, std::string pending);
  // The server connection of tunnel `id`, waiting for its GET connection.
  int ServerFdOf(const std::string& id);

  int serverPort_ = 0;
  std::set<int> refused_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor, and by Stop after it ended

  mutable std::mutex lock_;
  std::vector<std::string> getHeads_, postHeads_;
  std::string decoded_;
  std::vector<std::pair<std::string, int>> tunnels_;  // id, server fd
};

}  // namespace vt::testing
