/*
 * Adapts a download client to the scheduler's connection interface, forwarding calls to the one
 * client that each object creates and owns. The pool position, record pointer, start delay and
 * status text are stored in that client, so code reaching it through Http() sees the same values.
 * Events travel the other way, through two callbacks installed at construction.
 */
#include "engine/scheduler/connection.h"

#include "net/client/http_client.h"
#include "net/streams/stream_state.h"

namespace vt::engine {

THttpConnection::THttpConnection() : client_(std::make_unique<net::THTTPClient>(false)) {
  // The scheduler's handlers are found through this object when the client
  // raises its events; they may be set or replaced after construction.
  client_->OnLog = [this](net::THTTPClient&, const std::string& text, int32_t flags, int32_t kind) {
    // Calling an empty std::function throws, so a line logged while no handler is set is dropped
    // here.
    if (OnLog) OnLog(*this, text, flags, kind);
  };
  client_->OnDelayElapsed = [this](net::THTTPClient&, bool& handled, bool& idle) {
    if (OnDelayElapsed) OnDelayElapsed(*this, handled, idle);
  };
}

// Defined here because deleting the client needs its complete type, which the header only
// forward-declares.
THttpConnection::~THttpConnection() = default;

bool THttpConnection::Active() const {
  return client_->Active;
}
int32_t THttpConnection::Phase() const {
  return client_->Phase;
}
int32_t THttpConnection::Protocol() const {
  return client_->Protocol();
}
void THttpConnection::Abort(const std::string& reason) {
  client_->Abort(reason);
}
void THttpConnection::Finalize() {
  client_->Finalize();
}
void THttpConnection::Restart() {
  if (client_->Active) client_->Restart();
}
std::string THttpConnection::GetURL() {
  return client_->GetURL();
}
int64_t THttpConnection::GetBytesReceived() const {
  return client_->GetBytesReceived();
}
int64_t THttpConnection::GetTotalSize() const {
  return client_->GetTotalSize();
}
int64_t THttpConnection::GetBytesLeft() const {
  return client_->GetBytesLeft();
}
int64_t THttpConnection::StreamDuration() const {
  return net::StreamDurationOf(*client_);
}
bool THttpConnection::LiveStream() const {
  return net::IsLiveStream(*client_);
}
void THttpConnection::SetStartDelay(int32_t ms) {
  client_->StartDelay = ms;
}
int32_t THttpConnection::ConnectionIndex() const {
  return client_->ConnectionIndex;
}
void THttpConnection::SetConnectionIndex(int32_t index) {
  client_->ConnectionIndex = index;
}
TGetRec* THttpConnection::OwnerData() const {
  // The cast relies on every writer of this client field, including code using Http(), storing a
  // TGetRec.
  return static_cast<TGetRec*>(client_->OwnerData);
}
void THttpConnection::SetOwnerData(TGetRec* record) {
  client_->OwnerData = record;
}
std::string THttpConnection::StatusText() const {
  return client_->StatusText;
}
void THttpConnection::SetStatusText(const std::string& text) {
  client_->StatusText = text;
}

void THttpConnection::DetachRecord() {
  net::THTTPClient& client = *client_;
  client.OwnerData = nullptr;
  client.OnHeaders = nullptr;
  client.OnData = nullptr;
  client.OnDone = nullptr;
  client.OnCookie = nullptr;
  client.OnFileComplete = nullptr;
  client.OnGetLocalFile = nullptr;
  client.OnWriteHeader = nullptr;
  // Cleared on this object, not on the client: the constructor's callback stays installed and
  // forwards again once a new handler is assigned. OnLog is kept, so log lines still get through.
  OnDelayElapsed = nullptr;
}

std::unique_ptr<TConnection> MakeHttpConnection() {
  return std::make_unique<THttpConnection>();
}

}  // namespace vt::engine
