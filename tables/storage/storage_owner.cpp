#include "tables/storage/storage_owner.h"

#include <algorithm>
#include <ctime>

#include "tables/base/value_text.h"

namespace vt::tables {

double TStorageOwner::LocalNow() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  TDateTime date = 0;
  TDateTime time = 0;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(now.tv_nsec / 1000000), time);
  return date + time;
}

}  // namespace vt::tables
