/*
 * Turns the capture's window messages into client events. Data and status handlers take over their
 * heap payload first, drop it when no hand-off is running, and otherwise restart the time-out
 * before raising anything. The end message finalizes the client.
 */
#include "net/streams/mp3_messages.h"

#include <memory>
#include <string>

#include "net/client/http_client.h"
#include "net/client/protocol_table.h"
#include "net/client/util_window.h"
#include "net/streams/mp3_handoff.h"
#include "platform/message_loop.h"

namespace vt::net {
namespace {

// Blocks and texts reach the owner only while the hand-off they belong to
// runs: after its OnDone the owner hears nothing more of it.
bool Current(THTTPClient& client) {
  return client.Active && FindMp3Handoff(client) != nullptr;
}

void RestartTimeOut(THTTPClient& client) {
  if (client.TimeOut > 0) platform::SetTimer(client.Window(), kTimerMain, static_cast<uint32_t>(client.TimeOut));
}

void HandleMp3Data(THTTPClient& client, platform::TMessage& message) {
  // Owned before the first return, so a block that arrives late is still freed.
  const std::unique_ptr<char[]> block(reinterpret_cast<char*>(message.WParam));
  const auto count = static_cast<int32_t>(message.LParam);
  if (!Current(client)) return;
  RestartTimeOut(client);
  if (count <= 0 || !block || !client.OnData) return;
  // Counted before logging, so the text includes this block: 1000 bytes after 24000 logs 25000.
  client.Position += count;
  if (!client.Log(std::to_string(client.Position) + " bytes of " + client.GetURL() + ".", kLogProgress)) return;
  bool stop = false;  // a capture is not stopped from here
  client.RaiseData(block.get(), stop, count);
}

void HandleMp3Status(THTTPClient& client, platform::TMessage& message) {
  const std::string text = TakeHeapText(static_cast<platform::TLParam>(message.WParam));
  if (!Current(client)) return;
  RestartTimeOut(client);
  client.Log(text, kLogProtocol);
}

void HandleMp3Ended(THTTPClient& client, platform::TMessage& message) {
  const TMp3HandoffState* state = FindMp3Handoff(client);
  // The serial keeps a late end message of an earlier hand-off from finalizing a newer one. Active
  // is not tested, so a transfer already aborted or timed out is still finalized.
  if (state == nullptr || message.WParam != static_cast<platform::TWParam>(state->Serial)) return;
  client.Finalize();
}

}  // namespace

void InstallMp3Messages() {
  SetModuleMessageHandler(kMsgMp3Ended, HandleMp3Ended);
  SetModuleMessageHandler(kMsgMp3Data, HandleMp3Data);
  SetModuleMessageHandler(kMsgMp3Status, HandleMp3Status);
  InstallMp3Handoff();
}

}  // namespace vt::net
