/*
 * Compares the effective user id, not the real one, with 0.
 */
#include "platform/process_rights.h"

#include <unistd.h>

namespace vt::platform {

bool ProcessHasAdminRights() {
  return geteuid() == 0;
}

}  // namespace vt::platform
