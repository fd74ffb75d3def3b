#include "tables/base/engine_module.h"

#include <chrono>
#include <mutex>

#include "tables/base/locale_names.h"
#include "tables/base/lock_map.h"
#include "tables/errors/engine_error.h"

namespace vt::tables {

void InitEngineModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The error lock comes into being on first use; taking it once here
    // creates it before any thread can raise.
    LockEngineErrors();
    UnlockEngineErrors();
    SeedLockRandom(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    LocaleNames();
  });
}

}  // namespace vt::tables
