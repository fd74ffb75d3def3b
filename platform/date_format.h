// Dates and times written the way the user's locale writes them.
#pragma once

#include <ctime>
#include <string>

namespace vt::platform {

// `moment` in the local time zone as the user's short date, one blank and the
// user's long time (with seconds), such as "3/1/09 7:05:09 AM" for US English.
// Thread-safe.
std::string FormatUserDateTime(std::time_t moment);

}  // namespace vt::platform
