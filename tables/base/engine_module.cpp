#include "tables/base/engine_module.h"

#include <chrono>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "tables/base/locale_names.h"
#include "tables/base/lock_map.h"
#include "tables/errors/engine_error.h"

namespace vt::tables {

namespace {

// Every statement allocates and frees record images, parameter and BLOB
// buffers of tens of kilobytes. The C library gives the top of its heap
// back to the system as soon as 128 KB lie free there, and takes it again
// at the next statement: each give-back is a page-table change that stops
// every processor of the process. Up to 64 MB of freed heap are kept for
// reuse instead.
void KeepFreedHeap() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace

void InitEngineModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The error lock comes into being on first use; taking it once here
    // creates it before any thread can raise.
    LockEngineErrors();
    UnlockEngineErrors();
    SeedLockRandom(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    LocaleNames();
    KeepFreedHeap();
  });
}

}  // namespace vt::tables
