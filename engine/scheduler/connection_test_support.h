// Scripted connections and a stand-in fetch for scheduler tests.
//
// TFakeConnection becomes busy when the fake fetch starts a record on it and
// finishes when the test says (Complete); it may be told to ignore Abort and
// stay busy, or to sit in its start delay (phase 5). UseFakeFetch makes a
// manager start records on fakes and complete them as the download
// completion does for the queue: the record leaves its queue and is freed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/get_rec.h"
#include "engine/scheduler/connection.h"
#include "engine/scheduler/queue_manager.h"

namespace vt::engine::testing {

class TFakeConnection : public TConnection {
 public:
  // Done codes as the client uses them.
  static constexpr int32_t kDoneComplete = 0;
  static constexpr int32_t kDoneAborted = 3;
  static constexpr int32_t kDoneRestarted = 7;

  bool Active() const override { return active; }
  int32_t Phase() const override { return phase; }
  int32_t Protocol() const override { return protocol; }
  void Abort(const std::string&) override {
    ++aborts;
    if (!ignoreAbort) Complete(kDoneAborted);
  }
  void Finalize() override {
    ++finalizes;
    if (!ignoreAbort) Complete(kDoneComplete);
  }
  void Restart() override {
    ++restarts;
    if (!ignoreAbort) Complete(kDoneRestarted);
  }
  std::string GetURL() override { return url; }
  int64_t GetBytesReceived() const override { return received; }
  int64_t GetTotalSize() const override { return total; }
  // Bytes still to come of the announced length.
  int64_t GetBytesLeft() const override { return total > received ? total - received : 0; }
  int64_t StreamDuration() const override { return duration; }
  bool LiveStream() const override { return live; }
  void SetStartDelay(int32_t ms) override { startDelay = ms; }
  int32_t ConnectionIndex() const override { return index; }
  void SetConnectionIndex(int32_t value) override { index = value; }
  TGetRec* OwnerData() const override { return owner; }
  void SetOwnerData(TGetRec* record) override { owner = record; }
  std::string StatusText() const override { return status; }
  void SetStatusText(const std::string& text) override { status = text; }
  void DetachRecord() override {
    ++detaches;
    owner = nullptr;
    onDone = nullptr;
  }

  // Makes the connection busy with `record` (phase 5 while a start delay is set).
  void Begin(TGetRec& record) {
    active = true;
    owner = &record;
    url = record.URL;
    phase = startDelay > 0 ? kConnectionPhaseDelay : 0;
  }
  // Ends the transfer: idle first, then the done event, as the client does.
  void Complete(int32_t code = kDoneComplete) {
    if (!active) return;
    active = false;
    phase = 0;
    if (auto done = onDone) done(*this, code);
  }

  std::function<void(TFakeConnection& sender, int32_t code)> onDone;
  bool active = false;
  int32_t phase = 0;
  int32_t protocol = 0;
  bool ignoreAbort = false;
  int aborts = 0, finalizes = 0, restarts = 0, detaches = 0;
  int32_t startDelay = 0;
  int32_t index = 0;
  TGetRec* owner = nullptr;
  std::string status, url;
  int64_t received = 0, total = 0;
  // A stream capture's duration in ms (-1 none) and live mark.
  int64_t duration = -1;
  bool live = false;
};

inline TConnectionFactory FakeConnectionFactory() {
  return [] { return std::make_unique<TFakeConnection>(); };
}

inline TFakeConnection& FakeAt(TQueueManager& manager, size_t index) {
  return dynamic_cast<TFakeConnection&>(*manager.Connections.at(index));
}

// What the download completion does for the queue: the record leaves the
// connection and its queue and is freed.
inline void FakeComplete(TQueueManager& manager, TConnection& connection) {
  TGetRec* record = connection.OwnerData();
  if (record == nullptr) return;
  connection.SetOwnerData(nullptr);
  record->Client = nullptr;
  manager.RemoveRecord(*record);  // the returned record is freed here
}

// What the fetch code does to start a record on a fake connection.
inline void FakeFetch(TQueueManager& manager, TGetRec& record, TConnection& connection) {
  auto& fake = dynamic_cast<TFakeConnection&>(connection);
  record.InProgress = true;
  record.Client = &connection;
  fake.Begin(record);
  fake.onDone = [&manager](TFakeConnection& sender, int32_t) { FakeComplete(manager, sender); };
}

// Installs FakeFetch on `manager`; `fetched` (when given) collects the URLs
// in start order.
inline void UseFakeFetch(TQueueManager& manager, std::vector<std::string>* fetched = nullptr) {
  manager.FetchRecord = [&manager, fetched](TGetRec& record, TConnection& connection) {
    if (fetched != nullptr) fetched->push_back(record.URL);
    FakeFetch(manager, record, connection);
  };
}

}  // namespace vt::engine::testing
