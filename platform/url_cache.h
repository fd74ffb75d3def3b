// The program's own cache of downloaded URLs: a folder of cached files and
// an index that names, for each URL, its file, its expiry and last-modified
// times, its entry type and the header text kept with it.
//
// An entry is made in two steps, as callers of such caches expect: Create
// gives a fresh file name inside the cache folder, the caller fills that file,
// then Commit records it under the URL (replacing an earlier entry of the
// URL, whose file is then removed). Entries are read back with GetInfo.
//
// Every routine takes the cache folder (created when missing); nothing is
// ever written outside it. Thread-safe: the index is read and rewritten under
// a lock of the process and a file lock ("index.lock") between processes, and
// a rewrite replaces the index file whole, so a reader never sees half of one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace vt::platform {

// The cache's folder name inside the program's data folder.
inline constexpr char kUrlCacheFolderName[] = "UrlCache";

// The entry type of an ordinary cached file.
inline constexpr uint32_t kNormalCacheEntry = 1;

struct TUrlCacheEntryInfo {
  std::string url;
  std::string localFile;  // full path of the cached file
  int64_t size = 0;       // of the cached file when read back; -1 when it is gone
  TFileTime expire = 0;
  TFileTime lastModified = 0;
  uint32_t entryType = 0;
  std::string header;  // the header text, as committed
};

// A new empty file in `folder` for an entry of `url`, named from a fresh
// unique part and `ext` (without its dot; only letters, digits, "_" and "-"
// are kept, at most 16 of them). `expectedSize` is advisory. Empty when no
// file could be made.
std::string CreateUrlCacheEntry(const std::string& folder, const std::string& url, int64_t expectedSize,
                                const std::string& ext);

// Records `localFile` (which must lie in `folder` and exist) as the entry of
// `url`. False for an empty URL, a file elsewhere or missing, or when the
// index cannot be written.
bool CommitUrlCacheEntry(const std::string& folder, const std::string& url, const std::string& localFile,
                         TFileTime expire, TFileTime lastModified, uint32_t entryType, const std::string& header);

// The entry of `url`; false when there is none.
bool GetUrlCacheEntryInfo(const std::string& folder, const std::string& url, TUrlCacheEntryInfo& info);

}  // namespace vt::platform
