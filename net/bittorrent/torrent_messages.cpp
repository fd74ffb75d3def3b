#include "net/bittorrent/torrent_messages.h"

#include <cstring>
#include <map>
#include <string>

#include "net/bittorrent/torrent.h"
#include "net/client/http_client.h"
#include "net/client/log_texts.h"
#include "net/client/protocol_table.h"
#include "net/client/util_window.h"
#include "platform/environment.h"

namespace vt::net {
namespace {

constexpr char kEventStarted[] = "&event=started";
constexpr char kTextPeersReceived[] = "Peers information received (";

// What a client serving a torrent keeps: the torrent, the owner's events
// while the torrent's tracker code uses the client, and the .torrent path.
struct TTorrentLink {
  TPeersPtr Torrent;
  THTTPClient::TDoneEvent OwnerDone;
  THTTPClient::TDataEvent OwnerData;
  std::string MetainfoPath;
};

// What the client keeps of a torrent's transfer once the announce is over:
// the client's pause reaches the torrent's peers through it.
struct TTorrentState : TProtocolState {
  explicit TTorrentState(TPeersPtr torrent) : Torrent(std::move(torrent)) {}
  void SetPaused(bool paused) override { Torrent->Paused = paused; }
  TPeersPtr Torrent;
};

// Keyed by the client's window: window handles are never reused, so a link
// left by a client that was destroyed can never be taken for another's.
std::map<platform::TWindowHandle, TTorrentLink>& Links() {
  static auto* links = new std::map<platform::TWindowHandle, TTorrentLink>;
  return *links;
}

TTorrentLink* LinkOf(const THTTPClient& client) {
  const auto found = Links().find(client.Window());
  return found == Links().end() ? nullptr : &found->second;
}

void GiveEventsBack(THTTPClient& client, TTorrentLink& link) {
  client.OnDone = link.OwnerDone;
  client.OnData = link.OwnerData;
}

// The torrent lets go of the client; the link is forgotten.
TPeersPtr Detach(THTTPClient& client) {
  const auto found = Links().find(client.Window());
  if (found == Links().end()) return nullptr;
  TPeersPtr torrent = std::move(found->second.Torrent);
  GiveEventsBack(client, found->second);
  Links().erase(found);
  if (torrent) {
    torrent->ClientWindow = platform::kNoWindow;
    torrent->OnAnnounceDone = nullptr;
  }
  return torrent;
}

std::string UnwrittenBlocksText(size_t blocks, int error) {
  std::string text =
      "Error writing torrent files: " + std::to_string(blocks) + " block write" + (blocks == 1 ? "" : "s") + " failed";
  if (error != 0) text += std::string(" (") + std::strerror(error) + ")";
  return text + ".";
}

void UpdateProgress(THTTPClient& client, const TPeers& torrent) {
  std::lock_guard lock(TorrentLock());
  client.TotalSize = torrent.WantedSize;
  client.BytesLeft = int64_t{torrent.PiecesLeft} * torrent.PieceLength;
  client.Position = int64_t{torrent.WantedPieces - torrent.PiecesLeft} * torrent.PieceLength;
}

// The first announce has ended: the owner gets its events back.
void AnnounceDone(THTTPClient& client, int32_t code, uint8_t flag) {
  TTorrentLink* link = LinkOf(client);
  if (link == nullptr) return;
  GiveEventsBack(client, *link);
  const TPeersPtr torrent = link->Torrent;
  if (code == kDoneAborted && !torrent->FailureText.empty()) {
    return;  // the torrent's failure message ends the transfer with the tracker's text
  }
  if (code != kDoneComplete) {
    Detach(client)->Stop(false);
    client.Active = false;
    client.RaiseDone(code, flag);
    return;
  }
  size_t peers = 0;
  {
    std::lock_guard lock(TorrentLock());
    peers = torrent->Peers.size();
  }
  client.Active = true;
  client.ProtocolState = std::make_unique<TTorrentState>(torrent);
  torrent->Paused = client.Paused;
  UpdateProgress(client, *torrent);
  client.Log(kTextPeersReceived + std::to_string(peers) + ").", kLogInfo);
}

bool StartTorrent(THTTPClient& client, bool continuing) {
  const std::string metainfoPath = client.Path();
  std::string error;
  TPeersPtr torrent = FindOrCreateTorrent(metainfoPath, continuing, &error);
  if (!torrent) {
    // Not a usable torrent: the URL is fetched as a plain file.
    if (!error.empty()) client.Log(error, kLogInfo);
    return client.HandOver(kProtocolFile, continuing);
  }
  TTorrentLink& link = Links()[client.Window()];
  if (!link.Torrent) {
    link.OwnerDone = client.OnDone;
    link.OwnerData = client.OnData;
  }
  link.Torrent = torrent;
  link.MetainfoPath = metainfoPath;
  {
    std::lock_guard lock(TorrentLock());
    if (torrent->Folder.empty() && !client.TorrentFolder.empty()) {
      torrent->Folder = client.TorrentFolder;
      if (torrent->Folder.back() != platform::kPathDelim) torrent->Folder.push_back(platform::kPathDelim);
    }
    torrent->FailureText.clear();
  }
  torrent->ClientWindow = client.Window();
  torrent->OnAnnounceDone = [](THTTPClient& transfer, int32_t code, uint8_t flag) {
    AnnounceDone(transfer, code, flag);
  };
  client.OnData = [torrent](THTTPClient&, const char* buffer, bool&, int32_t count) {
    torrent->CollectTrackerReply(buffer, count);
  };
  client.OnDone = [torrent](THTTPClient& sender, int32_t code, uint8_t flag) {
    torrent->TrackerReplyDone(sender, code, flag);
  };
  torrent->BeginAnnounce(kEventStarted);
  client.SetURL(torrent->BuildAnnounceURL(kEventStarted));
  const auto start = ProtocolHandler(kProtocolHttp).Start;
  if (start && start(client, false)) return true;
  Detach(client);
  return false;
}

// The torrent's result (message 32775).
void HandleTorrentResult(THTTPClient& client, platform::TMessage& message) {
  TTorrentLink* link = LinkOf(client);
  if (link == nullptr) return;
  const auto first = static_cast<intptr_t>(message.WParam);
  const auto second = static_cast<intptr_t>(message.LParam);
  if (first != -1) {
    const TPeersPtr torrent = Detach(client);
    UpdateProgress(client, *torrent);
    torrent->Stop(true);
    // Stop made a last attempt at the blocks whose writes failed; any still
    // kept are not on disk, so the files are not complete whatever the
    // pieces' hashes said. They stay kept: the next start of the torrent
    // writes them once the disk takes them.
    if (const size_t unwritten = torrent->PendingWriteCount(); unwritten > 0) {
      client.CloseTransfer();
      client.Completed = false;
      if (!client.Log(UnwrittenBlocksText(unwritten, torrent->LastWriteError()), kLogResult)) return;
      client.RaiseDone(kDoneAborted, 0);
      return;
    }
    client.Connected = true;
    client.Completed = true;
    client.CloseTransfer();
    if (!client.Log(kTextDownloadComplete, kLogResult)) return;
    client.RaiseDone(kDoneComplete, 0);
    return;
  }
  if (second == -1) {
    // The tracker was switched: the announce is made again.
    GiveEventsBack(client, *link);
    client.SetURL("bttp://" + link->MetainfoPath);
    client.Start(true);
    return;
  }
  const TPeersPtr torrent = Detach(client);
  torrent->Stop(false);
  client.Active = false;
  if (!client.Log(torrent->FailureText, kLogResult)) return;
  client.RaiseDone(kDoneAborted, 0);
}

void HandleTorrentLog(THTTPClient& client, platform::TMessage& message) {
  const std::string text = TakeHeapText(message.LParam);
  const auto what = static_cast<intptr_t>(message.WParam);
  if (what == kTorrentLogFileComplete) {
    client.RaiseFileComplete(text);
  } else {
    client.Log(text, what == kTorrentLogProgress ? kLogProgress : kLogProtocol);
  }
}

void HandleTorrentData(THTTPClient& client, platform::TMessage& message) {
  if (TTorrentLink* link = LinkOf(client)) UpdateProgress(client, *link->Torrent);
  bool stop = false;
  client.RaiseData(nullptr, stop, static_cast<int32_t>(message.WParam));
}

void HandleTorrentTick(THTTPClient& client, platform::TMessage& message) {
  if (message.WParam != kTimerTorrent) return;
  if (TTorrentLink* link = LinkOf(client)) {
    const TPeersPtr torrent = link->Torrent;
    torrent->Tick();
  }
}

}  // namespace

void InstallTorrentMessages() {
  // The tracker announce runs on the client's own connection through the
  // HTTP entry; every notice of that connection goes there.
  TProtocolHandler handler;
  handler.Start = StartTorrent;
  handler.SocketEvent = [](THTTPClient& client, int socket, int event, int error) {
    const auto reader = ProtocolHandler(kProtocolHttp).SocketEvent;
    return reader ? reader(client, socket, event, error) : TReadResult::kNoData;
  };
  handler.Timer = [](THTTPClient& client) {
    if (const auto timer = ProtocolHandler(kProtocolHttp).Timer) timer(client);
  };
  handler.LookupAnswer = [](THTTPClient& client, uint32_t message, uint32_t address) {
    if (const auto answer = ProtocolHandler(kProtocolHttp).LookupAnswer) answer(client, message, address);
  };
  handler.Stop = [](THTTPClient& client) {
    if (const TPeersPtr torrent = Detach(client)) torrent->Stop(true);
    if (const auto stop = ProtocolHandler(kProtocolHttp).Stop) stop(client);
  };
  SetProtocolHandler(kProtocolBttp, std::move(handler));
  SetModuleMessageHandler(kMsgTorrentLog, HandleTorrentLog);
  SetModuleMessageHandler(kMsgTorrentData, HandleTorrentData);
  SetModuleMessageHandler(kMsgTorrentResult, HandleTorrentResult);
  SetModuleMessageHandler(platform::WM_TIMER, HandleTorrentTick);
}

}  // namespace vt::net
