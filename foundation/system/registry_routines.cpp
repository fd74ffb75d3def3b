/*
 * Reads and writes single registry values through the platform's store, holding no state of its
 * own. The 8-bit routines pass their texts on as they are and read data whatever its type; the
 * wide ones convert to UTF-8 first, and their reads check the type. A TRegKey is only a root and a
 * path, so each use looks the key up anew.
 */
#include "foundation/system/registry_routines.h"

#include "foundation/text/encoding.h"

namespace vt::foundation {

namespace {

bool Query(TRegRoot root, const std::string& subKey, const std::string& name, platform::TRegValue& value) {
  return platform::RegQueryValue(root, subKey, name, &value);
}

}  // namespace

std::string RegReadStringA(TRegRoot root, const std::string& subKey, const std::string& name) {
  platform::TRegValue value;
  return Query(root, subKey, name, value) ? value.Text() : std::string();
}

// A stored 0xFFFFFFFF also reads as -1; RegValueExistsA tells it from a missing value. Empty data
// gives 0.
int32_t RegReadDWordA(TRegRoot root, const std::string& subKey, const std::string& name) {
  platform::TRegValue value;
  if (!Query(root, subKey, name, value) || value.data.size() > 4) return -1;
  uint32_t number = 0;
  // Byte i lands at bit 8 * i: the bytes 01 02 give 0x0201, 513. The cast to uint8_t keeps a byte
  // from 0x80 up from being sign-extended over the higher ones.
  for (size_t i = 0; i < value.data.size(); ++i) number |= uint32_t{static_cast<uint8_t>(value.data[i])} << (8 * i);
  return static_cast<int32_t>(number);
}

bool RegWriteDWordA(TRegRoot root, const std::string& subKey, const std::string& name, uint32_t value) {
  return platform::RegSetDWord(root, subKey, name, value);
}

bool RegWriteStringA(TRegRoot root, const std::string& subKey, const std::string& name, const std::string& value) {
  return platform::RegSetString(root, subKey, name, value);
}

bool RegValueExistsA(TRegRoot root, const std::string& subKey, const std::string& name) {
  platform::TRegValue value;
  return Query(root, subKey, name, value);
}

// Names are gathered apart and then appended, so `names` keeps its earlier entries and stays
// unchanged on failure.
bool RegListValueNamesA(TRegRoot root, const std::string& subKey, std::vector<std::string>& names) {
  std::vector<std::string> found;
  if (!platform::RegEnumValues(root, subKey, &found) || found.empty()) return false;
  names.insert(names.end(), found.begin(), found.end());
  return true;
}

int32_t RegReadDWordWow64(TRegRoot root, const std::string& subKey, const std::string& name) {
  return RegReadDWordA(root, subKey, name);
}

bool RegWriteDWordWow64(TRegRoot root, const std::string& subKey, const std::string& name, uint32_t value) {
  return RegWriteDWordA(root, subKey, name, value);
}

std::u16string RegReadStringW(TRegRoot root, const std::u16string& subKey, const std::u16string& name,
                              const std::u16string& defaultValue) {
  platform::TRegValue value;
  if (!Query(root, WideToUtf8(subKey), WideToUtf8(name), value)) return defaultValue;
  // A DWORD gives the default here, while RegReadStringA would return its bytes as text.
  if (value.type != platform::kRegSz && value.type != platform::kRegExpandSz) return defaultValue;
  return Utf8ToWide(value.Text());
}

// The store's result is dropped; a caller that must know of a failure can use RegWriteStringA with
// UTF-8 texts.
void RegWriteStringW(TRegRoot root, const std::u16string& subKey, const std::u16string& name,
                     const std::u16string& value) {
  platform::RegSetString(root, WideToUtf8(subKey), WideToUtf8(name), WideToUtf8(value));
}

int32_t RegReadDWordW(TRegRoot root, const std::u16string& subKey, const std::u16string& name, int32_t defaultValue) {
  platform::TRegValue value;
  if (!Query(root, WideToUtf8(subKey), WideToUtf8(name), value) || value.type != platform::kRegDword) {
    return defaultValue;
  }
  // Numbers from 0x80000000 up come out negative.
  return static_cast<int32_t>(value.DWord());
}

// `key` is set only on success. Without `create` the key's existence is merely checked.
bool RegOpenOrCreateKeyW(TRegRoot root, const std::u16string& subKey, bool create, TRegKey& key, uint32_t /*access*/) {
  const std::string path = WideToUtf8(subKey);
  if (!(create ? platform::RegCreateKey(root, path) : platform::RegKeyExists(root, path))) return false;
  key = {root, path};
  return true;
}

// `key.path` is UTF-8 already, so only the name is converted.
bool RegKeyValueExistsW(const TRegKey& key, const std::u16string& name) {
  platform::TRegValue value;
  return Query(key.root, key.path, WideToUtf8(name), value);
}

bool RegValueExistsW(TRegRoot root, const std::u16string& subKey, const std::u16string& name) {
  TRegKey key;
  // Opening without `create` keeps the question from adding the key. The order matters: after a
  // failed open, `key` still holds its default root and an empty path.
  return RegOpenOrCreateKeyW(root, subKey, false, key, 0) && RegKeyValueExistsW(key, name);
}

}  // namespace vt::foundation
