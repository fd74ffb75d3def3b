// Swap files: chunks of records moved between memory and disk by the project
// queues and the parse queue. The queue manager's SuspendToFile and
// ResumeFromFile call these in swap mode; the queues call them directly.
//
// A swap file is an engine object stream ("Stream 1.2 File", a "Count=" line,
// then one type-2 object per record). Records read back are attached to their
// projects by IID; records whose project is gone are freed. Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/scheduler/queue.h"

namespace vt::engine {

// Writes up to `maxCount` records from the front of `list` to `fileName`
// (rewritten with header and "Count=", or with `append` added to its end) and
// removes and frees them once all are written. Returns the number written,
// -1 when the file cannot be opened or written: the records then stay in
// `list` (an appended chunk may have been written in part).
int32_t WriteSwapRecords(const std::string& fileName, TRecordList& list, int32_t maxCount, bool append);

// Reads the records of `fileName` in order and appends those with a project
// to `list` with InProgress cleared; any other object is freed. With
// `maxCount` above 0 reading stops after that many records and the objects
// read so far are blanked out of the file, so the next read starts with the
// first record not taken. Returns the number appended (0 for a file that
// cannot be read). A damaged file gives the records before the damage, and
// `damage` (when given) says what was wrong; it stays empty otherwise.
int32_t ReadSwapRecords(const std::string& fileName, TRecordList& list, int32_t maxCount,
                        std::string* damage = nullptr);

}  // namespace vt::engine
