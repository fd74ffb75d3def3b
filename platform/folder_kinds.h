// A folder's entries with only what costs no query per entry: the name and
// whether it is a folder. For counting and scanning large folders, where
// ListFolder's size and time of every entry are not needed.
#pragma once

#include <string>
#include <vector>

namespace vt::platform {

struct TFolderEntryKind {
  std::string name;
  bool folder = false;  // links followed: a link to a folder is a folder
};

// Every entry of `folder` except "." and "..", in the order the system lists
// them. An entry is asked about only when the listing does not tell its kind
// (a link, or a file system that does not say); one that vanished meanwhile
// is not listed. False when the folder cannot be listed.
bool ListFolderKinds(const std::string& folder, std::vector<TFolderEntryKind>* entries);

}  // namespace vt::platform
