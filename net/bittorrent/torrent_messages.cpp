#include "net/bittorrent/torrent_messages.h"

#include <string>

#include "net/client/http_client.h"
#include "net/client/protocol_table.h"
#include "net/client/util_window.h"

namespace vt::net {
namespace {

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
  bool stop = false;
  client.RaiseData(nullptr, stop, static_cast<int32_t>(message.WParam));
}

}  // namespace

void InstallTorrentMessages() {
  SetModuleMessageHandler(kMsgTorrentLog, HandleTorrentLog);
  SetModuleMessageHandler(kMsgTorrentData, HandleTorrentData);
}

}  // namespace vt::net
