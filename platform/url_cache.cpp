/*
 * Keeps a URL cache's records in one text index that is loaded, changed in memory and written out
 * whole again. Create only reserves an empty file and leaves the index alone. Commit checks that
 * file, then under both locks reads the entries, replaces or appends one and writes them back,
 * removing a superseded file last. Lookup takes only the process mutex, because a rewritten index
 * is moved into place complete. Escaping on the way out and unescaping on the way in let URLs and
 * headers hold tabs and line breaks without upsetting the line format.
 */
#include "platform/url_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace vt::platform {

namespace {

// The index, the file "index" in the cache folder, is text in one format:
//   the line "UrlCache 1", then one line per entry, LF-terminated:
//   URL TAB file name TAB expire TAB last modified TAB entry type TAB header
// The times are decimal 100-ns units since 1601 (UTC), the type decimal. The
// texts (URL, file name, header) escape "%", TAB, CR, LF and NUL as "%"
// followed by two upper-case hexadecimal digits; nothing else is escaped. The
// file name has no folder: cached files lie in the cache folder itself.
// A line that does not read as an entry is skipped.
constexpr char kIndexName[] = "index";
// One fixed name is enough, since writers take turns under the locks. NameInFolder refuses it, so
// an entry can't claim it.
constexpr char kIndexNewName[] = "index.new";
// Held (flock) while the index is rewritten, so two processes never lose
// each other's entries.
constexpr char kIndexLockName[] = "index.lock";
// Compared as a whole line: with any other text the index reads as empty, and the next commit
// replaces it. Changing this text therefore drops the entries of existing caches.
constexpr char kIndexHeadLine[] = "UrlCache 1";
constexpr size_t kMaxExtLength = 16;

// One mutex serves every cache folder. The local static is built on first use, which C++ makes
// thread-safe.
std::mutex& IndexMutex() {
  static std::mutex mutex;
  return mutex;
}

// The index lock of one folder between processes; within the process
// IndexMutex() is taken first.
class TIndexLock {
 public:
  // The lock belongs to the open file, so O_CLOEXEC matters: a program started meanwhile would
  // otherwise inherit the descriptor and could keep the lock held.
  explicit TIndexLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      // A signal can interrupt the blocking wait, which is then taken up again.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~TIndexLock() {
    // Closing the descriptor releases the lock. The lock file stays on disk: if it were deleted,
    // one process could hold the old file and another a new one of the same name.
    if (fd_ >= 0) ::close(fd_);
  }
  TIndexLock(const TIndexLock&) = delete;
  TIndexLock& operator=(const TIndexLock&) = delete;

 private:
  int fd_;
};

// One index line in memory, its texts unescaped. Commit fills it by position, so the order of the
// fields matters there.
struct TEntry {
  std::string url;
  std::string fileName;
  TFileTime expire = 0;
  TFileTime lastModified = 0;
  uint32_t entryType = 0;
  std::string header;
};

// Adds the delimiter only where it is needed: "/c" and "/c/" with "f" both give "/c/f", and an
// empty folder gives the bare name.
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == kPathDelim ? folder + name : folder + kPathDelim + name;
}

// "%" must be escaped as well, or a URL's own "%20" would come back as a blank; it is stored as
// "%2520". A tab becomes "%09".
std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '%' || c == '\t' || c == '\r' || c == '\n' || c == '\0') {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Lower-case digits are accepted too, though Escape writes upper-case ones. -1 marks any other
// character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses Escape. On false, `out` holds only the part decoded so far and must be discarded.
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%4" at the end fails (0 + 2 >= 2), while "%41" passes (0 + 2 <
    // 3).
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// Takes decimal digits alone, without sign or blanks. Twenty digits is the length of the largest
// 64-bit value.
bool ParseNumber(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// Splits at every tab and keeps empty fields, so a line with an empty header still has six. On
// false, `entry` may be partly filled.
bool ParseLine(std::string_view line, TEntry& entry) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 6) return false;
  uint64_t type = 0;
  if (!Unescape(fields[0], entry.url) || !Unescape(fields[1], entry.fileName) || !Unescape(fields[5], entry.header) ||
      !ParseNumber(fields[2], entry.expire) || !ParseNumber(fields[3], entry.lastModified) ||
      !ParseNumber(fields[4], type) || type > UINT32_MAX) {
    return false;
  }
  entry.entryType = static_cast<uint32_t>(type);
  // Tested after unescaping, so a delimiter written as "%2F" is caught as well. Lookup and Commit
  // join this name to the folder.
  return !entry.url.empty() && !entry.fileName.empty() && entry.fileName.find(kPathDelim) == std::string::npos;
}

// A missing file gives an empty string, so a new cache simply has no entries.
std::string ReadWhole(const std::string& path) {
  std::string data;
  auto file =
      TFile::Open(path, kGenericRead, kFileShareRead | kFileShareWrite | kFileShareDelete, TCreation::kOpenExisting);
  if (file == nullptr) return data;
  char chunk[16384];
  for (;;) {
    const int64_t got = file->Read(chunk, sizeof chunk);
    if (got <= 0) break;
    data.append(chunk, static_cast<size_t>(got));
  }
  return data;
}

// The entries of the index in `folder`; caller holds IndexMutex().
std::vector<TEntry> ReadIndex(const std::string& folder) {
  std::vector<TEntry> entries;
  const std::string data = ReadWhole(Join(folder, kIndexName));
  size_t start = 0;
  bool first = true;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    // A last line without its LF is still read.
    if (end == std::string::npos) end = data.size();
    const std::string_view line(data.data() + start, end - start);
    start = end + 1;
    if (first) {
      first = false;
      if (line != kIndexHeadLine) return entries;  // not an index of ours
      continue;
    }
    // A fresh entry for each line, so nothing from a rejected line carries over into the next.
    TEntry entry;
    if (ParseLine(line, entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

// Writes the index beside the old one and puts it in its place; caller holds
// IndexMutex().
bool WriteIndex(const std::string& folder, const std::vector<TEntry>& entries) {
  std::string text = std::string(kIndexHeadLine) + "\n";
  for (const TEntry& e : entries) {
    text += Escape(e.url) + '\t' + Escape(e.fileName) + '\t' + std::to_string(e.expire) + '\t' +
            std::to_string(e.lastModified) + '\t' + std::to_string(e.entryType) + '\t' + Escape(e.header) + '\n';
  }
  const std::string fresh = Join(folder, kIndexNewName);
  {
    // The inner scope closes the file before it is moved over the index.
    auto file = TFile::Open(fresh, kGenericWrite, kFileShareRead, TCreation::kCreateAlways);
    if (file == nullptr) return false;
    // A short write or failed flush abandons the new file and leaves the old index in place.
    if (file->Write(text.data(), text.size()) != static_cast<int64_t>(text.size()) || !file->Flush()) {
      file.reset();
      DeleteFile(fresh);
      return false;
    }
  }
  if (!MoveFile(fresh, Join(folder, kIndexName), true)) {
    DeleteFile(fresh);
    return false;
  }
  return true;
}

// Dots and delimiters are dropped, so the extension cannot add a path: "../../evil" becomes
// "evil". The length limit counts kept characters only.
std::string CleanExt(const std::string& ext) {
  std::string out;
  for (const char c : ext) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep) out += c;
    if (out.size() == kMaxExtLength) break;
  }
  return out;
}

// Eight hexadecimal digits of chance, then eight of a counter shared by all threads. The counter
// tells names within the process apart, the random part those of different processes. Each thread
// has its own generator, as the engine is not made for concurrent use.
std::string UniquePart() {
  static std::atomic<uint64_t> counter{0};
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char text[40];
  std::snprintf(text, sizeof text, "%08llx%08llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFu),
                static_cast<unsigned long long>(++counter & 0xFFFFFFFFu));
  return text;
}

// The name part of `path` when it lies directly in `folder`, else empty.
std::string NameInFolder(const std::string& folder, const std::string& path) {
  // Compares text only and resolves nothing: "/c/../x" has the folder part "/c/..", which is not
  // "/c", and is refused.
  const size_t cut = path.find_last_of(kPathDelim);
  if (cut == std::string::npos) return {};
  std::string dir = path.substr(0, cut);
  std::string own = folder;
  while (own.size() > 1 && own.back() == kPathDelim) own.pop_back();
  if (dir != own) return {};
  const std::string name = path.substr(cut + 1);
  // The index files lie in the same folder; as an entry's file, one of them would be deleted when
  // that entry is replaced.
  if (name.empty() || name == "." || name == ".." || name == kIndexName || name == kIndexNewName ||
      name == kIndexLockName) {
    return {};
  }
  return name;
}

}  // namespace

std::string CreateUrlCacheEntry(const std::string& folder, const std::string& url, int64_t /*expectedSize*/,
                                const std::string& ext) {
  if (url.empty() || folder.empty() || !EnsureFolder(folder)) return {};
  const std::string clean = CleanExt(ext);
  // A taken name is answered with a new one; the limit ends the loop when the folder takes no
  // files at all.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = UniquePart();
    if (!clean.empty()) name += "." + clean;
    const std::string path = Join(folder, name);
    // kCreateNew fails on an existing file, so checking and claiming the name are one step. The
    // handle closes at once, leaving the file for the caller to fill.
    if (TFile::Open(path, kGenericWrite, kFileShareRead | kFileShareWrite, TCreation::kCreateNew) != nullptr) {
      return path;
    }
  }
  return {};
}

bool CommitUrlCacheEntry(const std::string& folder, const std::string& url, const std::string& localFile,
                         TFileTime expire, TFileTime lastModified, uint32_t entryType, const std::string& header) {
  if (url.empty() || folder.empty()) return false;
  const std::string name = NameInFolder(folder, localFile);
  TFileInfo info;
  if (name.empty() || !GetFileInfo(localFile, &info) || (info.attributes & kFileAttributeDirectory) != 0) {
    return false;
  }
  std::lock_guard lock(IndexMutex());
  const TIndexLock fileLock(Join(folder, kIndexLockName));
  // Read only once both locks are held; an earlier copy could miss another writer's commit and
  // erase it on writing.
  std::vector<TEntry> entries = ReadIndex(folder);
  std::string replacedFile;
  bool found = false;
  for (TEntry& e : entries) {
    if (e.url != url) continue;
    // Committing the same file again must not mark it for deletion.
    if (e.fileName != name) replacedFile = e.fileName;
    e = TEntry{url, name, expire, lastModified, entryType, header};
    found = true;
    break;
  }
  if (!found) entries.push_back(TEntry{url, name, expire, lastModified, entryType, header});
  if (!WriteIndex(folder, entries)) return false;
  // Deleted only after the new index is in place, so a failed write leaves the old entry with its
  // file.
  if (!replacedFile.empty()) DeleteFile(Join(folder, replacedFile));
  return true;
}

bool GetUrlCacheEntryInfo(const std::string& folder, const std::string& url, TUrlCacheEntryInfo& info) {
  if (url.empty() || folder.empty()) return false;
  std::vector<TEntry> entries;
  {
    std::lock_guard lock(IndexMutex());
    entries = ReadIndex(folder);
  }
  for (const TEntry& e : entries) {
    if (e.url != url) continue;
    info.url = e.url;
    info.localFile = Join(folder, e.fileName);
    TFileInfo fileInfo;
    // A vanished file does not hide its entry: the call still returns true, with size -1. `info`
    // is untouched when no entry matches.
    info.size = GetFileInfo(info.localFile, &fileInfo) ? fileInfo.size : -1;
    info.expire = e.expire;
    info.lastModified = e.lastModified;
    info.entryType = e.entryType;
    info.header = e.header;
    return true;
  }
  return false;
}

}  // namespace vt::platform
