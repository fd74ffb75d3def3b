// TConnection: one connection of the queue manager's pool, as the scheduler
// sees it. THttpConnection puts a real download client behind it; tests put
// scripted connections behind it (connection_test_support.h).
//
// The scheduler asks a connection whether it is busy, what it is doing, and
// tells it to stop; the fetch code reaches the real client through Http().
// A connection lives on the main thread and is owned by the queue manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vt::net {
class THTTPClient;
}

namespace vt::engine {

class TGetRec;

// The phase of a connection that waits out its start delay.
inline constexpr int32_t kConnectionPhaseDelay = 5;

class TConnection {
 public:
  // Log and status lines: kinds 3 protocol text, 0 information, 1 progress,
  // 2 result, 10 delay.
  using TLogEvent = std::function<void(TConnection& sender, const std::string& text, int32_t flags, int32_t kind)>;
  // The start delay has run out. `handled` true: the owner has started
  // something on the connection itself; `idle` true makes the connection free.
  using TDelayElapsedEvent = std::function<void(TConnection& sender, bool& handled, bool& idle)>;

  TConnection() = default;
  virtual ~TConnection() = default;
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // True while a transfer runs (set when it starts, cleared just before its
  // done event).
  virtual bool Active() const = 0;
  // What the transfer is doing; kConnectionPhaseDelay while it waits out its
  // start delay.
  virtual int32_t Phase() const = 0;
  // The protocol code of the current request (net/client/protocol_codes.h).
  virtual int32_t Protocol() const = 0;
  // True once a streaming capture on this connection has received data.
  virtual bool StreamReceived() const { return streamReceived_; }
  // Set by the stream capture when its first data arrives; the fetch code
  // clears it when it starts a transfer.
  void SetStreamReceived(bool received) { streamReceived_ = received; }
  // Stops a busy connection: its done event (code 3) runs before the call
  // returns, so the completion has taken the record off by then. On an idle
  // connection nothing is raised.
  virtual void Abort(const std::string& reason) = 0;
  // Ends the transfer as complete, keeping what was received; the done event
  // runs as for a finished transfer.
  virtual void Finalize() = 0;
  // Stops a busy transfer with done code 7, which asks the fetch code to
  // fetch its record again (an RTSP session reconnects instead). Nothing on
  // an idle connection.
  virtual void Restart() = 0;
  // The URL of the current request.
  virtual std::string GetURL() = 0;
  virtual int64_t GetBytesReceived() const = 0;
  // The announced length; 0 when none was announced.
  virtual int64_t GetTotalSize() const = 0;
  // Body bytes still to come of an announced length (meaningless without one).
  virtual int64_t GetBytesLeft() const = 0;
  // A stream capture's duration in ms: -1 when unknown or no stream runs, 0
  // for a live broadcast that announces none.
  virtual int64_t StreamDuration() const = 0;
  // The server marked the stream as live.
  virtual bool LiveStream() const = 0;
  // Milliseconds the next start waits before sending its request (0: none).
  virtual void SetStartDelay(int32_t ms) = 0;

  // The connection's position in the pool; the manager keeps it current.
  virtual int32_t ConnectionIndex() const = 0;
  virtual void SetConnectionIndex(int32_t index) = 0;
  // The record the fetch code put on the connection (not owned; null: none).
  virtual TGetRec* OwnerData() const = 0;
  virtual void SetOwnerData(TGetRec* record) = 0;
  // The last status text (automation reads it).
  virtual std::string StatusText() const = 0;
  virtual void SetStatusText(const std::string& text) = 0;

  // Lets go of the record: OwnerData is cleared and every event the fetch
  // code set for it is dropped, so a transfer that goes on (one that ignored
  // Abort) never reaches the record again and the record may be freed.
  virtual void DetachRecord() = 0;

  // The real download client, for the fetch code; null for a connection
  // without one (a test's).
  virtual net::THTTPClient* Http() { return nullptr; }

  TLogEvent OnLog;
  TDelayElapsedEvent OnDelayElapsed;

 private:
  bool streamReceived_ = false;
};

// A connection over a real download client that has its own hidden window.
// The client's log and delay events are routed to OnLog and OnDelayElapsed;
// the fetch code sets the client's other events through Http().
class THttpConnection : public TConnection {
 public:
  THttpConnection();
  ~THttpConnection() override;

  bool Active() const override;
  int32_t Phase() const override;
  int32_t Protocol() const override;
  void Abort(const std::string& reason) override;
  void Finalize() override;
  void Restart() override;
  std::string GetURL() override;
  int64_t GetBytesReceived() const override;
  int64_t GetTotalSize() const override;
  int64_t GetBytesLeft() const override;
  int64_t StreamDuration() const override;
  bool LiveStream() const override;
  void SetStartDelay(int32_t ms) override;
  int32_t ConnectionIndex() const override;
  void SetConnectionIndex(int32_t index) override;
  TGetRec* OwnerData() const override;
  void SetOwnerData(TGetRec* record) override;
  std::string StatusText() const override;
  void SetStatusText(const std::string& text) override;
  void DetachRecord() override;
  net::THTTPClient* Http() override { return client_.get(); }

 private:
  std::unique_ptr<net::THTTPClient> client_;
};

// Makes the pool's connections; the default makes THttpConnection.
using TConnectionFactory = std::function<std::unique_ptr<TConnection>()>;
std::unique_ptr<TConnection> MakeHttpConnection();

}  // namespace vt::engine
