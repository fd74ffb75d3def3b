// THTTPClient: one asynchronous transfer at a time, reused transfer after
// transfer.
//
// Everything runs on the main thread, driven by messages to a hidden window
// the client owns: socket notices, timer ticks, host-lookup answers and the
// notices of its worker threads. An owner sets the request fields (SetURL
// first), assigns its handlers, calls Start, and learns the rest through the
// events; every started transfer ends with one log line of kind 2 and exactly
// one OnDone. The client never throws to its owner.
//
// Handlers may re-enter: an owner may start the next transfer, or delete the
// client, from inside any event. The client checks after every event whether
// it still exists and still runs the same transfer, and touches nothing of
// the old transfer otherwise.
//
// Each protocol plugs in through the table of protocol_table.h.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "net/client/header_index.h"
#include "net/client/protocol_codes.h"
#include "platform/sync.h"
#include "platform/window.h"

namespace vt::net {

class THTTPClient;

// `OnDone` codes.
enum TDoneCode : int32_t {
  kDoneComplete = 0,
  kDoneClosed = 1,
  kDoneTimedOut = 2,
  kDoneAborted = 3,
  kDoneNoConnection = 4,
  kDoneSizeLimit = 5,
  kDoneRestarted = 7,
  kDoneFtpReuseFailed = 258,
};

// `OnLog` kinds and flags.
enum TLogKind : int32_t { kLogInfo = 0, kLogProgress = 1, kLogResult = 2, kLogProtocol = 3, kLogDelay = 10 };
inline constexpr int32_t kLogSent = 1;
inline constexpr int32_t kLogReceived = 2;
inline constexpr int32_t kLogContinuation = 0x8000;

// Messages of the hidden window that the client dispatches itself; the
// messages of worker threads belong to their modules (protocol_table.h).
inline constexpr uint32_t kMsgHostFound = 1025;
inline constexpr uint32_t kMsgTargetFound = 1026;
inline constexpr uint32_t kMsgSocketAgain = 1033;
inline constexpr uint32_t kMsgMmsContinue = 1034;
inline constexpr uint32_t kMsgSocket = 1035;
inline constexpr uint32_t kMsgMmstContinue = 1265;

// Timers of the hidden window.
inline constexpr uintptr_t kTimerMain = 1;
inline constexpr uintptr_t kTimerKeepAlive = 2;
inline constexpr uintptr_t kTimerTorrent = 17;

// `Phase`: what the connection is doing.
enum TPhase : int32_t {
  kPhaseIdle = 0,               // no connection activity: idle, or connected and talking
  kPhaseLookup = 1,             // looking up ConnectHost
  kPhaseDestinationLookup = 2,  // looking up the host behind a SOCKS or CONNECT proxy
  kPhaseConnecting = 3,         // connecting
  kPhaseRetryWait = 4,          // a refused connect waits one second for its retry
  kPhaseDelay = 5,              // counting down StartDelay
};

// `LastError`: why the last transfer failed.
enum TLastError : int32_t {
  kErrorNone = -1,               // set at every fresh start
  kErrorConnectFailed = 0,       // the connect attempt failed
  kErrorDelayedStartFailed = 1,  // the start after StartDelay failed
  kErrorConnectTimedOut = 2,     // connecting timed out
  kErrorHostNotFound = 3,        // the host was not found
  kErrorSelectFailed = 4,        // setting the socket up for notices failed
  kErrorProtocolFailed = 5,      // a send failed, or the FTP or stream code failed
  kErrorLibraryFailed = 6,       // the internet library could not read the header, or the size limit was passed there
  kErrorTooSlow = 7,             // the body came slower than kRateFloor over a whole TimeOut
};

// Settings shared by every client: set by the owners, read at every start.
// Main thread only.
struct TClientSettings {
  std::string DefaultUserAgent = "Quillon/8.9";
  std::string RealPlayerClientId = "WinNT_5.0_6.0.10.505_RealPlayer_RN9GPD_en_686";
  std::string HttpVersion = "1.0";
  bool UseNTLM = false;
  int32_t MaxReconnects = 0;  // below 1: 1000000
  bool NoProxyKeepAliveHeaders = false;
  bool UseWinInetCookies = false;
  int32_t MaxConnectionsPerServer = 10;
  int32_t StreamBandwidth = 1544000;
  // Bytes a socket read may take. Large enough that a fast server costs few
  // system calls per megabyte; each read is one OnData block.
  int32_t ReceiveSize = 65536;
  // Keep plain HTTP connections to a server open between transfers (without
  // a proxy): an HTTP/1.0 request then asks for it with "Connection:
  // keep-alive", and a connection whose response ended at its known length
  // waits in the pool (connection_pool.h) for the next request to the same
  // server. The engine turns it on; other owners get one connection a
  // transfer, as before.
  bool PersistentConnections = false;
};
TClientSettings& ClientSettings();

// The module's lock: guards the link between a client and its
// internet-library thread. Any thread.
platform::TCriticalSection& ClientModuleLock();

// What a protocol module keeps of the current transfer between notices
// (handshake progress, framing, partial replies). Owned by the client; each
// module puts its own derived state there when it starts a transfer.
struct TProtocolState {
  virtual ~TProtocolState() = default;
  // Pauses or resumes work the module does away from the client's socket
  // notices (a transfer thread). Main thread.
  virtual void SetPaused(bool /*paused*/) {}
};

class THTTPClient;

// The client's protocol state as a `T`, put in place of another module's (or
// of none) first; `created` tells whether it was. Main thread.
template <typename T>
T& ProtocolStateAs(THTTPClient& client, bool* created = nullptr);

class THTTPClient {
 public:
  using THeadersEvent = std::function<void(THTTPClient& sender, bool& handled)>;
  using TDataEvent = std::function<void(THTTPClient& sender, const char* buffer, bool& stop, int32_t count)>;
  using TDoneEvent = std::function<void(THTTPClient& sender, int32_t code, uint8_t flag)>;
  using TLogEvent = std::function<void(THTTPClient& sender, const std::string& text, int32_t flags, int32_t kind)>;
  using TCookieEvent = std::function<void(THTTPClient& sender, std::string& cookie)>;
  using TDelayElapsedEvent = std::function<void(THTTPClient& sender, bool& handled, bool& idle)>;
  using TFileCompleteEvent = std::function<void(THTTPClient& sender, const std::string& fileName)>;
  using TGetLocalFileEvent = std::function<void(THTTPClient& sender, std::string& fileName)>;
  using TWriteHeaderEvent = std::function<void(THTTPClient& sender, const char* header, int32_t& done, int32_t size)>;

  // A new idle client. Without `noWindow` (every owner) it creates its
  // hidden window; buffers are allocated either way.
  explicit THTTPClient(bool noWindow = false);
  // Destroy: closes what is open and destroys the window; unless
  // `QuietDestroy`, pending messages are processed first. Safe inside the
  // client's own event handlers.
  ~THTTPClient();
  THTTPClient(const THTTPClient&) = delete;
  THTTPClient& operator=(const THTTPClient&) = delete;

  // --- the request ---------------------------------------------------------
  // Parses a URL into protocol, credentials, host, port and path.
  void SetURL(const std::string& url);
  // The URL rebuilt from the fields; cached until host, port, protocol or path
  // change (the reference holds until then).
  const std::string& GetURL();
  // GetURL, or with `full` the form for HTTP proxies and the internet library:
  // "http://" for mms, the rtsp port always, ftp credentials. Only the plain
  // form is cached, so the full form never shows through GetURL.
  std::string BuildURL(bool full);
  // BuildURL written over `url`, which keeps its room.
  void BuildURL(bool full, std::string& url);

  const std::string& Host() const { return host_; }
  int32_t Port() const { return port_; }
  int32_t Protocol() const { return protocol_; }
  const std::string& Path() const { return path_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // A change closes a kept-alive control connection (and clears the cached URL).
  void SetHost(std::string_view host);
  void SetPort(int32_t port);
  void SetProtocol(int32_t protocol);
  void SetUser(const std::string& user);
  void SetPassword(const std::string& password);
  // Stores the path ("/" when empty) and derives IsListing, Directory, FileName.
  void SetPath(std::string_view path);

  std::string Directory, FileName;
  bool IsListing = false;
  std::string Referer;
  std::string PostData;  // non-empty makes a POST; cleared when a transfer ends
  std::string PostContentType;
  std::string ExtraHeaders;  // whole lines, each ending in CR LF
  std::string UserAgent;     // empty: ClientSettings().DefaultUserAgent
  std::string Accept, AcceptLanguage, AcceptCharset;
  std::string IfModifiedSince;
  int32_t KnownSize = 0;
  int64_t RangeStart = 0, RangeEnd = 0;
  int64_t SizeLimitKB = 0;
  int32_t StartDelay = 0;  // ms
  // ms of silence; 0 = never. A transfer whose body arrives slower than
  // kRateFloor bytes a second over a whole TimeOut also ends as timed out,
  // so a server that trickles a byte now and then cannot hold it for ever.
  int32_t TimeOut = 0;
  static constexpr int64_t kRateFloor = 1024;
  bool ResumeOnFailure = true;
  bool ReadErrorBodies = false;
  bool UseWinInet = false;
  bool NoCompression = false;
  bool MemoryBody = false;
  int32_t ProxyKind = kProxyNone;
  std::string ProxyHost;
  int32_t ProxyPort = 0;
  std::string ProxyUser, ProxyPassword;
  int32_t TunnelPort = 80;
  bool KeepFTPAlive = false, PassiveFTP = false;
  int32_t KeepAliveSeconds = 0;
  std::string TorrentFolder;
  std::string CookieText;
  bool QuietDestroy = false;
  // Texts of kind kLogProtocol (the request and the response header, line by
  // line) reach OnLog only while this is set: an owner that shows no
  // protocol log spares every transfer their splitting.
  bool ProtocolTexts = true;
  int32_t ConnectionIndex = 0, OwnerTag = 0;
  void* OwnerData = nullptr;

  // --- what the owner reads ---------------------------------------------
  bool Active = false;
  bool HeadersDone = false;
  bool Completed = false;
  int32_t StatusCode = 200;
  std::string ResponseHeader;
  int64_t TotalSize = 0;
  int64_t BytesLeft = std::numeric_limits<int64_t>::max();
  int64_t Position = 0;
  int32_t ExtraBytes = 0;
  int32_t LastError = kErrorNone;
  std::string StatusText;
  // The value of `key` in ResponseHeader, a view into it ("" when absent),
  // as foundation::KeywordValueView gives it; valid until ResponseHeader
  // changes. The header is indexed once however many keys are asked for; a
  // changed header is indexed again.
  std::string_view HeaderValue(THeaderKey key);
  // The index those lookups use, made for ResponseHeader as it stands now.
  const THeaderIndex& ResponseHeaderIndex();
  // Takes `index` as the index of ResponseHeader as it stands now: for the
  // reader, which indexed the header as it completed.
  void AdoptHeaderIndex(const THeaderIndex& index);
  // Why the owner's last Abort stopped the transfer ("" when it did not): a
  // transfer whose every byte had arrived logs "Download complete ." all the
  // same, and its owner still needs the reason.
  std::string AbortReason;
  uint32_t ConnectedAddress = 0;
  platform::TWindowHandle Window() const { return window_; }
  // Expires as the client is destroyed: for an owner that reports through
  // the client later and must know whether it is still there.
  std::weak_ptr<const void> Liveness() const { return aliveToken_; }
  // With MemoryBody: the body so far, NUL-terminated. The owner takes it
  // (moves it out) and frees it; the client never clears it.
  std::unique_ptr<char[]> MemoryBuffer;
  int64_t MemoryLength = 0;
  int64_t MemoryCapacity = 0;

  // --- events ------------------------------------------------------------
  THeadersEvent OnHeaders;
  TDataEvent OnData;
  TDoneEvent OnDone;
  TLogEvent OnLog;
  TCookieEvent OnCookie;
  TDelayElapsedEvent OnDelayElapsed;
  TFileCompleteEvent OnFileComplete;
  TGetLocalFileEvent OnGetLocalFile;
  TWriteHeaderEvent OnWriteHeader;

  // --- operations --------------------------------------------------------
  // Starts the transfer the fields describe (`continuing`: resume the current
  // one after a broken connection). False when nothing could be started; no
  // OnDone follows then.
  bool Start(bool continuing = false);
  // Stops the transfer with OnDone(7); for rtsp the time-out handling reconnects.
  void Restart();
  // Stops the transfer with OnDone(3). On an idle client it only closes what
  // is open and raises nothing.
  void Abort(const std::string& reason);
  // Ends the transfer as complete, keeping what has arrived.
  void Finalize();
  void SetPaused(bool paused);
  int64_t GetTotalSize() const { return TotalSize; }
  int64_t GetBytesLeft() const { return BytesLeft; }
  int64_t GetBytesReceived() const { return Position; }
  // The handler of the hidden window.
  void WndProc(platform::TMessage& message);

  // --- for the protocol modules -------------------------------------------
  // Each returns false when the client was deleted, or began another
  // transfer, inside the event: the caller must then return at once and
  // touch nothing of the client.
  bool RaiseHeaders(bool& handled);
  bool RaiseData(const char* buffer, bool& stop, int32_t count);
  bool RaiseDone(int32_t code, uint8_t flag = 0);
  bool RaiseCookie(std::string& cookie);
  bool RaiseDelayElapsed(bool& handled, bool& idle);
  bool RaiseFileComplete(const std::string& fileName);
  bool RaiseGetLocalFile(std::string& fileName);
  bool RaiseWriteHeader(const char* header, int32_t& done, int32_t size);
  // Writes a log line: kind 3 texts line by line (Flags on the first line,
  // Flags + kLogContinuation on later ones, 0 on an unterminated last piece),
  // other kinds whole and into StatusText. Same result as the Raise calls.
  bool Log(const std::string& text, int32_t kind, int32_t flags = 0);
  // Stops the transfer with `code` and logs "Aborted. " + reason unless it
  // was complete; OnDone only when a transfer was active.
  bool StopTransfer(int32_t code, const std::string& reason);
  // Active := false, timer 1 stopped, sockets closed, PostData cleared.
  void CloseTransfer();
  // A send error or protocol failure: LastError kErrorProtocolFailed, log, OnDone(4).
  bool FailTransfer(const std::string& message);
  // Appends a body block to MemoryBuffer (MemoryBody).
  void AppendMemoryBody(const char* block, int32_t count);
  // Closes the control and data sockets (each becomes -1).
  void CloseSockets();
  // Asks for the address of `host`, answered by `message` (kMsgHostFound or
  // kMsgTargetFound). An earlier answer of the same kind still on its way is
  // ignored when it arrives.
  void RequestLookup(uint32_t message, const std::string& host);
  // Forgets both lookups: no late answer reaches the protocol code.
  void ForgetLookups();
  // Changes with every fresh start; lets deferred work see that its transfer ended.
  uint64_t TransferSerial() const { return transferSerial_; }
  // The table entry that serves the current transfer: the protocol's own,
  // or the one its Start handed the transfer over to.
  int32_t Route() const { return route_; }
  // From inside an entry's Start: lets `entry` (a protocol code or
  // kWinInetEntry) run the transfer from now on and starts it there. False
  // when that entry is empty or could not start.
  bool HandOver(int32_t entry, bool continuing);

  // Connection state shared with the protocol modules.
  int Socket = -1, DataSocket = -1, AcceptedSocket = -1;
  int32_t Phase = kPhaseIdle;
  bool Continuing = false;
  bool Connected = false;
  bool Paused = false;
  int DeferredSocket = -1;  // whose read waited while paused
  bool Destroying = false;
  bool FtpKeptAlive = false, RtspKeptAlive = false;
  bool UseNTLMAtStart = false;
  std::string ConnectHost;
  std::string RequestText;
  // Sized from ReceiveSize when the client is made; the setting may change
  // later, so every read takes its length from ReceiveCapacity().
  std::unique_ptr<char[]> ReceiveBuffer;  // ReceiveCapacity() + kReceiveSpare bytes
  int32_t ReceiveBufferSize = 0;
  static constexpr int32_t kReceiveSpare = 100;  // room behind the bytes of a read (a NUL)
  // The most bytes one read may put into ReceiveBuffer.
  int32_t ReceiveCapacity() const { return ReceiveBufferSize - kReceiveSpare; }
  std::unique_ptr<char[]> ListingBuffer;  // 8192 bytes
  std::unique_ptr<TProtocolState> ProtocolState;
  // The stream capture's state (net/streams): dropped by a fresh start, kept
  // by a continued one.
  std::unique_ptr<TProtocolState> StreamState;
  static constexpr int32_t kListingBufferSize = 8192;

 private:
  template <typename Handler, typename... Args>
  bool Raise(const Handler& handler, Args&&... args);
  void CloseKeptAlive();
  void DispatchSocketNotice(platform::TMessage& message);
  void HandleTimer(uintptr_t id);
  // The start delay, for every protocol: logs the seconds left and sets
  // timer 1 for the next step; a tick counts one step down and starts the
  // transfer when the delay has run out.
  bool LogStartDelay();
  // Writes the URL (the full form with `full`) into `url`.
  void ComposeURL(bool full, std::string& url) const;
  void StartDelayTick();
  void HandleLookupAnswer(platform::TMessage& message);

  std::string host_;
  int32_t port_ = 80;
  int32_t protocol_ = kProtocolHttp;
  std::string path_ = "/";
  std::string user_, password_;
  std::string cachedURL_;
  // The header text headerIndex_ was made for: a lookup on a header that no
  // longer equals it indexes the header again.
  std::string indexedHeader_;
  THeaderIndex headerIndex_;

  platform::TWindowHandle window_ = platform::kNoWindow;
  std::shared_ptr<char> aliveToken_;
  uint64_t transferSerial_ = 0;
  int32_t route_ = kProtocolHttp;
  platform::TLParam lookupSerial_ = 0;
  platform::TLParam awaitedLookup_[2] = {0, 0};  // host, destination
  bool lookupsAsked_ = false;                    // a lookup asked for since the last cancel
  // The rate window: when it began (steady ms; 0 = not begun) and the body
  // bytes delivered since. A start or a pause begins it again.
  int64_t rateWindowStart_ = 0;
  int64_t rateWindowBytes_ = 0;
  // Counts `count` delivered bytes; true when the window has run a whole
  // TimeOut below kRateFloor.
  bool BelowRateFloor(int32_t count);
};

template <typename T>
T& ProtocolStateAs(THTTPClient& client, bool* created) {
  // Every transfer step asks for its state: a state type is final, so its
  // exact type answers, without a walk of the class tree.
  static_assert(std::is_final_v<T>, "a protocol state is matched by its exact type");
  TProtocolState* current = client.ProtocolState.get();
  T* state = current != nullptr && typeid(*current) == typeid(T) ? static_cast<T*>(current) : nullptr;
  if (created != nullptr) *created = state == nullptr;
  if (state == nullptr) {
    auto fresh = std::make_unique<T>();
    state = fresh.get();
    client.ProtocolState = std::move(fresh);
  }
  return *state;
}

}  // namespace vt::net
