// The engine error a test's action throws, for tests of engine calls that
// must fail with one particular code.
#pragma once

#include <functional>

#include "tables/errors/engine_error.h"

namespace vt::tables::testing {

// The code of the EVTDBEngineError `body` throws, VTDB_NONE when it returns.
inline TErrorCode CodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVTDBEngineError& error) {
    return error.ErrorCode();
  }
  return VTDB_NONE;
}

}  // namespace vt::tables::testing
