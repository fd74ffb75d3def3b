// What the running process may do on this machine.
#pragma once

namespace vt::platform {

// True when the process runs with administrator rights now (effective user
// root). Membership of a group that could gain them later does not count, so
// a true answer means the process can write where only administrators can.
// Thread-safe.
bool ProcessHasAdminRights();

}  // namespace vt::platform
