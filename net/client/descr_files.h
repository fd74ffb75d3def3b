// The description files the crawl engine writes into every download folder,
// read here to learn under which MIME type a local file was downloaded.
//
// "Descr.QN3" (current form): records laid out as foundation/files/descr_layout.h
// draws them; the data of a record is the file's URL. A damaged header ends
// the walk.
//
// "Descr.Dat" (older form): records of 202 bytes:
//
//   0       1 + 100     the file name, length byte first
//   101     1 + 99      a text, length byte first (its first 30 characters are used)
//   201     1           1 for an HTML page
//
// A file named like an entry with ".primary" appended, in the same folder,
// also marks the entry as an HTML page.
//
// Reading only; a damaged file gives no entry (never a read past its end).
// Any thread.
#pragma once

#include <string>
#include <string_view>

#include "foundation/files/descr_layout.h"

namespace vt::net {

inline constexpr const char* kDescrFileName = foundation::kDescrQn3FileName;
inline constexpr char kOldDescrFileName[] = "Descr.Dat";
inline constexpr char kPrimaryMarker[] = ".primary";

struct TDescrEntry {
  std::string Name;
  std::string Data;
  std::string Fixed;     // the 76 fixed bytes (Descr.QN3 only)
  std::string Text;      // the 30-character text; empty when it held CR or LF
  std::string MimeType;  // empty when none is recorded
};

// The entry of `fileName` (compared without regard to A-Z case) in the
// description files of `folder`: "Descr.QN3" first, then "Descr.Dat".
bool FindDescrEntry(const std::string& folder, const std::string& fileName, TDescrEntry& entry);

// The same search in the bytes of a "Descr.QN3" file.
bool FindDescrEntryInQn3(std::string_view bytes, const std::string& fileName, TDescrEntry& entry);

}  // namespace vt::net
