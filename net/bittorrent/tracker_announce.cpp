// Asking the tracker for peers: the announce URL, collecting and reading the
// reply, tracker failure and tracker switching.
#include <algorithm>

#include "foundation/text/text_helpers.h"
#include "net/bittorrent/torrent.h"
#include "net/bittorrent/torrent_messages.h"
#include "net/client/http_client.h"

namespace vt::net {
namespace {

constexpr char kEventStarted[] = "&event=started";
constexpr char kEventStopped[] = "&event=stopped";
constexpr char kTrackerUserAgent[] = "BitTorrent/4.4.1";
constexpr size_t kReplyStep = 10240;
constexpr uint32_t kFirstTickMs = 10000;

std::string Trimmed(const std::string& text) {
  return std::string(foundation::TrimChars(text, " "));
}

}  // namespace

std::string TPeers::BuildAnnounceURL(const std::string& event) const {
  // Peer threads move the byte counters under the torrent lock.
  std::lock_guard lock(TorrentLock());
  return AnnounceURL + (AnnounceURL.find('?') == std::string::npos ? "?" : "&") +
         "info_hash=" + HexToUrlEscaped(InfoHash) + "&peer_id=" + PeerIdText + "&port=" + std::to_string(ListenPort) +
         "&uploaded=" + std::to_string(SessionUploaded) + "&downloaded=" + std::to_string(SessionDownloaded) +
         "&left=" + std::to_string(TotalSize - TotalRead) + event + "&numwant=256&compact=1&no_peer_id=1";
}

void TPeers::BeginAnnounce(const std::string& event) {
  AnnounceEvent = event;
  LastAnnounce = std::chrono::steady_clock::now();
  ReplyBuffer.clear();
  ReplyBuffer.reserve(kReplyStep);
  ReplyOverflow = false;
}

void TPeers::Announce(const std::string& event) {
  retiredClients_.clear();
  if (AnnounceClient) return;
  BeginAnnounce(event);
  auto client = std::make_unique<THTTPClient>();
  client->SetURL(BuildAnnounceURL(event));
  // The handlers hold the torrent weakly: a torrent destroyed first aborts
  // its client, and a late event finds nothing to touch.
  std::weak_ptr<TPeers> self = weak_from_this();
  client->OnData = [self](THTTPClient&, const char* buffer, bool&, int32_t count) {
    if (auto torrent = self.lock()) torrent->CollectTrackerReply(buffer, count);
  };
  client->OnDone = [self](THTTPClient& sender, int32_t code, uint8_t flag) {
    if (auto torrent = self.lock()) torrent->TrackerReplyDone(sender, code, flag);
  };
  client->OnLog = [self](THTTPClient&, const std::string& text, int32_t, int32_t) {
    if (auto torrent = self.lock()) torrent->PostLog(kTorrentLogTracker, text);
  };
  client->UserAgent = kTrackerUserAgent;
  client->NoCompression = true;
  client->QuietDestroy = true;
  AnnounceClient = std::move(client);
  if (!AnnounceClient->Start(false)) AnnounceClient.reset();
}

void TPeers::CollectTrackerReply(const char* buffer, int32_t count) {
  if (buffer == nullptr || count <= 0) return;
  if (ReplyOverflow || ReplyBuffer.size() + static_cast<size_t>(count) > kMaxTrackerReply) {
    ReplyOverflow = true;  // a reply this long is no tracker's: dropped whole
    ReplyBuffer.clear();
    return;
  }
  ReplyBuffer.append(buffer, static_cast<size_t>(count));
}

void TPeers::TrackerReplyDone(THTTPClient& transfer, int32_t code, uint8_t flag) {
  if (AnnounceClient.get() == &transfer) {
    // Freed after this event, never inside it: the client still runs the
    // code that raised the event.
    retiredClients_.push_back(std::move(AnnounceClient));
  }
  const bool started = AnnounceEvent == kEventStarted;
  if (AnnounceEvent != kEventStopped) {
    // The whole reply counts, NUL bytes included: a compact peer such as
    // 127.0.0.1 holds zero bytes, and reading up to the first NUL loses it.
    const std::string reply = ReplyOverflow ? std::string() : Trimmed(ReplyBuffer);
    TBDecodeResult decoded;
    if (!reply.empty()) decoded = BDecodeTokens(reply);
    for (const std::string& peer : decoded.Peers) {
      const size_t colon = peer.rfind(':');
      AddPeer(peer.substr(0, colon), std::atoi(peer.c_str() + colon + 1), -2);
    }
    const auto& tokens = decoded.Tokens;
    size_t peerCount = 0;
    {
      std::lock_guard lock(TorrentLock());
      peerCount = Peers.size();
    }
    if (started && tokens.size() >= 4 && tokens[0] == kTokenDictStart && tokens[1] == "failure reason") {
      FailureText = tokens[2];
      code = kDoneAborted;
      Post(kMsgTorrentResult, -1, 0);
    } else if (started && peerCount <= 1 && Trackers.size() > 1) {
      // The tracker list is searched from its end for another tracker, which
      // moves to the front: with A (current), B, C the next one is C, then B.
      const auto other =
          std::find_if(Trackers.rbegin(), Trackers.rend(), [&](const std::string& url) { return url != AnnounceURL; });
      if (other != Trackers.rend()) {
        std::string next = *other;
        Trackers.erase(std::next(other).base());
        Trackers.insert(Trackers.begin(), next);
        AnnounceURL = next;
        Post(kMsgTorrentResult, -1, -1);
        ReplyBuffer.clear();
        return;
      }
    }
  }
  ReplyBuffer.clear();
  {
    std::lock_guard lock(TorrentLock());
    if (!Peers.empty() && code != kDoneAborted) code = kDoneComplete;
  }
  if (OnAnnounceDone) {
    const TAnnounceDone done = std::move(OnAnnounceDone);
    OnAnnounceDone = nullptr;
    done(transfer, code, flag);
  }
  const platform::TWindowHandle window = ClientWindow;
  if (started && window != platform::kNoWindow) platform::SetTimer(window, kTimerTorrent, kFirstTickMs);
  if (AnnounceEvent != kEventStopped) StartPeers();
}

}  // namespace vt::net
