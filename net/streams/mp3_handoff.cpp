#include "net/streams/mp3_handoff.h"

#include <cstring>

#include "net/client/http_connect.h"
#include "net/client/log_texts.h"
#include "net/client/protocol_table.h"
#include "net/client/util_window.h"
#include "net/streams/mp3_library.h"
#include "net/streams/mp3_messages.h"
#include "platform/socket_notices.h"
#include "platform/window.h"

namespace vt::net {
namespace {

// A data block larger than this is no block of a capture.
constexpr intptr_t kMaxBlock = 16 * 1024 * 1024;

// Post for the library: the data block or status text is copied into a
// block the client owns (and frees when it handles the message), so the
// library's bytes may be gone by then.
int PostFromLibrary(uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (wParam == 0) return 0;
  if (message == kMsgMp3Data) {
    if (lParam <= 0 || lParam > kMaxBlock) return 0;
    auto* copy = new char[static_cast<size_t>(lParam)];
    std::memcpy(copy, reinterpret_cast<const void*>(wParam), static_cast<size_t>(lParam));
    if (platform::PostMessage(window, message, reinterpret_cast<platform::TWParam>(copy), lParam)) return 1;
    delete[] copy;
    return 0;
  }
  if (message == kMsgMp3Status) {
    const platform::TLParam text = HeapText(reinterpret_cast<const char*>(wParam));
    if (platform::PostMessage(window, message, static_cast<platform::TWParam>(text), 0)) return 1;
    TakeHeapText(text);
    return 0;
  }
  return 0;
}

// Closes the capture the link names when the library has one running.
void CloseLinkedCapture(TMp3Link& link) {
  uint32_t handle = 0;
  {
    std::lock_guard lock(link.Lock);
    if (!link.Running || link.CloseAsked) return;
    link.CloseAsked = true;
    if (!link.HandleKnown) return;  // the thread closes it once InitMFile returned
    handle = link.Handle;
  }
  if (const TMp3Library* library = LoadedMp3Library()) library->CloseMFile(handle);
}

bool HandoffStart(THTTPClient& client, bool /*continuing*/) {
  TMp3HandoffState* state = FindMp3Handoff(client);
  if (state == nullptr) return false;
  auto* thread = new TMP3RTSPThread(client, state->Link);
  thread->SetFreeOnTerminate(true);
  {
    std::lock_guard lock(state->Link->Lock);
    state->Link->Running = true;
  }
  thread->Start();
  if (client.TimeOut > 0) platform::SetTimer(client.Window(), kTimerMain, static_cast<uint32_t>(client.TimeOut));
  return true;
}

// Finalize: the capture ended (or the owner ends it): complete with what
// was delivered.
TReadResult HandoffSocketEvent(THTTPClient& client, int socket, int event, int /*error*/) {
  if (event != platform::FD_CLOSE || socket != client.Socket || !client.Active) return TReadResult::kNoData;
  CloseMp3Capture(client);
  client.CloseTransfer();
  client.Completed = true;
  if (!client.Log(kTextDownloadComplete, kLogResult)) return TReadResult::kGone;
  return client.RaiseDone(kDoneComplete, 0) ? TReadResult::kNoData : TReadResult::kGone;
}

void HandoffTimer(THTTPClient& client) {
  CloseMp3Capture(client);
  HttpTimer(client);
}

}  // namespace

TMp3HandoffState::~TMp3HandoffState() {
  CloseLinkedCapture(*Link);
}

TMP3RTSPThread::TMP3RTSPThread(THTTPClient& client, std::shared_ptr<TMp3Link> link)
    : link_(std::move(link)),
      window_(client.Window()),
      url_(client.GetURL()),
      user_(client.User()),
      password_(client.Password()),
      serial_(client.TransferSerial()) {}

void TMP3RTSPThread::Execute() {
  if (const TMp3Library* library = LoadMp3Library()) {
    const VtMp3Window window{window_, PostFromLibrary};
    const uint32_t handle = library->InitMFile(&window, url_.c_str(), user_.c_str(), password_.c_str());
    bool closed = false;
    {
      std::lock_guard lock(link_->Lock);
      link_->Handle = handle;
      link_->HandleKnown = true;
      closed = link_->CloseAsked;
    }
    // Closed before the handle was known: the capture ends at once.
    if (closed) library->CloseMFile(handle);
    library->OpenMFile(handle);
    {
      std::lock_guard lock(link_->Lock);
      link_->HandleKnown = false;
    }
    // The first parameter names the transfer, so that a late end does not
    // finalize a later one.
    platform::PostMessage(window_, kMsgMp3Ended, static_cast<platform::TWParam>(serial_), 0);
  }
  std::lock_guard lock(link_->Lock);
  link_->Running = false;
}

bool StartMp3Handoff(THTTPClient& client) {
  client.CloseSockets();
  auto state = std::make_unique<TMp3HandoffState>();
  state->TotalDuration = kDurationUnknowable;
  state->Serial = client.TransferSerial();
  client.StreamState = std::move(state);
  return client.HandOver(kMp3HandoffEntry, false);
}

TMp3HandoffState* FindMp3Handoff(THTTPClient& client) {
  auto* state = dynamic_cast<TMp3HandoffState*>(client.StreamState.get());
  return state != nullptr && state->Serial == client.TransferSerial() ? state : nullptr;
}

void CloseMp3Capture(THTTPClient& client) {
  if (TMp3HandoffState* state = FindMp3Handoff(client)) CloseLinkedCapture(*state->Link);
}

void InstallMp3Handoff() {
  TProtocolHandler handler = SocketProtocol(HandoffStart, HandoffSocketEvent, HandoffTimer, nullptr);
  handler.Stop = CloseMp3Capture;
  SetProtocolHandler(kMp3HandoffEntry, std::move(handler));
}

}  // namespace vt::net
