/*
 * Answers a window's request for a host address with a posted message. A request joins a lookup
 * already under way, is answered at once from a dotted text or the cache, or starts a thread. That
 * thread resolves the name without the lock, then takes it to store the address and post to the
 * windows waiting. A waiting entry for a host is the sign that its lookup is running, so the list
 * is read and changed only under the lock.
 */
#include "net/client/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <list>
#include <mutex>
#include <vector>

#include "platform/thread.h"

namespace vt::net {
namespace {

class TSystemResolver final : public THostResolver {
 public:
  uint32_t Resolve(const std::string& host) override {
    addrinfo hints{};
    // Asking for one socket type avoids getting the same address once per type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &answers) != 0 || answers == nullptr) return kNoAddress;
    uint32_t address = kNoAddress;
    for (const addrinfo* a = answers; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        break;
      }
    }
    freeaddrinfo(answers);
    return address;
  }
};

double SystemNowInDays() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0;
}

// The module's state. Never destroyed, so lookup threads that outlive main()
// still find it.
struct TLookupState {
  std::mutex Lock;
  std::vector<TDNSRec> Cache;
  std::list<TDNSReq> Pending;
  std::shared_ptr<THostResolver> Resolver = SystemHostResolver();
  std::function<double()> Now = SystemNowInDays;
};

TLookupState& State() {
  static auto* state = new TLookupState;
  return *state;
}

// Takes only four decimal parts: "10.1" is refused and goes on to the cache and the resolver. A
// failure leaves `address` as it was.
bool ParseDotted(const std::string& host, uint32_t& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  address = parsed.s_addr;
  return true;
}

// CachedHostAddress with the lock held.
uint32_t CachedLocked(TLookupState& state, const std::string& host) {
  for (auto it = state.Cache.begin(); it != state.Cache.end(); ++it) {
    if (it->Host != host) continue;
    // With a lifetime of 0.1, an entry stored at 5.00 still answers at 5.05 and is erased at 5.20.
    if (state.Now() - it->Time <= kHostCacheLifetimeDays) return it->Address;
    state.Cache.erase(it);
    return kNoAddress;
  }
  return kNoAddress;
}

// Looks up one host and answers every window waiting for it; frees itself.
class TGetHost final : public platform::TThread {
 public:
  TGetHost(std::string host, std::shared_ptr<THostResolver> resolver)
      : host_(std::move(host)), resolver_(std::move(resolver)) {
    // The object deletes itself after Execute, so the starter must not touch it once Start has
    // succeeded.
    SetFreeOnTerminate(true);
  }

 protected:
  void Execute() override {
    const uint32_t address = resolver_->Resolve(host_);
    TLookupState& state = State();
    std::lock_guard lock(state.Lock);
    // A failed lookup is not cached, so a later request tries again.
    if (address != kNoAddress) {
      std::erase_if(state.Cache, [&](const TDNSRec& r) { return r.Host == host_; });
      state.Cache.push_back({host_, address, state.Now()});
    }
    for (auto it = state.Pending.begin(); it != state.Pending.end();) {
      if (it->Host != host_) {
        ++it;
        continue;
      }
      platform::PostMessage(it->Window, it->Message, address, it->Tag);
      it = state.Pending.erase(it);
    }
  }

 private:
  const std::string host_;
  // Shared, so a resolver replaced meanwhile lives on until this lookup ends.
  const std::shared_ptr<THostResolver> resolver_;
};

}  // namespace

// Must not call State(): the state's initialiser calls this function, and SetHostResolver does so
// with the lock held.
std::shared_ptr<THostResolver> SystemHostResolver() {
  static const auto resolver = std::make_shared<TSystemResolver>();
  return resolver;
}

void SetHostResolver(std::shared_ptr<THostResolver> resolver) {
  TLookupState& state = State();
  std::lock_guard lock(state.Lock);
  state.Resolver = resolver ? std::move(resolver) : SystemHostResolver();
}

// The clock is called with the lock held, so it must not call back into functions here that take
// the lock: the mutex is not recursive.
void SetHostLookupClock(std::function<double()> nowInDays) {
  TLookupState& state = State();
  std::lock_guard lock(state.Lock);
  state.Now = nowInDays ? std::move(nowInDays) : SystemNowInDays;
}

bool RequestHostLookup(platform::TWindowHandle window, uint32_t message, const std::string& host,
                       platform::TLParam tag) {
  TLookupState& state = State();
  std::lock_guard lock(state.Lock);
  bool running = false;
  for (auto it = state.Pending.begin(); it != state.Pending.end();) {
    const bool sameAsker = it->Window == window && it->Message == message;
    if (it->Host == host && sameAsker) {
      it->Tag = tag;  // the answer is on its way; it now belongs to the newest request
      return false;
    }
    if (it->Host == host) {
      running = true;
    } else if (sameAsker) {
      // The old host's thread runs on and still caches the address it finds; only this request is
      // dropped.
      it = state.Pending.erase(it);
      continue;
    }
    ++it;
  }
  if (running) {
    state.Pending.push_back({window, message, host, tag});
    return false;
  }
  uint32_t address = kNoAddress;
  if (ParseDotted(host, address) || (address = CachedLocked(state, host)) != kNoAddress) {
    platform::PostMessage(window, message, address, tag);
    return false;
  }
  // Queued before the thread starts. The lock, held until return, keeps even an instant answer
  // from missing the entry and makes pop_back below remove exactly this one.
  state.Pending.push_back({window, message, host, tag});
  auto* thread = new TGetHost(host, state.Resolver);
  if (!thread->Start()) {
    delete thread;
    state.Pending.pop_back();
    // A thread that cannot start still gives an answer, so the window does not wait in vain.
    platform::PostMessage(window, message, kNoAddress, tag);
    return false;
  }
  return true;
}

// A message already posted is not withdrawn; its tag lets the window recognise it as outdated.
void CancelHostLookup(platform::TWindowHandle window, uint32_t message) {
  TLookupState& state = State();
  std::lock_guard lock(state.Lock);
  std::erase_if(state.Pending, [&](const TDNSReq& r) { return r.Window == window && r.Message == message; });
}

uint32_t CachedHostAddress(const std::string& host) {
  uint32_t address = kNoAddress;
  if (ParseDotted(host, address)) return address;
  TLookupState& state = State();
  std::lock_guard lock(state.Lock);
  return CachedLocked(state, host);
}

}  // namespace vt::net
