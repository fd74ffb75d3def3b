/*
 * Exercises the host lookup queue and its cache with a resolver whose answers can be held back and
 * a clock moved by hand. A test requests lookups for the window of an asker, pumps the message
 * loop until the expected answers are recorded, then checks addresses, tags and resolver call
 * counts. Requests return true when they begin a new lookup and false when a running lookup, the
 * cache or a dotted address serves them. Where a test needs requests to overlap, it holds the host
 * before the first request and releases it before pumping.
 */
#include "net/client/host_lookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "net/client/util_window.h"
#include "platform/message_loop.h"

namespace vt::net {
namespace {

// The result stays in network byte order, as inet_pton writes it, so it compares directly with
// what the fake resolver returns.
uint32_t Ip(const char* dotted) {
  in_addr address{};
  inet_pton(AF_INET, dotted, &address);
  return address.s_addr;
}

// A resolver with a table of names; names listed as slow wait until released.
class TFakeResolver final : public THostResolver {
 public:
  uint32_t Resolve(const std::string& host) override {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so a held lookup already shows in Calls.
    ++calls_[host];
    // The wait gives up the mutex, which lets the test call Set or Release meanwhile. The address
    // is read only afterwards, so a Set made during the hold still counts.
    released_.wait(lock, [&] { return !slow_.count(host); });
    auto it = addresses_.find(host);
    return it == addresses_.end() ? kNoAddress : it->second;
  }
  void Set(const std::string& host, const char* dotted) {
    std::lock_guard lock(mutex_);
    addresses_[host] = Ip(dotted);
  }
  void Hold(const std::string& host) {
    std::lock_guard lock(mutex_);
    // Only the presence of the key matters, so holding a host twice still takes one Release.
    slow_.insert({host, true});
  }
  void Release(const std::string& host) {
    std::lock_guard lock(mutex_);
    slow_.erase(host);
    // Waiters for different hosts share this condition variable; waking just one could pick a host
    // that is still held.
    released_.notify_all();
  }
  int Calls(const std::string& host) {
    std::lock_guard lock(mutex_);
    // A host never resolved gets a fresh entry of 0.
    return calls_[host];
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, uint32_t> addresses_;
  std::map<std::string, bool> slow_;
  std::map<std::string, int> calls_;
};

struct TAnswer {
  uint32_t Message;
  uint32_t Address;
  platform::TLParam Tag;
};

// A window that records the answers it gets.
class TAsker {
 public:
  TAsker() {
    // The handler keeps `this`, so the asker must stay in place until its window is deallocated.
    window_ = AllocateUtilWindow([this](platform::TMessage& m) {
      answers.push_back({m.Msg, static_cast<uint32_t>(m.WParam), m.LParam});
    });
  }
  ~TAsker() { DeallocateUtilWindow(window_); }
  platform::TWindowHandle Window() const { return window_; }
  std::vector<TAnswer> answers;

 private:
  platform::TWindowHandle window_;
};

class HostLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resolver_ = std::make_shared<TFakeResolver>();
    SetHostResolver(resolver_);
    // The clock reads now_ through the fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    SetHostLookupClock([this] { return now_; });
  }
  void TearDown() override {
    SetHostResolver(nullptr);
    SetHostLookupClock(nullptr);
  }
  // Dispatches messages until `done` holds (a bounded number of waits).
  static bool PumpUntil(const std::function<bool()>& done) {
    // The condition is tested before each wait, so one that already holds dispatches nothing.
    for (int pass = 0; pass < 400 && !done(); ++pass) platform::TMessageLoop::Current().WaitAndDispatch(50);
    return done();
  }

  std::shared_ptr<TFakeResolver> resolver_;
  double now_ = 1000.0;
};

TEST_F(HostLookupTest, TwoAskersOfOneHostShareOneLookup) {
  resolver_->Set("shared.test", "10.1.1.1");
  // Without the hold, the first lookup could finish early and the second request be served from
  // the cache instead of joining it.
  resolver_->Hold("shared.test");
  TAsker first, second;
  EXPECT_TRUE(RequestHostLookup(first.Window(), 1025, "shared.test", 11));
  EXPECT_FALSE(RequestHostLookup(second.Window(), 1026, "shared.test", 22));
  resolver_->Release("shared.test");
  ASSERT_TRUE(PumpUntil([&] { return first.answers.size() == 1 && second.answers.size() == 1; }));
  EXPECT_EQ(resolver_->Calls("shared.test"), 1);
  EXPECT_EQ(first.answers[0].Message, 1025u);
  EXPECT_EQ(first.answers[0].Address, Ip("10.1.1.1"));
  EXPECT_EQ(first.answers[0].Tag, 11);
  EXPECT_EQ(second.answers[0].Message, 1026u);
  EXPECT_EQ(second.answers[0].Tag, 22);
  EXPECT_EQ(CachedHostAddress("shared.test"), Ip("10.1.1.1"));
}

TEST_F(HostLookupTest, AnAskerThatMovesOnLosesItsOldRequest) {
  resolver_->Set("a.test", "10.2.0.1");
  resolver_->Set("b.test", "10.2.0.2");
  resolver_->Hold("a.test");
  resolver_->Hold("b.test");
  TAsker asker;
  EXPECT_TRUE(RequestHostLookup(asker.Window(), 1025, "a.test", 1));
  // The same window and message number with another host replaces the request for a.test.
  EXPECT_TRUE(RequestHostLookup(asker.Window(), 1025, "b.test", 2));
  // Asking again for the same host while it runs keeps one answer, with the newest tag.
  EXPECT_FALSE(RequestHostLookup(asker.Window(), 1025, "b.test", 3));
  resolver_->Release("a.test");
  resolver_->Release("b.test");
  // The abandoned lookup still fills the cache. Waiting for that entry proves it has finished, so
  // a missing answer means it was dropped and is not merely late.
  ASSERT_TRUE(PumpUntil([&] { return !asker.answers.empty() && CachedHostAddress("a.test") != kNoAddress; }));
  // Dispatches what is still queued, so a stray second answer would show in the count.
  platform::ProcessMessages();
  ASSERT_EQ(asker.answers.size(), 1u);
  EXPECT_EQ(asker.answers[0].Address, Ip("10.2.0.2"));
  EXPECT_EQ(asker.answers[0].Tag, 3);
}

TEST_F(HostLookupTest, CancelledRequestGetsNoAnswer) {
  resolver_->Set("cancel.test", "10.3.0.1");
  resolver_->Hold("cancel.test");
  TAsker asker, witness;
  EXPECT_TRUE(RequestHostLookup(asker.Window(), 1025, "cancel.test", 1));
  // The witness shares the lookup, and its answer shows that the lookup is over. Its request
  // survives the cancel because its window differs, though the message number is the same.
  EXPECT_FALSE(RequestHostLookup(witness.Window(), 1025, "cancel.test", 1));
  CancelHostLookup(asker.Window(), 1025);
  resolver_->Release("cancel.test");
  ASSERT_TRUE(PumpUntil([&] { return !witness.answers.empty(); }));
  platform::ProcessMessages();
  EXPECT_TRUE(asker.answers.empty());
}

TEST_F(HostLookupTest, CacheLifetimeFollowsTheClock) {
  resolver_->Set("renamed.test", "10.4.0.1");
  TAsker asker;
  EXPECT_TRUE(RequestHostLookup(asker.Window(), 1025, "renamed.test", 1));
  ASSERT_TRUE(PumpUntil([&] { return asker.answers.size() == 1; }));
  EXPECT_EQ(asker.answers[0].Address, Ip("10.4.0.1"));

  // The host moves to another address; the cache answers until its entry is stale.
  resolver_->Set("renamed.test", "10.4.0.2");
  now_ += 0.09;
  // A cached address still arrives as a message, with the return value telling only that no lookup
  // began.
  EXPECT_FALSE(RequestHostLookup(asker.Window(), 1025, "renamed.test", 2));
  ASSERT_TRUE(PumpUntil([&] { return asker.answers.size() == 2; }));
  EXPECT_EQ(asker.answers[1].Address, Ip("10.4.0.1"));
  EXPECT_EQ(resolver_->Calls("renamed.test"), 1);

  now_ += 0.02;  // older than 0.1 day now
  // The entry is now 0.09 + 0.02 = 0.11 day old. Had the cached answer renewed it, its age would
  // be 0.02 and this request would return false.
  EXPECT_TRUE(RequestHostLookup(asker.Window(), 1025, "renamed.test", 3));
  ASSERT_TRUE(PumpUntil([&] { return asker.answers.size() == 3; }));
  EXPECT_EQ(asker.answers[2].Address, Ip("10.4.0.2"));
  EXPECT_EQ(resolver_->Calls("renamed.test"), 2);
}

TEST_F(HostLookupTest, DottedAndUnknownHosts) {
  TAsker asker;
  EXPECT_FALSE(RequestHostLookup(asker.Window(), 1025, "10.0.0.1", 7));  // no thread
  EXPECT_EQ(CachedHostAddress("10.0.0.1"), Ip("10.0.0.1"));
  ASSERT_TRUE(PumpUntil([&] { return asker.answers.size() == 1; }));
  EXPECT_EQ(asker.answers[0].Address, Ip("10.0.0.1"));
  EXPECT_EQ(resolver_->Calls("10.0.0.1"), 0);

  EXPECT_TRUE(RequestHostLookup(asker.Window(), 1025, "unknown.test", 8));
  ASSERT_TRUE(PumpUntil([&] { return asker.answers.size() == 2; }));
  // A failed lookup is answered too, so an asker is not left waiting.
  EXPECT_EQ(asker.answers[1].Address, kNoAddress);
  EXPECT_EQ(CachedHostAddress("unknown.test"), kNoAddress);  // never cached
  // True again, because the earlier failure left nothing in the cache to answer from.
  EXPECT_TRUE(RequestHostLookup(asker.Window(), 1025, "unknown.test", 9));
  ASSERT_TRUE(PumpUntil([&] { return asker.answers.size() == 3; }));
}

}  // namespace
}  // namespace vt::net
