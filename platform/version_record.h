// The version record that this project's own executables carry.
//
// ELF executables have no version resource, so each program built here keeps
// its version text in a section of its own, named kVersionRecordSection. The
// section holds kVersionRecordKey, a NUL, the version text and a NUL; the
// file-version reader finds it through the ELF section table. A program
// embeds its record with VT_VERSION_RECORD("1.2.3") at namespace scope in one
// of its source files.
#pragma once

// Literals, because a section attribute takes nothing else.
#define VT_VERSION_RECORD_SECTION ".vt_version"
#define VT_VERSION_RECORD_KEY "FileVersion"

namespace vt::platform {

inline constexpr char kVersionRecordSection[] = VT_VERSION_RECORD_SECTION;
inline constexpr char kVersionRecordKey[] = VT_VERSION_RECORD_KEY;

}  // namespace vt::platform

// `used` keeps the record in a program that never reads it.
#define VT_VERSION_RECORD(versionText)                                                                \
  extern "C" __attribute__((section(VT_VERSION_RECORD_SECTION), used)) const char vtVersionRecord[] = \
      VT_VERSION_RECORD_KEY "\0" versionText
