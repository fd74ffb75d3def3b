#include "tables/storage/storage_owner.h"

#include <algorithm>
#include <ctime>

#include "tables/base/value_text.h"

namespace vt::tables {

double TStorageOwner::LocalNow() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Every header write asks; the local clock fields are worked out once a
  // second (a zone change shows from the next second on).
  struct TSecond {
    time_t seconds = 0;
    bool known = false;
    TDateTime date = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
  };
  thread_local TSecond last;
  if (!last.known || last.seconds != now.tv_sec) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    last.date = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, last.date);
    last.hour = local.tm_hour;
    last.minute = local.tm_min;
    last.second = std::min(local.tm_sec, 59);
    last.seconds = now.tv_sec;
    last.known = true;
  }
  TDateTime time = 0;
  TryEncodeTime(last.hour, last.minute, last.second, static_cast<int>(now.tv_nsec / 1000000), time);
  return last.date + time;
}

}  // namespace vt::tables
