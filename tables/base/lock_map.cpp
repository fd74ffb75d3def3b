/*
 * Computes the lock offsets, draws reader slots and runs the retry loop; taking a lock is left to
 * the caller's callback. Drawing and reseeding share one generator behind one mutex.
 */
#include "tables/base/lock_map.h"

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

namespace vt::tables {
namespace {

std::mutex& RandomLock() {
  static std::mutex lock;
  return lock;
}

std::mt19937_64& Random() {
  static std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

void SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

uint64_t RecordLockOffset(uint32_t recordNumber) {
  return kLockMapTop - 2 - recordNumber;
}

uint64_t ReaderSlotOffset(uint16_t slot) {
  return kLockMapTop - 1 - slot;
}

uint16_t DrawReaderSlot() {
  std::lock_guard<std::mutex> guard(RandomLock());
  auto slot = static_cast<uint16_t>(std::uniform_int_distribution<uint32_t>(0, 65535)(Random()));
  // Slot 0 would fall on 2^32 - 1, just past the writer range, so a writer would not exclude that
  // reader.
  return slot == 0 ? 1 : slot;
}

void SeedLockRandom(uint64_t seed) {
  std::lock_guard<std::mutex> guard(RandomLock());
  Random().seed(seed);
}

TLockRetryRule RecordLockRule(uint8_t lockRetryCount, uint16_t lockWaitTime) {
  // Widened before adding, so 255 retries give 256 attempts.
  return {uint32_t{lockRetryCount} + 1, lockWaitTime};
}

bool RetryLock(const TLockRetryRule& rule, const std::function<bool()>& attempt,
               const std::function<void()>& beforeRetry, const std::function<void(uint32_t)>& sleep) {
  for (uint32_t made = 1;; ++made) {
    if (attempt()) return true;
    // Checked before the wait, so the last failure returns without sleeping.
    if (made >= rule.attempts) return false;
    if (beforeRetry) beforeRetry();
    if (rule.waitMs != 0) (sleep ? sleep : SleepMs)(rule.waitMs);
  }
}

}  // namespace vt::tables
