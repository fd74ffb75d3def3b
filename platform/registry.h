// The registry: keys and typed values under three roots, shared by all
// processes of the user.
//
// Key paths are separated by "\" and compared without regard to the case of
// A-Z, as are value names; a key keeps the spelling it was created with. The
// empty value name is the key's default value. Each root lives in one file in
// ConfigFolder() (format: platform/registry_format.h). Every change is made
// under an exclusive file lock on the freshest copy of the file and lands by
// writing a new file and renaming it over the old one, so a change is atomic
// on disk, other processes see it at their next call, and two processes
// changing different values lose neither change. A damaged file is kept
// beside the store as "<file>.bad" when it is next written; what could be
// read from it stays.
//
// Every routine is thread-safe and sets the thread's last error: a missing
// key or value is kErrorFileNotFound, a malformed path kErrorInvalidParameter.
// A store whose folder is the file-system root is never written
// (kErrorAccessDenied).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::platform {

enum class TRegRoot { kClassesRoot, kCurrentUser, kLocalMachine };

// Value types, numbered as Windows numbers them.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

struct TRegValue {
  uint32_t type = kRegNone;
  std::string data;  // the stored bytes; a DWORD is 4 bytes little-endian

  // The data up to its first NUL: the text of a string value.
  std::string Text() const;
  // The first four bytes as a little-endian number (0 when shorter).
  uint32_t DWord() const;
};

// True when the key exists (the root itself always does).
bool RegKeyExists(TRegRoot root, std::string_view path);

// Creates the key and its missing parents. True when it exists afterwards;
// the last error is kErrorAlreadyExists when it existed before.
bool RegCreateKey(TRegRoot root, std::string_view path);

// Reads a value. False with kErrorFileNotFound when the key or value is missing.
bool RegQueryValue(TRegRoot root, std::string_view path, std::string_view name, TRegValue* value);

// Stores a value of any type, creating the key and its parents as needed. A
// value already stored with that type and data leaves the file as it is.
bool RegSetValue(TRegRoot root, std::string_view path, std::string_view name, uint32_t type, std::string_view data);
// A DWORD value.
bool RegSetDWord(TRegRoot root, std::string_view path, std::string_view name, uint32_t number);
// A string value (kRegSz or kRegExpandSz): the text followed by its NUL.
bool RegSetString(TRegRoot root, std::string_view path, std::string_view name, std::string_view text,
                  uint32_t type = kRegSz);

// One value of a batch: its name, type and stored bytes.
struct TRegNamedValue {
  std::string name;
  uint32_t type = kRegNone;
  std::string data;
};

// Stores several values of one key (created with its parents as needed) in
// one change of the store: every value, or with `onlyMissing` only those the
// key does not hold yet (whatever their type). A failure changes nothing.
bool RegSetValues(TRegRoot root, std::string_view path, const std::vector<TRegNamedValue>& values, bool onlyMissing);

// Deletes one value. False with kErrorFileNotFound when it is missing.
bool RegDeleteValue(TRegRoot root, std::string_view path, std::string_view name);

// Deletes a key with all its subkeys and values. The root cannot be deleted
// (kErrorAccessDenied).
bool RegDeleteKey(TRegRoot root, std::string_view path);

// Names of the key's subkeys, sorted without regard to case.
bool RegEnumKeys(TRegRoot root, std::string_view path, std::vector<std::string>* names);
// Names of the key's values, in the order they were first set.
bool RegEnumValues(TRegRoot root, std::string_view path, std::vector<std::string>* names);

// The file that holds `root` (in the current ConfigFolder()).
std::string RegistryFilePath(TRegRoot root);

}  // namespace vt::platform
