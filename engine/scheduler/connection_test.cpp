/*
 * Exercises THttpConnection over a real client without starting a transfer. The tests set the
 * client's public fields and raise its events by hand, then check what the wrapper reports; they
 * also call the wrapper's setters and look at the client.
 */
#include "engine/scheduler/connection.h"

#include <gtest/gtest.h>

#include "engine/model/get_rec.h"
#include "net/client/http_client.h"
#include "net/streams/stream_state.h"
#include "tests/support/temp_folder.h"

namespace vt::engine {
namespace {

using HttpConnectionTest = vt::testing::TempFolderTest;

TEST_F(HttpConnectionTest, ForwardsToTheClientAndRoutesItsEvents) {
  THttpConnection connection;
  net::THTTPClient* client = connection.Http();
  ASSERT_NE(client, nullptr);
  EXPECT_NE(client->Window(), platform::kNoWindow);  // its own hidden window
  EXPECT_FALSE(connection.Active());
  EXPECT_FALSE(connection.StreamReceived());

  // Declared after the connection and so destroyed before it; DetachRecord has cleared the
  // client's pointer to it by then.
  TGetRec record;
  connection.SetConnectionIndex(4);
  connection.SetOwnerData(&record);
  connection.SetStartDelay(250);
  EXPECT_EQ(client->ConnectionIndex, 4);
  EXPECT_EQ(client->OwnerData, &record);
  EXPECT_EQ(connection.OwnerData(), &record);
  EXPECT_EQ(client->StartDelay, 250);
  client->SetURL("ftp://h/file");
  EXPECT_EQ(connection.Protocol(), client->Protocol());
  EXPECT_EQ(connection.GetURL(), client->GetURL());

  std::vector<std::pair<std::string, int32_t>> lines;
  connection.OnLog = [&lines, &connection](TConnection& sender, const std::string& text, int32_t, int32_t kind) {
    EXPECT_EQ(&sender, &connection);
    lines.emplace_back(text, kind);
  };
  client->Log("Connecting", 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "Connecting");
  EXPECT_EQ(connection.StatusText(), client->StatusText);

  bool delayed = false;
  // The handler writes through the reference it receives, so the local flag below turns true only
  // if the wrapper passes the client's own argument on instead of a copy.
  connection.OnDelayElapsed = [&delayed](TConnection&, bool& handled, bool&) { delayed = handled = true; };
  bool handled = false, idle = false;
  client->RaiseDelayElapsed(handled, idle);
  EXPECT_TRUE(delayed);
  EXPECT_TRUE(handled);

  // Gives the client a handler to lose; without it the check after DetachRecord would pass even if
  // nothing were cleared.
  client->OnDone = [](net::THTTPClient&, int32_t, uint8_t) {};
  connection.DetachRecord();
  EXPECT_EQ(client->OwnerData, nullptr);
  EXPECT_FALSE(static_cast<bool>(client->OnDone));
  EXPECT_FALSE(static_cast<bool>(connection.OnDelayElapsed));
  EXPECT_TRUE(static_cast<bool>(connection.OnLog));  // the pool's routing stays
}

TEST_F(HttpConnectionTest, ReportsProgressStreamsAndRestarts) {
  THttpConnection connection;
  net::THTTPClient& client = *connection.Http();
  // The low 32 bits of this value are all zero, so a getter that narrowed it to 32 bits would
  // return 0 instead of 12884901888.
  client.TotalSize = int64_t{3} << 32;  // past 32 bits
  client.BytesLeft = (int64_t{3} << 32) - 500000;
  EXPECT_EQ(connection.GetTotalSize(), int64_t{3} << 32);
  EXPECT_EQ(connection.GetBytesLeft(), (int64_t{3} << 32) - 500000);
  EXPECT_EQ(connection.StreamDuration(), -1);  // no stream
  EXPECT_FALSE(connection.LiveStream());
  net::StreamStateOf(client).TotalDuration = 800;
  net::StreamStateOf(client).Live = true;
  EXPECT_EQ(connection.StreamDuration(), 800);
  EXPECT_TRUE(connection.LiveStream());

  std::vector<int32_t> codes;
  client.OnDone = [&codes](net::THTTPClient&, int32_t code, uint8_t) { codes.push_back(code); };
  connection.Restart();  // idle: nothing
  EXPECT_TRUE(codes.empty());
  // Marks the client busy by hand so that Restart gets past its idle guard. The codes are checked
  // right after the call, so the done event has to run before Restart returns, and exactly once.
  client.Active = true;
  connection.Restart();
  EXPECT_EQ(codes, std::vector<int32_t>{net::kDoneRestarted});
  EXPECT_FALSE(connection.Active());
}

}  // namespace
}  // namespace vt::engine
