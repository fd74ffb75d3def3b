// The byte-range lock map that every process sharing a database directory
// lays over the data, index and BLOB files, and the retry rules for it.
//
// All locks lie just below offset 2^32, where no table data lies:
//
//   data file    2^32 - 2 - N       1 byte   lock of record N (1-based)
//   data file    2^32 - 1           1 byte   table lock; a writer's share
//   index, BLOB  2^32 - 65537   65536 bytes  writer range (excludes readers
//                                            and other writers)
//   index, BLOB  2^32 - 1 - r       1 byte   reader slot r, 1 <= r <= 65535:
//                                            inside the writer range, so
//                                            readers exclude only writers
//
// A reader takes a slot of the index file, and a writer the data file's table
// byte and then the index file's writer range: these alone exclude every
// other reader and writer. The BLOB file's slots and range stay in the map for
// holders that take them besides the index file's (always after them).
//
// A record lock is tried as often as the session's lock retry count allows
// (default 15 retries, 100 ms apart); table, writer and reader locks up to
// 32,767 times, 3 ms apart, whatever the session says.
#pragma once

#include <cstdint>
#include <functional>

namespace vt::tables {

inline constexpr uint64_t kLockMapTop = uint64_t{1} << 32;
inline constexpr uint64_t kTableLockOffset = kLockMapTop - 1;
inline constexpr uint64_t kWriterRangeOffset = kLockMapTop - 65537;
inline constexpr uint64_t kWriterRangeLength = 65536;

// Byte of record N's lock in the data file (N from 1).
uint64_t RecordLockOffset(uint32_t recordNumber);

// Byte of reader slot r (1 to 65535) in the index and BLOB files.
uint64_t ReaderSlotOffset(uint16_t slot);

// A reader slot drawn uniformly from 0 to 65535, 0 counting as 1.
// Thread-safe.
uint16_t DrawReaderSlot();

// Reseeds the generator of DrawReaderSlot (done once at module start).
void SeedLockRandom(uint64_t seed);

struct TLockRetryRule {
  uint32_t attempts;  // at least 1
  uint32_t waitMs;    // sleep between two attempts; 0 retries at once
};

inline constexpr uint8_t kDefaultLockRetryCount = 15;
inline constexpr uint16_t kDefaultLockWaitTime = 100;
inline constexpr TLockRetryRule kFileLockRule{32767, 3};

// The rule for record locks under a session's settings: one attempt and
// then one more per retry.
TLockRetryRule RecordLockRule(uint8_t lockRetryCount, uint16_t lockWaitTime);

// Calls `attempt` until it returns true or the rule's attempts are spent.
// Before each retry it calls `beforeRetry` (when set) and then `sleep` with
// the rule's wait (when the wait is not 0). True when an attempt succeeded.
bool RetryLock(const TLockRetryRule& rule, const std::function<bool()>& attempt,
               const std::function<void()>& beforeRetry = {}, const std::function<void(uint32_t)>& sleep = {});

}  // namespace vt::tables
