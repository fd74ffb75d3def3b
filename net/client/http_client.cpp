#include "net/client/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "foundation/text/string_scan.h"
#include "net/client/host_lookup.h"
#include "net/client/log_texts.h"
#include "net/client/protocol_table.h"
#include "net/client/util_window.h"
#include "platform/message_loop.h"
#include "platform/socket_notices.h"
#include "platform/sync.h"

namespace vt::net {
namespace {

// Texts of kind 3 holding a RealNetworks challenge never reach the log.
constexpr std::string_view kHiddenProtocolTexts[] = {"realchallenge2", "realchallenge3"};

constexpr int64_t kMemoryStep = 10240;
// The start delay is waited out and logged in steps of one second.
constexpr int32_t kDelayStepMs = 1000;

// Bits of a re-posted close notice that name the transfer it belongs to, so
// a close left over from an earlier transfer is not taken for the current one.
constexpr int kSerialShift = 32;
constexpr uint64_t kSerialMask = 0x7FFFFFFF;

}  // namespace

TClientSettings& ClientSettings() {
  static TClientSettings settings;
  return settings;
}

// The module's lock between a client and its internet-library thread.
platform::TCriticalSection& ClientModuleLock() {
  static auto* lock = new platform::TCriticalSection;
  return *lock;
}

THTTPClient::THTTPClient(bool noWindow) : aliveToken_(std::make_shared<char>(0)) {
  // A setting of 0 or less still leaves room for one byte a read.
  ReceiveBufferSize = std::max(ClientSettings().ReceiveSize, 1) + kReceiveSpare;
  ReceiveBuffer = std::make_unique<char[]>(ReceiveBufferSize);
  ListingBuffer = std::make_unique<char[]>(kListingBufferSize);
  if (!noWindow) window_ = AllocateUtilWindow([this](platform::TMessage& message) { WndProc(message); });
}

THTTPClient::~THTTPClient() {
  // First of all: every frame of this client still on the stack (an event
  // handler deleting its client) now sees it gone and returns untouched.
  aliveToken_.reset();
  Destroying = true;
  ForgetLookups();
  if (window_ != platform::kNoWindow) {
    platform::KillTimer(window_, kTimerMain);
    DeallocateUtilWindow(window_);
    window_ = platform::kNoWindow;
  }
  if (!QuietDestroy) platform::ProcessMessages();
  CloseSockets();
}

// --- events -----------------------------------------------------------------

template <typename Handler, typename... Args>
bool THTTPClient::Raise(const Handler& handler, Args&&... args) {
  if (!handler) return true;
  // The owner may reassign the handler or delete the client inside the call,
  // so the call runs on a copy and the client is looked at only through the
  // token and the serial afterwards.
  const Handler call = handler;
  const std::weak_ptr<char> alive = aliveToken_;
  const uint64_t serial = transferSerial_;
  call(*this, std::forward<Args>(args)...);
  return !alive.expired() && transferSerial_ == serial;
}

bool THTTPClient::RaiseHeaders(bool& handled) {
  return Raise(OnHeaders, handled);
}
bool THTTPClient::RaiseData(const char* buffer, bool& stop, int32_t count) {
  if (!Raise(OnData, buffer, stop, count)) return false;
  if (stop || !Active || !BelowRateFloor(count)) return true;
  // Ended like a time-out, from inside the delivery as an owner's stop is.
  stop = true;
  CloseTransfer();
  LastError = kErrorTooSlow;
  if (!Log(kTextTooSlow, kLogResult)) return false;
  return RaiseDone(kDoneTimedOut, 0);
}

bool THTTPClient::BelowRateFloor(int32_t count) {
  if (TimeOut <= 0 || Paused) return false;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count() +
      1;  // never 0, which means "not begun"
  if (rateWindowStart_ == 0) {
    rateWindowStart_ = now;
    rateWindowBytes_ = 0;
  }
  rateWindowBytes_ += count;
  const int64_t elapsed = now - rateWindowStart_;
  if (elapsed < TimeOut) return false;
  const bool slow = rateWindowBytes_ * 1000 < kRateFloor * elapsed;
  rateWindowStart_ = now;
  rateWindowBytes_ = 0;
  return slow;
}
bool THTTPClient::RaiseDone(int32_t code, uint8_t flag) {
  return Raise(OnDone, code, flag);
}
bool THTTPClient::RaiseCookie(std::string& cookie) {
  return Raise(OnCookie, cookie);
}
bool THTTPClient::RaiseDelayElapsed(bool& handled, bool& idle) {
  return Raise(OnDelayElapsed, handled, idle);
}
bool THTTPClient::RaiseFileComplete(const std::string& fileName) {
  return Raise(OnFileComplete, fileName);
}
bool THTTPClient::RaiseGetLocalFile(std::string& fileName) {
  return Raise(OnGetLocalFile, fileName);
}
bool THTTPClient::RaiseWriteHeader(const char* header, int32_t& done, int32_t size) {
  return Raise(OnWriteHeader, header, done, size);
}

bool THTTPClient::Log(const std::string& text, int32_t kind, int32_t flags) {
  if (kind != kLogProtocol) {
    StatusText = text;
    return Raise(OnLog, text, int32_t{0}, kind);
  }
  if (!ProtocolTexts || !OnLog) return true;
  int lines = 0;
  size_t from = 0;
  while (from < text.size()) {
    const size_t lineEnd = text.find_first_of("\r\n", from);
    const bool terminated = lineEnd != std::string::npos;
    const std::string line = text.substr(from, terminated ? lineEnd - from : std::string::npos);
    from = terminated ? lineEnd + 1 : text.size();
    if (line.empty() || foundation::ContainsAnyNoCase(line, kHiddenProtocolTexts)) continue;
    const int32_t lineFlags = !terminated ? 0 : lines == 0 ? flags : flags + kLogContinuation;
    ++lines;
    if (!Raise(OnLog, line, lineFlags, kind)) return false;
  }
  return true;
}

// --- transfers --------------------------------------------------------------

bool THTTPClient::Start(bool continuing) {
  Continuing = continuing;
  rateWindowStart_ = 0;
  if (!continuing) {
    ++transferSerial_;
    LastError = kErrorNone;
    AbortReason.clear();
    StatusCode = 0;
    HeadersDone = false;
    Completed = false;
    TotalSize = 0;
    BytesLeft = std::numeric_limits<int64_t>::max();
    Position = 0;
    ExtraBytes = 0;
    ResponseHeader.clear();
    Connected = false;
    Phase = kPhaseIdle;
    UseNTLMAtStart = false;
    StreamState.reset();
  }
  const bool directOnly = protocol_ == kProtocolHttp || protocol_ == kProtocolHttps || protocol_ == kProtocolMms ||
                          protocol_ == kProtocolMmst;
  if (directOnly && (ProxyKind == kProxyFtpOnly || ProxyKind == kProxyHttpStreams)) ProxyKind = kProxyNone;

  route_ = protocol_;
  const auto start = ProtocolHandler(route_).Start;
  if (!start) return false;  // the protocol is not available: nothing started
  Active = true;
  if (!continuing && StartDelay > 0) {
    // A kept-alive FTP control connection waits out the delay without its own time-out.
    if (FtpKeptAlive) platform::KillTimer(window_, kTimerMain);
    return LogStartDelay();  // the timer continues the start
  }
  const std::weak_ptr<char> alive = aliveToken_;
  const uint64_t serial = transferSerial_;
  const bool started = start(*this, continuing);
  if (alive.expired() || transferSerial_ != serial) return started;
  if (!started) Active = false;
  return started;
}

bool THTTPClient::HandOver(int32_t entry, bool continuing) {
  route_ = entry;
  const auto start = ProtocolHandler(entry).Start;
  return start && start(*this, continuing);
}

bool THTTPClient::StopTransfer(int32_t code, const std::string& reason) {
  ForgetLookups();
  const auto stop = ProtocolHandler(route_).Stop;
  if (stop) stop(*this);
  CloseSockets();
  if (!Active) return true;
  CloseTransfer();
  if (BytesLeft <= 0) Completed = true;
  std::string text = kTextAbortedPrefix + reason;
  if (Completed) {
    text = (KnownSize != 0 || !IfModifiedSince.empty()) ? kTextDownloadCompleteKnownCopy : kTextDownloadCompleteStopped;
  }
  if (!Log(text, kLogResult)) return false;
  return RaiseDone(code, 0);
}

void THTTPClient::Restart() {
  if (protocol_ == kProtocolRtsp) {
    platform::PostMessage(window_, platform::WM_TIMER, kTimerMain, 0);
    return;
  }
  StopTransfer(kDoneRestarted, "");
}

void THTTPClient::Abort(const std::string& reason) {
  if (Active) AbortReason = reason;
  StopTransfer(kDoneAborted, reason);
}

void THTTPClient::Finalize() {
  Completed = true;
  if (!Active) {
    CloseSockets();  // an idle client only closes what is open
    return;
  }
  const auto reader = ProtocolHandler(route_).SocketEvent;
  if (reader) reader(*this, Socket, platform::FD_CLOSE, 0);
}

void THTTPClient::CloseTransfer() {
  Active = false;
  if (TimeOut > 0 && window_ != platform::kNoWindow) platform::KillTimer(window_, kTimerMain);
  CloseSockets();
  PostData.clear();
}

bool THTTPClient::FailTransfer(const std::string& message) {
  Active = false;
  if (window_ != platform::kNoWindow) platform::KillTimer(window_, kTimerMain);
  CloseSockets();
  PostData.clear();
  Completed = false;
  LastError = kErrorProtocolFailed;
  if (!Log(message, kLogResult)) return false;
  return RaiseDone(kDoneNoConnection, 0);
}

void THTTPClient::CloseSockets() {
  for (int* socket : {&Socket, &DataSocket, &AcceptedSocket}) {
    if (*socket >= 0) platform::SocketClose(*socket);
    *socket = -1;
  }
}

void THTTPClient::SetPaused(bool paused) {
  if (paused == Paused) return;
  Paused = paused;
  rateWindowStart_ = 0;  // time spent paused is not the server's slowness
  if (!paused && Active && DeferredSocket >= 0) {
    platform::PostMessage(window_, kMsgSocket, static_cast<platform::TWParam>(DeferredSocket),
                          platform::MakeSelectReply(platform::FD_READ, 0));
  }
  DeferredSocket = -1;
  if (ProtocolState) ProtocolState->SetPaused(paused);
}

void THTTPClient::AppendMemoryBody(const char* block, int32_t count) {
  if (block == nullptr || count <= 0) return;
  const int64_t step = count > kMemoryStep ? 2 * int64_t{count} : kMemoryStep;
  if (!MemoryBuffer) {
    // A fresh buffer, also after the owner took the last one.
    MemoryBuffer = std::make_unique<char[]>(step);
    MemoryCapacity = step;
    MemoryLength = 0;
  }
  if (count >= MemoryCapacity - MemoryLength) {
    const int64_t capacity = MemoryCapacity + step + 10;
    auto grown = std::make_unique<char[]>(capacity);
    std::memcpy(grown.get(), MemoryBuffer.get(), MemoryLength);
    MemoryBuffer = std::move(grown);
    MemoryCapacity = capacity;
  }
  std::memcpy(MemoryBuffer.get() + MemoryLength, block, count);
  MemoryLength += count;
  MemoryBuffer[MemoryLength] = '\0';
}

// --- host lookups -----------------------------------------------------------

void THTTPClient::RequestLookup(uint32_t message, const std::string& host) {
  const int which = message == kMsgHostFound ? 0 : 1;
  awaitedLookup_[which] = ++lookupSerial_;
  lookupsAsked_ = true;
  RequestHostLookup(window_, message, host, awaitedLookup_[which]);
}

void THTTPClient::ForgetLookups() {
  awaitedLookup_[0] = awaitedLookup_[1] = 0;
  // Only a request made since the last cancel can still wait in the lookup
  // queue: most transfers ask for none, and skip the queue's lock.
  if (window_ == platform::kNoWindow || !lookupsAsked_) return;
  lookupsAsked_ = false;
  CancelHostLookup(window_, kMsgHostFound);
  CancelHostLookup(window_, kMsgTargetFound);
}

void THTTPClient::HandleLookupAnswer(platform::TMessage& message) {
  const int which = message.Msg == kMsgHostFound ? 0 : 1;
  // An answer to a request given up or superseded carries an older tag.
  if (message.LParam == 0 || message.LParam != awaitedLookup_[which]) return;
  awaitedLookup_[which] = 0;
  const auto answer = ProtocolHandler(route_).LookupAnswer;
  if (answer) answer(*this, message.Msg, static_cast<uint32_t>(message.WParam));
}

// --- the hidden window ------------------------------------------------------

void THTTPClient::WndProc(platform::TMessage& message) {
  switch (message.Msg) {
    case kMsgSocket:
    case kMsgSocketAgain:
      DispatchSocketNotice(message);
      return;
    case kMsgHostFound:
    case kMsgTargetFound:
      HandleLookupAnswer(message);
      return;
    case kMsgMmsContinue:
    case kMsgMmstContinue: {
      const auto handler = ProtocolHandler(route_).Message;
      if (handler) handler(*this, message);
      return;
    }
    case platform::WM_TIMER:
      HandleTimer(message.WParam);
      // Timer 17 belongs to the torrent module (its maintenance tick).
      if (message.WParam == kTimerTorrent) {
        if (const TMessageHandler* handler = ModuleMessageHandler(message.Msg)) (*handler)(*this, message);
      }
      return;
    default:
      if (const TMessageHandler* handler = ModuleMessageHandler(message.Msg)) (*handler)(*this, message);
      return;
  }
}

void THTTPClient::DispatchSocketNotice(platform::TMessage& message) {
  const int socket = static_cast<int>(message.WParam);
  const int event = platform::SelectEvent(message.LParam);
  const int error = platform::SelectError(message.LParam);
  if (message.Msg == kMsgSocketAgain &&
      (static_cast<uint64_t>(message.LParam) >> kSerialShift) != (transferSerial_ & kSerialMask)) {
    return;  // a close of an earlier transfer
  }
  if (event == platform::FD_CLOSE && Phase == kPhaseConnecting)
    return;  // a refused connect: the connect notice decides

  const auto reader = ProtocolHandler(route_).SocketEvent;
  if (!reader) return;  // the transfer does not read sockets (the internet library's thread does)
  if (event != platform::FD_CLOSE || message.Msg == kMsgSocketAgain) {
    reader(*this, socket, event, error);
    return;
  }

  // A close: first read what is still waiting, so that every byte is
  // delivered before the close is handled, then handle the close later.
  const uint64_t serial = transferSerial_;
  try {
    for (;;) {
      const TReadResult result = reader(*this, socket, platform::FD_READ, 0);
      if (result == TReadResult::kGone) return;
      if (result != TReadResult::kReadData) break;
    }
  } catch (const std::runtime_error&) {
    // A read that fails at run time (a system or conversion error) ends
    // the draining; the close is still handled. Out of memory and faults
    // of the code itself are no read result and go on up.
  }
  const auto reply = static_cast<uint64_t>(message.LParam) & 0xFFFFFFFF;
  platform::PostMessage(window_, kMsgSocketAgain, message.WParam,
                        static_cast<platform::TLParam>(reply | ((serial & kSerialMask) << kSerialShift)));
}

bool THTTPClient::LogStartDelay() {
  Phase = kPhaseDelay;
  platform::SetTimer(window_, kTimerMain, static_cast<uint32_t>(std::min<int32_t>(StartDelay, kDelayStepMs)));
  return Log("Delay " + std::to_string(StartDelay / 1000) + " seconds before " + GetURL() + ".", kLogDelay);
}

void THTTPClient::StartDelayTick() {
  StartDelay -= static_cast<int32_t>(kDelayStepMs);
  if (StartDelay > 0) {
    LogStartDelay();
    return;
  }
  StartDelay = 0;
  bool handled = false, idle = false;
  if (!RaiseDelayElapsed(handled, idle)) return;
  if (idle) Active = false;
  if (handled) return;
  if (!Start(false)) {
    Active = false;
    PostData.clear();
    LastError = kErrorDelayedStartFailed;
    RaiseDone(kDoneNoConnection, 0);
  }
}

void THTTPClient::HandleTimer(uintptr_t id) {
  // Every tick is a one-shot: its timer is stopped before the tick is handled.
  platform::KillTimer(window_, id);
  if (id == kTimerMain && StartDelay > 0 && Phase == kPhaseDelay) {
    StartDelayTick();
  } else if (id == kTimerMain) {
    const auto timer = ProtocolHandler(route_).Timer;
    if (timer) timer(*this);
  } else if (id == kTimerKeepAlive) {
    FtpKeptAlive = RtspKeptAlive = false;
    CloseSockets();
    Active = false;
    Log("", kLogResult);
  }
  // kTimerTorrent ticks only a torrent; without one the timer stays stopped.
}

const THeaderIndex& THTTPClient::ResponseHeaderIndex() {
  if (indexedHeader_ != ResponseHeader) AdoptHeaderIndex(THeaderIndex(ResponseHeader));
  return headerIndex_;
}

void THTTPClient::AdoptHeaderIndex(const THeaderIndex& index) {
  // Assigned, not swapped: the copy keeps its room from transfer to transfer.
  indexedHeader_ = ResponseHeader;
  headerIndex_ = index;
}

std::string_view THTTPClient::HeaderValue(THeaderKey key) {
  return ResponseHeaderIndex().Value(ResponseHeader, key);
}

}  // namespace vt::net
