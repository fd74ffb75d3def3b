#include "net/streams/mp3_messages.h"

#include <string>

#include "net/client/http_client.h"
#include "net/client/protocol_table.h"
#include "net/client/util_window.h"
#include "platform/message_loop.h"

namespace vt::net {
namespace {

void RestartTimeOut(THTTPClient& client) {
  if (client.TimeOut > 0) platform::SetTimer(client.Window(), kTimerMain, static_cast<uint32_t>(client.TimeOut));
}

void HandleMp3Data(THTTPClient& client, platform::TMessage& message) {
  RestartTimeOut(client);
  const auto* buffer = reinterpret_cast<const char*>(message.WParam);
  const auto count = static_cast<int32_t>(message.LParam);
  if (count <= 0 || buffer == nullptr || !client.OnData) return;
  client.Position += count;
  if (!client.Log(std::to_string(client.Position) + " bytes of " + client.GetURL() + ".", kLogProgress)) return;
  bool stop = false;  // a capture is not stopped from here
  client.RaiseData(buffer, stop, count);
}

void HandleMp3Status(THTTPClient& client, platform::TMessage& message) {
  RestartTimeOut(client);
  client.Log(TakeHeapText(static_cast<platform::TLParam>(message.WParam)), kLogProtocol);
}

}  // namespace

void InstallMp3Messages() {
  SetModuleMessageHandler(kMsgMp3Ended, [](THTTPClient& client, platform::TMessage&) { client.Finalize(); });
  SetModuleMessageHandler(kMsgMp3Data, HandleMp3Data);
  SetModuleMessageHandler(kMsgMp3Status, HandleMp3Status);
}

}  // namespace vt::net
