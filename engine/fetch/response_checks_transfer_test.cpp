// The response handlers on a real download client against a scripted server
// on 127.0.0.1: bodies kept whole, refusals that stop the transfer from
// inside its own data event.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/fetch/fetch.h"
#include "engine/model/engine_test_support.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "net/client/http_client.h"
#include "net/client/http_protocol.h"
#include "platform/message_loop.h"
#include "tests/support/scripted_server.h"

namespace vt::engine {
namespace {

std::string Be32(uint32_t value) {
  std::string out;
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

class ResponseTransferTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    net::InstallHttpProtocol();
    // The engine's options send HTTP through the internet library; these
    // transfers use the client's own HTTP.
    savedNTLM_ = net::ClientSettings().UseNTLM;
    net::ClientSettings().UseNTLM = false;
    Params().TempDir = Path("tmp") + "/";
    project_.ResetDefaults();
    record_.Project = &project_;
    record_.StartingURL = true;
    record_.PFT = &project_.Group(kImages);
  }
  void TearDown() override {
    record_.FileHandle.reset();
    net::ClientSettings().UseNTLM = savedNTLM_;
    EngineTest::TearDown();
  }

  // Serves `reply` (a whole response) to every request.
  void Serve(const std::string& reply) {
    ASSERT_TRUE(server_.Start([reply](vt::testing::TScriptedConnection& c) {
      if (c.ReadRequest().empty()) return;
      c.SendInPieces(reply, {100, 5000, 30000}, 5);
    }));
  }
  static std::string Reply(const std::string& type, const std::string& body, bool withLength) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nConnection: close\r\n";
    if (withLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "\r\n" + body;
  }

  // Runs the transfer with the record's handlers to its done event.
  void Fetch() {
    net::THTTPClient client;
    client.SetURL(server_.Url("/file"));
    client.OnHeaders = [this](net::THTTPClient& c, bool& handled) { OnResponseHeaders(record_, c, handled); };
    client.OnData = [this](net::THTTPClient& c, const char* bytes, bool& stop, int32_t count) {
      OnResponseData(record_, c, bytes, stop, count);
    };
    client.OnDone = [this](net::THTTPClient& c, int32_t code, uint8_t) {
      done_.push_back(code);
      abortReason_ = c.AbortReason;
    };
    client.OnLog = [this](net::THTTPClient&, const std::string& text, int32_t, int32_t kind) {
      if (kind == net::kLogResult) results_.push_back(text);
    };
    ASSERT_TRUE(client.Start());
    // A guard against hanging, not a measurement.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (done_.empty() && std::chrono::steady_clock::now() < giveUp) {
      platform::TMessageLoop::Current().WaitAndDispatch(50);
    }
    platform::ProcessMessages();
    ASSERT_EQ(done_.size(), 1u);
  }

  TDClass project_;
  TGetRec record_;
  vt::testing::TScriptedServer server_;
  std::vector<int32_t> done_;
  std::vector<std::string> results_;
  std::string abortReason_;
  bool savedNTLM_ = false;
};

TEST_F(ResponseTransferTest, BodyOfOneByteMoreThanTheMemoryBodyIsKeptInATempFile) {
  std::string body(102401, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  Serve(Reply("application/zip", body, true));
  Fetch();
  EXPECT_EQ(done_[0], net::kDoneComplete);
  EXPECT_FALSE(record_.Buffer);
  ASSERT_TRUE(record_.FileHandle);
  record_.FileHandle.reset();
  EXPECT_EQ(ReadFile(record_.Temp), body);
}

TEST_F(ResponseTransferTest, BodyOfTheMemoryBodySizeStaysInMemory) {
  const std::string body(102400, 'm');
  Serve(Reply("application/zip", body, true));
  Fetch();
  EXPECT_EQ(done_[0], net::kDoneComplete);
  ASSERT_TRUE(record_.Buffer);
  EXPECT_EQ(std::string(record_.Buffer.get(), record_.BufferEnd), body);
  EXPECT_TRUE(record_.Temp.empty());
}

TEST_F(ResponseTransferTest, PictureTooWideIsAbortedWhileItArrives) {
  project_.ImgDim.MaxWidth = 600;
  const std::string png =
      std::string("\x89PNG\r\n\x1A\n", 8) + Be32(13) + "IHDR" + Be32(640) + Be32(480) + std::string(60000, 'p');
  const std::string reply = Reply("image/png", png, true);
  const std::string reason = "The image dimensions are not allowed by the Project settings (640x480).";
  // The server holds back the rest of the body until the client has gone:
  // the refusal always comes while it arrives.
  ASSERT_TRUE(server_.Start([reply](vt::testing::TScriptedConnection& c) {
    if (c.ReadRequest().empty()) return;
    c.Send(reply.substr(0, reply.size() - 1000));
    c.WaitForClose();
  }));
  Fetch();
  EXPECT_EQ(done_[0], net::kDoneAborted);
  ASSERT_FALSE(results_.empty());
  EXPECT_EQ(results_.back(), "Aborted. " + reason);
  EXPECT_EQ(abortReason_, reason);
}

TEST_F(ResponseTransferTest, PictureTooWideThatArrivedWholeIsStillRefusedForItsReason) {
  // The whole answer in one piece: the refusal comes in the data event of
  // the last byte. The log says the body was complete; the reason stays.
  project_.ImgDim.MaxWidth = 600;
  const std::string png =
      std::string("\x89PNG\r\n\x1A\n", 8) + Be32(13) + "IHDR" + Be32(640) + Be32(480) + std::string(2000, 'p');
  const std::string reply = Reply("image/png", png, true);
  ASSERT_TRUE(server_.Start([reply](vt::testing::TScriptedConnection& c) {
    if (c.ReadRequest().empty()) return;
    c.Send(reply);
    c.WaitForClose();
  }));
  Fetch();
  EXPECT_EQ(done_[0], net::kDoneAborted);
  EXPECT_EQ(abortReason_, "The image dimensions are not allowed by the Project settings (640x480).");
}

TEST_F(ResponseTransferTest, UnannouncedBodyOverTheMaximumIsAbortedWhileReading) {
  project_.Group(kImages).MaxOn = true;
  project_.Group(kImages).MaxSize = 100;
  Serve(Reply("image/gif", "GIF89a" + std::string(102395, 'g'), false));
  Fetch();
  EXPECT_EQ(done_[0], net::kDoneAborted);
  ASSERT_FALSE(results_.empty());
  EXPECT_EQ(results_.back(), "Aborted. The file length is too big.");
}

}  // namespace
}  // namespace vt::engine
