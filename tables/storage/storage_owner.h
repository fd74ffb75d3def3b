// What the storage files (data file, BLOB file) need of the shared open table
// that owns them and of the cursor that calls them. The shared table and the
// cursor implement these; tests give small doubles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tables/base/lock_map.h"

namespace vt::tables {

// The session settings the storage files read.
struct TStorageSettings {
  uint32_t dataBufferMemory = 16384;   // bytes of cached record images
  uint32_t dataBufferCount = 8192;     // cached record images at most
  uint32_t blobBufferMemory = 32768;   // bytes of cached BLOB blocks
  uint32_t blobBufferCount = 8192;     // cached BLOB blocks at most
  uint32_t indexBufferMemory = 16384;  // index pages: this div 8192 per index
  // When not 0, the index pages of the whole table are cached by the bytes
  // they hold instead, up to this many (indexBufferMemory is then unused).
  uint64_t indexCacheBytes = 0;
  std::string privateDirectory;   // temporary files (sort runs, indexes)
  bool forceBufferFlush = false;  // ask the OS to flush after writes
  bool strictChangeDetection = false;
  // Table-wide locks: 32767 attempts, 3 ms apart.
  TLockRetryRule fileLockRule = kFileLockRule;
};

// A file's stored change count against the one its handler holds, read
// through the shared header view: the same, moved, or not seen (no view;
// only reading the header tells).
enum class TStoredCount { kSame, kMoved, kUnseen };

// The shared open table as its files see it. Used by one thread at a time.
// The next parameter of a database server's reply, in order; raises when
// the reply has none left.
using TReplyParamReader = std::function<std::string()>;

class TStorageOwner {
 public:
  virtual ~TStorageOwner() = default;
  virtual const TStorageSettings& Settings() const = 0;
  // Error context of every engine error the files raise.
  virtual std::string TableName() const = 0;
  virtual std::string DirectoryName() const = 0;
  // The files wrote a header or records, or marked a header changed, since
  // the table last asked the OS to flush; Written tells whether they did.
  virtual void MarkWritten() = 0;
  virtual bool Written() const = 0;
  virtual bool Exclusive() const = 0;
  virtual bool WriteLocked() const = 0;
  virtual bool TransactionLocked() const = 0;
  // The table has no primary-key fields and keys its records internally:
  // freed record slots are then never re-used.
  virtual bool InternalPrimary() const = 0;
  // The local date and time as a day count (days since 30 December 1899).
  virtual double LocalNow() const;
};

// A file on its own, without a table: default settings, no locks held, and
// a written mark of its own.
class TStandaloneOwner : public TStorageOwner {
 public:
  const TStorageSettings& Settings() const override { return settings_; }
  std::string TableName() const override { return {}; }
  std::string DirectoryName() const override { return {}; }
  void MarkWritten() override { written_ = true; }
  bool Written() const override { return written_; }
  bool Exclusive() const override { return false; }
  bool WriteLocked() const override { return false; }
  bool TransactionLocked() const override { return false; }
  bool InternalPrimary() const override { return false; }

 private:
  TStorageSettings settings_;
  bool written_ = false;
};

// The cursor on whose behalf a file reads or checks.
class TStorageCursor {
 public:
  virtual ~TStorageCursor() = default;
  // The change check before a read from disk: true when another process
  // changed the table (the table's buffers are then dropped and the caller
  // starts its work again).
  virtual bool TableChanged() = 0;
  // One line of the repair and verification log.
  virtual void ReportRepairLog(std::string_view line) = 0;
};

}  // namespace vt::tables
