// Asynchronous host-name lookup with a process-wide cache.
//
// A window asks for a host's IPv4 address with RequestHostLookup and later
// receives its message with the address (network byte order, kNoAddress when
// the host is unknown) as first parameter and the caller's tag as second.
// One lookup thread runs per host name however many windows ask; answers are
// cached for kHostCacheLifetimeDays. The tag lets a window tell the answer it
// waits for from a late answer to a request it has since given up.
//
// All functions are thread-safe; one lock guards the cache and the waiting
// requests and is never held during a blocking lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/client/socket_helpers.h"
#include "platform/window.h"

namespace vt::net {

// A cached address older than this (in days: 2.4 hours) is looked up again.
inline constexpr double kHostCacheLifetimeDays = 0.1;

// The blocking name lookup behind the lookup threads.
class THostResolver {
 public:
  virtual ~THostResolver() = default;
  // The first IPv4 address of `host` (network byte order), or kNoAddress.
  // Called on lookup threads, possibly several at once.
  virtual uint32_t Resolve(const std::string& host) = 0;
};

// The system's resolver (getaddrinfo, IPv4).
std::shared_ptr<THostResolver> SystemHostResolver();

// Replaces the resolver for lookups started from now on; null restores the
// system's. Lookups already running keep the one they started with.
void SetHostResolver(std::shared_ptr<THostResolver> resolver);

// The clock of the cache, in days; an empty function restores the system clock.
void SetHostLookupClock(std::function<double()> nowInDays);

// One cache entry.
struct TDNSRec {
  std::string Host;
  uint32_t Address = kNoAddress;
  double Time = 0;  // when it was looked up, in days
};

// One waiting request.
struct TDNSReq {
  platform::TWindowHandle Window = platform::kNoWindow;
  uint32_t Message = 0;
  std::string Host;
  platform::TLParam Tag = 0;
};

// Arranges that `window` receives `message` with the address of `host` and
// `tag`. A request of the same window and message for another host is dropped
// (the window has moved on); one for the same host takes the new tag. A
// cached or dotted address is posted at once. True when a new lookup thread
// was started for the host, false when the answer comes from a running
// lookup or was posted already. Host names compare case-sensitively.
bool RequestHostLookup(platform::TWindowHandle window, uint32_t message, const std::string& host,
                       platform::TLParam tag);

// Drops the waiting request of `window` and `message`, if any: no answer of
// a running lookup reaches it.
void CancelHostLookup(platform::TWindowHandle window, uint32_t message);

// The address of a dotted IPv4 text, or of a cache entry younger than
// kHostCacheLifetimeDays; kNoAddress otherwise (a stale entry is dropped).
uint32_t CachedHostAddress(const std::string& host);

}  // namespace vt::net
