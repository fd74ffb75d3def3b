// Test helpers: what one transfer of a THTTPClient showed its owner, and
// pumping the message loop until a condition holds. For tests only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "net/client/http_client.h"
#include "platform/message_loop.h"

namespace vt::net::testing {

struct TTransfer {
  std::string bytes;
  std::vector<std::string> headers;
  std::vector<std::string> log;
  int done = -1;
  int doneCalls = 0;
};

// Dispatches messages until `done` holds, for at most 40 seconds.
inline bool PumpUntil(const std::function<bool()>& done) {
  for (int pass = 0; pass < 2000 && !done(); ++pass) platform::TMessageLoop::Current().WaitAndDispatch(20);
  return done();
}

// Points the client's events at `transfer`.
inline void Record(THTTPClient& client, TTransfer& transfer) {
  client.OnHeaders = [&transfer](THTTPClient& sender, bool&) { transfer.headers.push_back(sender.ResponseHeader); };
  client.OnData = [&transfer](THTTPClient&, const char* buffer, bool&, int32_t count) {
    transfer.bytes.append(buffer, count);
  };
  client.OnDone = [&transfer](THTTPClient&, int32_t code, uint8_t) {
    transfer.done = code;
    ++transfer.doneCalls;
  };
  client.OnLog = [&transfer](THTTPClient&, const std::string& text, int32_t, int32_t) { transfer.log.push_back(text); };
}

// True when a log line of the transfer contains `text`.
inline bool Logged(const TTransfer& transfer, const std::string& text) {
  for (const std::string& line : transfer.log) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace vt::net::testing
