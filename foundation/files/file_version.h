// Version texts of program files, read without loading or running them.
//
// Windows program files (PE) carry a version resource; it is found through the
// section table and the resource tree and read with the same lookup Windows
// offers ("\VarFileInfo\Translation", then "\StringFileInfo\<language><code
// page>\FileVersion"). This project's own ELF programs carry the record of
// platform/version_record.h instead. Every offset, count and length in the
// file is checked before use and only small, capped pieces are read, so a
// forged or truncated file gives "" and never a large allocation.
// Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt::foundation {

// The "FileVersion" text of a PE file's version resource, or of an ELF file's
// version record; "" for any other file, a file without either, and a damaged one.
std::u16string ReadFileVersion(const std::u16string& path);

// Looks `query` up in a version-information block (VS_VERSIONINFO layout):
// "\"-separated child keys, compared without regard to the case of A-Z, from
// the root block. Sets `value` to the found block's value bytes. False when a
// key is missing or the blocks do not fit their parents.
bool QueryVersionValue(const std::vector<uint8_t>& block, const std::u16string& query, std::vector<uint8_t>& value);

}  // namespace vt::foundation
