// The dataset error a test's action throws, for tests of calls that must
// fail with one particular message.
#pragma once

#include <functional>
#include <string>

#include "tables/dataset/database_error.h"

namespace vt::platform::testing {

// The message of the EDatabaseError `action` throws, "" when it returns.
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "";
}

}  // namespace vt::platform::testing
