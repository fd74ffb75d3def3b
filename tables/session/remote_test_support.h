// A request exchange with canned replies, for tests of remote branches.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "tables/errors/engine_error.h"
#include "tables/session/remote_message.h"

namespace vt::tables::testing {

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

// An uncompressed reply with the given code and parameters.
inline std::vector<uint8_t> ReplyOf(uint16_t code, const std::vector<std::string>& params) {
  std::vector<uint8_t> reply(kMessageHeaderSize, 0);
  for (const std::string& param : params) {
    for (int i = 0; i < 4; ++i) reply.push_back(static_cast<uint8_t>(param.size() >> (8 * i)));
    reply.insert(reply.end(), param.begin(), param.end());
  }
  size_t total = reply.size();
  size_t area = total - kMessageHeaderSize;
  for (int i = 0; i < 4; ++i) reply[i] = static_cast<uint8_t>(total >> (8 * i));
  reply[4] = static_cast<uint8_t>(code);
  reply[5] = static_cast<uint8_t>(code >> 8);
  for (int i = 0; i < 4; ++i) reply[6 + i] = static_cast<uint8_t>(area >> (8 * i));
  return reply;
}

// Records every request and answers with the next queued reply; with none
// left the connection counts as lost.
class TCannedExchange : public TRequestExchange {
 public:
  bool Connected() const override { return connected; }
  bool LoggedIn() const override { return loggedIn; }
  void EnsureConnected() override {}
  void SendRequest(const std::vector<uint8_t>& request) override { requests.push_back(request); }
  std::vector<uint8_t> ReceiveReply() override {
    if (replies.empty()) RaiseEngineError(VTDB_REMOTECOMMLOST);
    std::vector<uint8_t> reply = replies.front();
    replies.pop_front();
    return reply;
  }
  std::vector<uint8_t> SendAndReceive(const std::vector<uint8_t>& request) override {
    SendRequest(request);
    return ReceiveReply();
  }

  bool connected = false;
  bool loggedIn = false;
  std::vector<std::vector<uint8_t>> requests;
  std::deque<std::vector<uint8_t>> replies;
};

}  // namespace vt::tables::testing
