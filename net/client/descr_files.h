// The description files the crawl engine writes into every download folder,
// read here to learn under which MIME type a local file was downloaded.
//
// "Descr.QN3" (current form): a sequence of records, numbers 32-bit
// little-endian:
//
//   offset  size        field
//   0       4           record length (0: name length + data length + 88)
//   4       4           name length
//   8       4           data length
//   12      name len    the file name, no terminator
//   ..      data len    the data (the file's URL)
//   ..      76          fixed fields:
//                         +4   length byte, then up to 30 characters (a short text)
//                         +35  length byte, then up to 34 characters (the MIME type)
//
// A header whose record length and name length are both 0 ends the file.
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

namespace vt::net {

inline constexpr char kDescrFileName[] = "Descr.QN3";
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
