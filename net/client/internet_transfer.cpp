#include "net/client/internet_transfer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/text/buffer_scan.h"
#include "foundation/text/string_scan.h"
#include "foundation/text/text_helpers.h"
#include "net/client/http_client.h"
#include "net/client/http_request.h"
#include "net/client/http_response.h"
#include "net/client/http_transfer.h"
#include "net/client/log_texts.h"
#include "net/client/protocol_table.h"
#include "platform/internet.h"
#include "platform/message_loop.h"
#include "platform/thread.h"

namespace vt::net {
namespace {

// Notice codes (first parameter of kMsgWinInetChunk). Below 21: a status
// text of that log kind; from kNoticeData on: a data block of (code -
// kNoticeData) bytes.
constexpr platform::TWParam kNoticeHeaderFailure = 104;
constexpr platform::TWParam kNoticeSizeLimit = 105;
constexpr platform::TWParam kNoticeHeader = 1000;
constexpr platform::TWParam kNoticeData = 2000;
constexpr platform::TWParam kNoticeDone = 10000;
constexpr size_t kBlockSize = 1024;
constexpr int kPauseStepMs = 100;

// What a thread and the client it serves share. `terminated` is set by the
// client when it forgets the thread; a terminated thread sends nothing more.
struct TWinInetLink {
  std::atomic<bool> terminated{false};
  platform::TWindowHandle window = platform::kNoWindow;
  std::atomic<bool> paused{false};
  std::mutex requestLock;
  platform::TInternetRequest* request = nullptr;  // while a blocking call may run

  void Terminate() {
    terminated = true;
    std::lock_guard guard(requestLock);
    if (request != nullptr) request->Cancel();
  }
};

// One notice, handed over with the message; the handler owns it.
struct TWinInetNotice {
  std::shared_ptr<TWinInetLink> link;
  std::string text;  // a status text, or the response header
  int32_t status = 0;
  int64_t length = -1;  // the Content-Length of the response, -1 none
  bool completed = true;
  std::unique_ptr<char[]> data;
};

struct TInternetState final : TProtocolState {
  std::shared_ptr<TWinInetLink> link;
  ~TInternetState() override {
    if (link) link->Terminate();
  }
  // The thread waits between its reads while paused.
  void SetPaused(bool paused) override {
    if (link) link->paused = paused;
  }
};

TInternetState& StateOf(THTTPClient& c) {
  return ProtocolStateAs<TInternetState>(c);
}

void ForgetThread(THTTPClient& c) {
  std::lock_guard lock(ClientModuleLock());
  auto* state = dynamic_cast<TInternetState*>(c.ProtocolState.get());
  if (state == nullptr || !state->link) return;
  state->link->Terminate();
  state->link.reset();
}

// The header lines of a request, without their CR LF.
void AppendLines(std::vector<std::string>& headers, const std::string& lines) {
  size_t from = 0;
  while (from < lines.size()) {
    size_t end = lines.find("\r\n", from);
    if (end == std::string::npos) end = lines.size();
    if (end > from) headers.push_back(lines.substr(from, end - from));
    from = end + 2;
  }
}

// Transfer threads that have not yet finished their work.
std::atomic<int> runningThreads{0};

class THTTPSThread : public platform::TThread {
 public:
  std::shared_ptr<TWinInetLink> Link;
  std::string Host, URL, Path, Scheme, HostLine;
  int32_t Port = 443;
  bool Post = false;
  std::string PostData, PostContentType;
  std::vector<std::string> Headers;
  std::string Cookie;  // the record's own cookie text: the one Cookie line sent
  std::string User, Password, ProxyAddress, ProxyUser, ProxyPassword;
  int64_t RangeStart = 0;
  int64_t KnownSize = 0;
  int64_t SizeLimitKB = 0;
  int32_t Protocol = kProtocolHttps;
  TInternetSettings Settings;

 protected:
  void Execute() override {
    try {
      Run();
    } catch (...) {
      // Nothing more is sent; the client's time-out ends the transfer.
    }
    {
      std::lock_guard guard(Link->requestLock);
      Link->request = nullptr;
    }
    platform::ReleaseInternetThreadState();
    --runningThreads;
  }

 private:
  // Sends one notice and waits until the main thread has handled it. False
  // once the thread was terminated (nothing was sent then).
  bool Notify(platform::TWParam code, std::unique_ptr<TWinInetNotice> notice = nullptr) {
    if (Terminated() || Link->terminated) return false;
    if (!notice) notice = std::make_unique<TWinInetNotice>();
    notice->link = Link;
    TWinInetNotice* sent = notice.release();
    const auto result =
        platform::SendMessage(Link->window, kMsgWinInetChunk, code, reinterpret_cast<platform::TLParam>(sent));
    if (!result) delete sent;  // the window is gone: the handler never ran
    return result.has_value() && !Link->terminated;
  }
  bool Status(int32_t kind, const std::string& text) {
    auto notice = std::make_unique<TWinInetNotice>();
    notice->text = text;
    return Notify(static_cast<platform::TWParam>(kind), std::move(notice));
  }

  void Run() {
    if (Link->terminated) return;
    platform::TInternetRequest request;
    {
      std::lock_guard guard(Link->requestLock);
      Link->request = &request;
    }
    request.Url = Scheme + "://" + HostLine + Path;
    request.Method = Post ? "POST" : "GET";
    request.Body = PostData;
    request.Headers = Headers;
    request.Cookie = Cookie;
    if (Post) request.Headers.push_back("Content-Type: application/x-www-form-urlencoded");
    request.User = User;
    request.Password = Password;
    request.Proxy = ProxyAddress;
    request.ProxyUser = ProxyUser;
    request.ProxyPassword = ProxyPassword;
    request.VerifyCertificates = !Settings.IgnoreCertificateErrors;
    request.CaFile = Settings.CaFile;
    request.ClientCertificate = Settings.ClientCertificate;
    request.ClientKey = Settings.ClientKey;
    request.MaxConnectionsPerServer = ClientSettings().MaxConnectionsPerServer;

    const std::string connecting = ProxyAddress.empty()
                                       ? "Connecting to host " + Host + "..."
                                       : "Connecting to " + Host + " via proxy (" + ProxyAddress + ")...";
    if (!Status(kLogInfo, connecting)) return;
    if (Settings.IgnoreCertificateErrors && Scheme == "https" &&
        !Status(kLogInfo, "Certificate of " + Host + " is not verified: the settings allow unverified certificates.")) {
      return;
    }
    const platform::TInternetResult sent = request.Send();
    if (sent == platform::TInternetResult::kCancelled) return;
    if (sent == platform::TInternetResult::kCertificateRejected) {
      if (!Status(kLogInfo, "Certificate of " + Host + " rejected: " + request.ErrorText())) return;
    } else if (sent != platform::TInternetResult::kOk) {
      if (!Status(kLogInfo, "Request to " + Host + " failed: " + request.ErrorText())) return;
    }
    if (sent != platform::TInternetResult::kOk) {
      if (Status(kLogResult, "Error when receiving header.")) Notify(kNoticeHeaderFailure);
      return;
    }
    if (!request.RequestHeaders().empty() && !Status(kLogProtocol, request.RequestHeaders())) return;
    if (!Post && Redirected(request)) return;
    if (!Status(kLogInfo, "Host " + Host + " connected. Waiting for " + URL + ".")) return;

    const int64_t length = request.ContentLength();
    if (length >= 0 && SizeLimitKB > 0 && length > SizeLimitKB * 1024) {
      if (Status(kLogResult, kTextSizeLimit)) Notify(kNoticeSizeLimit);
      return;
    }
    auto header = std::make_unique<TWinInetNotice>();
    header->status = request.StatusCode();
    header->length = length;
    if (KnownSize > 0 && length == KnownSize) {
      header->text = "HTTP/1.0 304 Not Modified\r\n\r\n";
      header->status = 304;
      if (Notify(kNoticeHeader, std::move(header))) Notify(kNoticeDone);
      return;
    }
    header->text = request.ResponseHeaders();
    if (header->text.empty()) {
      if (Status(kLogResult, "Error when receiving header.")) Notify(kNoticeHeaderFailure);
      return;
    }
    if (!Notify(kNoticeHeader, std::move(header))) return;
    if (RangeStart > 0 && request.StatusCode() != 206 && Protocol != kProtocolMms) {
      if (!Status(kLogResult, kTextRegetNotSupported)) return;
      auto done = std::make_unique<TWinInetNotice>();
      done->completed = false;
      Notify(kNoticeDone, std::move(done));
      return;
    }
    if (!Status(kLogProtocol, "Reading data")) return;
    for (;;) {
      while (Link->paused && !Link->terminated) std::this_thread::sleep_for(std::chrono::milliseconds(kPauseStepMs));
      auto block = std::make_unique<TWinInetNotice>();
      block->data = std::make_unique<char[]>(kBlockSize + 4);
      const int64_t count = request.Read(block->data.get(), kBlockSize);
      if (count <= 0) break;
      block->data[count] = '\0';
      if (!Notify(kNoticeData + static_cast<platform::TWParam>(count), std::move(block))) return;
    }
    Notify(kNoticeDone);
  }

  // A GET that the library redirected: the owner gets a 302 to the new place
  // instead of the body, as it decides itself where to go.
  bool Redirected(const platform::TInternetRequest& request) {
    const std::string& sent = request.RequestHeaders();
    const size_t start = sent.rfind("GET ", 0) == 0 ? 4 : std::string::npos;
    const size_t end = sent.find(" HTTP/1.");
    if (start == std::string::npos || end == std::string::npos || end < start) return false;
    const std::string target = sent.substr(start, end - start);
    const std::string lowered = foundation::LowerAscii(target);
    const bool absolute = lowered.rfind("http://", 0) == 0 || lowered.rfind("https://", 0) == 0;
    const std::string expected = foundation::LowerAscii(absolute ? URL : Path);
    if (lowered == expected || URL.find("://") == std::string::npos) return false;
    std::string host = foundation::GetKeywordValue(sent, "host:");
    if (host.empty()) host = HostLine;
    if (!Status(kLogInfo, "Host " + host + " connected. Waiting for " + URL + ".")) return true;
    auto header = std::make_unique<TWinInetNotice>();
    header->text = "HTTP/1.0 302 Moved\r\nLocation: " + Scheme + "://" + host + target + "\r\n\r\n";
    header->status = 302;
    if (Notify(kNoticeHeader, std::move(header))) Notify(kNoticeDone);
    return true;
  }
};

// --- the main thread's side ---------------------------------------------------------

void StopTimer(THTTPClient& c) {
  if (c.Window() != platform::kNoWindow) platform::KillTimer(c.Window(), kTimerMain);
}
void RestartTimer(THTTPClient& c) {
  if (c.TimeOut > 0 && c.Window() != platform::kNoWindow) platform::SetTimer(c.Window(), kTimerMain, c.TimeOut);
}

// Ends an active transfer: the thread is forgotten, one result line, OnDone.
void EndTransfer(THTTPClient& c, const std::string& text, int32_t code) {
  if (!c.Active) return;
  c.Active = false;
  StopTimer(c);
  ForgetThread(c);
  c.Completed = true;
  if (!c.Log(text, kLogResult)) return;
  c.RaiseDone(code);
}

void HandleStatus(THTTPClient& c, int32_t kind, const std::string& text) {
  if (!c.Active) return;
  c.Log(text, kind, text.find('\r') != std::string::npos ? kLogSent : 0);
}

void HandleFailure(THTTPClient& c, platform::TWParam code) {
  if (!c.Active) return;
  c.Active = false;
  StopTimer(c);
  c.Completed = true;
  ForgetThread(c);
  c.LastError = kErrorLibraryFailed;
  c.RaiseDone(code == kNoticeHeaderFailure ? kDoneNoConnection : kDoneSizeLimit);
}

void HandleHeader(THTTPClient& c, TWinInetNotice& notice) {
  RestartTimer(c);
  c.ResponseHeader = notice.text;
  c.StatusCode = notice.status;
  if (notice.length >= 0) {
    c.BytesLeft = notice.length;
    c.TotalSize = notice.length;
  }
  c.HeadersDone = true;
  // Cookies the response sets are already in the shared store: the library
  // keeps them as it reads the header.
  if (!c.Log(c.ResponseHeader, kLogProtocol, kLogReceived)) return;
  bool handled = false;
  if (!c.RaiseHeaders(handled) || handled) return;
  if (c.StatusCode > 299 && !c.ReadErrorBodies) {
    EndTransfer(c, ReadCompleteText(c.StatusCode), kDoneComplete);
  }
}

bool PastSizeLimit(const THTTPClient& c) {
  return c.SizeLimitKB > 0 && c.Position > c.SizeLimitKB * 1024;
}

void HandleData(THTTPClient& c, TWinInetNotice& notice, int32_t count) {
  RestartTimer(c);
  if (count > c.BytesLeft && c.BytesLeft > 0) c.ExtraBytes = static_cast<int32_t>(count - c.BytesLeft);
  c.BytesLeft -= count;
  c.Position += count;
  std::string progress;
  if (c.TotalSize > 0) {
    const double percent =
        std::nearbyint(100.0 - static_cast<double>(std::max<int64_t>(c.BytesLeft, 0)) / c.TotalSize * 100.0);
    progress = std::to_string(static_cast<int64_t>(percent)) + "% of " + std::to_string(c.TotalSize) + " bytes of " +
               c.GetURL() + ".";
  } else {
    progress = std::to_string(c.Position) + " bytes of " + c.GetURL() + ".";
  }
  if (!c.Log(progress, kLogProgress)) return;
  bool stop = false;
  if (!c.RaiseData(notice.data.get(), stop, count) || stop) return;
  if (c.BytesLeft > 0 && !PastSizeLimit(c)) return;
  if (PastSizeLimit(c)) {
    EndTransfer(c, kTextSizeLimit, kDoneSizeLimit);
  } else {
    EndTransfer(c, CompleteText(c), kDoneComplete);
  }
}

void HandleDone(THTTPClient& c, const TWinInetNotice& notice) {
  if (c.KnownSize > 0 && c.TotalSize <= 0 && c.Position == c.KnownSize) c.StatusCode = 304;
  c.UseWinInet = false;
  StopTimer(c);
  if (c.BytesLeft <= 0) c.Completed = true;
  if (!notice.completed) c.Completed = false;
  ForgetThread(c);
  if (!c.Active) return;
  c.Active = false;
  const std::string text = c.Completed ? kTextCloseTransactionComplete : CompleteStatusText(c.StatusCode);
  if (!c.Log(text, kLogResult)) return;
  c.RaiseDone(kDoneClosed);
}

// Every notice of a thread, on the main thread.
void HandleWinInetReply(THTTPClient& c, platform::TMessage& message) {
  std::unique_ptr<TWinInetNotice> notice(reinterpret_cast<TWinInetNotice*>(message.LParam));
  if (!notice) return;
  {
    std::lock_guard lock(ClientModuleLock());
    auto* state = dynamic_cast<TInternetState*>(c.ProtocolState.get());
    // A notice of a thread the client has forgotten (stopped, or replaced by a later start).
    if (state == nullptr || state->link != notice->link || notice->link->terminated) return;
  }
  const platform::TWParam code = message.WParam;
  if (code < 21) {
    HandleStatus(c, static_cast<int32_t>(code), notice->text);
  } else if (code == kNoticeHeaderFailure || code == kNoticeSizeLimit) {
    HandleFailure(c, code);
  } else if (code == kNoticeHeader) {
    HandleHeader(c, *notice);
  } else if (code == kNoticeDone) {
    HandleDone(c, *notice);
  } else if (code >= kNoticeData && code < kNoticeDone) {
    HandleData(c, *notice, static_cast<int32_t>(code - kNoticeData));
  }
}

void InternetTimer(THTTPClient& c) {
  if (!c.Active) return;
  c.Active = false;
  ForgetThread(c);
  c.PostData.clear();
  if (!c.Log(c.Completed ? CompleteText(c) : kTextTimedOut, kLogResult)) return;
  c.RaiseDone(kDoneTimedOut);
}

bool StartInternetTransfer(THTTPClient& c, bool continuing) {
  ForgetThread(c);
  TInternetState& state = StateOf(c);
  auto link = std::make_shared<TWinInetLink>();
  link->window = c.Window();
  link->paused = c.Paused;
  if (!continuing && c.RangeStart > 0) c.Position = c.RangeStart;

  THttpRequestFields f = RequestFieldsOf(c);
  f.CookieText = c.CookieText;
  auto* thread = new THTTPSThread;
  thread->Link = link;
  thread->Protocol = c.Protocol();
  thread->Host = c.Host();
  thread->Port = c.Port();
  thread->Scheme = c.Protocol() == kProtocolHttps ? "https" : "http";
  const int32_t defaultPort = c.Protocol() == kProtocolHttps ? 443 : 80;
  thread->HostLine = c.Port() == defaultPort ? c.Host() : c.Host() + ":" + std::to_string(c.Port());
  thread->Path = c.Path();
  thread->URL = c.GetURL();
  thread->Post = !c.PostData.empty();
  thread->PostData = c.PostData;
  thread->KnownSize = c.KnownSize;
  thread->SizeLimitKB = c.SizeLimitKB;
  thread->RangeStart = continuing ? c.Position : c.RangeStart;
  thread->User = c.User();
  thread->Password = c.Password();
  if (c.ProxyKind == kProxyHttp) thread->ProxyAddress = c.ProxyHost + ":" + std::to_string(c.ProxyPort);
  thread->ProxyUser = c.ProxyUser;
  thread->ProxyPassword = c.ProxyPassword;
  thread->Settings = InternetSettings();
  if (continuing) {
    f.Continue = true;
    f.RangeEnd = 0;
  }
  for (const std::string& lines : {BuildIfModifiedSinceLine(f), BuildUserAgentLine(f), BuildRefererLine(f),
                                   BuildRangeLines(f), BuildLanguageLines(f), BuildAcceptLine(f)}) {
    AppendLines(thread->Headers, lines);
  }
  if (!BuildCookieLine(f).empty()) thread->Cookie = f.CookieText;
  thread->SetFreeOnTerminate(true);
  ++runningThreads;
  {
    std::lock_guard lock(ClientModuleLock());
    state.link = link;
  }
  RestartTimer(c);
  if (!thread->Start()) {
    --runningThreads;
    delete thread;
    ForgetThread(c);
    return false;
  }
  return true;
}

}  // namespace

TInternetSettings& InternetSettings() {
  static TInternetSettings settings;
  return settings;
}

bool SetWinInetCookies(bool enable) {
  ClientSettings().UseWinInetCookies = enable;
  return enable;
}

bool WaitForInternetThreads(uint32_t ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (runningThreads.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    // A thread may be waiting in a send to this thread's windows.
    platform::TMessageLoop::Current().WaitAndDispatch(5);
  }
  return true;
}

void InstallInternetProtocol() {
  TProtocolHandler handler;
  handler.Start = StartInternetTransfer;
  handler.Timer = InternetTimer;
  handler.Stop = [](THTTPClient& c) {
    // The thread is let go at once: after the owner's OnDone nothing of it
    // may reach the owner. The owner's choice of the library served this
    // transfer only.
    ForgetThread(c);
    std::lock_guard lock(ClientModuleLock());
    c.UseWinInet = false;
  };
  SetProtocolHandler(kProtocolHttps, handler);
  SetProtocolHandler(kWinInetEntry, handler);
  SetModuleMessageHandler(kMsgWinInetChunk, HandleWinInetReply);
}

}  // namespace vt::net
