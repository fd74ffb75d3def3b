/*
 * Keeps one in-memory tree per root as a cache of that root's file. The public routines pass a
 * small callback to Read or Change, which split the key path, take the store's mutex, bring the
 * tree up to date and run the callback on it. Change also holds a lock file across the reload, the
 * edit and the save, so that another process using the same lock cannot write in between.
 * Callbacks set the last error for their outcome, and a failed save then replaces it with its own.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/byte_order.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/registry_format.h"

namespace vt::platform {

namespace {

// Indexed by TRegRoot, so the order must match its enumerators.
constexpr const char* kRootFileNames[] = {"HKEY_CLASSES_ROOT.vreg", "HKEY_CURRENT_USER.vreg",
                                          "HKEY_LOCAL_MACHINE.vreg"};
constexpr const char* kLockSuffix = ".lock";
// Appended to the store's full path, which puts the new file in the same folder; rename cannot
// move a file across file systems.
constexpr const char* kTempSuffix = ".tmp";
constexpr const char* kDamagedSuffix = ".bad";
constexpr char kKeyDelim = '\\';

// What a callback did to the tree. kFailed and kUnchanged both skip the save and keep the tree
// cached, so a callback may return them only if it left the tree unmodified.
enum class TOutcome { kFailed, kUnchanged, kChanged };

// "A\B\C" into its names; "" is the root. One trailing "\" is allowed, an
// empty name anywhere else is not.
bool SplitKeyPath(std::string_view path, std::vector<std::string_view>* names) {
  // The names are views into the caller's path and are valid only as long as its text is.
  names->clear();
  if (!path.empty() && path.front() == kKeyDelim) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (!path.empty() && path.back() == kKeyDelim) path.remove_suffix(1);
  if (path.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t cut = path.find(kKeyDelim, start);
    const std::string_view name = path.substr(start, cut == std::string_view::npos ? cut : cut - start);
    // Doubled delimiters end up here: in "A\\B" (two backslashes) the second round starts at index
    // 2, finds a "\" right there and cuts an empty name.
    if (name.empty()) {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    names->push_back(name);
    if (cut == std::string_view::npos) return true;
    start = cut + 1;
  }
}

// Binary search for the first subkey that does not sort before `name`: either the key itself or
// the place to insert it. It relies on subkeys staying sorted by RegNameLess, so insertions must
// go through this slot.
std::vector<std::unique_ptr<TRegKeyNode>>::iterator FindSlot(TRegKeyNode& key, std::string_view name) {
  return std::lower_bound(key.subkeys.begin(), key.subkeys.end(), name,
                          [](const auto& node, std::string_view wanted) { return RegNameLess(node->name, wanted); });
}

// The slot may be the end or a neighbour that merely sorts later, hence the equality check.
TRegKeyNode* FindChild(TRegKeyNode& key, std::string_view name) {
  auto slot = FindSlot(key, name);
  return slot != key.subkeys.end() && RegNamesEqual((*slot)->name, name) ? slot->get() : nullptr;
}

// Walks down one name at a time; an empty list yields the root itself.
TRegKeyNode* FindKey(TRegKeyNode& root, const std::vector<std::string_view>& names) {
  TRegKeyNode* key = &root;
  for (std::string_view name : names) {
    key = FindChild(*key, name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// Like FindKey, but adds each missing level on the way down. Existing keys keep their spelling,
// since `name` is used only for new nodes.
TRegKeyNode* MakeKey(TRegKeyNode& root, const std::vector<std::string_view>& names) {
  TRegKeyNode* key = &root;
  for (std::string_view name : names) {
    auto slot = FindSlot(*key, name);
    if (slot == key->subkeys.end() || !RegNamesEqual((*slot)->name, name)) {
      auto created = std::make_unique<TRegKeyNode>();
      created->name = std::string(name);
      // Inserting can move the vector's elements, so the slot is taken from the result. The nodes
      // stay where they are behind their unique_ptr, which keeps `key` valid.
      slot = key->subkeys.insert(slot, std::move(created));
    }
    key = slot->get();
  }
  return key;
}

// A linear search, because values stay in the order they were first set. The pointer is valid only
// until the key's values are added to or erased.
TRegValueEntry* FindValue(TRegKeyNode& key, std::string_view name) {
  for (TRegValueEntry& value : key.values) {
    if (RegNamesEqual(value.name, name)) return &value;
  }
  return nullptr;
}

// Takes the size from fstat and reads until that many bytes or the end of the file, so a file that
// shrank meanwhile gives a shorter result. On false, errno tells the caller why.
bool ReadAll(int fd, std::string* bytes) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  bytes->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t got = read(fd, bytes->data() + done, bytes->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes->resize(done);
  return true;
}

// write may accept only part of the bytes, so the view is advanced past what was taken until
// nothing is left.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

// We replace the file only by rename, which changes the inode; size and
// change time also catch a file rewritten in place by someone else.
bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// One root's tree as last read from its file. The file that was read stays
// open: files are only ever replaced by rename, so while we hold it its inode
// cannot be reused, and "same inode at the path" means "unchanged".
class TStore {
 public:
  // Guards the whole store. The methods do not lock it themselves; Read and Change hold it from
  // before Refresh until the callback and any save are done.
  std::mutex mutex;

  ~TStore() { Forget(); }

  TRegKeyNode& Tree() { return tree_; }

  // Brings the tree up to date with the file at `filePath`.
  bool Refresh(const std::string& filePath) {
    if (owner_ != getpid()) {
      // A forked child: the descriptor number is the parent's and may have
      // been closed and reused here, so it is dropped, never closed.
      heldFd_ = -1;
      owner_ = getpid();
      Forget();
    }
    if (filePath != path_) {
      Forget();
      path_ = filePath;
    }
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // A missing file counts as an empty root, not as an error. Forget also clears path_, which
      // Commit needs to create the file, so it is set again.
      if (errno != ENOENT) return Fail(errno);
      Forget();
      path_ = filePath;
      return true;
    }
    struct stat now {};
    if (fstat(fd, &now) != 0) {
      const int error = errno;
      close(fd);
      return Fail(error);
    }
    // Without a held descriptor loaded_ describes nothing current, so it is compared only while
    // one is held.
    if (heldFd_ >= 0 && SameVersion(loaded_, now)) {
      close(fd);
      return true;
    }
    std::string bytes;
    if (!ReadAll(fd, &bytes)) {
      const int error = errno;
      close(fd);
      return Fail(error);
    }
    TRegKeyNode fresh;
    // A failed decode does not fail the refresh: what reached `fresh` becomes the tree, and the
    // flag makes the next Commit keep the old file.
    damaged_ = !DecodeRegistry(bytes, fresh);
    tree_ = std::move(fresh);
    Hold(fd, now);
    return true;
  }

  // Writes the tree as the new file. On failure the tree is forgotten, so the
  // next call reads the file again instead of trusting an unsaved change.
  bool Commit() {
    const std::string temp = path_ + kTempSuffix;
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return FailAndForget(errno);
    // The bytes are synced before the rename, so the store's name does not move to a file whose
    // contents are still unwritten.
    if (!WriteAll(fd, EncodeRegistry(tree_)) || fsync(fd) != 0) {
      const int error = errno;
      close(fd);
      unlink(temp.c_str());
      return FailAndForget(error);
    }
    if (damaged_) {
      const std::string keep = path_ + kDamagedSuffix;
      // link does not replace an existing name, so an earlier kept copy has to go first. ENOENT is
      // accepted below because then there is no old file to keep.
      unlink(keep.c_str());
      if (link(path_.c_str(), keep.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        close(fd);
        unlink(temp.c_str());
        return FailAndForget(error);
      }
    }
    if (rename(temp.c_str(), path_.c_str()) != 0) {
      const int error = errno;
      close(fd);
      unlink(temp.c_str());
      return FailAndForget(error);
    }
    struct stat written {};
    // Read after the rename, which can alter the change time that SameVersion compares; an earlier
    // reading could cause a needless reload.
    fstat(fd, &written);
    damaged_ = false;
    // This descriptor is write-only, which is enough: it is held to pin the inode, not to read
    // from.
    Hold(fd, written);
    return true;
  }

  void Forget() {
    if (heldFd_ >= 0) close(heldFd_);
    heldFd_ = -1;
    tree_ = TRegKeyNode();
    damaged_ = false;
    path_.clear();
  }

 private:
  // Takes over ownership of `fd`; callers must not close it afterwards.
  void Hold(int fd, const struct stat& version) {
    if (heldFd_ >= 0) close(heldFd_);
    heldFd_ = fd;
    loaded_ = version;
  }
  static bool Fail(int errnoValue) {
    SetLastErrorFromErrno(errnoValue);
    return false;
  }
  bool FailAndForget(int errnoValue) {
    Forget();
    return Fail(errnoValue);
  }

  std::string path_;
  TRegKeyNode tree_;
  // -1 when no file is held: before the first load, after Forget, or when the file does not exist.
  int heldFd_ = -1;
  // The process that opened heldFd_. Refresh compares it with getpid() to notice that it runs in a
  // forked child.
  pid_t owner_ = getpid();
  struct stat loaded_ {};
  bool damaged_ = false;
};

// One store per TRegRoot enumerator, built at first use; another root needs a larger array as well
// as a file name.
TStore& StoreOf(TRegRoot root) {
  static TStore stores[3];
  return stores[static_cast<int>(root)];
}

// Holds the root's writer lock between processes; threads of this process
// are already kept apart by the store's mutex (a flock would not separate
// them). A fresh descriptor each time keeps a forked child from sharing ours.
class TWriterLock {
 public:
  explicit TWriterLock(const std::string& filePath) {
    // The lock sits on a file of its own because the store file is replaced at each save: a lock
    // on the old inode would not stop a process that opens the new one.
    fd_ = open((filePath + kLockSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      SetLastErrorFromErrno(errno);
      return;
    }
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~TWriterLock() {
    // Closing gives up the lock. The lock file stays, since deleting it would let another process
    // lock a new file of that name while the old one is still in use.
    if (fd_ >= 0) close(fd_);
  }
  TWriterLock(const TWriterLock&) = delete;
  TWriterLock& operator=(const TWriterLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Runs `read` on the key at `path` while the mutex is held, so the callback must copy out what it
// needs. No writer lock is taken: a save swaps the file by rename, so an open finds either the old
// file or the new one.
template <typename TRead>
bool Read(TRegRoot root, std::string_view path, TRead&& read) {
  std::vector<std::string_view> names;
  if (!SplitKeyPath(path, &names)) return false;
  TStore& store = StoreOf(root);
  std::lock_guard<std::mutex> guard(store.mutex);
  if (!store.Refresh(RegistryFilePath(root))) return false;
  TRegKeyNode* key = FindKey(store.Tree(), names);
  if (key == nullptr) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  return read(*key);
}

// Applies `change` to the freshest tree under the writer lock and saves it.
template <typename TChange>
bool Change(TRegRoot root, std::string_view path, TChange&& change) {
  std::vector<std::string_view> names;
  if (!SplitKeyPath(path, &names)) return false;
  TStore& store = StoreOf(root);
  std::lock_guard<std::mutex> guard(store.mutex);
  const std::string filePath = RegistryFilePath(root);
  // Checked before TWriterLock is built, because that would already create a file in the folder.
  if (LiesInFileSystemRoot(filePath)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  TWriterLock writer(filePath);
  // The reload must come after the lock is held; otherwise another process could save in between
  // and its change would be overwritten by ours.
  if (!writer.Held() || !store.Refresh(filePath)) return false;
  const TOutcome outcome = change(store.Tree(), names);
  if (outcome == TOutcome::kFailed) return false;
  if (outcome == TOutcome::kChanged && !store.Commit()) return false;
  return true;
}

}  // namespace

std::string TRegValue::Text() const {
  // Without a NUL, find returns npos and the whole data is the text.
  return data.substr(0, data.find('\0'));
}

uint32_t TRegValue::DWord() const {
  if (data.size() < 4) return 0;
  return ReadLittleEndian32(data.data());
}

std::string RegistryFilePath(TRegRoot root) {
  return ConfigFolder() + kPathDelim + kRootFileNames[static_cast<int>(root)];
}

bool RegKeyExists(TRegRoot root, std::string_view path) {
  return Read(root, path, [](TRegKeyNode&) {
    SetLastError(kErrorSuccess);
    return true;
  });
}

bool RegCreateKey(TRegRoot root, std::string_view path) {
  return Change(root, path, [](TRegKeyNode& tree, const std::vector<std::string_view>& names) {
    if (FindKey(tree, names) != nullptr) {
      SetLastError(kErrorAlreadyExists);
      return TOutcome::kUnchanged;
    }
    MakeKey(tree, names);
    SetLastError(kErrorSuccess);
    return TOutcome::kChanged;
  });
}

bool RegQueryValue(TRegRoot root, std::string_view path, std::string_view name, TRegValue* value) {
  return Read(root, path, [&](TRegKeyNode& key) {
    const TRegValueEntry* found = FindValue(key, name);
    if (found == nullptr) {
      SetLastError(kErrorFileNotFound);
      return false;
    }
    value->type = found->type;
    value->data = found->data;
    SetLastError(kErrorSuccess);
    return true;
  });
}

bool RegSetValue(TRegRoot root, std::string_view path, std::string_view name, uint32_t type, std::string_view data) {
  return Change(root, path, [&](TRegKeyNode& tree, const std::vector<std::string_view>& names) {
    // This may create the key, yet the unchanged case below remains correct: a value can only be
    // found in a key that existed before.
    TRegKeyNode* key = MakeKey(tree, names);
    TRegValueEntry* value = FindValue(*key, name);
    // Set before the save, so that an error from Commit is the one that remains.
    SetLastError(kErrorSuccess);
    if (value == nullptr) {
      key->values.push_back(TRegValueEntry{std::string(name), type, std::string(data)});
    } else if (value->type == type && value->data == data) {
      // Already stored as asked: the file is not written again.
      return TOutcome::kUnchanged;
    } else {
      value->type = type;
      value->data.assign(data);
    }
    return TOutcome::kChanged;
  });
}

bool RegSetValues(TRegRoot root, std::string_view path, const std::vector<TRegNamedValue>& values, bool onlyMissing) {
  return Change(root, path, [&](TRegKeyNode& tree, const std::vector<std::string_view>& names) {
    TRegKeyNode* key = FindKey(tree, names);
    // Counts a newly created key as a change too, so an empty batch still saves it.
    bool changed = false;
    if (key == nullptr) {
      key = MakeKey(tree, names);
      changed = true;
    }
    for (const TRegNamedValue& wanted : values) {
      // Looked up afresh for each entry, as push_back may move the values. If a name occurs twice
      // in the batch, the last entry wins, or the first with `onlyMissing`.
      TRegValueEntry* value = FindValue(*key, wanted.name);
      if (value == nullptr) {
        key->values.push_back(TRegValueEntry{wanted.name, wanted.type, wanted.data});
        changed = true;
      } else if (!onlyMissing && (value->type != wanted.type || value->data != wanted.data)) {
        value->type = wanted.type;
        value->data = wanted.data;
        changed = true;
      }
    }
    SetLastError(kErrorSuccess);
    return changed ? TOutcome::kChanged : TOutcome::kUnchanged;
  });
}

bool RegSetDWord(TRegRoot root, std::string_view path, std::string_view name, uint32_t number) {
  char bytes[4];
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12, which DWord() turns back into the
  // number.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return RegSetValue(root, path, name, kRegDword, std::string_view(bytes, 4));
}

bool RegSetString(TRegRoot root, std::string_view path, std::string_view name, std::string_view text, uint32_t type) {
  std::string data(text);
  // The NUL is part of the stored data, so "ab" takes three bytes.
  data.push_back('\0');
  return RegSetValue(root, path, name, type, data);
}

bool RegDeleteValue(TRegRoot root, std::string_view path, std::string_view name) {
  return Change(root, path, [&](TRegKeyNode& tree, const std::vector<std::string_view>& names) {
    TRegKeyNode* key = FindKey(tree, names);
    TRegValueEntry* value = key != nullptr ? FindValue(*key, name) : nullptr;
    if (value == nullptr) {
      SetLastError(kErrorFileNotFound);
      return TOutcome::kFailed;
    }
    // The distance from the start of the array turns the pointer into an index for erase.
    key->values.erase(key->values.begin() + (value - key->values.data()));
    SetLastError(kErrorSuccess);
    return TOutcome::kChanged;
  });
}

bool RegDeleteKey(TRegRoot root, std::string_view path) {
  return Change(root, path, [](TRegKeyNode& tree, const std::vector<std::string_view>& names) {
    // Also protects the lines below, which need at least one name to split into parent and last
    // name.
    if (names.empty()) {
      SetLastError(kErrorAccessDenied);
      return TOutcome::kFailed;
    }
    TRegKeyNode* parent = FindKey(tree, std::vector<std::string_view>(names.begin(), names.end() - 1));
    if (parent == nullptr || FindChild(*parent, names.back()) == nullptr) {
      SetLastError(kErrorFileNotFound);
      return TOutcome::kFailed;
    }
    // FindSlot alone could point at a neighbour; the FindChild check above ensures that it is the
    // wanted key. Erasing the node frees its whole subtree.
    parent->subkeys.erase(FindSlot(*parent, names.back()));
    SetLastError(kErrorSuccess);
    return TOutcome::kChanged;
  });
}

bool RegEnumKeys(TRegRoot root, std::string_view path, std::vector<std::string>* names) {
  return Read(root, path, [names](TRegKeyNode& key) {
    // Reached only once the key is found, so on failure the caller's list stays as it was.
    names->clear();
    for (const auto& subkey : key.subkeys) names->push_back(subkey->name);
    SetLastError(kErrorSuccess);
    return true;
  });
}

bool RegEnumValues(TRegRoot root, std::string_view path, std::vector<std::string>* names) {
  return Read(root, path, [names](TRegKeyNode& key) {
    names->clear();
    for (const TRegValueEntry& value : key.values) names->push_back(value.name);
    SetLastError(kErrorSuccess);
    return true;
  });
}

}  // namespace vt::platform
