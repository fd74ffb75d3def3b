/*
 * Keeps the lock set in a local static, which C++ constructs once even when several threads call
 * first together.
 */
#include "engine/model/engine_locks.h"

namespace vt::engine {

TEngineLocks& EngineLocks() {
  static TEngineLocks locks;
  return locks;
}

}  // namespace vt::engine
