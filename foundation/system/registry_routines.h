// Settings in the registry: read with a default, written in one step.
//
// Each routine opens its key, does one thing and closes it again; none
// raises. The 8-bit family ("A") takes 8-bit texts; the wide family ("W")
// takes wide texts, stored as the same 8-bit (UTF-8) bytes, so either family
// reads what the other wrote. Sub-keys are "\"-separated paths below a root.
// Thread-safe (the registry store serialises every change).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace vt::foundation {

using platform::TRegRoot;

// The key of all the program's settings below the current user's root.
inline constexpr char kSettingsKey[] = "Software\\Quorvane\\Vistrel\\Parameters";

// --- 8-bit family ---

// The value's data as text up to its first NUL, whatever its type; "" when
// the key or value is missing.
std::string RegReadStringA(TRegRoot root, const std::string& subKey, const std::string& name);
// The value's data as a little-endian 32-bit number, whatever its type (data
// shorter than 4 bytes is zero-extended); -1 when the key or value is missing
// or the data is longer than 4 bytes.
int32_t RegReadDWordA(TRegRoot root, const std::string& subKey, const std::string& name);
// Creates the key when needed and stores a DWORD value. True on success.
bool RegWriteDWordA(TRegRoot root, const std::string& subKey, const std::string& name, uint32_t value);
// Creates the key when needed and stores a string value. An empty name is
// the key's default value. True on success.
bool RegWriteStringA(TRegRoot root, const std::string& subKey, const std::string& name, const std::string& value);
bool RegValueExistsA(TRegRoot root, const std::string& subKey, const std::string& name);
// Adds the name of every value of the key to `names`, in the order the
// registry lists them. True when at least one name was added.
bool RegListValueNamesA(TRegRoot root, const std::string& subKey, std::vector<std::string>& names);
// The same as the 8-bit pair: this platform has a single registry view.
int32_t RegReadDWordWow64(TRegRoot root, const std::string& subKey, const std::string& name);
bool RegWriteDWordWow64(TRegRoot root, const std::string& subKey, const std::string& name, uint32_t value);

// --- wide family ---

// The stored text when the value is a string or an expandable string (not
// expanded); `defaultValue` otherwise, also when the key is missing.
std::u16string RegReadStringW(TRegRoot root, const std::u16string& subKey, const std::u16string& name,
                              const std::u16string& defaultValue);
void RegWriteStringW(TRegRoot root, const std::u16string& subKey, const std::u16string& name,
                     const std::u16string& value);
// The stored number when the value exists and is a DWORD value; `defaultValue` otherwise.
int32_t RegReadDWordW(TRegRoot root, const std::u16string& subKey, const std::u16string& name, int32_t defaultValue);

// An open key: which root and which path below it. Closing it is a no-op.
struct TRegKey {
  TRegRoot root = TRegRoot::kCurrentUser;
  std::string path;
};
// Opens the key, or creates it (and its parents) when `create` is set. True
// on success. `access` is accepted for callers that state it; this platform
// keeps no rights per key.
bool RegOpenOrCreateKeyW(TRegRoot root, const std::u16string& subKey, bool create, TRegKey& key, uint32_t access);
bool RegKeyValueExistsW(const TRegKey& key, const std::u16string& name);
// False also when the key does not exist.
bool RegValueExistsW(TRegRoot root, const std::u16string& subKey, const std::u16string& name);

}  // namespace vt::foundation
