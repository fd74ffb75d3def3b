/*
 * Adds up the bytes received by the engine's connections in one shared total and pauses whichever
 * connection takes it over the limit.
 */
#include "engine/fetch/speed_limit.h"

#include "engine/model/params.h"
#include "engine/scheduler/queue_manager.h"
#include "net/client/http_client.h"

namespace vt::engine {

namespace {

int64_t receivedBytes = 0;
bool speedPaused = false;

}  // namespace

bool AddReceivedBytes(net::THTTPClient& connection, int64_t count) {
  if (CurrentSpeedLimit <= 0 || count <= 0) return false;
  receivedBytes += count;
  // Landing exactly on the limit passes: with a limit of 1000, chunks of 600 and 400 return false,
  // and one more byte pauses its connection.
  if (receivedBytes <= CurrentSpeedLimit) return false;
  connection.SetPaused(true);
  speedPaused = true;
  return true;
}

int64_t ReceivedByteCount() {
  return receivedBytes;
}

bool SpeedPaused() {
  return speedPaused;
}

void ResetSpeedCounter() {
  receivedBytes = 0;
  if (!speedPaused) return;
  speedPaused = false;
  if (QueueManager == nullptr) return;
  for (const auto& connection : QueueManager->Connections) {
    if (net::THTTPClient* client = connection ? connection->Http() : nullptr) client->SetPaused(false);
  }
}

}  // namespace vt::engine
