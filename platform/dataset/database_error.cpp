/*
 * Turns a message into a thrown EDatabaseError, so a call never returns normally.
 */
#include "platform/dataset/database_error.h"

namespace vt::platform {

void DatabaseError(const std::string& message) {
  throw EDatabaseError(message);
}

}  // namespace vt::platform
